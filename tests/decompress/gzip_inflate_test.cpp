// Decompression of gzip members from the payload into the kernel's buffer:
// real data byte for byte, every failure with its message, and the arena
// handed back whole on every road.
#include <zlib.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "boot/boot_test_state.h"
#include "boot/gzip_inflate.h"
#include "boot/gzip_member.h"
#include "boot/kernel_image.h"
#include "simfw/machine.h"

namespace {

using boot_test::gzip_member;
using boot_test::kGzipHeaderBytes;
using Bytes = std::vector<uint8_t>;

// The console line expected for a decompressor failure: the stub's prefix, the ERROR tag and the
// message, with the LF turned into CR LF by the writer.
std::string decompressor_error(const std::string& text) { return "EFI stub: ERROR: EFI decompressor: " + text + "\r\n"; }

// The same member with a file name in its header.
Bytes with_name(const Bytes& member, const std::string& name, bool nul = true) {
    // The first kGzipHeaderBytes bytes are the fixed gzip header; the name goes right behind them,
    // ahead of the DEFLATE data.
    Bytes out(member.begin(), member.begin() + kGzipHeaderBytes);
    // Byte 3 is the gzip flag byte; setting FNAME tells the reader that a NUL-terminated name
    // follows the fixed header.
    out[3] |= boot_test::kGzipFname;
    out.insert(out.end(), name.begin(), name.end());
    if (nul) out.push_back(0);
    out.insert(out.end(), member.begin() + kGzipHeaderBytes, member.end());
    return out;
}

const Bytes& small_image() {
    // Built once and shared by every test that uses it. The image is 512 KiB, and
    // OutputLargerThanTheBuffer gives a buffer one byte short of that.
    static const Bytes image = boot_test::make_kernel_image(512 * 1024, 7);
    return image;
}

const Bytes& small_member() {
    static const Bytes member = gzip_member(small_image());
    return member;
}

class GzipInflate : public BootStateTest {
protected:
    void SetUp() override {
        BootStateTest::SetUp();
        // Each test begins with the arena bounded at its default size; cases that need less room
        // bound it again.
        bound_decomp_arena();
    }

    // Inflates `member` (all of it, as the entry passes it) into `out`.
    int inflate_member(const Bytes& member, void* out, uint64_t out_len) {
        point_payload_at(member);
        return gzip_member_inflate(static_cast<int64_t>(member.size()), out, out_len);
    }

    // Rewound means no block is outstanding and the cursor is back at the arena's start, whichever
    // way the decompressor left.
    void expect_arena_rewound() {
        EXPECT_EQ(decomp_arena_live, 0);
        EXPECT_EQ(decomp_arena_cursor, decomp_arena_start);
    }

