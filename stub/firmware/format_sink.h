// Internal to the formatting engine: the bounded output every conversion
// writes through. The position counts every byte produced, stored or not.
#pragma once

#include <stdint.h>

struct FormatSink {
    char* buf;
    uint64_t size;
    uint64_t pos;

    void put(char c) {
        if (pos < size) buf[pos] = c;
        pos++;
    }

    void repeat(char c, int64_t count) {
        for (int64_t i = 0; i < count; i++) put(c);
    }
};
