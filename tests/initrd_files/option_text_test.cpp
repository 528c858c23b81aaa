// How "initrd=" paths are found in the raw load options, including hostile
// ones: odd sizes, over-long paths, tabs, an option at the very end.
#include <gtest/gtest.h>

#include <cstring>

#include "initrd/option_path_scan.h"
#include "initrd_files/option_files_fixture.h"

namespace {

using namespace initrd_files_test;

// Lays the text out as little-endian UTF-16 with one NUL unit after it, then cuts or zero-pads to
// byte_count; for "initrd=ab" (9 units, 20 bytes) a count of 17 keeps eight whole units and only
// the low byte of 'b'.
std::vector<uint8_t> utf16_bytes(const std::u16string& text, size_t byte_count) {
    std::vector<uint8_t> bytes((text.size() + 1) * 2, 0);
    for (size_t i = 0; i < text.size(); i++) {
        bytes[2 * i] = static_cast<uint8_t>(text[i]);
        bytes[2 * i + 1] = static_cast<uint8_t>(text[i] >> 8);
    }
    bytes.resize(byte_count, 0);
    return bytes;
}

// Which names reach the firmware's Open, for load options given as text
// (NUL counted or not) or as raw bytes.
struct TextCase {
    const char* name;
    std::u16string options;
    // Names passed to the boot volume's Open, in order, after the scan has trimmed and converted
    // them.
    std::vector<std::u16string> opened;
    EFI_STATUS status;
    // Whether set_load_options counts the terminating NUL in the options size; the two trailing
    // "initrd=" cases differ only in this flag, and when it is counted an empty name is still
    // opened.
    bool nul_terminated = true;
    std::optional<size_t> byte_count{};  // raw size instead of the text's
};

void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

class OptionText : public OptionFiles, public testing::WithParamInterface<TextCase> {};

TEST_P(OptionText, NamesTheFilesOpened) {
    const TextCase& c = GetParam();
    auto& volume = boot_volume({{.path = u"\\a.img", .bytes = pattern(10, 1)},
                                {.path = u"\\boot\\x", .bytes = pattern(10, 2)},
                                {.path = u"\\dir\\sub\\c.img", .bytes = pattern(10, 3)}});
    if (c.byte_count)
        m.set_load_options_raw(utf16_bytes(c.options, *c.byte_count));
    else
        m.set_load_options(c.options, c.nul_terminated);
    // Taken after the volumes exist, so nothing_left checks only what the load itself held.
    const simfw::Holdings before = m.holdings();
    const Loaded loaded = load();
    EXPECT_EQ(loaded.status, c.status);
    EXPECT_EQ(volume.open_names(), c.opened);
    // Called on every case; release frees pages only after EFI_SUCCESS, so failed cases free
    // nothing here.
    release(loaded);
    EXPECT_TRUE(nothing_left(before));
}

// 255 units, the longest name the scan keeps, as the 300-unit and scanner tests below show.
const std::u16string k255(255, u'p');

// Opened names lose leading separators and have '/' turned into '\'; a name matching no volume
// file, such as one still carrying a quote or tab, gives EFI_NOT_FOUND, while options that name
// nothing give EFI_NOT_READY.
INSTANTIATE_TEST_SUITE_P(
    Options, OptionText,
    testing::Values(
        TextCase{"leading_separators_skipped", u"initrd=///boot/x", {u"boot\\x"}, EFI_SUCCESS},
        TextCase{"slashes_become_backslashes", u"initrd=dir/sub/c.img", {u"dir\\sub\\c.img"}, EFI_SUCCESS},
        TextCase{"inside_another_word", u"noinitrd=a.img", {u"a.img"}, EFI_SUCCESS},
        TextCase{"inside_quotes", u"x=\"initrd=a.img\"", {u"a.img\""}, EFI_NOT_FOUND},
        TextCase{"case_matters", u"INITRD=a.img", {}, EFI_NOT_READY},
        TextCase{"tab_is_part_of_the_path", u"initrd=a.img\tquiet root=x", {u"a.img\tquiet"}, EFI_NOT_FOUND},
        TextCase{"line_feed_ends_the_path", u"initrd=a.img\ninitrd=boot/x", {u"a.img", u"boot\\x"}, EFI_SUCCESS},
        TextCase{"nul_ends_the_path", std::u16string(u"initrd=a.img\0initrd=boot/x", 26), {u"a.img", u"boot\\x"},
                 EFI_SUCCESS},
        TextCase{"option_is_the_last_unit", u"root=x initrd=", {}, EFI_NOT_READY, false},
        TextCase{"option_then_the_counted_nul", u"root=x initrd=", {u""}, EFI_NOT_READY, true},
        TextCase{"empty_path_before_a_space", u"initrd= initrd=a.img", {u"", u"a.img"}, EFI_SUCCESS},
        TextCase{"no_options", u"", {}, EFI_NOT_READY, false},
        TextCase{"one_byte", u"i", {}, EFI_NOT_READY, false, 1},
        TextCase{"odd_byte_cannot_complete_the_option", u"initrd=a", {}, EFI_NOT_READY, false, 15},
        TextCase{"odd_byte_after_one_unit_of_path", u"initrd=ab", {u"a"}, EFI_NOT_FOUND, false, 17}),
    [](const testing::TestParamInfo<TextCase>& info) { return std::string(info.param.name); });

TEST_F(OptionFiles, PathOf300UnitsIsCutAt255AndTheRestSearched) {
    const Bytes long_one = pattern(30, 4), second = pattern(40, 5);
    // 255 units name the first file; the other 45 are "initrd=a.img" and 33
    // more units, searched like any other text.
    const std::u16string path = k255 + u"initrd=a.img" + std::u16string(33, u'q');
    // 255 + 12 + 33 = 300 units, so the cut falls exactly where the second "initrd=" begins.
    ASSERT_EQ(path.size(), 300u);
    auto& volume = boot_volume(
        {{.path = u"\\" + k255, .bytes = long_one}, {.path = u"\\a.img" + std::u16string(33, u'q'), .bytes = second}});
    m.set_load_options(u"initrd=" + path);
    const Loaded loaded = load();
    ASSERT_EQ(loaded.status, EFI_SUCCESS);
    EXPECT_EQ(memory_at(loaded.address, loaded.length), concat(long_one, second));
    EXPECT_EQ(volume.open_names().size(), 2u);
    release(loaded);
}

TEST(OptionPathScan, KeepsTheNameTerminatedAtItsLimit) {
    const std::u16string text = u"initrd=" + std::u16string(400, u'z');
    CHAR16 name[256];
    std::memset(name, 0xEE, sizeof name);
    uint64_t after = 0;
    // 14 is the byte size of the seven-unit "initrd="; after receives the unit index just past it.
    ASSERT_TRUE(find_option_occurrence(reinterpret_cast<const CHAR16*>(text.data()), text.size(), u"initrd=", 14,
                                       &after));
    EXPECT_EQ(after, 7u);
    // The returned index is after + 255: the copy stops at the limit of the 256-unit buffer, one
    // unit kept for the NUL.
    EXPECT_EQ(take_option_path(reinterpret_cast<const CHAR16*>(text.data()), text.size(), after, name), 7u + 255u);
    EXPECT_EQ(name[254], u'z');
    EXPECT_EQ(name[255], 0);
}

// A null LoadOptions with a nonzero size is treated like no options, so no file is named and the
// result is EFI_NOT_READY.
TEST_F(OptionFiles, EmptyLoadOptionsSearchTheBuiltInLine) {
    boot_volume({});
    m.loaded_image().LoadOptions = nullptr;
    m.loaded_image().LoadOptionsSize = 64;  // a size without text is no text
    EXPECT_EQ(load().status, EFI_NOT_READY);
}

}  // namespace
