// The stub's option scanner over any 8-bit command line, and the graphics
// items of "video=efifb:" on their own.
//
// Input: the line's bytes (a NUL among them ends the line early, as it
// would the stub's string). The same bytes are also handed straight to the
// "efifb:" item parser and to the number readers.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "cmdline/number_parse.h"
#include "cmdline/option_scanner.h"
#include "fuzz_support.h"
#include "simfw/machine.h"
#include "video/display_request.h"

namespace {

// An exactly sized heap copy with its NUL, so that ASan sees any byte read
// outside the text.
std::unique_ptr<char[]> c_string(const uint8_t* data, size_t size) {
    auto text = std::make_unique<char[]>(size + 1);
    std::memcpy(text.get(), data, size);
    text[size] = '\0';
    return text;
}

bool known_kind(const DisplayRequest& request) {
    return static_cast<uint32_t>(request.kind) <= static_cast<uint32_t>(DisplayRequestKind::List);
}

bool is_flag(uint8_t value) { return value == 0 || value == 1; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::reset_stub_globals();
    {
        simfw::Machine m(fuzz::small_machine());
        const auto line = c_string(data, size);
        const std::string original = line.get();
        const simfw::Holdings before = m.holdings();

        fuzz::check(efi_scan_stub_options(line.get()) == EFI_SUCCESS, "the scan failed");
        fuzz::check(original == line.get(), "the scan changed the caller's line");
        fuzz::check(m.nothing_held_beyond(before), "the scan kept memory");
        fuzz::check(m.console_text().empty(), "the scan printed something");

        // Only the first 2047 bytes count; a word missing there leaves its
        // setting alone.
        const std::string scanned = original.substr(0, 2047);
        const auto absent = [&](const char* word) { return scanned.find(word) == std::string::npos; };
        const StubOptionFlags& f = stub_option_flags;
        fuzz::check(is_flag(f.nosoftreserve) && is_flag(f.nokaslr) && is_flag(f.noinitrd) && is_flag(f.nochunk) &&
                        is_flag(f.novamap) && is_flag(f.disable_early_pci_dma),
                    "a flag that is neither 0 nor 1");
        fuzz::check(!f.nokaslr || !absent("nokaslr"), "nokaslr set without the option");
        fuzz::check(!f.noinitrd || !absent("noinitrd"), "noinitrd set without the option");
        fuzz::check(!(f.nochunk || f.novamap || f.nosoftreserve || f.disable_early_pci_dma) || !absent("efi"),
                    "an efi= flag set without efi=");
        fuzz::check(stub_log_threshold == 5 || (stub_log_threshold == 4 && !absent("quiet")) ||
                        (stub_log_threshold == 10 && !absent("debug")),
                    "the threshold changed without quiet or debug");
        fuzz::check(known_kind(display_request), "a display request of no known kind");
        fuzz::check(display_request.kind == DisplayRequestKind::None || !absent("efifb:"),
                    "a display request without video=efifb:");
    }

    // The graphics items by themselves, from a clean request.
    display_request = {};
    const auto items = c_string(data, size);
    scan_framebuffer_options(items.get());
    fuzz::check(known_kind(display_request), "a display request of no known kind");
    if (display_request.kind == DisplayRequestKind::Resolution)
        fuzz::check(display_request.pixel_format >= -1 && display_request.pixel_format <= 1,
                    "a pixel format no item names");

    // The number readers stop inside the text, whatever it holds.
    const char* const begin = items.get();
    const char* const end_of_text = begin + std::strlen(begin);
    const auto inside = [&](const char* p) { return p >= begin && p <= end_of_text; };
    const char* end = nullptr;
    parse_unsigned(begin, &end, 0);
    fuzz::check(inside(end), "parse_unsigned ended outside the text");
    parse_signed(begin, &end, 16);
    fuzz::check(inside(end), "parse_signed ended outside the text");
    read_size_with_unit(begin, &end);
    fuzz::check(inside(end), "read_size_with_unit ended outside the text");
    int32_t values[8] = {};
    fuzz::check(inside(read_integer_ranges(begin, 8, values)), "read_integer_ranges ended outside the text");
    fuzz::check(inside(read_integer_ranges(begin, 0, values)), "read_integer_ranges ended outside the text");
    return 0;
}
