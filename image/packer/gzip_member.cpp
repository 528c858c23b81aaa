/*
 * Writes the kernel file out as one gzip member: a fixed 10-byte header, raw DEFLATE data from
 * zlib, then a trailer holding the CRC-32 and the length, each least significant byte first.
 * write_gzip_member reads the kernel in 1 MiB chunks and updates the CRC and the byte count as it
 * goes. It hands each chunk to a Deflater, whose call on the last chunk finishes the stream. The
 * byte count is checked against the expected size before the trailer is written, and the member
 * size it returns is read back from the finished file.
 */
#include "gzip_member.h"

#include <zlib.h>

#include <fstream>
#include <vector>

#include "pack_error.h"

namespace {

// The size of each kernel read and of the output buffer for each deflate call.
constexpr size_t CHUNK = 1 << 20;

// Appends the value least significant byte first, so 0x12345678 appends 78 56 34 12, the byte
// order of gzip's trailer fields.
void put_u32(std::vector<uint8_t>& out, uint32_t value) {
    for (int i = 0; i < 4; i++) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// Owns one z_stream from construction to destruction. Copying is deleted so that deflateEnd runs
// exactly once for that stream.
class Deflater {
public:
    Deflater() {
        // Raw DEFLATE (negative window bits): the gzip framing is ours.
        if (deflateInit2(&stream_, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            throw PackError("cannot set up the compressor");
    }
    ~Deflater() { deflateEnd(&stream_); }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    // Compresses one input chunk (the last with finish set) to out.
    void run(const uint8_t* data, size_t length, bool finish, std::ofstream& out) {
        std::vector<uint8_t> buffer(CHUNK);
        stream_.next_in = const_cast<Bytef*>(data);
        stream_.avail_in = static_cast<uInt>(length);
        int status;
        // deflate is called again while it fills the whole buffer, because more output may be
        // pending. When finishing, it is also called again until it reports Z_STREAM_END. Without
        // finish, the loop can end with input still held inside zlib for the next call.
        do {
            stream_.next_out = buffer.data();
            stream_.avail_out = static_cast<uInt>(buffer.size());
            status = deflate(&stream_, finish ? Z_FINISH : Z_NO_FLUSH);
            if (status == Z_STREAM_ERROR) throw PackError("compression failed");
            out.write(reinterpret_cast<const char*>(buffer.data()), buffer.size() - stream_.avail_out);
        } while (stream_.avail_out == 0 || (finish && status != Z_STREAM_END));
    }

private:
    z_stream stream_{};
};

}  // namespace

GzipMemberInfo write_gzip_member(const std::filesystem::path& kernel, uint64_t expected_size,
                                 const std::filesystem::path& member) {
    std::ifstream in(kernel, std::ios::binary);
    if (!in) throw PackError("cannot read kernel image '" + kernel.string() + "'");
    std::ofstream out(member, std::ios::binary | std::ios::trunc);
    if (!out) throw PackError("cannot write '" + member.string() + "'");

    // ID1 ID2, CM 8, FLG 0, MTIME 0, XFL 2 (maximum compression), OS 3.
    const uint8_t header[10] = {0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 2, 3};
    out.write(reinterpret_cast<const char*>(header), sizeof header);

    Deflater deflater;
    std::vector<uint8_t> chunk(CHUNK);
    uLong crc = crc32(0L, Z_NULL, 0);
    uint64_t total = 0;
    for (;;) {
        in.read(reinterpret_cast<char*>(chunk.data()), static_cast<std::streamsize>(chunk.size()));
        const size_t got = static_cast<size_t>(in.gcount());
        // At end of file an empty read is the normal end of the kernel. An empty read without eof
        // is a read error.
        if (got == 0 && !in.eof()) throw PackError("error reading kernel image '" + kernel.string() + "'");
        crc = crc32(crc, chunk.data(), static_cast<uInt>(got));
        total += got;
        // A short read marks the last chunk. For example, a 2 MiB kernel is read as 1 MiB, 1 MiB
        // and then 0 bytes, so the third call finishes the stream with no new input.
        const bool last = got < chunk.size();
        deflater.run(chunk.data(), got, last, out);
        if (last) break;
    }
    // A kernel that grew or shrank since its size was checked would give a member whose ISIZE
    // disagrees with what the caller expects.
    if (total != expected_size) throw PackError("kernel image '" + kernel.string() + "' changed while being read");

    std::vector<uint8_t> trailer;
    put_u32(trailer, static_cast<uint32_t>(crc));
    // The cast keeps the length modulo 2^32, which is what ISIZE holds.
    put_u32(trailer, static_cast<uint32_t>(total));
    out.write(reinterpret_cast<const char*>(trailer.data()), static_cast<std::streamsize>(trailer.size()));
    out.close();
    if (!out) throw PackError("cannot write '" + member.string() + "'");

    // The file is closed before its size is read, so the size includes every buffered byte and the
    // trailer.
    return GzipMemberInfo{static_cast<uint64_t>(std::filesystem::file_size(member)), static_cast<uint32_t>(crc),
                          static_cast<uint32_t>(total)};
}
