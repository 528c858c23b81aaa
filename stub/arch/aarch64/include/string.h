// The string and memory routines of the freestanding AArch64 build
// (defined in stub/arch/aarch64). Only the ones declared here exist; the
// copy and fill routines go through copy_memory and fill_memory.
#ifndef HALVO_FREESTANDING_STRING_H
#define HALVO_FREESTANDING_STRING_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

void* memcpy(void* destination, const void* source, size_t length);
void* memmove(void* destination, const void* source, size_t length);
void* memset(void* buffer, int value, size_t length);
int memcmp(const void* a, const void* b, size_t length);
void* memchr(const void* buffer, int value, size_t length);

size_t strlen(const char* text);
size_t strnlen(const char* text, size_t max_length);
int strcmp(const char* a, const char* b);
int strncmp(const char* a, const char* b, size_t max_length);
char* strchr(const char* text, int value);
char* strrchr(const char* text, int value);
char* strstr(const char* haystack, const char* needle);

#ifdef __cplusplus
}
#endif

#endif
