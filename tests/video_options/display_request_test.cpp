/*
 * Checks how the "efifb:" item scanner and its helpers change the global display request. A
 * parameterised suite presets the request with set_current, runs scan_framebuffer_options on a
 * comma-separated item list, and reads five fields back through current(). The cases show that
 * unparsable items keep earlier values, mode and keyword items touch only some fields, and
 * resolutions overwrite all five. Further tests pin where scan_resolution_request leaves its next
 * pointer, that a failing scan changes nothing, and what text_begins_with counts as a prefix.
 */
#include "video/display_request.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "options/option_state.h"

namespace {

// A request as the tests write it down; compared field by field.
struct Request {
    DisplayRequestKind kind;
    // Maps to display_request.width, which holds the mode number for ModeNumber requests and the
    // width for Resolution ones.
    uint32_t mode_or_width;
    uint32_t height;
    int32_t pixel_format;
    uint8_t depth;
    bool operator==(const Request&) const = default;
};

// Found by googletest through argument lookup, so failed comparisons print the fields, with the
// kind shown as its number.
void PrintTo(const Request& r, std::ostream* os) {
    *os << "{kind " << static_cast<uint32_t>(r.kind) << ", mode/width " << r.mode_or_width << ", height "
        << r.height << ", format " << r.pixel_format << ", depth " << unsigned(r.depth) << "}";
}

// Only these five fields are read, so other members of display_request play no part in any
// comparison here.
Request current() {
    return {display_request.kind, display_request.width, display_request.height, display_request.pixel_format,
            display_request.depth};
}

// Writes the same five fields current() reads, so a preset can be compared back unchanged.
void set_current(const Request& r) {
    display_request.kind = r.kind;
    display_request.width = r.mode_or_width;
    display_request.height = r.height;
    display_request.pixel_format = r.pixel_format;
    display_request.depth = r.depth;
}

// Left by an earlier "video" option; unparsable items must leave it alone,
// and items that set only some fields must leave the rest.
constexpr Request kEarlier = {DisplayRequestKind::ModeNumber, 77, 55, 1, 9};

using K = DisplayRequestKind;

struct ItemsCase {
    const char* items;
    Request expected;
};

// Names each parameterised case by its item text in test output.
void PrintTo(const ItemsCase& c, std::ostream* os) { *os << '"' << c.items << '"'; }

class FramebufferItems : public OptionStateTest, public ::testing::WithParamInterface<ItemsCase> {};

// Starting from kEarlier makes kept fields visible: "auto" changes only the kind and leaves 77 and
// 55.
TEST_P(FramebufferItems, EndWithTheLastItemThatParses) {
    set_current(kEarlier);
    scan_framebuffer_options(GetParam().items);
    EXPECT_EQ(current(), GetParam().expected);
}

// Numbers wrap at the field width: "mode=4294967298" gives 2 (4294967298 minus 2^32), and depth
// 280 gives 24 (280 minus 256) because depth is eight bits. "mode=08" is rejected because base 0
// reads the leading 0 as octal and 8 is not an octal digit.
INSTANTIATE_TEST_SUITE_P(
    Items, FramebufferItems,
    ::testing::Values(
        // Nothing to apply.
        ItemsCase{"", kEarlier}, ItemsCase{",,,", kEarlier},
        // Mode numbers: base 0, no digits read as 0, the rest of the request kept.
        ItemsCase{"mode=3", {K::ModeNumber, 3, 55, 1, 9}}, ItemsCase{"mode=0x10", {K::ModeNumber, 16, 55, 1, 9}},
        ItemsCase{"mode=010", {K::ModeNumber, 8, 55, 1, 9}}, ItemsCase{"mode=", {K::ModeNumber, 0, 55, 1, 9}},
        ItemsCase{"mode=4294967298", {K::ModeNumber, 2, 55, 1, 9}},
        ItemsCase{"mode=,auto", {K::Auto, 0, 55, 1, 9}},
        // A number followed by anything but ',' or the end rejects the item.
        ItemsCase{"mode=08", kEarlier}, ItemsCase{"mode=3x", kEarlier}, ItemsCase{"mode=3 ", kEarlier},
        ItemsCase{"Mode=3", kEarlier},
        // Resolutions write all five fields.
        ItemsCase{"1024x768", {K::Resolution, 1024, 768, -1, 0}},
        ItemsCase{"1024x768-bgr", {K::Resolution, 1024, 768, 1, 0}},
        ItemsCase{"1024x768-rgb", {K::Resolution, 1024, 768, 0, 0}},
        ItemsCase{"800x600-16", {K::Resolution, 800, 600, -1, 16}},
        ItemsCase{"800x600-256", {K::Resolution, 800, 600, -1, 0}},
        ItemsCase{"800x600-280", {K::Resolution, 800, 600, -1, 24}},
        ItemsCase{"0800x0600", {K::Resolution, 800, 600, -1, 0}},
        ItemsCase{"4294967297x2", {K::Resolution, 1, 2, -1, 0}},
        // Malformed resolutions are skipped whole.
        ItemsCase{"1024X768", kEarlier}, ItemsCase{"1024x", kEarlier}, ItemsCase{"x768", kEarlier},
        ItemsCase{"1024x-768", kEarlier}, ItemsCase{"800x600-", kEarlier}, ItemsCase{"800x600-RGB", kEarlier},
        ItemsCase{"800x600-rgbx", kEarlier}, ItemsCase{"800x600-bgr32", kEarlier},
        ItemsCase{"800x600-rgb24", kEarlier}, ItemsCase{"800x600-16x", kEarlier},
        ItemsCase{"+800x600", kEarlier},
        // Keywords must make up the whole item.
        ItemsCase{"auto", {K::Auto, 77, 55, 1, 9}}, ItemsCase{"list", {K::List, 77, 55, 1, 9}},
        ItemsCase{"autox", kEarlier}, ItemsCase{"Auto", kEarlier}, ItemsCase{"auto ", kEarlier},
        ItemsCase{"listauto", kEarlier},
        // Left to right: later items override, unparsable ones are passed over.
        ItemsCase{"1024x768,auto", {K::Auto, 1024, 768, -1, 0}},
        ItemsCase{"auto,1024x768", {K::Resolution, 1024, 768, -1, 0}},
        ItemsCase{"list,mode=1", {K::ModeNumber, 1, 55, 1, 9}}, ItemsCase{"autox,list", {K::List, 77, 55, 1, 9}},
        ItemsCase{"foo,auto", {K::Auto, 77, 55, 1, 9}},
        ItemsCase{"mode=2,640x480,auto", {K::Auto, 640, 480, -1, 0}},
        ItemsCase{"mode=3,1024X768,listx,", {K::ModeNumber, 3, 55, 1, 9}},
        ItemsCase{",,800x600-bgr,,", {K::Resolution, 800, 600, 1, 0}}));

class ResolutionRequest : public OptionStateTest {};

// "800x600-rgb" is 11 characters; skipping the comma leaves next at offset 12, the 'a' of "auto".
TEST_F(ResolutionRequest, NextPointsBehindTheItemAndItsSeparator) {
    const char text[] = "800x600-rgb,auto";
    const char* next = nullptr;
    ASSERT_TRUE(scan_resolution_request(text, &next));
    EXPECT_EQ(next, text + 12);
    EXPECT_EQ(current(), (Request{K::Resolution, 800, 600, 0, 0}));

    const char last[] = "640x480";
    ASSERT_TRUE(scan_resolution_request(last, &next));
    EXPECT_EQ(next, last + 7);  // on the NUL, not past it
}

TEST_F(ResolutionRequest, FailureChangesNeitherTheRequestNorNext) {
    set_current(kEarlier);
    // Each item fails in a different place: bad depth suffix, missing height, a keyword, empty
    // suffix, empty text.
    for (const char* item : {"800x600-24bit", "800x", "auto", "800x600-", ""}) {
        // The sentinel is compared by address, so any write to next would show even if it pointed
        // at equal text.
        const char* next = "untouched";
        const char* before = next;
        EXPECT_FALSE(scan_resolution_request(item, &next)) << item;
        EXPECT_EQ(next, before) << item;
        EXPECT_EQ(current(), kEarlier) << item;
    }
}

// An empty prefix matches any text, including empty text, and the comparison is case sensitive.
TEST(TextBeginsWith, ComparesThePrefixBytesOnly) {
    EXPECT_TRUE(text_begins_with("efifb:auto", "efifb:"));
    EXPECT_TRUE(text_begins_with("anything", ""));
    EXPECT_TRUE(text_begins_with("", ""));
    EXPECT_FALSE(text_begins_with("efifb", "efifb:"));
    EXPECT_FALSE(text_begins_with("EFIFB:auto", "efifb:"));
    EXPECT_FALSE(text_begins_with("", "a"));
}

}  // namespace
