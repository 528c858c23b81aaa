#include "simfw/machine_spec.h"

namespace simfw {

MachineSpec& MachineSpec::region(EFI_MEMORY_TYPE type, EFI_PHYSICAL_ADDRESS start, UINT64 size, UINT64 attributes,
                                 Backing backing) {
    regions.push_back(Region{type, start, size, attributes, backing});
    return *this;
}

MachineSpec MachineSpec::qemu_virt(UINT64 ram_bytes) {
    MachineSpec spec;
    const UINT64 base = virt::kRamBase;
    const UINT64 end = base + ram_bytes;
    constexpr UINT64 rt = kRamAttributes | EFI_MEMORY_RUNTIME;
    spec.region(EfiMemoryMappedIO, virt::kFlashBase, 64 * MiB, kMmioAttributes)
        .region(EfiMemoryMappedIO, virt::kUartBase, 4 * KiB, kMmioAttributes)
        .region(EfiMemoryMappedIO, virt::kRtcBase, 4 * KiB, kMmioAttributes)
        // Where QEMU put the device tree before the firmware copied it.
        .region(EfiBootServicesData, base, 1 * MiB)
        .ram(base + 1 * MiB, ram_bytes - 81 * MiB)
        // Top of RAM, from the bottom up: DXE pool, drivers, runtime drivers,
        // a free gap, a reserved range and the early firmware's stack/heap.
        .region(EfiBootServicesData, end - 80 * MiB, 16 * MiB)
        .region(EfiBootServicesCode, end - 64 * MiB, 24 * MiB)
        .region(EfiRuntimeServicesData, end - 40 * MiB, 4 * MiB, rt)
        .region(EfiRuntimeServicesCode, end - 36 * MiB, 4 * MiB, rt)
        .ram(end - 32 * MiB, 14 * MiB)
        .region(EfiReservedMemoryType, end - 18 * MiB, 2 * MiB)
        // Never touched by code under test, and left unbacked so the default
        // machine also works under ASan on x86-64, whose shadow begins at
        // 0x7fff8000, 32 KiB below the end of the default RAM.
        .region(EfiBootServicesData, end - 16 * MiB, 16 * MiB, kRamAttributes, Backing::None);
    return spec;
}

}  // namespace simfw