    simfw::Machine machine;
};

TEST_F(GzipInflate, KernelSizedImageComesOutByteForByte) {
    const boot_test::KernelPayload& kernel = boot_test::kernel_payload();
    for (const Bytes& member : {kernel.member, with_name(kernel.member, "halvo")}) {
        // Byte 3 is the flag byte, nonzero only in the copy that carries a name.
        SCOPED_TRACE(member[3] ? "with FNAME" : "without FNAME");
        // Prefilled with 0xEE so that any byte left unwritten would differ from the image.
        Bytes out(kernel.image.size(), 0xEE);
        ASSERT_EQ(inflate_member(member, out.data(), out.size()), 0);
        EXPECT_TRUE(std::memcmp(out.data(), kernel.image.data(), out.size()) == 0);
        expect_arena_rewound();
    }
    EXPECT_EQ(machine.console_text(), "");
}

// What lies around the DEFLATE stream is not looked at: the trailer's CRC32
// and ISIZE, bytes behind it, an empty name. The buffer may be larger than
// the data (the kernel's pages are rounded up); nothing past the data is written.
TEST_F(GzipInflate, OnlyTheDeflateStreamCounts) {
    struct Case {
        const char* name;
        std::function<Bytes()> member;
    };
    const Case cases[] = {
        {"wrong CRC32 and ISIZE",
         [] {
             Bytes m = small_member();
             // The last eight bytes of a member are its CRC32 and ISIZE; xoring each with 0x5A
             // corrupts both.
             for (size_t i = m.size() - 8; i < m.size(); i++) m[i] ^= 0x5A;
             return m;
         }},
        {"bytes behind the member",
         [] {
             Bytes m = small_member();
             // The start of another member, opening with the gzip ID bytes, is appended behind the
             // first.
             m.insert(m.end(), {0x1F, 0x8B, 8, 0, 0xFF, 0xFF});
             return m;
         }},
        {"no trailer at all", [] { return Bytes(small_member().begin(), small_member().end() - 8); }},
        {"empty file name", [] { return with_name(small_member(), ""); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes member = c.member();
        // 4096 spare bytes of 0xEE lie behind the image's size, and every one of them must still
        // be 0xEE afterwards.
        Bytes out(small_image().size() + 4096, 0xEE);
        ASSERT_EQ(inflate_member(member, out.data(), out.size()), 0);
        EXPECT_TRUE(std::equal(small_image().begin(), small_image().end(), out.begin()));
        EXPECT_EQ(std::count(out.begin() + small_image().size(), out.end(), 0xEE), 4096);
        expect_arena_rewound();
    }
    EXPECT_EQ(machine.console_text(), "");
}

// One failing call: the bytes, a change to the length passed, the output size and the message that
// must follow "EFI decompressor: ".
struct FailureCase {
    const char* name;
    std::function<Bytes()> member;
    int64_t in_len_change;  // added to the member's length
    uint64_t out_len;       // 0: the image's size
    const char* message;
};

class InflateFailure : public GzipInflate, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(InflateFailure, ReportsAndGivesTheArenaBack) {
    const FailureCase& c = GetParam();
    const Bytes member = c.member();
    Bytes out(small_image().size(), 0);
    point_payload_at(member);
    // in_len_change alters only the length handed over, not the bytes the payload points at, so
    // the call can be told of fewer bytes than the payload holds.
    const int r = gzip_member_inflate(static_cast<int64_t>(member.size()) + c.in_len_change, out.data(),
                                      c.out_len ? c.out_len : out.size());
    EXPECT_EQ(r, -1);
    EXPECT_EQ(machine.console_text(), decompressor_error(c.message));
    expect_arena_rewound();
}

// Only the fixed header, with no DEFLATE data behind it.
Bytes header_only() { return Bytes(small_member().begin(), small_member().begin() + kGzipHeaderBytes); }

// With kGzipHeaderBytes as the position, this overwrites the first DEFLATE byte. 0x07 sets BFINAL
// and block type 3, which DEFLATE reserves.
Bytes with_byte(size_t at, uint8_t value) {
    Bytes m = small_member();
    m[at] = value;
    return m;
}

// Fewer than 10 bytes, a wrong ID byte or a method other than 8 give "Not a gzip file"; NineBytes
// passes 10 − 1 = 9 and NegativeLength passes 10 − 11 = −1. For NameRunningPastTheLengthGiven, the
// named member is the unnamed one plus 6 name bytes, so the length passed is 10 + 6 − 3 = 13 and
// the NUL at byte 15 lies outside it. Data that ends too early gives "read error".
INSTANTIATE_TEST_SUITE_P(
    Cases, InflateFailure,
    ::testing::Values(
        FailureCase{"NameWithoutItsNul",
                    [] {
                        Bytes m = header_only();
                        m[3] = boot_test::kGzipFname;
                        // The name's bytes follow the header, but neither a NUL nor any DEFLATE
                        // data comes after them.
                        for (char ch : std::string("halvo")) m.push_back(static_cast<uint8_t>(ch));
                        return m;
                    },
                    0, 0, "header error"},
        FailureCase{"NameRunningPastTheLengthGiven", [] { return with_name(small_member(), "halvo"); },
                    -static_cast<int64_t>(small_member().size() - kGzipHeaderBytes) - 3, 0, "header error"},
        FailureCase{"MemberCutShort",
                    [] { return Bytes(small_member().begin(), small_member().begin() + small_member().size() / 2); },
                    0, 0, "read error"},
        FailureCase{"TenBytesOnly", header_only, 0, 0, "read error"},
        FailureCase{"OutputLargerThanTheBuffer", small_member, 0, 512 * 1024 - 1, "uncompression error"},
        FailureCase{"ReservedBlockType", [] { return with_byte(kGzipHeaderBytes, 0x07); }, 0, 0,
                    "uncompression error"},
        FailureCase{"WrongId1", [] { return with_byte(0, 0x1E); }, 0, 0, "Not a gzip file"},
        FailureCase{"WrongId2", [] { return with_byte(1, 0x8C); }, 0, 0, "Not a gzip file"},
        FailureCase{"NotDeflate", [] { return with_byte(2, 7); }, 0, 0, "Not a gzip file"},
        FailureCase{"NineBytes", header_only, -1, 0, "Not a gzip file"},
        FailureCase{"NegativeLength", header_only, -11, 0, "Not a gzip file"},
        FailureCase{"NotGzipAtAll", [] { return Bytes{'M', 'Z', 0, 0, 'z', 'i', 'm', 'g', 0, 0, 0, 0}; }, 0, 0,
                    "Not a gzip file"}),
    [](const auto& info) { return std::string(info.param.name); });

// The arena too small for each of the decompressor's blocks in turn.
struct ArenaCase {
    const char* name;
    uint64_t arena_bytes;
    const char* message;
};

class ArenaTooSmall : public GzipInflate, public ::testing::WithParamInterface<ArenaCase> {};

TEST_P(ArenaTooSmall, ReportsAndGivesTheArenaBack) {
    const ArenaCase& c = GetParam();
    // Narrows the arena the fixture bounded, so one of the decompressor's requests fails at the
    // stage the case names.
    bound_decomp_arena(c.arena_bytes);
    Bytes out(small_image().size(), 0);
    EXPECT_EQ(inflate_member(small_member(), out.data(), out.size()), -1);
    EXPECT_EQ(machine.console_text(), decompressor_error(c.message));
    expect_arena_rewound();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ArenaTooSmall,
    ::testing::Values(
        // Room for the stream record, not for the decoder's state.
        ArenaCase{"DecoderState", sizeof(z_stream) + 1024, "Out of memory while allocating workspace"},
        // Room for the state, not for the 32 KiB history window that the
        // decoder asks for once it has produced output.
        ArenaCase{"HistoryWindow", sizeof(z_stream) + 16 * 1024, "uncompression error"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(GzipInflate, NoRoomForTheStreamRecordHoldsNothing) {
    // 64 bytes cannot hold the stream record, so the very first request is refused.
    bound_decomp_arena(64);
    Bytes out(small_image().size(), 0);
    EXPECT_EQ(inflate_member(small_member(), out.data(), out.size()), -1);
    EXPECT_EQ(machine.console_text(), decompressor_error("Out of memory while allocating z_stream"));
    EXPECT_EQ(decomp_arena_live, 0);
    // Nothing was handed out, so nothing rewinds the cursor past the end.
    EXPECT_GE(decomp_arena_cursor, decomp_arena_end);
}

TEST_F(GzipInflate, NoOutputBufferTouchesNothing) {
    // A null output buffer is refused before the arena is used at all: the cursor keeps 0, the
    // value it has while untouched.
    EXPECT_EQ(inflate_member(small_member(), nullptr, 4096), -1);
    EXPECT_EQ(machine.console_text(), decompressor_error("Out of memory while allocating output buffer"));
    EXPECT_EQ(decomp_arena_live, 0);
    EXPECT_EQ(decomp_arena_cursor, 0u);
}

TEST_F(GzipInflate, NoMoreInputIsTheOnlyAnswerOfTheRefill) {
    uint8_t buffer[16];
    // The refill reports failure whatever buffer it is given, so all input has to be passed in one
    // go, and a member cut short ends in "read error".
    EXPECT_EQ(decomp_no_more_input(buffer, sizeof buffer), -1);
    EXPECT_EQ(decomp_no_more_input(nullptr, 0), -1);
}

}  // namespace
