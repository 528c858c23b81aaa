#include "cmdline/param_split.h"

#include <stddef.h>

#include "cmdline/char_class.h"

const char* skip_blanks(const char* text) {
    while (char_is_blank(*text)) text++;
    return text;
}

char* cut_next_parameter(char* args, char** name, char** value) {
    char* token = args;
    bool quoted = false;
    const bool began_with_quote = *token == '"';
    if (began_with_quote) {
        token++;
        quoted = true;
    }

    // The first '=' after position 0 splits name from value, inside quotes
    // or not; an '=' in position 0 belongs to the name.
    size_t end = 0;
    size_t split = 0;
    for (;; end++) {
        const char c = token[end];
        if (c == '\0') break;
        if (!quoted && char_is_blank(c)) break;
        if (c == '=' && split == 0 && end > 0) split = end;
        if (c == '"') quoted = !quoted;
    }

    *name = token;
    *value = nullptr;
    if (split != 0) {
        token[split] = '\0';
        *value = token + split + 1;
        if (token[split + 1] == '"') {
            *value = token + split + 2;
            if (token[end - 1] == '"') token[end - 1] = '\0';
        }
    }
    // A closing quote counts only at the parameter's end: "a b"=c keeps
    // the one before the '='.
    if (began_with_quote && end > 0 && token[end - 1] == '"') token[end - 1] = '\0';

    char* next = token + end;
    if (*next != '\0') *next++ = '\0';  // the blank that ended the parameter
    return skip_blanks(next);
}
