// Files named by a device-path text: read from the volume the text begins
// with; plain paths and texts that lead to no volume come from the boot
// volume; the converted path always goes back to the firmware.
#include <gtest/gtest.h>

#include <functional>

#include "initrd_files/option_files_fixture.h"

namespace {

using namespace initrd_files_test;
using simfw::Service;

// Two volumes with a file named c.img on each but different contents (5000 versus 7000 bytes), so
// which volume answered shows in the loaded bytes and in each volume's open_names.
class VolumeText : public OptionFiles {
protected:
    void SetUp() override {
        // Both pointers refer to models owned by m; the byte members are already set here because
        // member initializers run before SetUp.
        boot = &boot_volume({{.path = u"\\c.img", .bytes = boot_bytes}, {.path = u"\\EFI\\initrd.img", .bytes = boot_bytes}});
        second = &add_volume(second_volume_path(), {{.path = u"\\c.img", .bytes = second_bytes},
                                                    {.path = u"\\d\\e.img", .bytes = second_bytes}});
    }
    const Bytes boot_bytes = pattern(5000, 1);
    const Bytes second_bytes = pattern(7000, 2);
    simfw::FileSystemModel* boot = nullptr;
    simfw::FileSystemModel* second = nullptr;
};

TEST_F(VolumeText, FileOnTheVolumeTheTextNames) {
    auto& converter = text_to_path();
    // The text names the second volume, then "\d\e.img" on it; the second option is a plain name
    // for the boot volume.
    m.set_load_options(u"initrd=" + kSecondVolumeText + u"/\\d\\e.img initrd=c.img");
    const simfw::Holdings before = m.holdings();
    const Loaded loaded = load();
    ASSERT_EQ(loaded.status, EFI_SUCCESS);
    EXPECT_EQ(memory_at(loaded.address, loaded.length), concat(second_bytes, boot_bytes));
    // Only the file part of the text reaches the named volume, with its leading backslash kept.
    EXPECT_EQ(second->open_names(), std::vector<std::u16string>{u"\\d\\e.img"});
    EXPECT_EQ(boot->open_names(), std::vector<std::u16string>{u"c.img"});
    // Both options went through the conversion, the plain one included.
    EXPECT_EQ(converter.texts().size(), 2u);
    EXPECT_EQ(cached_text_to_path, converter.protocol());
    release(loaded);
    EXPECT_TRUE(nothing_left(before)) << "each converted path went back to the pool";
}

TEST_F(VolumeText, PlainPathsComeFromTheBootVolumeUnchanged) {
    text_to_path();
    m.set_load_options(u"initrd=\\EFI\\initrd.img initrd=EFI/initrd.img");
    const simfw::Holdings before = m.holdings();
    const Loaded loaded = load();
    ASSERT_EQ(loaded.status, EFI_SUCCESS);
    EXPECT_EQ(loaded.length, 2 * boot_bytes.size());
    // Dropping the leading separator and turning '/' into '\' make both options open the same
    // name.
    EXPECT_EQ(boot->open_names(), (std::vector<std::u16string>{u"EFI\\initrd.img", u"EFI\\initrd.img"}));
    release(loaded);
    EXPECT_TRUE(nothing_left(before));
}

// No conversion model is installed here, so texts are never converted and go to the boot volume as
// file names.
TEST_F(VolumeText, WithoutTheProtocolEveryFileAsksAgainAndUsesTheBootVolume) {
    m.set_load_options(u"initrd=" + kSecondVolumeText + u"/\\c.img initrd=c.img");
    m.reset_call_counts();
    const Loaded loaded = load();
    // The first text names no file on the boot volume as it stands.
    EXPECT_EQ(loaded.status, EFI_NOT_FOUND);
    // One lookup only: the load stops at the first file's failure.
    EXPECT_EQ(m.calls(Service::LocateProtocol), 1u);
    EXPECT_EQ(cached_text_to_path, nullptr);
    m.set_load_options(u"initrd=c.img initrd=\\c.img");
    m.reset_call_counts();
    const Loaded both = load();
    ASSERT_EQ(both.status, EFI_SUCCESS);
    // Two lookups for two files, since nothing was cached the first time.
    EXPECT_EQ(m.calls(Service::LocateProtocol), 2u);
    EXPECT_EQ(memory_at(both.address, both.length), concat(boot_bytes, boot_bytes));
    release(both);
}

// Texts that reach a volume but no file, and what happens then: a warning
// and EFI_LOAD_ERROR, without trying the boot volume.
struct NodeCase {
    const char* name;
    std::u16string after_volume;
    const char* warning;
};

void PrintTo(const NodeCase& c, std::ostream* os) { *os << c.name; }

class UnexpectedNode : public VolumeText, public testing::WithParamInterface<NodeCase> {};

// Expects EFI_LOAD_ERROR, outputs left at the fixture's marker, one warning line, no volume opened
// on either disk and nothing left held.
TEST_P(UnexpectedNode, IsWarnedAboutAndEndsTheLoad) {
    text_to_path();
    m.set_load_options(u"initrd=" + kSecondVolumeText + GetParam().after_volume);
    const simfw::Holdings before = m.holdings();
    const Loaded loaded = load();
    EXPECT_EQ(loaded.status, EFI_LOAD_ERROR);
    EXPECT_EQ(loaded.address, kUntouched);
    EXPECT_EQ(m.console_text(), stub_line(GetParam().warning));
    EXPECT_EQ(boot->volume_opens() + second->volume_opens(), 0u);
    EXPECT_TRUE(nothing_left(before));
}

// The warning shows the type and subtype of the node met right after the volume: the end-of-path
// node when nothing follows, the PCI node in the second case.
INSTANTIATE_TEST_SUITE_P(
    Texts, UnexpectedNode,
    testing::Values(NodeCase{"volume_and_no_file", u"", "WARNING: Unexpected device path node type: (7f, ff)\n"},
                    NodeCase{"device_after_the_volume", u"/Pci(0x1,0x0)",
                             "WARNING: Unexpected device path node type: (1, 1)\n"}),
    [](const testing::TestParamInfo<NodeCase>& info) { return std::string(info.param.name); });

// Conversions and look-ups that find no volume fall back to the boot
// volume; the text then goes to it as it was.
struct FallbackCase {
    const char* name;
    std::u16string text;
    // Injects a failure into m after the holdings snapshot and before the load; a no-op when the
    // text alone leads nowhere.
    std::function<void(simfw::Machine&)> arrange;
    std::u16string opened_on_boot;
};

void PrintTo(const FallbackCase& c, std::ostream* os) { *os << c.name; }

class Fallback : public VolumeText, public testing::WithParamInterface<FallbackCase> {};

// Whatever the status, the boot volume receives exactly one open and the second volume none.
TEST_P(Fallback, ReadsFromTheBootVolume) {
    const FallbackCase& c = GetParam();
    text_to_path();
    m.set_load_options(u"initrd=" + c.text);
    const simfw::Holdings before = m.holdings();
    c.arrange(m);
    const Loaded loaded = load();
    // The name opened is the whole text with each '/' made a backslash, so "/\c.img" becomes two
    // backslashes before c.img, except where the named volume had already been chosen.
    EXPECT_EQ(boot->open_names(), std::vector<std::u16string>{c.opened_on_boot});
    EXPECT_EQ(second->file_opens(), 0u);
    release(loaded);
    EXPECT_TRUE(nothing_left(before));
}

const std::u16string kOnSecond = kSecondVolumeText + u"/\\c.img";

// Only the last case passes the cut-down "\c.img": OpenVolume is reached on the named volume, so
// the file part had already been split off the text.
INSTANTIATE_TEST_SUITE_P(
    Roads, Fallback,
    testing::Values(
        FallbackCase{"text_converts_to_nothing", u"Foo(1)/c.img", [](simfw::Machine&) {}, u"Foo(1)\\c.img"},
        FallbackCase{"no_volume_on_the_path", u"PciRoot(0x0)/Pci(0x7,0x0)/\\c.img", [](simfw::Machine&) {},
                     u"PciRoot(0x0)\\Pci(0x7,0x0)\\\\c.img"},
        FallbackCase{"locate_device_path_fails", kOnSecond,
                     [](simfw::Machine& m) { m.fail_nth(Service::LocateDevicePath, 1, EFI_DEVICE_ERROR); },
                     u"PciRoot(0x0)\\Pci(0x6,0x0)\\HD(1,MBR,0x12345678,0x800,0x1F800)\\\\c.img"},
        FallbackCase{"volume_protocol_unreachable", kOnSecond,
                     [](simfw::Machine& m) { m.fail_nth(Service::HandleProtocol, 1, EFI_DEVICE_ERROR); },
                     u"PciRoot(0x0)\\Pci(0x6,0x0)\\HD(1,MBR,0x12345678,0x800,0x1F800)\\\\c.img"},
        // OpenVolume of the named volume answering "not found" falls back
        // too, with the name already cut down to the file's path.
        FallbackCase{"named_volume_not_found", kOnSecond,
                     [](simfw::Machine& m) { m.fail_nth(Service::SimpleFileSystem_OpenVolume, 1, EFI_NOT_FOUND); },
                     u"\\c.img"}),
    [](const testing::TestParamInfo<FallbackCase>& info) { return std::string(info.param.name); });

// Unlike EFI_NOT_FOUND in the fallback cases, this OpenVolume failure on the named volume is
// returned as is, with an error line and no boot-volume attempt.
TEST_F(VolumeText, NamedVolumeThatCannotBeOpenedEndsTheLoad) {
    text_to_path();
    m.set_load_options(u"initrd=" + kOnSecond);
    const simfw::Holdings before = m.holdings();
    m.fail_nth(Service::SimpleFileSystem_OpenVolume, 1, EFI_DEVICE_ERROR);
    const Loaded loaded = load();
    EXPECT_EQ(loaded.status, EFI_DEVICE_ERROR);
    EXPECT_EQ(m.console_text(), stub_line("ERROR: Failed to open volume\n"));
    EXPECT_EQ(boot->volume_opens(), 0u);
    EXPECT_TRUE(nothing_left(before));
}

}  // namespace
