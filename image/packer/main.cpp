// pack_boot_image: makes a boot image from a kernel image and the stub kit
// of the AArch64 build. On any failure it prints why and leaves no output
// file (an older file of that name is removed too, so it cannot be mistaken
// for the result).
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "gzip_member.h"
#include "link_image.h"
#include "pack_error.h"
#include "pack_request.h"
#include "work_dir.h"

namespace {

// The header's payload fields and SizeOfImage are 32-bit.
constexpr uint64_t MAX_MEMBER_SIZE = 0xF0000000;

// error_code overloads are used so that a missing file or a failed removal does not throw while an
// error is being reported.
void remove_outputs(const PackRequest& request) {
    std::error_code ignored;
    std::filesystem::remove(request.output, ignored);
    if (request.elf_copy) std::filesystem::remove(*request.elf_copy, ignored);
    if (request.map_copy) std::filesystem::remove(*request.map_copy, ignored);
}

// The steps run in order. The kernel check gives the size that write_gzip_member must see again.
// The member is linked only after it passes the size limit. The ELF and map copies are made before
// the image is renamed to the output path, so a failed copy leaves no image at that path.
void pack(const PackRequest& request) {
    const uint32_t code_size = parse_code_size(request.code_size_text);
    const uint64_t kernel_size = check_kernel_image(request.kernel, code_size);
    WorkDir work(request.output);

    const std::filesystem::path member = work.path() / "payload.gz";
    const GzipMemberInfo info = write_gzip_member(request.kernel, kernel_size, member);
    if (info.member_size > MAX_MEMBER_SIZE)
        throw PackError("the compressed kernel (" + std::to_string(info.member_size) + " bytes) is too large");

    const LinkOutputs linked = link_boot_image({request.kit, request.cross_prefix, member, code_size}, work.path());
    if (request.elf_copy)
        std::filesystem::copy_file(linked.elf, *request.elf_copy, std::filesystem::copy_options::overwrite_existing);
    if (request.map_copy)
        std::filesystem::copy_file(linked.map, *request.map_copy, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::rename(linked.image, request.output);

    printf("pack_boot_image: %s: %llu bytes; payload %llu bytes (kernel %u bytes, code 0x%X bytes)\n",
           request.output.c_str(), static_cast<unsigned long long>(std::filesystem::file_size(request.output)),
           static_cast<unsigned long long>(info.member_size), info.isize, code_size);
}

}  // namespace

// With no arguments, the usage goes to stderr and main returns 2. With --help or -h, it goes to
// stdout and main returns 0. Argument errors also return 2. Packing errors return 1 after the
// outputs are removed.
int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty() || args[0] == "--help" || args[0] == "-h") {
        fputs(pack_usage().c_str(), args.empty() ? stderr : stdout);
        return args.empty() ? 2 : 0;
    }

    PackRequest request;
    try {
        request = parse_pack_request(args);
    } catch (const PackError& error) {
        fprintf(stderr, "pack_boot_image: error: %s\n%s", error.what(), pack_usage().c_str());
        return 2;
    }

    try {
        pack(request);
    } catch (const PackError& error) {
        fprintf(stderr, "pack_boot_image: error: %s\n", error.what());
        remove_outputs(request);
        return 1;
    } catch (const std::filesystem::filesystem_error& error) {
        fprintf(stderr, "pack_boot_image: error: %s\n", error.what());
        remove_outputs(request);
        return 1;
    }
    return 0;
}
