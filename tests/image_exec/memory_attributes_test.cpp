// Memory attributes of the decompressed kernel: code read-only and
// executable, the rest execute-never, each refusal a warning that ends it.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "boot/boot_test_state.h"
#include "boot/image_exec.h"
#include "simfw/machine.h"
#include "simfw/memory_attribute_model.h"

namespace {

using simfw::MiB;
using simfw::Service;

constexpr uint32_t kBlockBytes = 4 * MiB;
constexpr uint64_t kCodeBytes = 1 * MiB + 64 * simfw::KiB;

const std::string kWarning = "EFI stub: WARNING: ";

class MemoryAttributes : public BootStateTest {
protected:
    // The kernel's block, allocated as the placement does.
    uint64_t allocate_block() {
        EFI_PHYSICAL_ADDRESS at = 0x48000000;
        EXPECT_EQ(machine.boot_services()->AllocatePages(AllocateAddress, EfiLoaderCode, kBlockBytes / EFI_PAGE_SIZE,
                                                         &at),
                  EFI_SUCCESS);
        return at;
    }

    simfw::Machine machine;
};

struct Outcome {
    std::optional<UINT64> code;  // attributes shared by the code part
    std::optional<UINT64> data;  // attributes shared by the data part
    std::string console;
};

void expect_outcome(const simfw::MemoryAttributeModel& attrs, uint64_t base, const Outcome& expected,
                    const std::string& console) {
    EXPECT_EQ(attrs.range_attributes(base, kCodeBytes), expected.code);
    EXPECT_EQ(attrs.range_attributes(base + kCodeBytes, kBlockBytes - kCodeBytes), expected.data);
    EXPECT_EQ(console, expected.console);
}

struct AttributeCase {
    const char* name;
    UINT64 block_reported;  // what the firmware maps the fresh block with
    std::function<void(simfw::Machine&)> faults;
    Outcome outcome;
};

class ProtectRegions : public MemoryAttributes, public ::testing::WithParamInterface<AttributeCase> {};

TEST_P(ProtectRegions, ChangesAttributesUntilTheFirstRefusal) {
    const AttributeCase& c = GetParam();
    simfw::MemoryAttributeModel attrs(machine, {.initial = simfw::all_pages(c.block_reported)});
    const uint64_t base = allocate_block();
    if (c.faults) c.faults(machine);

    efi_protect_image_regions(base, kBlockBytes, kCodeBytes);
    expect_outcome(attrs, base, c.outcome, machine.console_text());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProtectRegions,
    ::testing::Values(
        // Everything non-executable: the code part is opened up, the data
        // part left as it was.
        AttributeCase{"BlockReportedNonExecutable", EFI_MEMORY_XP, nullptr,
                      {EFI_MEMORY_RO, EFI_MEMORY_XP, ""}},
        // Everything executable: the data part is closed, the code part left
        // executable.
        AttributeCase{"BlockReportedExecutable", 0, nullptr, {EFI_MEMORY_RO, EFI_MEMORY_XP, ""}},
        AttributeCase{"ReadFails", EFI_MEMORY_XP,
                      [](simfw::Machine& m) { m.fail_nth(Service::MemoryAttribute_GetMemoryAttributes, 1, EFI_DEVICE_ERROR); },
                      {EFI_MEMORY_XP, EFI_MEMORY_XP,
                       kWarning + "Failed to retrieve memory attributes for image region: 0x8000000000000007\r\n"}},
        AttributeCase{"ReadOnlyRefused", 0,
                      [](simfw::Machine& m) { m.fail_nth(Service::MemoryAttribute_SetMemoryAttributes, 1, EFI_UNSUPPORTED); },
                      {0, 0, kWarning + "Failed to remap code region read-only\r\n"}},
        AttributeCase{"ExecutableRefused", EFI_MEMORY_XP,
                      [](simfw::Machine& m) {
                          m.fail_nth(Service::MemoryAttribute_ClearMemoryAttributes, 1, EFI_UNSUPPORTED);
                      },
                      {EFI_MEMORY_RO | EFI_MEMORY_XP, EFI_MEMORY_XP,
                       kWarning + "Failed to remap code region executable\r\n"}},
        AttributeCase{"NonExecutableRefused", 0,
                      [](simfw::Machine& m) { m.fail_nth(Service::MemoryAttribute_SetMemoryAttributes, 2, EFI_UNSUPPORTED); },
                      {EFI_MEMORY_RO, 0, kWarning + "Failed to remap data region non-executable\r\n"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A block whose pages differ is no consistent mapping to the firmware: its
// answer is the warning, and nothing is changed.
TEST_F(MemoryAttributes, InconsistentBlockIsLeftAlone) {
    simfw::MemoryAttributeModel attrs(machine);
    const uint64_t base = allocate_block();
    ASSERT_EQ(attrs.protocol()->SetMemoryAttributes(attrs.protocol(), base + 2 * MiB, 1 * MiB, EFI_MEMORY_XP),
              EFI_SUCCESS);

    efi_protect_image_regions(base, kBlockBytes, kCodeBytes);
    EXPECT_EQ(attrs.range_attributes(base, kCodeBytes), 0u);
    EXPECT_EQ(machine.console_text(),
              kWarning + "Failed to retrieve memory attributes for image region: 0x8000000000000011\r\n");
}

TEST_F(MemoryAttributes, NoProtocolIsNoFailure) {
    const uint64_t base = allocate_block();
    stub_log_threshold = 10;
    efi_protect_image_regions(base, kBlockBytes, kCodeBytes);
    EXPECT_EQ(machine.console_text(), "");
    EXPECT_EQ(machine.calls(Service::LocateProtocol), 1u);
}

// The whole step after decompression: the code part is `image_code_bytes`.
TEST_F(MemoryAttributes, MakeExecutableProtectsTheImagesCodePart) {
    simfw::MemoryAttributeModel attrs(machine);
    const uint64_t base = allocate_block();
    image_code_bytes = kCodeBytes;
    host_cpu_reset(0x4 << 16, 0x1 << 24 | 0x1 << 27);

    efi_make_image_executable(base, kBlockBytes);
    EXPECT_EQ(host_cpu.dc_civac_count, kCodeBytes / 64);
    expect_outcome(attrs, base, {EFI_MEMORY_RO, EFI_MEMORY_XP, ""}, machine.console_text());
}

}  // namespace
