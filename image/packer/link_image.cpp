#include "link_image.h"

#include <cstdio>
#include <fstream>

#include "pack_error.h"
#include "run_tool.h"

namespace {

// The payload section lies between payload_start and payload_end, and
// image_code_bytes is the last item of the read-only data (boot_image.ld).
void write_payload_source(const std::filesystem::path& source, const std::string& member_name, uint32_t code_size) {
    char code_size_text[16];
    snprintf(code_size_text, sizeof code_size_text, "0x%08X", code_size);
    std::ofstream out(source);
    out << "    .section .payload, \"a\"\n"
        << "    .incbin \"" << member_name << "\"\n"
        << "\n"
        << "    .section .image_code_bytes, \"a\"\n"
        << "    .balign 4\n"
        << "    .globl image_code_bytes\n"
        << "    .hidden image_code_bytes\n"
        << "    .type image_code_bytes, %object\n"
        << "    .size image_code_bytes, 4\n"
        << "image_code_bytes:\n"
        << "    .4byte " << code_size_text << "\n";
    out.close();
    if (!out) throw PackError("cannot write '" + source.string() + "'");
}

}  // namespace

LinkOutputs link_boot_image(const LinkInputs& inputs, const std::filesystem::path& work_dir) {
    const std::filesystem::path rsp = inputs.kit / "link.rsp";
    if (!std::filesystem::is_regular_file(rsp))
        throw PackError("no stub kit at '" + inputs.kit.string() + "' (link.rsp missing): build the AArch64 stub first");

    const std::filesystem::path source = work_dir / "payload.S";
    const std::filesystem::path object = work_dir / "payload.o";
    LinkOutputs outputs{work_dir / "image.efi", work_dir / "image.elf", work_dir / "image.map"};

    // .incbin finds the member through the include path, so its directory
    // name needs no quoting in the assembler source.
    write_payload_source(source, inputs.member.filename().string(), inputs.code_size);
    run_tool({inputs.cross_prefix + "as", "-I", inputs.member.parent_path().string(), "-o", object.string(),
              source.string()});
    // Through the compiler driver: the kit's link may optimise across the
    // stub's files before ld places the sections.
    run_tool({inputs.cross_prefix + "gcc", "@" + rsp.string(), object.string(), "-Wl,-Map=" + outputs.map.string(),
              "-o", outputs.elf.string()});
    run_tool({inputs.cross_prefix + "objcopy", "-O", "binary", outputs.elf.string(), outputs.image.string()});
    return outputs;
}
