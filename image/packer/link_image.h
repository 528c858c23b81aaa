// Places the payload between the stub's code and its read-only data by
// linking: the payload member and the code size become an object that the
// linker combines with the stub kit, whose linker script gives the layout
// and fills in the headers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

struct LinkInputs {
    std::filesystem::path kit;          // holds link.rsp
    std::string cross_prefix;
    std::filesystem::path member;       // the gzip member
    uint32_t code_size;                 // becomes image_code_bytes
};

struct LinkOutputs {
    std::filesystem::path image;        // the boot image file
    std::filesystem::path elf;
    std::filesystem::path map;
};

// Everything is written into work_dir. Throws PackError.
LinkOutputs link_boot_image(const LinkInputs& inputs, const std::filesystem::path& work_dir);
