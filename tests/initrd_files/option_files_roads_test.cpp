// Files named by "initrd=": read in order into one block that grows by
// whole 64 KiB units, with at most two blocks alive at any time.
#include <gtest/gtest.h>

#include <algorithm>

#include "firmware/page_alloc.h"
#include "initrd_files/option_files_fixture.h"

namespace {

using namespace initrd_files_test;
using simfw::Service;

TEST_F(OptionFiles, TwoFilesLieBackToBack) {
    const Bytes a = pattern(1000, 1), b = pattern(3001, 2);
    auto& volume = boot_volume({{.path = u"\\a.img", .bytes = a}, {.path = u"\\b.img", .bytes = b}});
    m.set_load_options(u"console=ttyAMA0 initrd=\\a.img initrd=\\b.img root=/dev/vda");
    const simfw::Holdings before = m.holdings();

    const Loaded loaded = load();
    ASSERT_EQ(loaded.status, EFI_SUCCESS);
    EXPECT_EQ(loaded.length, a.size() + b.size());
    EXPECT_EQ(memory_at(loaded.address, loaded.length), concat(a, b));
    EXPECT_EQ(loaded.address % 0x10000, 0u);
    EXPECT_EQ(m.descriptor_at(loaded.address)->Type, EfiLoaderData);
    EXPECT_EQ(m.pages_allocated(EfiLoaderData) - pages_in(before, EfiLoaderData), unit_pages(loaded.length));
    // Each file has its volume opened and closed for it.
    EXPECT_EQ(volume.volume_opens(), 2u);
    EXPECT_EQ(simfw::open_file_handles(m), 0u);
    EXPECT_EQ(m.console_text(), "");
    release(loaded);
    EXPECT_TRUE(nothing_left(before));
}

// The block grows only when the total crosses into a further unit, to
// exactly the units needed; the old block goes as soon as it is copied.
TEST_F(OptionFiles, GrowthKeepsAtMostTwoBlocks) {
    const Bytes a = pattern(0x10000, 3), b = pattern(1, 4), c = pattern(0x10000 - 2, 5), d = pattern(0x23456, 6);
    boot_volume({{.path = u"\\a", .bytes = a}, {.path = u"\\b", .bytes = b}, {.path = u"\\c", .bytes = c},
                 {.path = u"\\d", .bytes = d}});
    m.set_load_options(u"initrd=a initrd=b initrd=c initrd=d");
    const simfw::Holdings before = m.holdings();
    UINT64 peak = 0;
    std::vector<UINT64> grown_to;
    auto track = [&] { peak = std::max(peak, m.pages_allocated(EfiLoaderData) - pages_in(before, EfiLoaderData)); };
    m.on_call(Service::AllocatePages, 0, [&] {
        track();
        grown_to.push_back(0);
    });
    m.on_call(Service::FreePages, 0, track);

    const Loaded loaded = load();
    ASSERT_EQ(loaded.status, EFI_SUCCESS);
    EXPECT_EQ(memory_at(loaded.address, loaded.length), concat(concat(a, b), concat(c, d)));
    // a: 1 unit; b: 2 units; c fits in the second unit; d: 5 units.
    EXPECT_EQ(grown_to.size(), 3u);
    // Before a block is allocated, at most the previous one (2 units) and
    // the slack of the allocation before it are held; the largest moment is
    // the 2-unit and 5-unit blocks together, with 15 slack pages.
    track();
    EXPECT_LE(peak, unit_pages(0x20000) + unit_pages(0x50000) + 15);
    EXPECT_EQ(m.pages_allocated(EfiLoaderData) - pages_in(before, EfiLoaderData), unit_pages(loaded.length));
    release(loaded);
    EXPECT_TRUE(nothing_left(before));
}

TEST_F(OptionFiles, ShortReadsAreContinuedUntilTheFileIsIn) {
    const Bytes a = pattern(100000, 7);
    boot_volume({{.path = u"\\a.img", .bytes = a, .read_chunk = 4096}});
    m.set_load_options(u"initrd=a.img");
    m.reset_call_counts();
    const Loaded loaded = load();
    ASSERT_EQ(loaded.status, EFI_SUCCESS);
    EXPECT_EQ(memory_at(loaded.address, loaded.length), a);
    // Every Read asks for all that is left: one call per chunk, no more.
    EXPECT_EQ(m.calls(Service::File_Read), (a.size() + 4095) / 4096);
    release(loaded);
}

TEST_F(OptionFiles, EmptyFilesAloneLoadNothing) {
    boot_volume({{.path = u"\\e1"}, {.path = u"\\e2"}});
    m.set_load_options(u"initrd=e1 initrd=e2");
    const simfw::Holdings before = m.holdings();
    m.reset_call_counts();
    const Loaded loaded = load();
    EXPECT_EQ(loaded.status, EFI_NOT_READY);
    EXPECT_EQ(loaded.address, 0u);
    EXPECT_EQ(loaded.length, 0u);
    EXPECT_EQ(m.calls(Service::AllocatePages), 0u);
    EXPECT_TRUE(nothing_left(before));
}

TEST_F(OptionFiles, EmptyFileBetweenOthersAddsNothing) {
    const Bytes a = pattern(10, 8), b = pattern(20, 9);
    boot_volume({{.path = u"\\a", .bytes = a}, {.path = u"\\e"}, {.path = u"\\b", .bytes = b}});
    m.set_load_options(u"initrd=a initrd=e initrd=b");
    const Loaded loaded = load();
    ASSERT_EQ(loaded.status, EFI_SUCCESS);
    EXPECT_EQ(memory_at(loaded.address, loaded.length), concat(a, b));
    release(loaded);
}

TEST_F(OptionFiles, MissingOutputIsRefusedBeforeAnythingIsRead) {
    boot_volume({{.path = u"\\a", .bytes = pattern(10, 8)}});
    m.set_load_options(u"initrd=a");
    uint64_t value = 0;
    m.reset_call_counts();
    EXPECT_EQ(efi_load_option_files(&m.loaded_image(), kInitrdOption, sizeof kInitrdOption, ~0ULL, ~0ULL, nullptr,
                                    &value),
              EFI_INVALID_PARAMETER);
    EXPECT_EQ(efi_load_option_files(&m.loaded_image(), kInitrdOption, sizeof kInitrdOption, ~0ULL, ~0ULL, &value,
                                    nullptr),
              EFI_INVALID_PARAMETER);
    EXPECT_EQ(m.calls(Service::File_Open), 0u);
}

// Below the soft limit first; only "out of resources" there moves the
// block under the hard limit.
struct LimitCase {
    const char* name;
    uint64_t soft, hard;
    EFI_STATUS no_fit_status;
    EFI_STATUS status;
    uint64_t highest;  // the block's last byte lies at or below this
};

void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }

