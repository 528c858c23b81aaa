// The read-only string and memory routines of the freestanding build, with
// their standard contracts. Comparisons work on unsigned bytes and answer
// -1, 0 or 1.
#include <stddef.h>

#include "arch/aarch64/libc_symbol.h"

namespace {

// Comparisons therefore answer exactly -1, 0 or 1, never a byte difference.
int byte_order(unsigned char a, unsigned char b) { return a < b ? -1 : (a > b ? 1 : 0); }

}  // namespace

extern "C" int LIBC_SYMBOL(memcmp)(const void* a, const void* b, size_t length) {
    const unsigned char* x = static_cast<const unsigned char*>(a);
    const unsigned char* y = static_cast<const unsigned char*>(b);
    for (size_t i = 0; i < length; i++) {
        if (x[i] != y[i]) return byte_order(x[i], y[i]);
    }
    return 0;
}

extern "C" void* LIBC_SYMBOL(memchr)(const void* buffer, int value, size_t length) {
    const unsigned char* p = static_cast<const unsigned char*>(buffer);
    for (size_t i = 0; i < length; i++) {
        // As in the standard, value is compared after conversion to unsigned char, so 0x141 finds
        // the byte 0x41.
        if (p[i] == static_cast<unsigned char>(value)) return const_cast<unsigned char*>(p + i);
    }
    return nullptr;
}

extern "C" size_t LIBC_SYMBOL(strlen)(const char* text) {
    size_t n = 0;
    while (text[n] != '\0') n++;
    return n;
}

extern "C" size_t LIBC_SYMBOL(strnlen)(const char* text, size_t max_length) {
    size_t n = 0;
    while (n < max_length && text[n] != '\0') n++;
    return n;
}

extern "C" int LIBC_SYMBOL(strncmp)(const char* a, const char* b, size_t max_length) {
    for (size_t i = 0; i < max_length; i++) {
        const unsigned char x = static_cast<unsigned char>(a[i]);
        const unsigned char y = static_cast<unsigned char>(b[i]);
        if (x != y) return byte_order(x, y);
        // A NUL shared by both strings ends the comparison, so no byte past either terminator is
        // read.
        if (x == '\0') break;
    }
    return 0;
}

extern "C" int LIBC_SYMBOL(strcmp)(const char* a, const char* b) {
    // The largest size_t acts as no limit: only a differing byte or a shared NUL ends the loop.
    return LIBC_SYMBOL(strncmp)(a, b, static_cast<size_t>(-1));
}

extern "C" char* LIBC_SYMBOL(strchr)(const char* text, int value) {
    const char c = static_cast<char>(value);
    for (;; text++) {
        // The match is tested before the terminator, so searching for 0 returns a pointer to the
        // terminating NUL.
        if (*text == c) return const_cast<char*>(text);
        if (*text == '\0') return nullptr;
    }
}

extern "C" char* LIBC_SYMBOL(strrchr)(const char* text, int value) {
    const char c = static_cast<char>(value);
    const char* last = nullptr;
    for (;; text++) {
        // The match is likewise tested before the terminator, so a value of 0 yields the
        // terminator's address.
        if (*text == c) last = text;
        if (*text == '\0') return const_cast<char*>(last);
    }
}

extern "C" char* LIBC_SYMBOL(strstr)(const char* haystack, const char* needle) {
    const size_t needle_length = LIBC_SYMBOL(strlen)(needle);
    // With an empty needle the loop runs once, and strncmp with length 0 returns 0, so the
    // haystack itself is returned. Otherwise the search stops at the haystack's NUL.
    for (; *haystack != '\0' || needle_length == 0; haystack++) {
        // strncmp stops at the haystack's NUL if the haystack is shorter, and reports a mismatch
        // there because the needle byte at that position is non-NUL.
        if (LIBC_SYMBOL(strncmp)(haystack, needle, needle_length) == 0) return const_cast<char*>(haystack);
    }
    return nullptr;
}
