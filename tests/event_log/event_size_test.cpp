// Sizing crypto-agile and TCG 1.2 events, and the bounds that keep a broken
// header or event from being read past its end: each case lies at the end
// of a heap block of its exact size (run under AddressSanitizer, a read
// past it fails the test).
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "event_log/tcg_log_bytes.h"
#include "tables/tcg_event_size.h"

namespace {

using namespace tcg_bytes;

// expected is the size tcg2_event_size must return, with 0 meaning the event or header is refused.
struct SizeCase {
    const char* name;
    std::function<Bytes()> header;
    std::function<Bytes()> event;  // null: the header itself is the event
    uint32_t expected;
};

void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }

class AgileEventSize : public testing::TestWithParam<SizeCase> {};

// Header and event each sit in their own exact-size block, so a size computed by reading past
// either one fails under AddressSanitizer.
TEST_P(AgileEventSize, IsSizedOrRefused) {
    const SizeCase& c = GetParam();
    const ExactBuffer header(c.header());
    if (!c.event) {
        EXPECT_EQ(tcg2_event_size(header.data(), header.data()), c.expected);
        return;
    }
    const ExactBuffer event(c.event());
    EXPECT_EQ(tcg2_event_size(event.data(), header.data()), c.expected);
}

Bytes header_with(std::function<void(Bytes&)> change) {
    Bytes header = sha1_sha256_header();
    change(header);
    return header;
}

// A header listing n algorithms (SHA-1 first, then ids 0x100 on) and an
// event with a SHA-1 digest in each slot.
Bytes header_of(size_t n) {
    std::vector<AlgorithmSize> algorithms{{kSha1, 20}};
    for (size_t i = 1; i < n; i++) algorithms.push_back({static_cast<uint16_t>(0x100 + i), 20});
    return spec_id_header(algorithms);
}
// Every digest is tagged SHA-1, so each slot is sized 20 from the header's SHA-1 entry. The size
// is 12 + 22n + 4 + 3, which is 1427 for n = 64.
Bytes event_of(size_t n) { return agile_event(9, 6, std::vector<std::pair<uint16_t, size_t>>(n, {kSha1, 20}), 3); }

const uint32_t kMaxData = TCG_LOG_MAX_EVENT_DATA_BYTES;

// SHA-1 and SHA-256 digests give 72 bytes before the data, so 10 data bytes make 82. With SHA-1
// listed twice, both slots take the first entry's 20, giving 70 rather than 94. SHA-384 with
// SHA-512 gives 12 + 66 + 50 + 4 + 4 = 136. A zero type is accepted when it has data, and data is
// optional when the type is nonzero.
INSTANTIATE_TEST_SUITE_P(
    WellFormed, AgileEventSize,
    testing::Values(
        SizeCase{"DigestsInAnyOrder", sha1_sha256_header, [] { return event_82(); }, 82},
        SizeCase{"DigestsInHeaderOrder", sha1_sha256_header,
                 [] { return agile_event(9, 6, {{kSha1, 20}, {kSha256, 32}}, 10); }, 82},
        SizeCase{"RepeatedAlgorithmTakesFirstEntry", [] { return spec_id_header({{kSha1, 20}, {kSha1, 32}}); },
                 [] { return agile_event(9, 6, {{kSha1, 20}, {kSha1, 20}}, 10); }, 12 + 22 + 22 + 4 + 10},
        SizeCase{"TypeZeroWithData", sha1_sha256_header,
                 [] { return agile_event(9, 0, {{kSha1, 20}, {kSha256, 32}}, 1); }, 73},
        SizeCase{"NoDataWithType", sha1_sha256_header,
                 [] { return agile_event(9, 1, {{kSha1, 20}, {kSha256, 32}}, 0); }, 72},
        SizeCase{"Sha384AndSha512", [] { return spec_id_header({{kSha384, 48}, {kSha512, 64}}); },
                 [] { return agile_event(0, 4, {{kSha512, 64}, {kSha384, 48}}, 4); }, 12 + 66 + 50 + 4 + 4},
        SizeCase{"SixtyFourAlgorithms", [] { return header_of(64); }, [] { return event_of(64); },
                 12 + 64 * 22 + 4 + 3},
        SizeCase{"HeaderWithoutVendorInfoSize",
                 [] {
                     Bytes h = sha1_sha256_header();
                     // Dropping the last byte removes vendorInfoSize. EventSize, counted from
                     // offset 32 where the data starts, is shrunk to match, and the header still
                     // sizes the event as 82.
                     h.pop_back();
                     set32(h, kSpecIdEventSize, static_cast<uint32_t>(h.size() - 32));
                     return h;
                 },
                 [] { return event_82(); }, 82},
        SizeCase{"LargestData", sha1_sha256_header,
                 [] { return agile_event(9, 6, {{kSha1, 20}, {kSha256, 32}}, kMaxData, true); }, 72 + kMaxData}),
    [](const testing::TestParamInfo<SizeCase>& info) { return std::string(info.param.name); });

