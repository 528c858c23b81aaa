/*
 * Turns the packer's command line into a PackRequest and checks the kernel image against the code
 * size before anything is written. parse_pack_request only collects text; the code size is kept as
 * given so that parse_code_size can reject it on its own, and check_kernel_image needs the parsed
 * value. Every failure is a PackError whose message names the argument or file at fault.
 */
#include "pack_request.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

#include "pack_error.h"

#ifndef HALVO_DEFAULT_KIT_DIR
// With an empty default kit directory, --kit must be given, because parse_pack_request rejects an
// empty kit.
#define HALVO_DEFAULT_KIT_DIR ""
#endif
#ifndef HALVO_DEFAULT_CROSS_PREFIX
// Used unless --cross-prefix replaces it.
#define HALVO_DEFAULT_CROSS_PREFIX "aarch64-linux-gnu-"
#endif

namespace {

// Writes 0x and then uppercase hex digits, so 65536 becomes "0x10000"; 32 bytes hold any 64-bit
// value.
std::string hex(uint64_t value) {
    char text[32];
    snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
    return text;
}

}  // namespace

uint32_t parse_code_size(const std::string& text) {
    // A sign is refused up front because strtoull accepts one and would wrap "-1" round to its
    // largest value.
    if (text.empty() || text[0] == '-' || text[0] == '+')
        throw PackError("code size '" + text + "' is not a number");
    errno = 0;
    char* end = nullptr;
    // Base 0 lets strtoull read decimal or 0x-prefixed hex, and also reads a leading 0 as octal,
    // so "010" gives 8.
    const unsigned long long value = strtoull(text.c_str(), &end, 0);
    // This rejects trailing characters, as in "4096k", and text with no digits at all.
    if (*end != '\0' || end == text.c_str()) throw PackError("code size '" + text + "' is not a number");
    // ERANGE covers values past unsigned long long; the second test rejects anything above 32
    // bits, such as 0x100000000.
    if (errno == ERANGE || value > 0xFFFFFFFFull) throw PackError("code size '" + text + "' does not fit in 32 bits");
    return static_cast<uint32_t>(value);
}

std::string pack_usage() {
    return "usage: pack_boot_image --code-size BYTES [--kit DIR] [--cross-prefix PREFIX]\n"
           "                       [--elf FILE] [--map FILE] KERNEL OUTPUT\n"
           "Packs a kernel image into a boot image. BYTES is the length of the kernel\n"
           "image's executable part from its first byte (a multiple of 4 KiB).\n";
}

PackRequest parse_pack_request(const std::vector<std::string>& args) {
    PackRequest request;
    // The defaults are set before the loop so that an option can override them; when an option is
    // repeated, its last value wins.
    request.kit = HALVO_DEFAULT_KIT_DIR;
    request.cross_prefix = HALVO_DEFAULT_CROSS_PREFIX;
    bool have_code_size = false;
    std::vector<std::string> positional;
    for (size_t i = 0; i < args.size(); i++) {
        const std::string& arg = args[i];
        // Takes the next argument as the option's value and moves i past it, so the loop never
        // treats that value as positional; an option that ends the line has no value and fails.
        auto value = [&]() -> const std::string& {
            if (i + 1 >= args.size()) throw PackError("option " + arg + " needs a value");
            return args[++i];
        };
        if (arg == "--code-size") {
            request.code_size_text = value();
            have_code_size = true;
        } else if (arg == "--kit") {
            request.kit = value();
        } else if (arg == "--cross-prefix") {
            request.cross_prefix = value();
        } else if (arg == "--elf") {
            request.elf_copy = value();
        } else if (arg == "--map") {
            request.map_copy = value();
        } else if (arg.size() > 1 && arg[0] == '-') {
            throw PackError("unknown option " + arg);
        } else {
            positional.push_back(arg);
        }
    }
    // This is checked before the missing-option errors, so a wrong count of positionals is
    // reported first.
    if (positional.size() != 2) throw PackError("expected a kernel image and an output file");
    // The executable part cannot be guessed from a raw image; a wrong guess
    // would either leave kernel code non-executable or data executable.
    if (!have_code_size) throw PackError("--code-size is required");
    if (request.kit.empty()) throw PackError("--kit is required");
    // The first positional is the kernel and the second is the output.
    request.kernel = positional[0];
    request.output = positional[1];
    return request;
}

uint64_t check_kernel_image(const std::filesystem::path& kernel, uint32_t code_size) {
    // stat follows symbolic links, so a link to a regular file passes the S_ISREG test, while
    // directories and devices fail it.
    struct stat info;
    if (stat(kernel.c_str(), &info) != 0)
        throw PackError("cannot read kernel image '" + kernel.string() + "': " + strerror(errno));
    if (!S_ISREG(info.st_mode)) throw PackError("kernel image '" + kernel.string() + "' is not a regular file");
    const uint64_t size = static_cast<uint64_t>(info.st_size);
    if (size == 0) throw PackError("kernel image '" + kernel.string() + "' is empty");
    // MAX_KERNEL_SIZE keeps the 64 KiB rounding in kernel_allocation_size within 32 bits.
    if (size > MAX_KERNEL_SIZE)
        throw PackError("kernel image '" + kernel.string() + "' is " + std::to_string(size) + " bytes; at most " +
                        hex(MAX_KERNEL_SIZE) + " fit");
    // The code part starts at the kernel's entry point: it cannot be empty.
    if (code_size == 0) throw PackError("code size must be at least one 4 KiB page");
    // Memory attributes are set on whole pages.
    if (code_size % 4096 != 0) throw PackError("code size " + hex(code_size) + " is not a multiple of 4 KiB");
    // The empty kernel was rejected above, so kernel_size - 1 cannot wrap. For example, a
    // 0x12345-byte kernel gives (0x12344 | 0xFFFF) + 1 = 0x20000, which is the largest code size
    // it allows.
    const uint64_t allocation = kernel_allocation_size(size);
    if (code_size > allocation)
        throw PackError("code size " + hex(code_size) + " exceeds the kernel's allocation of " + hex(allocation) +
                        " bytes (its size rounded up to 64 KiB)");
    return size;
}
