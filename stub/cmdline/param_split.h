// Splitting a command line, in place, into parameters "name" or
// "name=value", with double quotes protecting blanks.
#pragma once

// The first byte at or after text that is not a blank; the terminating NUL
// always stops it.
const char* skip_blanks(const char* text);
inline char* skip_blanks(char* text) { return const_cast<char*>(skip_blanks(static_cast<const char*>(text))); }

// Cuts the parameter that starts at args (blanks already skipped) by writing
// NUL bytes into it. *name receives the name (possibly empty); *value the
// value, or a null pointer when the parameter has no '=' after its first
// byte. A value that begins with a double quote loses it and the quote that
// ends the parameter; a parameter that begins with one loses it and its
// closing quote at the parameter's end. Returns the start of the next
// parameter, or the text's terminating NUL.
char* cut_next_parameter(char* args, char** name, char** value);