// Every case here must size to 0. The first group breaks one check each: the header's PCR, its
// event type (4 where EV_NO_ACTION is 3), a digest byte, the signature, an empty algorithm list,
// the digest count or algorithm, a zero type with no data, and the header as its own event. The
// bound cases follow: 65 algorithms where 64 size; a listed digest length of 65 or 0xffff with no
// digest bytes present; data one byte above kMaxData; and 0xffffffc0 data bytes, which with the 72
// fixed bytes reach 0x100000008 and wrap to 8 in 32 bits.
INSTANTIATE_TEST_SUITE_P(
    Refused, AgileEventSize,
    testing::Values(
        // What the stub's tests of the header and the event refuse.
        SizeCase{"HeaderOnPcr1", [] { return header_with([](Bytes& h) { set32(h, 0, 1); }); },
                 [] { return event_82(); }, 0},
        SizeCase{"HeaderNotNoAction", [] { return header_with([](Bytes& h) { set32(h, 4, 4); }); },
                 [] { return event_82(); }, 0},
        SizeCase{"HeaderDigestNotZero", [] { return header_with([](Bytes& h) { h[27] = 1; }); },
                 [] { return event_82(); }, 0},
        SizeCase{"SignatureFirstByte", [] { return header_with([](Bytes& h) { h[kSpecIdSignature] = 's'; }); },
                 [] { return event_82(); }, 0},
        SizeCase{"SignatureVersion", [] { return header_with([](Bytes& h) { h[kSpecIdSignature + 14] = '2'; }); },
                 [] { return event_82(); }, 0},
        SizeCase{"SignatureWithoutNul", [] { return header_with([](Bytes& h) { h[kSpecIdSignature + 15] = ' '; }); },
                 [] { return event_82(); }, 0},
        SizeCase{"NoAlgorithms", [] { return spec_id_header({}); }, [] { return agile_event(9, 6, {}, 10); }, 0},
        SizeCase{"DigestCountDiffers", sha1_sha256_header, [] { return agile_event(9, 6, {{kSha1, 20}}, 10); }, 0},
        SizeCase{"AlgorithmNotListed", sha1_sha256_header,
                 [] { return agile_event(9, 6, {{kSha256, 32}, {kSha384, 48}}, 10); }, 0},
        SizeCase{"TypeAndDataZero", sha1_sha256_header,
                 [] { return agile_event(9, 0, {{kSha1, 20}, {kSha256, 32}}, 0); }, 0},
        SizeCase{"HeaderAsTheEvent", sha1_sha256_header, nullptr, 0},

        // Bounds: broken data that would otherwise be read past its end.
        SizeCase{"HeaderDataShorterThanItsFixedFields",
                 [] {
                     // A spec-ID event with a zero digest and 16 data bytes. It holds the
                     // signature alone, with platformClass, versions and the algorithm count
                     // missing.
                     Bytes h = pcr_event(0, 3, Bytes(16), 0);
                     const char signature[16] = "Spec ID Event03";
                     std::memcpy(h.data() + 32, signature, 16);
                     return h;
                 },
                 [] { return event_82(); }, 0},
        SizeCase{"HeaderDataTooShortForItsAlgorithms",
                 [] {
                     // Three algorithms claimed, room for two: the block ends there.
                     Bytes h = sha1_sha256_header();
                     h.pop_back();
                     set32(h, kSpecIdAlgorithmCount, 3);
                     // EventSize is kept in step with the shortened data, so only the algorithm
                     // count overstates what is there.
                     set32(h, kSpecIdEventSize, static_cast<uint32_t>(h.size() - 32));
                     return h;
                 },
                 [] { return agile_event(9, 6, {{kSha1, 20}, {kSha256, 32}, {kSha384, 48}}, 10); }, 0},
        SizeCase{"HugeAlgorithmCount",
                 [] { return header_with([](Bytes& h) { set32(h, kSpecIdAlgorithmCount, 0x40000000); }); },
                 [] { return event_82(); }, 0},
        SizeCase{"AlgorithmCountAboveBound", [] { return header_of(65); }, [] { return event_of(65); }, 0},
        SizeCase{"AlgorithmCountAboveBoundWithLyingSize",
                 [] {
                     Bytes h = header_of(2);
                     // EventSize claims room for 0x10000 entries while the block holds two. The
                     // count must be refused against its own bound rather than trusted because of
                     // EventSize.
                     set32(h, kSpecIdAlgorithmCount, 0x10000);
                     set32(h, kSpecIdEventSize, 0xffffffff);
                     return h;
                 },
                 [] { return event_of(2); }, 0},
        SizeCase{"DigestLongerThanAnyTcgHash", [] { return spec_id_header({{kSha1, 20}, {kSha256, 65}}); },
                 [] { return agile_event(9, 6, {{kSha1, 20}, {kSha256, 0}}, 0, true); }, 0},
        SizeCase{"DigestSizeAllOnes", [] { return spec_id_header({{kSha256, 0xffff}}); },
                 [] { return agile_event(9, 6, {{kSha256, 0}}, 0, true); }, 0},
        SizeCase{"DataAboveBound", sha1_sha256_header,
                 [] { return agile_event(9, 6, {{kSha1, 20}, {kSha256, 32}}, kMaxData + 1, true); }, 0},
        SizeCase{"DataSizeThatWouldWrap", sha1_sha256_header,
                 [] { return agile_event(9, 6, {{kSha1, 20}, {kSha256, 32}}, 0xffffffc0, true); }, 0}),
    [](const testing::TestParamInfo<SizeCase>& info) { return std::string(info.param.name); });

// The 1.2 size is 32 bytes of fixed fields plus EventSize at offset 28, so 10 data bytes give 42.
// EventSize is checked against kMaxData without the data being present, since the last two buffers
// are only 32 bytes long.
TEST(PcrEventSize, IsHeaderPlusDataWithinTheBound) {
    const ExactBuffer ten(pcr_event(4, 1, Bytes(10, 7)));
    EXPECT_EQ(tcg_pcr_event_size(ten.data()), 42u);
    Bytes huge = pcr_event(4, 1, {});
    set32(huge, 28, kMaxData + 1);
    const ExactBuffer beyond(huge);
    EXPECT_EQ(tcg_pcr_event_size(beyond.data()), 0u);
    set32(huge, 28, kMaxData);
    const ExactBuffer largest(huge);
    EXPECT_EQ(tcg_pcr_event_size(largest.data()), 32u + kMaxData);
}

}  // namespace
