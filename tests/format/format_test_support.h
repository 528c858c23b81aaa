// Helpers shared by the formatting tests: running a call into a large
// buffer, and running it into every smaller one with guard bytes around.
#pragma once

#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "firmware/format_text.h"

using FormatCall = std::function<int32_t(char* buf, uint64_t size)>;

// A format_text call with its arguments, labelled for failure messages.
#define FORMAT_CALL(...) [](char* buf, uint64_t size) { return format_text(buf, size, __VA_ARGS__); }

constexpr char GUARD_BYTE = '\x5A';

// The full output: the result of the call and that many stored bytes from a
// buffer large enough for them.
inline std::string format_full(const FormatCall& call, int32_t* count = nullptr) {
    std::vector<char> buf(4096, GUARD_BYTE);
    const int32_t n = call(buf.data(), buf.size());
    if (count) *count = n;
    if (n < 0 || static_cast<size_t>(n) >= buf.size()) return "<too long>";
    return std::string(buf.data(), static_cast<size_t>(n));
}

// The bytes stored by the call into a buffer of the given size, with guard
// bytes after it (so writes past the end show), the guard bytes included.
inline std::string format_into(const FormatCall& call, uint64_t size, int32_t* count, size_t guard = 8) {
    std::vector<char> buf(size + guard, GUARD_BYTE);
    *count = call(buf.data(), size);
    return std::string(buf.data(), buf.size());
}
