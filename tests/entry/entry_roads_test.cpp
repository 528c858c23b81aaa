// The entry's roads: where the kernel lands with and without a random seed,
// and every way the boot gives up, each with its message, its status and
// nothing left held.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "boot/boot_test_state.h"
#include "boot/gzip_member.h"
#include "boot/kernel_image.h"
#include "entry/entry_boot.h"
#include "firmware/system_table.h"
#include "simfw/machine.h"
#include "simfw/rng_model.h"

namespace {

using boot_test::BootOutcome;
using boot_test::kKernelCodeBytes;
using boot_test::kKernelImageBytes;
using simfw::MiB;
using Bytes = std::vector<uint8_t>;

constexpr UINT64 kRam = simfw::kRamAttributes;

// Runtime firmware below 256 MiB of free RAM at 0x40000000, boot-services
// data above it. A 0x033C0000-byte kernel has 3,269 64 KiB-aligned slots
// there (0x40000000 to 0x4CC40000) and 39 2 MiB-aligned ones.
simfw::MachineSpec boot_machine(UINT64 free_bytes = 256 * MiB) {
    simfw::MachineSpec spec;
    spec.region(EfiRuntimeServicesCode, 0x3FE00000, 1 * MiB, kRam | EFI_MEMORY_RUNTIME)
        .region(EfiRuntimeServicesData, 0x3FF00000, 1 * MiB, kRam | EFI_MEMORY_RUNTIME)
        .ram(0x40000000, free_bytes)
        .region(EfiBootServicesData, 0x40000000 + free_bytes, 16 * MiB);
    // The entry must store the system table itself.
    spec.set_stub_system_table = false;
    return spec;
}

constexpr uint64_t kLastSlot = 0x4CC40000;
constexpr uint64_t kLastTwoMiBSlot = 0x4CC00000;

// A small real member (60 KiB) that claims a size of its own in its ISIZE.
Bytes kernel_claiming(uint32_t isize) {
    static const Bytes image = boot_test::make_kernel_image(60 * simfw::KiB, 11);
    Bytes member = boot_test::gzip_member(image);
    boot_test::set_isize(member, isize);
    return member;
}

class Entry : public BootStateTest {
protected:
    void SetUp() override {
        BootStateTest::SetUp();
        image_code_bytes = kKernelCodeBytes;
    }

    BootOutcome boot(const Bytes& payload, std::optional<EFI_HANDLE> image = std::nullopt) {
        payload_ = payload;
        point_payload_at(payload_);
        return boot_test::start_image(*machine_, image ? *image : machine_->image_handle());
    }

    simfw::Machine& make_machine(simfw::MachineSpec spec = boot_machine()) {
        machine_.emplace(std::move(spec));
        return *machine_;
    }

