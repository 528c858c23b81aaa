// Describing a machine: its memory regions and firmware quirks.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "uefi/efi.h"

namespace simfw {

constexpr UINT64 KiB = 1024;
constexpr UINT64 MiB = 1024 * KiB;
constexpr UINT64 GiB = 1024 * MiB;

// What EDK2 reports for RAM: all four cacheability attributes.
constexpr UINT64 kRamAttributes = EFI_MEMORY_UC | EFI_MEMORY_WC | EFI_MEMORY_WT | EFI_MEMORY_WB;
constexpr UINT64 kMmioAttributes = EFI_MEMORY_UC | EFI_MEMORY_RUNTIME;

// Automatic: the region is backed by host memory at its own address, except
// EfiMemoryMappedIO / EfiMemoryMappedIOPortSpace and regions the host cannot
// map (address 0, below vm.mmap_min_addr, above the user address range).
// None: never backed — for placement tests that never touch the memory.
// A region that should be backed but whose range the host already uses
// (e.g. the ASan shadow on x86-64 from 0x7fff8000) fails the test.
enum class Backing { Automatic, None };

struct Region {
    EFI_MEMORY_TYPE type;
    EFI_PHYSICAL_ADDRESS start;  // page aligned
    UINT64 size;                 // bytes, whole pages
    UINT64 attributes = kRamAttributes;
    Backing backing = Backing::Automatic;
};

// QEMU -M virt addresses used by the default machine.
namespace virt {
constexpr EFI_PHYSICAL_ADDRESS kFlashBase = 0x04000000;  // variable store flash, 64 MiB
constexpr EFI_PHYSICAL_ADDRESS kUartBase = 0x09000000;   // PL011
constexpr EFI_PHYSICAL_ADDRESS kRtcBase = 0x09010000;    // PL031
constexpr EFI_PHYSICAL_ADDRESS kRamBase = 0x40000000;
}  // namespace virt

struct MachineSpec {
    std::vector<Region> regions;  // may be given in any order; must not overlap
    // The firmware's stride between descriptors (>= 40, multiple of 8).
    UINTN descriptor_size = 48;
    // What AllocatePages (AllocateAnyPages / AllocateMaxAddress) returns when
    // no free range fits: EDK2 returns EFI_OUT_OF_RESOURCES.
    EFI_STATUS no_fit_status = EFI_OUT_OF_RESOURCES;
    // Whether AllocateAnyPages / AllocateMaxAddress may use free memory marked
    // EFI_MEMORY_SP (AllocateAddress always may).
    bool allocate_from_specific_purpose = false;
    // UEFI: after a failed ExitBootServices "a UEFI OS loader should not make
    // calls to any boot service function other than GetMemoryMap()" (the
    // firmware may have shut part of them down). When true, any other boot
    // service or protocol method called between a failed ExitBootServices and
    // the next ExitBootServices call fails the test (the call itself still
    // works). CopyMem and SetMem pass: they touch no firmware state.
    bool strict_exit_retry = true;
    // Point the stub's firmware_system_table at the machine on construction
    // (the entry point would do it); it is reset to nullptr on destruction.
    bool set_stub_system_table = true;
    std::u16string firmware_vendor = u"Halvo SimFW";
    UINT32 firmware_revision = 0x00010000;
    // Wall-clock time at virtual time 0, as GetTime reports it.
    EFI_TIME rtc_start = {2025, 1, 1, 0, 0, 0, 0, 0, 0x07FF /* unspecified timezone */, 0, 0};
    // WaitForEvent fails the test instead of jumping past this virtual time.
    std::chrono::nanoseconds wait_limit = std::chrono::hours(24);

    // QEMU -M virt with EDK2: RAM at 0x40000000, firmware-owned regions at the
    // top of RAM and at its start, flash, UART and RTC as runtime MMIO.
    // ram_bytes >= 128 MiB.
    static MachineSpec qemu_virt(UINT64 ram_bytes = 1 * GiB);

    // Builder helpers: append a region and return *this.
    MachineSpec& region(EFI_MEMORY_TYPE type, EFI_PHYSICAL_ADDRESS start, UINT64 size,
                        UINT64 attributes = kRamAttributes, Backing backing = Backing::Automatic);
    MachineSpec& ram(EFI_PHYSICAL_ADDRESS start, UINT64 size, UINT64 attributes = kRamAttributes) {
        return region(EfiConventionalMemory, start, size, attributes);
    }
};

}  // namespace simfw
