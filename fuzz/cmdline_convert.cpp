// The load options, as hostile as a boot entry can make them, through the
// whole command-line step: measurement, conversion to the UTF-8 command line
// and the option scan.
//
// Input: one control byte, then the raw LoadOptions bytes (any length, odd
// included). Control bits: 0x01 a TPM is present (the options are
// measured); 0x02 LoadOptions is NULL with the size still given; 0x0C the
// 1st, 2nd or 3rd pool allocation from the start of the step fails.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "cmdline/char_class.h"
#include "cmdline/cmdline_acquire.h"
#include "cmdline/cmdline_length.h"
#include "fuzz_support.h"
#include "simfw/machine.h"
#include "simfw/tcg2_model.h"

namespace {

constexpr uint32_t kReplacement = 0xFFFD;

bool is_high(uint16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low(uint16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

struct CodePoint {
    uint32_t value;
    bool lone_high = false;  // a high surrogate without its low half
    bool quoted_blank = false;
    bool blank_outside_quotes = false;
};

// What the line stands for: the code points of the units before the first
// NUL or line feed, lone surrogates as U+FFFD, a high surrogate in the very
// last unit left out.
std::vector<CodePoint> code_points_of(const std::vector<uint16_t>& units) {
    std::vector<CodePoint> out;
    bool quoted = false;
    for (size_t i = 0; i < units.size(); i++) {
        const uint16_t u = units[i];
        if (u == 0 || u == '\n') break;
        if (is_high(u)) {
            if (i + 1 == units.size()) break;
            if (is_low(units[i + 1])) {
                out.push_back({0x10000 + ((u - 0xD800u) << 10) + (units[i + 1] - 0xDC00u)});
                i++;
            } else {
                out.push_back({kReplacement, true});
            }
        } else if (is_low(u)) {
            out.push_back({kReplacement});
        } else {
            CodePoint c{u};
            if (u == '"') quoted = !quoted;
            else if (u < 0x80 && char_is_blank(static_cast<char>(u))) c.blank_outside_quotes = !quoted;
            out.push_back(c);
        }
    }
    return out;
}

// Decodes well-formed UTF-8 (shortest forms, no surrogates); nullopt if not.
std::optional<std::vector<uint32_t>> decode_utf8(const std::string& text) {
    std::vector<uint32_t> out;
    for (size_t i = 0; i < text.size();) {
        const uint8_t b = static_cast<uint8_t>(text[i]);
        size_t n;
        uint32_t cp, min;
        if (b < 0x80) { n = 1; cp = b; min = 0; }
        else if ((b & 0xE0) == 0xC0) { n = 2; cp = b & 0x1F; min = 0x80; }
        else if ((b & 0xF0) == 0xE0) { n = 3; cp = b & 0x0F; min = 0x800; }
        else if ((b & 0xF8) == 0xF0) { n = 4; cp = b & 0x07; min = 0x10000; }
        else return std::nullopt;
        if (i + n > text.size()) return std::nullopt;
        for (size_t k = 1; k < n; k++) {
            const uint8_t c = static_cast<uint8_t>(text[i + k]);
            if ((c & 0xC0) != 0x80) return std::nullopt;
            cp = cp << 6 | (c & 0x3F);
        }
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
        out.push_back(cp);
        i += n;
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t control = data[0];
    const std::vector<uint8_t> options(data + 1, data + size);
    const bool tpm_present = control & 0x01;
    const bool null_options = control & 0x02;
    const unsigned failing_pool_call = (control >> 2) & 3;

    fuzz::reset_stub_globals();
    simfw::Machine m(fuzz::small_machine());
    std::optional<simfw::Tcg2Model> tpm;
    // Small logs: filling fresh firmware pages dominates the time otherwise.
    if (tpm_present) tpm.emplace(m, simfw::Tcg2Config{.log_capacity = 8 * simfw::KiB, .final_events_capacity = 4 * simfw::KiB});
    m.set_load_options_raw(options);
    EFI_LOADED_IMAGE_PROTOCOL& image = m.loaded_image();
    if (null_options) image.LoadOptions = nullptr;
    if (failing_pool_call) m.fail_nth(simfw::Service::AllocatePool, failing_pool_call, EFI_OUT_OF_RESOURCES);

    const simfw::Holdings before = m.holdings();
    char* const untouched = reinterpret_cast<char*>(0x5a5a);
    char* line = untouched;
    const EFI_STATUS status = efi_cmdline_acquire(&image, &line);
    std::string console = m.console_text();
    fuzz::context() = "console: " + console;
    // A measurement that fails (a pool fault inside it) warns, and the boot goes on.
    const std::string measure_warning = "EFI stub: WARNING: Failed to measure data for event 1: ";
    if (console.rfind(measure_warning, 0) == 0) {
        fuzz::check(tpm_present && failing_pool_call != 0, "a measurement failed with no fault injected");
        console.erase(0, console.find("\r\n") + 2);
    }

    if (EFI_ERROR(status)) {
        fuzz::check(failing_pool_call != 0, "the command-line step failed with no fault injected");
        fuzz::check(line == untouched, "a failed command-line step stored a line");
        fuzz::check(m.nothing_held_beyond(before), "a failed command-line step kept memory");
        fuzz::check(console.find("ERROR: getting command line via LOADED_IMAGE_PROTOCOL\r\n") != std::string::npos ||
                        console.find("ERROR: Failed to parse options\r\n") != std::string::npos,
                    "a failed command-line step said nothing");
        return 0;
    }
    fuzz::check(line != nullptr && line != untouched, "no line stored on success");

    const std::string text = line;
    fuzz::check(text.size() <= CMDLINE_UTF8_MAX, "the line is longer than 2047 bytes");
    const auto decoded = decode_utf8(text);
    fuzz::check(decoded.has_value(), "the line is not well-formed UTF-8");

    std::vector<uint16_t> units;
    if (!null_options)
        for (size_t i = 0; i + 1 < options.size(); i += 2)
            units.push_back(static_cast<uint16_t>(options[i] | options[i + 1] << 8));
    const std::vector<CodePoint> expected = code_points_of(units);
    const std::vector<uint32_t>& got = *decoded;
    fuzz::check(got.size() <= expected.size(), "the line holds more characters than the options");
    for (size_t i = 0; i < got.size(); i++)
        fuzz::check(got[i] == expected[i].value, "the line differs from the options it was converted from");

    const bool truncated = console.find("ERROR: Command line is too long: truncated to ") != std::string::npos;
    if (!truncated) {
        // Whole, but for a lone high surrogate at its very end.
        const size_t missing = expected.size() - got.size();
        fuzz::check(missing == 0 || (missing == 1 && expected.back().lone_high), "an uncut line lost characters");
        fuzz::check(console.empty(), "an unexpected message");
    } else {
        // Cut before a blank outside quotes (or to nothing).
        const bool at_blank = got.size() < expected.size() && expected[got.size()].blank_outside_quotes;
        const bool before_dropped_blank = got.size() + 1 < expected.size() && expected[got.size()].lone_high &&
                                          expected[got.size() + 1].blank_outside_quotes;
        fuzz::check(got.empty() || at_blank || before_dropped_blank, "a long line was not cut at a blank");
        // The message gives the counted length, which a dropped lone high
        // surrogate at the end makes 3 bytes longer than the line.
        const std::string prefix = "EFI stub: ERROR: Command line is too long: truncated to ";
        fuzz::check(console.rfind(prefix, 0) == 0, "the cut message is not the first output");
        const unsigned long counted = std::strtoul(console.c_str() + prefix.size(), nullptr, 10);
        fuzz::check(counted == text.size() || counted == text.size() + 3, "the cut message names another length");
        fuzz::check(console == prefix + std::to_string(counted) + " bytes\r\n", "an unexpected message");
    }

    fuzz::check(stub_log_threshold == 4 || stub_log_threshold == 5 || stub_log_threshold == 10,
                "a threshold no option sets");
    fuzz::check(static_cast<uint32_t>(display_request.kind) <= static_cast<uint32_t>(DisplayRequestKind::List),
                "a display request of no known kind");

    m.boot_services()->FreePool(line);
    fuzz::check(m.nothing_held_beyond(before), "the command-line step kept memory beyond its line");
    return 0;
}
