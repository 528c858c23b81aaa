/*
 * Inflates the gzip member at payload_start into the caller's buffer using zlib. It checks the
 * 10-byte gzip header, skips an optional file name, then runs raw DEFLATE decoding until the
 * stream ends. The z_stream and zlib's own state are allocated from the decompression arena and
 * are released through it before returning. Nothing after the end of the DEFLATE stream is read.
 */
#include "boot/gzip_inflate.h"

#include <zlib.h>

#include "boot/decomp_arena.h"
#include "boot/payload.h"
#include "firmware/console_log.h"

namespace {

constexpr uint8_t GZIP_ID1 = 0x1F;
constexpr uint8_t GZIP_ID2 = 0x8B;
constexpr uint8_t GZIP_CM_DEFLATE = 8;
constexpr uint8_t GZIP_FNAME = 0x08;
constexpr int64_t GZIP_HEADER_SIZE = 10;

voidpf arena_zalloc(voidpf, uInt items, uInt size) {
    // The product is computed as a uInt and then narrowed to int32_t for the arena.
    return decomp_arena_alloc(static_cast<int32_t>(items * size));
}

void arena_zfree(voidpf, voidpf address) { decomp_arena_release(address); }

// Skips the NUL-terminated file name; false when the input ends inside it.
bool skip_file_name(z_stream* stream) {
    for (;;) {
        if (stream->avail_in == 0) return false;
        // The NUL is consumed as well, so decoding starts on the byte right after the name.
        const uint8_t c = *stream->next_in++;
        stream->avail_in--;
        if (c == 0) return true;
    }
}

// Decodes until the end of the DEFLATE stream; returns the failure text, or
// nullptr when the stream ended.
const char* inflate_all(z_stream* stream) {
    for (;;) {
        // The refill always returns -1. Input that runs out before the stream ends is therefore
        // reported as "read error".
        if (stream->avail_in == 0 && decomp_no_more_input(nullptr, 0) == -1) return "read error";
        const int r = inflate(stream, Z_NO_FLUSH);
        if (r == Z_STREAM_END) return nullptr;
        // Any other result, including Z_BUF_ERROR when the output is full, counts as failure.
        if (r != Z_OK) return "uncompression error";
    }
}

}  // namespace

void decomp_report_error(const char* text) { efi_log(LOG_ERROR "ERROR: EFI decompressor: %s\n", text); }

int64_t decomp_no_more_input(void*, uint64_t) { return -1; }

int gzip_member_inflate(int64_t in_len, void* out, uint64_t out_len) {
    if (!out) {
        decomp_report_error("Out of memory while allocating output buffer");
        return -1;
    }
    auto* stream = static_cast<z_stream*>(decomp_arena_alloc(sizeof(z_stream)));
    if (!stream) {
        decomp_report_error("Out of memory while allocating z_stream");
        return -1;
    }
    *stream = z_stream{};

    const char* failure = nullptr;
    bool decoder_ready = false;
    const uint8_t* in = payload_start;
    if (in_len < GZIP_HEADER_SIZE || in[0] != GZIP_ID1 || in[1] != GZIP_ID2 || in[2] != GZIP_CM_DEFLATE) {
        failure = "Not a gzip file";
    } else {
        // MTIME, XFL and OS are not needed; only FNAME is skipped.
        stream->next_in = const_cast<Bytef*>(in + GZIP_HEADER_SIZE);
        // in_len is at least 10 here, so the remaining length is never negative.
        stream->avail_in = static_cast<uInt>(in_len - GZIP_HEADER_SIZE);
        if ((in[3] & GZIP_FNAME) && !skip_file_name(stream)) failure = "header error";
    }

    if (!failure) {
        stream->next_out = static_cast<Bytef*>(out);
        stream->avail_out = static_cast<uInt>(out_len);
        stream->zalloc = arena_zalloc;
        stream->zfree = arena_zfree;
        stream->opaque = Z_NULL;
        // Negative window bits select raw DEFLATE with no zlib wrapper, since the gzip header has
        // already been parsed by hand.
        const int r = inflateInit2(stream, -MAX_WBITS);
        if (r == Z_MEM_ERROR) {
            failure = "Out of memory while allocating workspace";
        } else if (r != Z_OK) {
            // For other initialization errors, zlib's negative code is returned directly, without
            // a message.
            decomp_arena_release(stream);
            return r;
        } else {
            decoder_ready = true;
            failure = inflate_all(stream);
        }
    }

    // inflateEnd is called only after a successful inflateInit2, because it needs initialized
    // state.
    if (decoder_ready) inflateEnd(stream);
    decomp_arena_release(stream);
    if (!failure) return 0;
    decomp_report_error(failure);
    return -1;
}
