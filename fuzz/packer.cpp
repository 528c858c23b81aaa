// The packer's arguments and kernel file: argument parsing, the code-size
// reader, the kernel's checks and the gzip member it writes, which must
// give the kernel back byte for byte through zlib and through the stub's own
// inflater. (Linking runs the cross tools and is left to the image tests.)
//
// Input: arguments separated by line feeds up to the first NUL byte, then
// the kernel file's bytes. The paths among the arguments are parsed only:
// the kernel and the member live in memory files, and nothing the input
// names is ever opened.
#include <sys/mman.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "boot/gzip_inflate.h"
#include "fuzz_support.h"
#include "gzip_member.h"
#include "pack_error.h"
#include "pack_request.h"
#include "simfw/machine.h"

namespace {

using Bytes = std::vector<uint8_t>;

// An anonymous in-memory file that the packer opens by a /proc/self/fd path, so the packer's
// file-based functions run without touching the disk. Copying is deleted because the destructor
// closes the descriptor, and a copy would close it a second time.
class MemoryFile {
public:
    explicit MemoryFile(const char* name) : fd_(memfd_create(name, MFD_CLOEXEC)) {
        if (fd_ < 0) fuzz::fail("memfd_create failed");
    }
    ~MemoryFile() { close(fd_); }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;

