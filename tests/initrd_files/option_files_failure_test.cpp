// Every failure of the file loader: its message, its status, the outputs
// untouched, and every page, pool block, file and volume given back, also
// when files were already read.
#include <gtest/gtest.h>

#include <functional>

#include "initrd_files/option_files_fixture.h"

namespace {

using namespace initrd_files_test;
using simfw::Service;

struct FailureCase {
    const char* name;
    std::vector<simfw::FileSetup> files;  // on the boot volume; the options name \first then \second
    std::function<void(simfw::Machine&)> arrange;
    EFI_STATUS status;
    std::string message;
    // no_file_system replaces the boot device with the image handle, which carries no file system.
    bool no_file_system = false;
    // Handed to boot_volume so that opening the volume itself can fail with this status.
    EFI_STATUS open_volume_status = EFI_SUCCESS;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class Failure : public OptionFiles, public testing::WithParamInterface<FailureCase> {};

TEST_P(Failure, EndsTheLoadAndReleasesEverything) {
    const FailureCase& c = GetParam();
    boot_volume(c.files, c.open_volume_status);
    // Swapped after boot_volume, so the volume exists but the loader is pointed at a handle
    // without it.
    if (c.no_file_system) m.loaded_image().DeviceHandle = m.image_handle();
    m.set_load_options(u"initrd=first initrd=second");
    const simfw::Holdings before = m.holdings();
    c.arrange(m);

    const Loaded loaded = load();
    EXPECT_EQ(loaded.status, c.status);
    // Both outputs must still hold kUntouched: a failing load writes neither address nor length.
    EXPECT_EQ(loaded.address, kUntouched);
    EXPECT_EQ(loaded.length, kUntouched);
    EXPECT_EQ(m.console_text(), stub_line(c.message));
    // Pages, pool blocks and handles all return to the snapshot, including those taken for a first
    // file already read.
    EXPECT_TRUE(nothing_left(before));
}

auto nothing = [](simfw::Machine&) {};
// 0x18000 bytes, that is 98304, exceed one 64 KiB unit, so adding a second such file needs a
// larger block than the first.
const Bytes kSome = pattern(0x18000, 1);  // a file that needs a second 64 KiB unit
const UINT64 kMax = ~UINT64{0};

// block_cannot_grow fails the second page allocation, the one needed once the second file is
// added; a read stalled at 100 bytes and a file shorter than its reported size both end in
// EFI_END_OF_FILE. In running_total_overflows, 0x18000 plus kMax - 10 wraps past 64 bits; in
// rounded_total_overflows, kMax - 100 alone wraps when rounded up to a 64 KiB unit; both report
// out of resources rather than allocating.
INSTANTIATE_TEST_SUITE_P(
    Roads, Failure,
    testing::Values(
        FailureCase{"boot_device_without_file_system", {}, nothing, EFI_UNSUPPORTED,
                    "ERROR: Failed to handle fs_proto\n", true},
        FailureCase{"boot_volume_does_not_open", {}, nothing, EFI_MEDIA_CHANGED, "ERROR: Failed to open volume\n",
                    false, EFI_MEDIA_CHANGED},
        FailureCase{"missing_second_file", {{.path = u"\\first", .bytes = kSome}}, nothing, EFI_NOT_FOUND,
                    "ERROR: Failed to open file: second\n"},
        FailureCase{"open_fails",
                    {{.path = u"\\first", .bytes = kSome}, {.path = u"\\second", .bytes = kSome}},
                    [](simfw::Machine& m) { m.fail_nth(Service::File_Open, 2, EFI_ACCESS_DENIED); },
                    EFI_ACCESS_DENIED, "ERROR: Failed to open file: second\n"},
        FailureCase{"get_info_fails",
                    {{.path = u"\\first", .bytes = kSome}, {.path = u"\\second", .bytes = kSome}},
                    [](simfw::Machine& m) { m.fail_nth(Service::File_GetInfo, 2, EFI_DEVICE_ERROR); },
                    EFI_DEVICE_ERROR, "ERROR: Failed to get file info\n"},
        FailureCase{"block_cannot_grow",
                    {{.path = u"\\first", .bytes = kSome}, {.path = u"\\second", .bytes = kSome}},
                    [](simfw::Machine& m) { m.fail_nth(Service::AllocatePages, 2, EFI_OUT_OF_RESOURCES); },
                    EFI_OUT_OF_RESOURCES, "ERROR: Failed to allocate memory for files\n"},
        FailureCase{"read_fails_after_growth",
                    {{.path = u"\\first", .bytes = kSome}, {.path = u"\\second", .bytes = kSome, .read_chunk = 512}},
                    [](simfw::Machine& m) { m.fail_nth(Service::File_Read, 3, EFI_DEVICE_ERROR); },
                    EFI_DEVICE_ERROR, "ERROR: Failed to read file\n"},
        FailureCase{"read_makes_no_progress",
                    {{.path = u"\\first", .bytes = kSome}, {.path = u"\\second", .bytes = kSome, .read_chunk = 100, .stall_at = 100}},
                    nothing,
                    EFI_END_OF_FILE, "ERROR: Failed to read file\n"},
        FailureCase{"file_shorter_than_its_size",
                    {{.path = u"\\first", .bytes = kSome, .reported_size = kSome.size() + 1}},
                    nothing, EFI_END_OF_FILE, "ERROR: Failed to read file\n"},
        FailureCase{"running_total_overflows",
                    {{.path = u"\\first", .bytes = kSome}, {.path = u"\\second", .reported_size = kMax - 10}},
                    nothing, EFI_OUT_OF_RESOURCES, "ERROR: Failed to allocate memory for files\n"},
        FailureCase{"rounded_total_overflows",
                    {{.path = u"\\first", .reported_size = kMax - 100}}, nothing, EFI_OUT_OF_RESOURCES,
                    "ERROR: Failed to allocate memory for files\n"}),
    [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

}  // namespace
