// What the packer is asked to do, from its command line, and the checks on
// the kernel image that must pass before anything is written.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

struct PackRequest {
    std::filesystem::path kernel;
    std::filesystem::path output;
    std::filesystem::path kit;          // from the AArch64 build: link.rsp and what it names
    std::string cross_prefix;           // of as, ld and objcopy
    std::string code_size_text;         // as given; see parse_code_size
    std::optional<std::filesystem::path> elf_copy;  // the linked ELF, kept for inspection
    std::optional<std::filesystem::path> map_copy;  // the linker map
};

// Parses the arguments (without the program name) as far as needed to know
// the output file. Throws PackError.
PackRequest parse_pack_request(const std::vector<std::string>& args);

// The length of the kernel image's executable part, in bytes: a decimal or
// 0x-prefixed number. Throws PackError.
uint32_t parse_code_size(const std::string& text);

// The stub allocates ISIZE rounded up to 64 KiB, in 32-bit arithmetic.
constexpr uint64_t MAX_KERNEL_SIZE = 0xFFFF0000;
constexpr uint64_t kernel_allocation_size(uint64_t kernel_size) { return ((kernel_size - 1) | 0xFFFF) + 1; }

// Checks the kernel image's size and the code size against it; returns the
// kernel's size. Throws PackError.
uint64_t check_kernel_image(const std::filesystem::path& kernel, uint32_t code_size);

std::string pack_usage();