    std::optional<simfw::Machine> machine_;
    Bytes payload_;
};

// ---- Where the kernel lands ----

struct PlacementRoad {
    const char* name;
    bool rng;                                         // the firmware has EFI_RNG_PROTOCOL
    std::function<void(simfw::RngModel&)> script;     // what it answers
    bool nokaslr_option;
    uint64_t expected_kernel;
    std::string messages;  // the entry's own, under the threshold 10
    bool nokaslr_after;    // the rest of the boot runs as with "nokaslr"
    // The entry's 4 bytes first unless "nokaslr", the seed table's 32, then
    // the device tree's 8 unless "nokaslr".
    size_t rng_calls;
};

class EntryPlacement : public Entry, public ::testing::WithParamInterface<PlacementRoad> {};

TEST_P(EntryPlacement, LandsAtTheSlotOfTheSeed) {
    const PlacementRoad& c = GetParam();
    simfw::Machine& m = make_machine();
    std::optional<simfw::RngModel> rng;
    if (c.rng) {
        rng.emplace(m);
        if (c.script) c.script(*rng);
    }
    stub_option_flags.nokaslr = c.nokaslr_option;
    stub_log_threshold = 10;

    const BootOutcome outcome = boot(kernel_claiming(kKernelImageBytes));
    ASSERT_TRUE(outcome.jumped) << std::hex << "status 0x" << outcome.status << "\n" << m.console_text();
    EXPECT_EQ(outcome.entry, c.expected_kernel) << std::hex << "0x" << outcome.entry;
    EXPECT_EQ(m.pages_allocated(EfiLoaderCode), kKernelImageBytes / EFI_PAGE_SIZE);
    EXPECT_EQ(m.console_text().substr(0, c.messages.size()), c.messages);
    EXPECT_EQ(stub_option_flags.nokaslr, c.nokaslr_after);
    if (rng) {
        ASSERT_EQ(rng->calls().size(), c.rng_calls);
        if (!c.nokaslr_option) {
            EXPECT_FALSE(rng->calls()[0].algorithm.has_value());
            EXPECT_EQ(rng->calls()[0].length, 4u);
        }
    }
}

const std::string kDecompressing = "EFI stub: Decompressing Halvo Kernel...\r\n";

INSTANTIATE_TEST_SUITE_P(
    Roads, EntryPlacement,
    ::testing::Values(
        // 0x80000000 picks slot 1,634 of 3,269: 0x40000000 + 1,634 x 64 KiB.
        PlacementRoad{"SeedFromTheRng", true, [](simfw::RngModel& r) { r.script_u32(0x80000000); }, false, 0x46620000,
                      kDecompressing, false, 3},
        PlacementRoad{"SeedZero", true, [](simfw::RngModel& r) { r.script_u32(0); }, false, 0x40000000, kDecompressing,
                      false, 3},
        // "nokaslr": no random value asked for, the last 2 MiB-aligned slot.
        PlacementRoad{"NokaslrOption", true, nullptr, true, kLastTwoMiBSlot,
                      kDecompressing + "EFI stub: KASLR disabled on kernel command line\r\n", true, 1},
        // No protocol: the last slot, still 64 KiB-aligned.
        PlacementRoad{"NoRngProtocol", false, nullptr, false, kLastSlot,
                      kDecompressing + "EFI stub: EFI_RNG_PROTOCOL unavailable\r\n", true, 0},
        // GetRNG fails: the seed as the failed call left it.
        PlacementRoad{"GetRngFailsUntouched", true,
                      [](simfw::RngModel& r) { r.script_failure(EFI_DEVICE_ERROR); }, false, kLastSlot,
                      kDecompressing + "EFI stub: ERROR: efi_get_random_bytes() failed (0x8000000000000007)\r\n", true, 2},
        PlacementRoad{"GetRngFailsAfterWriting", true,
                      [](simfw::RngModel& r) { r.script_failure(EFI_NOT_READY, {0, 0, 0, 0}); }, false, 0x40000000,
                      kDecompressing + "EFI stub: ERROR: efi_get_random_bytes() failed (0x8000000000000006)\r\n", true, 2}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- The kernel itself ----

// The kernel-sized image comes out byte for byte at the chosen slot, is
// entered at its first byte with the device tree, and was made executable.
TEST_F(Entry, KernelDecompressedAndEnteredAtItsFirstByte) {
    const boot_test::KernelPayload& kernel = boot_test::kernel_payload();
    simfw::Machine& m = make_machine();
    simfw::RngModel rng(m);
    rng.script_u32(0x80000000);
    host_cpu_reset(0x4 << 16, 0x2 << 24 | 0x1 << 27);  // 64-byte lines, clean needed

    const BootOutcome outcome = boot(kernel.member);
    ASSERT_TRUE(outcome.jumped) << m.console_text();
    EXPECT_EQ(outcome.entry, 0x46620000u);
    EXPECT_NE(outcome.args[0], 0u);
    EXPECT_EQ(outcome.args[1] | outcome.args[2] | outcome.args[3], 0u);
    EXPECT_TRUE(m.boot_services_exited());
    EXPECT_TRUE(std::memcmp(reinterpret_cast<const void*>(outcome.entry), kernel.image.data(), kernel.image.size()) ==
                0);
    EXPECT_EQ(host_cpu.dc_civac_count, kKernelCodeBytes / 64);
    EXPECT_EQ(host_cpu.dc_civac_first, 0x46620000u);
    // The arena was bounded over its own buffer and is free again.
    EXPECT_EQ(decomp_arena_start, reinterpret_cast<uint64_t>(&decomp_arena[0]));
    EXPECT_EQ(decomp_arena_end, decomp_arena_start + 0x40000);
    EXPECT_EQ(decomp_arena_live, 0);
    EXPECT_EQ(m.console_text(), "");
}

// The allocation is ISIZE rounded up to 64 KiB, whatever the data holds.
struct SizeCase {
    uint32_t isize;
    uint64_t allocated;
};

class EntryKernelSize : public Entry, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(EntryKernelSize, AllocatesIsizeRoundedUp) {
    simfw::Machine& m = make_machine();
    const BootOutcome outcome = boot(kernel_claiming(GetParam().isize));
    ASSERT_TRUE(outcome.jumped) << m.console_text();
    EXPECT_EQ(m.pages_allocated(EfiLoaderCode) * EFI_PAGE_SIZE, GetParam().allocated);
    const auto d = m.descriptor_at(outcome.entry);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->PhysicalStart, outcome.entry);
    EXPECT_EQ(d->NumberOfPages * EFI_PAGE_SIZE, GetParam().allocated);
}

INSTANTIATE_TEST_SUITE_P(Sizes, EntryKernelSize,
                         ::testing::Values(SizeCase{0x033C0000, 0x033C0000}, SizeCase{0x033C0001, 0x033D0000},
                                           SizeCase{0x00100000, 0x00100000}, SizeCase{0x0000FFFF, 0x00010000}));

// ---- Giving up ----

struct FailureRoad {
    const char* name;
    std::function<void(simfw::Machine&)> setup;
    std::function<Bytes()> payload;
    bool foreign_image_handle;  // started with a handle that has no loaded image
    UINT64 free_bytes;
    EFI_STATUS expected;
    std::string console;
};

class EntryFailure : public Entry, public ::testing::WithParamInterface<FailureRoad> {};

TEST_P(EntryFailure, ReturnsTheStatusHoldingNothing) {
    const FailureRoad& c = GetParam();
    simfw::Machine& m = make_machine(boot_machine(c.free_bytes));
    if (c.setup) c.setup(m);
    const simfw::Holdings before = m.holdings();
    const UINTN tables_before = m.config_table_count();
    const EFI_HANDLE image = c.foreign_image_handle ? m.create_handle() : m.image_handle();

    const BootOutcome outcome = boot(c.payload(), image);
    ASSERT_FALSE(outcome.jumped);
    EXPECT_EQ(outcome.status, c.expected) << std::hex << "0x" << outcome.status;
    EXPECT_EQ(m.console_text(), c.console);
    EXPECT_EQ(firmware_system_table, m.system_table());
    EXPECT_EQ(m.pages_allocated(EfiLoaderCode), 0u);
    // Only what the hand-over published for the kernel may stay, as tables.
    const UINTN tables_left = m.config_table_count() - tables_before;
    simfw::Holdings held = m.holdings();
    UINT64 blocks = 0;
    for (const auto& [type, n] : held.pool_blocks) blocks += n - (before.pool_blocks.count(type) ? before.pool_blocks.at(type) : 0);
    EXPECT_EQ(blocks, tables_left) << ::testing::PrintToString(held);
    EXPECT_EQ(held.pages, before.pages);
}

const std::string kError = "EFI stub: ERROR: ";

INSTANTIATE_TEST_SUITE_P(
    Roads, EntryFailure,
    ::testing::Values(
        FailureRoad{"NoLoadedImage", nullptr, [] { return kernel_claiming(kKernelImageBytes); }, true, 256 * MiB,
                    EFI_UNSUPPORTED, kError + "EFI decompressor: Failed to locate parent's loaded image protocol\r\n"},
        FailureRoad{"NoRoomForTheKernel", nullptr, [] { return kernel_claiming(kKernelImageBytes); }, false, 48 * MiB,
                    EFI_OUT_OF_RESOURCES, kError + "Failed to allocate memory\r\n"},
        FailureRoad{"KernelPagesRefused",
                    [](simfw::Machine& m) { m.fail_nth(simfw::Service::AllocatePages, 1, EFI_NOT_FOUND); },
                    [] { return kernel_claiming(kKernelImageBytes); }, false, 256 * MiB, EFI_NOT_FOUND,
                    kError + "Failed to allocate memory\r\n"},
        FailureRoad{"PayloadNotGzip", nullptr,
                    [] { return Bytes{'M', 'Z', 0, 0, 'z', 'i', 'm', 'g', 0, 0, 0x10, 0}; }, false, 256 * MiB,
                    EFI_DEVICE_ERROR,
                    kError + "EFI decompressor: Not a gzip file\r\n" + kError + "EFI decompressor: Decompression failed\r\n"},
        // A name that runs into the size field: ISIZE 0x01010101.
        FailureRoad{"PayloadHeaderCutShort", nullptr,
                    [] { return Bytes{0x1F, 0x8B, 8, 0x08, 0, 0, 0, 0, 2, 3, 'I', 'm', 'a', 'g', 'e', 1, 1, 1, 1}; },
                    false, 256 * MiB, EFI_DEVICE_ERROR,
                    kError + "EFI decompressor: header error\r\n" + kError +
                        "EFI decompressor: Decompression failed\r\n"},
        // Room for the kernel and 1 MiB more: the hand-over finds none for
        // the device tree and comes back.
        FailureRoad{"HandoverFails", nullptr, [] { return kernel_claiming(kKernelImageBytes); }, false,
                    kKernelImageBytes + 1 * MiB, EFI_LOAD_ERROR,
                    kError + "Unable to allocate memory for new device tree.\r\n" + kError +
                        "Failed to update FDT and exit boot services\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