    // The path stays valid only while this object keeps fd_ open.
    std::string path() const { return "/proc/self/fd/" + std::to_string(fd_); }
    // pwrite at explicit offsets may write fewer bytes than asked, so the loop continues until
    // every byte is written. A zero or negative result ends the run instead of looping forever.
    // Empty bytes leave the file empty.
    void write_all(const Bytes& bytes) const {
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = pwrite(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
            if (n <= 0) fuzz::fail("cannot write a memory file");
            done += static_cast<size_t>(n);
        }
    }
    // pread at explicit offsets ignores the descriptor's file position, so bytes the packer wrote
    // are read from offset 0. Reading stops when pread returns 0.
    Bytes read_all() const {
        Bytes out;
        uint8_t chunk[65536];
        for (off_t at = 0;;) {
            const ssize_t n = pread(fd_, chunk, sizeof chunk, at);
            if (n < 0) fuzz::fail("cannot read a memory file");
            if (n == 0) return out;
            out.insert(out.end(), chunk, chunk + n);
            at += n;
        }
    }

private:
    int fd_;
};

// Each line feed ends an argument, so "a\n\nb" gives "a", "", "b", and a trailing line feed adds a
// final empty argument. Only empty text gives no arguments.
std::vector<std::string> split_arguments(const uint8_t* data, size_t size) {
    std::vector<std::string> args;
    if (size == 0) return args;
    std::string current;
    for (size_t i = 0; i < size; i++) {
        if (data[i] == '\n') {
            args.push_back(current);
            current.clear();
        } else {
            current.push_back(static_cast<char>(data[i]));
        }
    }
    args.push_back(current);
    return args;
}

// The top byte is cast before the shift by 24, so a set high bit does not land in a signed int's
// sign bit.
uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

// zlib's reading of the member as a gzip file, header and trailer checked.
Bytes gunzip(const Bytes& member, size_t expected) {
    // Window bits of 16 + MAX_WBITS make zlib expect gzip framing and check the trailer itself.
    z_stream s{};
    if (inflateInit2(&s, 16 + MAX_WBITS) != Z_OK) fuzz::fail("inflateInit2 failed");
    // One spare byte lets a member that inflates to more than the kernel show up in total_out,
    // instead of being cut to the expected size.
    Bytes out(expected + 1);
    s.next_in = const_cast<Bytef*>(member.data());
    s.avail_in = static_cast<uInt>(member.size());
    s.next_out = out.data();
    s.avail_out = static_cast<uInt>(out.size());
    const int r = inflate(&s, Z_FINISH);
    // Input left unread after Z_STREAM_END means bytes follow the member.
    const size_t used = member.size() - s.avail_in;
    out.resize(s.total_out);
    inflateEnd(&s);
    fuzz::check(r == Z_STREAM_END, "zlib does not read the member as one gzip file");
    fuzz::check(used == member.size(), "bytes after the member's end");
    return out;
}

// Checks the member in four ways: its size and fixed header, the CRC-32 and ISIZE both in info and
// in the member's last 8 bytes, its content through zlib, and its content through the stub's
// inflater.
void check_member(const Bytes& kernel, const GzipMemberInfo& info, const Bytes& member) {
    fuzz::check(info.member_size == member.size(), "the member's size is misreported");
    // 18 bytes is the 10-byte header plus the 8-byte trailer.
    fuzz::check(member.size() >= 18, "the member is too short");
    const uint8_t header[10] = {0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 2, 3};
    fuzz::check(std::memcmp(member.data(), header, sizeof header) == 0, "the member's header is not the fixed one");
    // crc32(0, nullptr, 0) gives zlib's starting value. The CRC covers the uncompressed kernel.
    const uint32_t crc = static_cast<uint32_t>(crc32(crc32(0, nullptr, 0), kernel.data(), static_cast<uInt>(kernel.size())));
    fuzz::check(info.crc32 == crc && le32(member.data() + member.size() - 8) == crc, "the CRC-32 is wrong");
    fuzz::check(info.isize == kernel.size() && le32(member.data() + member.size() - 4) == kernel.size(),
                "ISIZE is wrong");
    fuzz::check(gunzip(member, kernel.size()) == kernel, "zlib gives back other bytes");

    // The stub inflates ISIZE rounded up to 64 KiB, straight from the payload.
    fuzz::reset_stub_globals();
    simfw::Machine m(fuzz::small_machine());
    bound_decomp_arena();
    point_payload_at(member);
    // Only the first kernel.size() bytes are compared. The 0xEE fill shows which bytes the
    // inflater left unwritten.
    Bytes out(kernel_allocation_size(kernel.size()), 0xEE);
    fuzz::check(gzip_member_inflate(static_cast<int64_t>(member.size()), out.data(), out.size()) == 0,
                "the stub cannot inflate the packer's member");
    fuzz::check(std::memcmp(out.data(), kernel.data(), kernel.size()) == 0, "the stub inflates other bytes");
    // The live count at zero and the cursor back at the start show that every arena allocation was
    // given back.
    fuzz::check(decomp_arena_live == 0 && decomp_arena_cursor == decomp_arena_start, "the arena was not given back");
    fuzz::check(m.console_text().empty(), "the stub complained about the packer's member");
    // The reset here means the next input starts from load-time state even when this path ran.
    fuzz::reset_stub_globals();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Bytes before the first NUL are the argument text, and the rest is the kernel. For example,
    // "a\nb\0XYZ" gives the arguments "a" and "b" and the kernel "XYZ". Input with no NUL has an
    // empty kernel.
    const uint8_t* nul = static_cast<const uint8_t*>(std::memchr(data, 0, size));
    const size_t args_size = nul ? static_cast<size_t>(nul - data) : size;
    const std::vector<std::string> args = split_arguments(data, args_size);
    const Bytes kernel = nul ? Bytes(nul + 1, data + size) : Bytes{};

    // 0x1000 is used when the request does not parse, so the code-size reader and the kernel
    // checks still run for every input.
    std::string code_size_text = "0x1000";
    try {
        const PackRequest request = parse_pack_request(args);
        fuzz::check(!request.kit.empty(), "a request without a kit");
        code_size_text = request.code_size_text;
    } catch (const PackError&) {
    }

    uint32_t code_size = 0x1000;
    try {
        code_size = parse_code_size(code_size_text);
    } catch (const PackError&) {
    }

    MemoryFile kernel_file("kernel");
    kernel_file.write_all(kernel);
    uint64_t kernel_size = 0;
    try {
        // A kernel that check_kernel_image rejects ends the input without failing it.
        kernel_size = check_kernel_image(kernel_file.path(), code_size);
    } catch (const PackError&) {
        return 0;
    }
    fuzz::check(kernel_size == kernel.size(), "the kernel's size is misread");
    // Once the kernel is accepted, the code size must be a nonzero multiple of 4096 that fits
    // within the kernel's allocation size.
    fuzz::check(code_size != 0 && code_size % 4096 == 0 && code_size <= kernel_allocation_size(kernel_size),
                "a code size the stub cannot use was accepted");

    MemoryFile member_file("member");
    GzipMemberInfo info{};
    try {
        info = write_gzip_member(kernel_file.path(), kernel_size, member_file.path());
    } catch (const PackError&) {
        // A kernel that passed the checks must compress, so a PackError here counts as a crash.
        fuzz::fail("the packer could not compress a kernel it accepted");
    }
    check_member(kernel, info, member_file.read_all());
    return 0;
}
