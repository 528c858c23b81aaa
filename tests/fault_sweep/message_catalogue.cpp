/*
 * Checks console text against a fixed list of printf-style formats. pattern_of turns each format
 * into a regular expression, and any_message joins them all, behind an optional "EFI stub: "
 * prefix, into one alternation that is built once. unknown_console_lines splits the text into
 * lines and keeps each line that the combined expression does not match as a whole. The list's
 * empty entry lets blank lines pass.
 */
#include "fault_sweep/message_catalogue.h"

#include <regex>

namespace fault_sweep {

namespace {

// Without their line feeds; the mode list's legend and key prompt are split
// into their lines.
const char* const kMessages[] = {
    "  * = current mode",
    "  - = unusable mode",
    "Available graphics modes are 0-%u",
    "Decompressing Halvo Kernel...",
    "EFI_RNG_PROTOCOL unavailable",
    "ERROR: Command line is too long: truncated to %d bytes",
    "ERROR: Could not determine UEFI Secure Boot status.",
    "ERROR: Couldn't find requested mode",
    "ERROR: Couldn't get mode information",
    "ERROR: Device Tree header not valid!",
    "ERROR: EFI decompressor: %s",
    "ERROR: Exit boot services failed.",
    "ERROR: Failed to allocate memory for 'pci_handle'",
    "ERROR: Failed to allocate memory for files",
    "ERROR: Failed to allocate memory",
    "ERROR: Failed to allocate memreserve entry!",
    "ERROR: Failed to disable PCI busmastering",
    "ERROR: Failed to get file info",
    "ERROR: Failed to handle fs_proto",
    "ERROR: Failed to install memreserve config table!",
    "ERROR: Failed to load initrd: 0x%lx",
    "ERROR: Failed to locate PCI I/O handles'",
    "ERROR: Failed to open file: %ls",
    "ERROR: Failed to open volume",
    "ERROR: Failed to parse options",
    "ERROR: Failed to read file",
    "ERROR: Failed to set requested mode",
    "ERROR: Failed to update FDT and exit boot services",
    "ERROR: Ignoring DTB from command line.",
    "ERROR: Invalid PixelFormat",
    "ERROR: Invalid header detected on UEFI supplied FDT, ignoring ...",
    "ERROR: Requested mode is invalid",
    "ERROR: Truncated device tree! foo!",
    "ERROR: Unable to allocate memory for event log",
    "ERROR: Unable to allocate memory for new device tree.",
    "ERROR: Unable to construct new device tree.",
    "ERROR: Unable to read key, continuing in 10 seconds",
    "ERROR: Unable to retrieve UEFI memory map.",
    "ERROR: efi_get_random_bytes() failed (0x%lx)",
    "ERROR: getting command line via LOADED_IMAGE_PROTOCOL",
    "Exiting boot services...",
    "Generating empty DTB",
    "KASLR disabled on kernel command line",
    "Loaded initrd from HALVO_EFI_INITRD_MEDIA_GUID device path",
    "Loaded initrd from command line option",
    "Measured initrd data into PCR 9",
    "Mode %3u %c%c: Resolution %ux%u-%s%.0hhu",
    "UEFI Secure Boot is enabled.",
    "Using DTB from configuration table",
    "WARNING: Failed to allocate memory for RNG seed.",
    "WARNING: Failed to measure data for event %d: 0x%lx",
    "WARNING: Failed to obtain seed from EFI_RNG_PROTOCOL or EFI variable",
    "WARNING: Failed to remap code region executable",
    "WARNING: Failed to remap code region read-only",
    "WARNING: Failed to remap data region non-executable",
    "WARNING: Failed to retrieve memory attributes for image region: 0x%lx",
    "WARNING: Retaining bootloader-supplied seed only",
    "WARNING: Unexpected device path node type: (%x, %x)",
    "[Message truncated]",
    "",
    "Press any key to continue (or wait 10 seconds)",
};

// A format as a regular expression: conversions become what they print.
std::string pattern_of(const std::string& format) {
    // A conversion with optional flags, width, precision and length modifier ending in one of the
    // listed letters; anything else after a percent sign, such as %%, stays literal text.
    static const std::regex conversion(R"(%[-#0 +]*[0-9]*(\.[0-9]*)?(hh|h|ll|l|z)?[duxXcsp])");
    // Regex metacharacters, found only in the literal parts so that they can be escaped.
    static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
    std::string out;
    std::sregex_iterator it(format.begin(), format.end(), conversion), end;
    size_t at = 0;
    for (; it != end; ++it) {
        // In the replacement, $& is the whole match, so each metacharacter gains a backslash:
        // "0x%lx" yields a literal "0x" followed by the numeric class.
        out += std::regex_replace(format.substr(at, it->position() - at), special, R"(\$&)");
        const char kind = it->str().back();
        // %c matches one character, %s any run, and numeric conversions any run of spaces, hex
        // digits, x and minus, so padded widths such as %3u and the empty output of %.0hhu for
        // zero both match.
        out += kind == 'c' ? "." : kind == 's' ? ".*" : "[ 0-9a-fA-Fx-]*";
        at = it->position() + it->length();
    }
    out += std::regex_replace(format.substr(at), special, R"(\$&)");
    return out;
}

const std::regex& any_message() {
    static const std::regex combined = [] {
        std::string alternatives;
        // The alternatives keep list order, but the later full-line match means the order does not
        // change the result.
        for (const char* message : kMessages) alternatives += (alternatives.empty() ? "" : "|") + pattern_of(message);
        return std::regex("(EFI stub: )?(" + alternatives + ")");
    }();
    return combined;
}

}  // namespace

std::vector<std::string> unknown_console_lines(const std::string& console) {
    std::vector<std::string> unknown;
    size_t at = 0;
    while (at < console.size()) {
        // Text after the last line feed counts as one more line; a trailing line feed adds no
        // empty line because the loop ends at the text's end.
        size_t end = console.find('\n', at);
        if (end == std::string::npos) end = console.size();
        std::string line = console.substr(at, end - at);
        // Removes only one carriage return, the one directly before the line feed.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // regex_match needs the whole line to match, so a known message with extra text before or
        // after it is reported.
        if (!std::regex_match(line, any_message())) unknown.push_back(line);
        at = end + 1;
    }
    return unknown;
}

}  // namespace fault_sweep