class Limits : public testing::TestWithParam<LimitCase> {};

TEST_P(Limits, ChooseWhereTheBlockLies) {
    const LimitCase& c = GetParam();
    reset_initrd_state();
    simfw::MachineSpec spec = simfw::MachineSpec::qemu_virt();
    spec.no_fit_status = c.no_fit_status;
    simfw::Machine m(spec);
    auto& volume = m.emplace_model<simfw::FileSystemModel>(
        m, simfw::VolumeSetup{.device_path = simfw::dp::path({simfw::dp::pci_root(0)}),
                              .files = {{.path = u"\\a", .bytes = pattern(0x30000, 1)}}});
    volume.make_boot_volume(m);
    m.set_load_options(u"initrd=a");
    uint64_t address = 0, length = 0;
    EXPECT_EQ(efi_load_option_files(&m.loaded_image(), kInitrdOption, sizeof kInitrdOption, c.soft, c.hard,
                                    &address, &length),
              c.status);
    if (c.status == EFI_SUCCESS) {
        EXPECT_LE(address + length - 1, c.highest);
        efi_release_pages(length, address);
    } else {
        EXPECT_EQ(m.console_text(), "EFI stub: ERROR: Failed to allocate memory for files\r\n");
    }
    reset_initrd_state();
}

INSTANTIATE_TEST_SUITE_P(
    Ceilings, Limits,
    testing::Values(
        // RAM starts at 0x40000000 with 1 MiB of firmware data: nothing fits below 0x40040000.
        LimitCase{"soft_fits", 0x4FFFFFFF, 0x7FFFFFFF, EFI_OUT_OF_RESOURCES, EFI_SUCCESS, 0x4FFFFFFF},
        LimitCase{"soft_full_hard_used", 0x4003FFFF, 0x7FFFFFFF, EFI_OUT_OF_RESOURCES, EFI_SUCCESS, 0x7FFFFFFF},
        LimitCase{"soft_refused_otherwise", 0x4003FFFF, 0x7FFFFFFF, EFI_NOT_FOUND, EFI_NOT_FOUND, 0},
        LimitCase{"soft_above_hard_ignored", 0x7FFFFFFF, 0x4FFFFFFF, EFI_OUT_OF_RESOURCES, EFI_SUCCESS, 0x4FFFFFFF}),
    [](const testing::TestParamInfo<LimitCase>& info) { return std::string(info.param.name); });

}  // namespace
