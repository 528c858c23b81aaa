// Shared by the RAM-disk tests: the stub's globals as at image load, a
// machine, and reading what the RAM-disk step left behind.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cmdline/stub_options.h"
#include "firmware/console_log.h"
#include "initrd/initrd_region.h"
#include "initrd/volume_by_path_text.h"
#include "simfw/file_system_model.h"
#include "simfw/machine.h"

namespace initrd_test {

using Bytes = std::vector<uint8_t>;

// Bytes that differ at every offset within a 64 KiB unit and from unit to
// unit, so a misplaced or missing piece shows.
inline Bytes pattern(size_t size, uint32_t seed) {
    Bytes out(size);
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < size; i++) {
        x = x * 1103515245u + 12345u;
        out[i] = static_cast<uint8_t>(x >> 16);
    }
    return out;
}

inline Bytes concat(const Bytes& a, const Bytes& b) {
    Bytes out = a;
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

inline Bytes memory_at(uint64_t address, uint64_t length) {
    const auto* p = reinterpret_cast<const uint8_t*>(address);
    return Bytes(p, p + length);
}

// "EFI stub: " + text with CR LF, as levelled messages reach the console.
inline std::string stub_line(const std::string& text) {
    std::string out = "EFI stub: " + text;
    if (!out.empty() && out.back() == '\n') out.insert(out.size() - 1, "\r");
    return out;
}

inline std::string lines(std::initializer_list<std::string> texts) {
    std::string out;
    for (const std::string& t : texts) out += stub_line(t);
    return out;
}

inline void reset_initrd_state() {
    stub_option_flags = {};
    stub_log_threshold = 5;
    cached_text_to_path = nullptr;
}

class InitrdTest : public ::testing::Test {
protected:
    InitrdTest() { reset_initrd_state(); }
    ~InitrdTest() override { reset_initrd_state(); }

    const InitrdRegion* published() const {
        return static_cast<const InitrdRegion*>(m.config_table(HALVO_EFI_INITRD_MEDIA_GUID));
    }
    // Whole 64 KiB units of EfiLoaderData pages, in 4 KiB pages.
    static UINT64 unit_pages(UINT64 bytes) { return ((bytes + 0xFFFF) & ~UINT64{0xFFFF}) / EFI_PAGE_SIZE; }
    static UINT64 pages_in(const simfw::Holdings& h, UINT32 type) {
        const auto it = h.pages.find(type);
        return it == h.pages.end() ? 0 : it->second;
    }
    // Where nothing is held any more, no file or volume is open either.
    ::testing::AssertionResult nothing_left(const simfw::Holdings& before) const {
        if (const size_t open = simfw::open_file_handles(m))
            return ::testing::AssertionFailure() << open << " file or volume handles left open";
        return m.nothing_held_beyond(before);
    }

    simfw::Machine m;
};

}  // namespace initrd_test
