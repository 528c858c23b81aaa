#include "fault_sweep/full_machine.h"

#include "boot/gzip_member.h"
#include "boot/kernel_image.h"
#include "simfw/firmware_devicetree.h"
#include "simfw/memory_attribute_model.h"
#include "simfw/rng_model.h"
#include "simfw/rt_properties.h"
#include "simfw/tcg2_model.h"
#include "uefi/efi_guids.h"

namespace fault_sweep {

using simfw::MiB;

simfw::MachineSpec full_machine_spec() {
    simfw::MachineSpec spec;
    spec.region(EfiRuntimeServicesCode, 0x3FE00000, 1 * MiB, simfw::kRamAttributes | EFI_MEMORY_RUNTIME)
        .region(EfiRuntimeServicesData, 0x3FF00000, 1 * MiB, simfw::kRamAttributes | EFI_MEMORY_RUNTIME)
        .ram(0x40000000, 256 * MiB)
        .region(EfiBootServicesData, 0x50000000, 16 * MiB);
    // The entry stores the system table itself.
    spec.set_stub_system_table = false;
    return spec;
}

void furnish_full_machine(simfw::Machine& m) {
    m.emplace_model<simfw::RngModel>(m);
    m.emplace_model<simfw::Tcg2Model>(m);
    m.emplace_model<simfw::MemoryAttributeModel>(m);
    simfw::install_rt_properties_table(m, 0x3fff);
    simfw::FirmwareDevicetree tree{{{0x40000000, 0x10000}}, simfw::qemu_virt_devicetree_root(), 0};
    simfw::install_firmware_devicetree(m, simfw::build_devicetree(tree));

    // A seed for this boot in the variable store, and an earlier stage's
    // seed table in pool memory.
    m.set_variable(u"RandomSeed", HALVO_EFI_SEED_TABLE_GUID,
                   EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS,
                   std::vector<uint8_t>(32, 0x5a));
    void* earlier = nullptr;
    m.boot_services()->AllocatePool(EfiACPIReclaimMemory, 4 + 16, &earlier);
    auto* bytes = static_cast<uint8_t*>(earlier);
    bytes[0] = 16;
    bytes[1] = bytes[2] = bytes[3] = 0;
    for (int i = 0; i < 16; i++) bytes[4 + i] = static_cast<uint8_t>(0xe0 + i);
    m.install_config_table(HALVO_EFI_SEED_TABLE_GUID, earlier);

    m.set_load_options(u"console=ttyAMA0 efi=debug root=/dev/vda");
}

const std::vector<uint8_t>& full_machine_payload() {
    static const std::vector<uint8_t> member = boot_test::gzip_member(boot_test::make_kernel_image(0x80000, 7));
    return member;
}

}  // namespace fault_sweep
