// The RAM-disk step: from the firmware's LoadFile2 provider or, without one,
// from "initrd=" files; measured into PCR 9 and published as a table; every
// failure reported with nothing left allocated.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <optional>
#include <string>

#include "initrd/initrd_fixture.h"
#include "initrd/initrd_media_path.h"
#include "initrd/initrd_publish.h"
#include "initrd/measure_event.h"
#include "simfw/cc_model.h"
#include "simfw/load_file2_model.h"
#include "simfw/tcg2_model.h"

namespace {

using namespace initrd_test;
using simfw::Service;

// Every run passes this as the soft limit, so only the hard limit bounds where the RAM disk may be
// placed.
constexpr uint64_t kNoLimit = INITRD_NO_SOFT_LIMIT;
// One ceiling for all tests, taken from a fixed kernel base; only RamDiskStaysBelowTheHardLimit
// passes a ceiling of its own.
const uint64_t kHardLimit = initrd_hard_limit(0x48000000);

// Expected texts end in a bare LF; lines() prefixes each with the stub tag and turns the ending
// into CR LF, which is how the console receives them.
const std::string kFromProvider = "Loaded initrd from HALVO_EFI_INITRD_MEDIA_GUID device path\n";
const std::string kFromFiles = "Loaded initrd from command line option\n";
const std::string kMeasured = "Measured initrd data into PCR 9\n";

class InitrdPublish : public InitrdTest {
protected:
    // The optional arguments let a test vary only the image, the ceiling, or whether the published
    // record is handed back through out.
    EFI_STATUS run(EFI_LOADED_IMAGE_PROTOCOL* image, uint64_t hard_limit = kHardLimit, InitrdRegion** out = nullptr) {
        return efi_initrd_load_and_publish(image, kNoLimit, hard_limit, out);
    }
    EFI_STATUS run() { return run(&m.loaded_image()); }
    // The file-system model is created inside the machine, which keeps it, and the returned
    // reference lets a test count volume opens; make_boot_volume ties it to the loaded image's
    // device.
    simfw::FileSystemModel& boot_volume(std::vector<simfw::FileSetup> files) {
        auto& volume = m.emplace_model<simfw::FileSystemModel>(
            m, simfw::VolumeSetup{.device_path = simfw::dp::path({simfw::dp::pci_root(0), simfw::dp::pci(5, 0)}),
                                  .files = std::move(files)});
        volume.make_boot_volume(m);
        return volume;
    }
};

TEST(InitrdMediaPath, IsTheVendorNodeAndTheEndNode) {
    // The path is read back as raw memory, so these 24 bytes pin the layout of the stub's stored
    // path itself, not only a path equal to it.
    const Bytes expected = {0x04, 0x03, 0x14, 0x00, 0x27, 0xe4, 0x68, 0x55, 0xfc, 0x68, 0x3d, 0x4f,
                            0xac, 0x74, 0xca, 0x55, 0x52, 0x31, 0xcc, 0x68, 0x7f, 0xff, 0x04, 0x00};
    EXPECT_EQ(memory_at(reinterpret_cast<uint64_t>(&initrd_media_device_path), 24), expected);
}

TEST_F(InitrdPublish, ProviderRamDiskIsMeasuredAndPublished) {
    // Raised to 10 so the Loaded and Measured lines reach the console; at the fixture's default of
    // 5 only warnings and errors appear, as the tests that leave it alone show.
    stub_log_threshold = 10;
    // 204803 bytes is not a whole number of 64 KiB units, so the block rounds up to 262144 bytes
    // while the record's length must still report the exact size.
    const Bytes ramdisk = pattern(200 * 1024 + 3, 1);
    simfw::LoadFile2Model provider(m, {.bytes = ramdisk});
    simfw::Tcg2Model tpm(m);
    // Taken after the models are set up, so the comparison below counts only what the RAM-disk
    // step itself keeps.
    const simfw::Holdings before = m.holdings();

    InitrdRegion* record = nullptr;
    ASSERT_EQ(run(&m.loaded_image(), kHardLimit, &record), EFI_SUCCESS);
    ASSERT_NE(published(), nullptr);
    EXPECT_EQ(record, published());
    EXPECT_EQ(published()->length, ramdisk.size());
    EXPECT_EQ(memory_at(published()->address, ramdisk.size()), ramdisk);
    EXPECT_EQ(published()->address % 0x10000, 0u);
    EXPECT_EQ(m.descriptor_at(published()->address)->Type, EfiLoaderData);
    // Exactly the RAM disk's 64 KiB units and the 16-byte record stay held.
    simfw::Holdings expected = before;
    // For 204803 bytes, unit_pages gives 262144 / 4096 = 64 pages; any other count means a leak or
    // a block that is too short.
    expected.pages[EfiLoaderData] += unit_pages(ramdisk.size());
    // The record is the only pool allocation that survives: one block of sizeof(InitrdRegion)
    // bytes.
    expected.pool_blocks[EfiLoaderData] += 1;
    expected.pool_bytes[EfiLoaderData] += sizeof(InitrdRegion);
    EXPECT_EQ(m.holdings(), expected);

    ASSERT_EQ(tpm.measurements().size(), 1u);
    EXPECT_EQ(tpm.measurements()[0].hashed, ramdisk);
    EXPECT_EQ(m.console_text(), lines({kFromProvider, kMeasured}));
    // The provider is asked with the path that follows its own, and not as a boot option.
    for (const simfw::LoadFile2Call& call : provider.calls()) {
        EXPECT_TRUE(call.end_node_path);
        EXPECT_FALSE(call.boot_policy);
    }
}

TEST_F(InitrdPublish, ProviderWinsOverInitrdOptions) {
    simfw::LoadFile2Model provider(m, {.bytes = pattern(5000, 2)});
    auto& volume = boot_volume({{.path = u"\\a.img", .bytes = pattern(100, 3)}});
    m.set_load_options(u"initrd=\\a.img");
    ASSERT_EQ(run(), EFI_SUCCESS);
    ASSERT_NE(published(), nullptr);
    EXPECT_EQ(published()->length, 5000u);
    // No volume open shows the initrd= option was never looked at once the provider answered.
    EXPECT_EQ(volume.volume_opens(), 0u);
}

TEST_F(InitrdPublish, NoinitrdAsksNobody) {
    stub_log_threshold = 10;
    stub_option_flags.noinitrd = 1;
    simfw::LoadFile2Model provider(m, {.bytes = pattern(5000, 2)});
    const simfw::Holdings before = m.holdings();
    ASSERT_EQ(run(), EFI_SUCCESS);
    EXPECT_EQ(published(), nullptr);
    // With noinitrd the provider is not even searched for, which zero LocateDevicePath calls prove
    // beyond its own empty call list.
    EXPECT_EQ(m.calls(Service::LocateDevicePath), 0u);
    EXPECT_TRUE(provider.calls().empty());
    EXPECT_EQ(m.console_text(), "");
    EXPECT_TRUE(nothing_left(before));
}

TEST_F(InitrdPublish, FilesWhenThereIsNoProvider) {
    stub_log_threshold = 10;
    const Bytes a = pattern(70000, 4);
    boot_volume({{.path = u"\\a.img", .bytes = a}});
    m.set_load_options(u"console=ttyAMA0 initrd=\\a.img");
    simfw::Tcg2Model tpm(m);
    ASSERT_EQ(run(), EFI_SUCCESS);
    ASSERT_NE(published(), nullptr);
    EXPECT_EQ(memory_at(published()->address, published()->length), a);
    EXPECT_EQ(m.console_text(), lines({kFromFiles, kMeasured}));
}

// Every way of ending up without a RAM disk that is not a failure: no
// table, no message, nothing held.
struct NoRamDisk {
    const char* name;
    bool loaded_image;
    const char16_t* options;
    bool empty_files;
};

// Lets gtest print a parameter by its name rather than as raw bytes in failure output.
void PrintTo(const NoRamDisk& c, std::ostream* os) { *os << c.name; }

class NothingToLoad : public InitrdPublish, public testing::WithParamInterface<NoRamDisk> {};

TEST_P(NothingToLoad, EndsWithoutTableOrMessage) {
    const NoRamDisk& c = GetParam();
    stub_log_threshold = 10;
    // The volume holds both a zero-length file and a non-empty one, so each case can pick which
    // one its options reach.
    boot_volume({{.path = u"\\empty.img"}, {.path = u"\\a.img", .bytes = pattern(10, 5)}});
    m.set_load_options(c.options);
    const simfw::Holdings before = m.holdings();
    // A null image is a normal outcome: success, and the initrd= option naming a real file is
    // never reached.
    EXPECT_EQ(run(c.loaded_image ? &m.loaded_image() : nullptr), EFI_SUCCESS);
    EXPECT_EQ(published(), nullptr);
    EXPECT_EQ(m.console_text(), "");
    EXPECT_TRUE(nothing_left(before));
}

// The empty file is named twice, with and without its leading backslash; both reads add zero
// bytes, so the total stays 0 and nothing stays held.
INSTANTIATE_TEST_SUITE_P(
    Roads, NothingToLoad,
    testing::Values(NoRamDisk{"no_loaded_image", false, u"initrd=\\a.img", false},
                    NoRamDisk{"no_option", true, u"console=ttyAMA0 root=/dev/vda", false},
                    NoRamDisk{"only_empty_files", true, u"initrd=\\empty.img initrd=empty.img", true}),
    [](const testing::TestParamInfo<NoRamDisk>& info) { return std::string(info.param.name); });

// The measurement protocol the firmware offers, other than TCG2: none, so
// the RAM disk is published unmeasured; or only the confidential-computing
// one, which measures it into the register PCR 9 maps to (3 here), while the
// message still names PCR 9.
struct MeasuredBy {
    const char* name;
    bool confidential;
};

void PrintTo(const MeasuredBy& c, std::ostream* os) { *os << c.name; }

class MeasurementProtocol : public InitrdPublish, public testing::WithParamInterface<MeasuredBy> {};

TEST_P(MeasurementProtocol, RamDiskIsPublishedAndMeasuredWhereItCanBe) {
    stub_log_threshold = 10;
    const Bytes ramdisk = pattern(4096, 6);
    simfw::LoadFile2Model provider(m, {.bytes = ramdisk});
    // An optional so the confidential-computing model exists only in its case; no TCG2 model is
    // created in either case.
    std::optional<simfw::CcModel> cc;
    if (GetParam().confidential) cc.emplace(m);
    ASSERT_EQ(run(), EFI_SUCCESS);
    ASSERT_NE(published(), nullptr);
    EXPECT_EQ(memory_at(published()->address, published()->length), ramdisk);
    // Without any measurement protocol only the load line is printed, and the step still succeeds.
    if (!cc) {
        EXPECT_EQ(m.console_text(), lines({kFromProvider}));
        return;
    }
    EXPECT_EQ(m.console_text(), lines({kFromProvider, kMeasured}));
    ASSERT_EQ(cc->measurements().size(), 1u);
    EXPECT_EQ(cc->measurements()[0].record.register_index, 3u);
    EXPECT_EQ(cc->measurements()[0].hashed, ramdisk);
}

INSTANTIATE_TEST_SUITE_P(Protocols, MeasurementProtocol,
                         testing::Values(MeasuredBy{"none", false}, MeasuredBy{"confidential_computing_alone", true}),
                         [](const testing::TestParamInfo<MeasuredBy>& info) { return std::string(info.param.name); });

// The default threshold hides the load line, so the warning is the only output; the injected
// EFI_DEVICE_ERROR appears as its raw value, and the step still returns success with the table
// installed.
TEST_F(InitrdPublish, FailedMeasurementChangesNothingElse) {
    simfw::LoadFile2Model provider(m, {.bytes = pattern(4096, 6)});
    simfw::Tcg2Model tpm(m);
    m.fail_nth(Service::Tcg2_HashLogExtendEvent, 1, EFI_DEVICE_ERROR);
    ASSERT_EQ(run(), EFI_SUCCESS);
    EXPECT_NE(published(), nullptr);
    EXPECT_EQ(m.console_text(), lines({"WARNING: Failed to measure data for event 0: 0x8000000000000007\n"}));
}

TEST_F(InitrdPublish, RamDiskStaysBelowTheHardLimit) {
    const uint64_t limit = 0x4FFFFFFF;  // far below the top of the default machine's RAM
    simfw::LoadFile2Model provider(m, {.bytes = pattern(300000, 7)});
    ASSERT_EQ(run(&m.loaded_image(), limit), EFI_SUCCESS);
    ASSERT_NE(published(), nullptr);
    // 300000 bytes round up to five 64 KiB units, 0x50000 bytes, so the whole block and not only
    // the data must end at or below limit.
    EXPECT_LE(published()->address + 0x50000 - 1, limit);
}

TEST_F(InitrdPublish, ShorterDeliveryKeepsOnlyTheUnitsItNeeds) {
    const Bytes ramdisk = pattern(300000, 8);
    simfw::LoadFile2Model provider(m, {.bytes = ramdisk, .delivered_size = 70000});
    const simfw::Holdings before = m.holdings();
    ASSERT_EQ(run(), EFI_SUCCESS);
    ASSERT_NE(published(), nullptr);
    EXPECT_EQ(published()->length, 70000u);
    EXPECT_EQ(memory_at(published()->address, 70000), Bytes(ramdisk.begin(), ramdisk.begin() + 70000));
    // 70000 bytes round up to two units, 131072 bytes or 32 pages; a block kept at the announced
    // 300000 bytes would hold 80 pages.
    EXPECT_EQ(m.pages_allocated(EfiLoaderData) - pages_in(before, EfiLoaderData), unit_pages(70000));
}

// A provider that delivers nothing, whatever it announced: its block goes
// back whole, so no table may name it. No RAM disk, as for empty files: no
// table, no measurement, nothing printed (even at the debug level).
struct EmptyDelivery {
    const char* name;
    size_t announced;
};

void PrintTo(const EmptyDelivery& c, std::ostream* os) { *os << c.name; }

class EmptyProviderRamDisk : public InitrdPublish, public testing::WithParamInterface<EmptyDelivery> {};

TEST_P(EmptyProviderRamDisk, IsNotPublished) {
    stub_log_threshold = 10;
    // The announced size is the pattern's length, while delivered_size 0 makes the actual delivery
    // empty.
    simfw::LoadFile2Model provider(m, {.bytes = pattern(GetParam().announced, 4), .delivered_size = 0});
    simfw::Tcg2Model tpm(m);
    const simfw::Holdings before = m.holdings();
    InitrdRegion* record = nullptr;
    // An empty delivery counts as success, and the caller's record pointer stays null.
    ASSERT_EQ(run(&m.loaded_image(), kHardLimit, &record), EFI_SUCCESS);
    EXPECT_EQ(published(), nullptr);
    EXPECT_EQ(record, nullptr);
    EXPECT_TRUE(tpm.measurements().empty());
    EXPECT_EQ(m.console_text(), "");
    EXPECT_TRUE(nothing_left(before));
}

// Zero announced and 150000 announced end alike, so nothing depends on the announced size once the
// delivery is empty.
INSTANTIATE_TEST_SUITE_P(Deliveries, EmptyProviderRamDisk,
                         testing::Values(EmptyDelivery{"announced_empty", 0},
                                         EmptyDelivery{"announced_150000_bytes", 150000}),
                         [](const testing::TestParamInfo<EmptyDelivery>& info) { return std::string(info.param.name); });

// Every failure: its status, its one error line, no table, nothing held, and
// no file read in place of a provider that failed.
struct FailureRoad {
    const char* name;
    std::function<void(simfw::Machine&)> arrange;
    EFI_STATUS status;
    std::optional<UINT64> delivered;  // the provider's reported delivery
    // Only the case that fails after measuring creates a TCG2 model, and measurements is the count
    // that model must end with.
    bool tpm = false;
    size_t measurements = 0;
};

void PrintTo(const FailureRoad& c, std::ostream* os) { *os << c.name; }

class Failure : public InitrdPublish, public testing::WithParamInterface<FailureRoad> {};

TEST_P(Failure, IsReportedAndReleasesEverything) {
    const FailureRoad& c = GetParam();
    // A provider is present in every case, so any volume open would mean the loader fell back to
    // initrd= files after the provider failed.
    simfw::LoadFile2Model provider(m, {.bytes = pattern(150000, 9), .delivered_size = c.delivered});
    std::optional<simfw::Tcg2Model> tpm;
    if (c.tpm) tpm.emplace(m);
    auto& volume = boot_volume({{.path = u"\\a.img", .bytes = pattern(100, 3)}});
    m.set_load_options(u"initrd=\\a.img");
    const simfw::Holdings before = m.holdings();
    c.arrange(m);

    EXPECT_EQ(run(), c.status);
    EXPECT_EQ(published(), nullptr);
    char text[80];
    // Formatted with %llx so the hex matches the console's lowercase status; 80 characters leave
    // room for the text, 0x, sixteen digits and the newline.
    std::snprintf(text, sizeof text, "ERROR: Failed to load initrd: 0x%llx\n", static_cast<unsigned long long>(c.status));
    // Exactly one line, the error alone, with no load or warning lines at the default threshold.
    EXPECT_EQ(m.console_text(), stub_line(text));
    EXPECT_TRUE(nothing_left(before));
    EXPECT_EQ(volume.volume_opens(), 0u) << "no file stands in for a provider that failed";
    if (tpm) {
        EXPECT_EQ(tpm->measurements().size(), c.measurements);
    }
}

// Both a failed size probe and a probe that wrongly succeeds surface as EFI_LOAD_ERROR, as do a
// failed delivery and one reporting 150001 of 150000 announced bytes; page, pool and table
// failures keep their own status. Only the last case has a TPM, and its one measurement stays
// recorded because the table fails after it.
INSTANTIATE_TEST_SUITE_P(
    Roads, Failure,
    testing::Values(
        FailureRoad{"locate_device_path_fails",
                    [](simfw::Machine& m) { m.fail_nth(Service::LocateDevicePath, 1, EFI_DEVICE_ERROR); },
                    EFI_DEVICE_ERROR, std::nullopt},
        FailureRoad{"provider_protocol_unreachable",
                    [](simfw::Machine& m) { m.fail_nth(Service::HandleProtocol, 1, EFI_UNSUPPORTED); },
                    EFI_UNSUPPORTED, std::nullopt},
        FailureRoad{"size_probe_answers_success",
                    [](simfw::Machine& m) { m.fail_nth(Service::LoadFile2_LoadFile, 1, EFI_SUCCESS); },
                    EFI_LOAD_ERROR, std::nullopt},
        FailureRoad{"size_probe_fails",
                    [](simfw::Machine& m) { m.fail_nth(Service::LoadFile2_LoadFile, 1, EFI_DEVICE_ERROR); },
                    EFI_LOAD_ERROR, std::nullopt},
        FailureRoad{"no_pages", [](simfw::Machine& m) { m.fail_nth(Service::AllocatePages, 1, EFI_OUT_OF_RESOURCES); },
                    EFI_OUT_OF_RESOURCES, std::nullopt},
        FailureRoad{"delivery_fails",
                    [](simfw::Machine& m) { m.fail_nth(Service::LoadFile2_LoadFile, 2, EFI_DEVICE_ERROR); },
                    EFI_LOAD_ERROR, std::nullopt},
        FailureRoad{"delivery_claims_more_than_announced", [](simfw::Machine&) {}, EFI_LOAD_ERROR, 150001},
        FailureRoad{"no_pool_for_the_record",
                    [](simfw::Machine& m) { m.fail_nth(Service::AllocatePool, 1, EFI_OUT_OF_RESOURCES); },
                    EFI_OUT_OF_RESOURCES, std::nullopt},
        FailureRoad{"table_not_installed_after_measurement",
                    [](simfw::Machine& m) { m.fail_nth(Service::InstallConfigurationTable, 1, EFI_OUT_OF_RESOURCES); },
                    EFI_OUT_OF_RESOURCES, std::nullopt, true, 1}),
    [](const testing::TestParamInfo<FailureRoad>& info) { return std::string(info.param.name); });

TEST_F(InitrdPublish, FailingFileIsReportedAfterItsOwnMessage) {
    // An empty volume, so the relative name missing.img resolves to nothing.
    boot_volume({});
    m.set_load_options(u"initrd=missing.img");
    const simfw::Holdings before = m.holdings();
    EXPECT_EQ(run(), EFI_NOT_FOUND);
    EXPECT_EQ(published(), nullptr);
    // The file's own error comes first, then the general line carrying EFI_NOT_FOUND, the status
    // run returned.
    EXPECT_EQ(m.console_text(), lines({"ERROR: Failed to open file: missing.img\n",
                                       "ERROR: Failed to load initrd: 0x800000000000000e\n"}));
    EXPECT_TRUE(nothing_left(before));
}

TEST_F(InitrdPublish, BootDeviceWithoutFileSystemMeansNoRamDisk) {
    // The image handle has no file system, so the error is printed, yet the step returns success
    // with no table, unlike the file loader on its own, which fails with EFI_UNSUPPORTED here.
    m.loaded_image().DeviceHandle = m.image_handle();  // a handle without a file system
    m.set_load_options(u"initrd=a.img");
    const simfw::Holdings before = m.holdings();
    EXPECT_EQ(run(), EFI_SUCCESS);
    EXPECT_EQ(published(), nullptr);
    EXPECT_EQ(m.console_text(), lines({"ERROR: Failed to handle fs_proto\n"}));
    EXPECT_TRUE(nothing_left(before));
}

}  // namespace
