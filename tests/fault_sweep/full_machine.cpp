/*
 * Builds the machine for the whole-boot sweep. full_machine_spec gives the memory layout of a
 * Machine, furnish_full_machine then adds models, tables, a variable, a display and load options
 * to it, and full_machine_payload supplies the compressed kernel. The machine must be built from
 * the spec before furnishing, because furnishing allocates pool and installs tables on it.
 * RamDiskSource picks between a LoadFile2 provider and initrd= files named in the load options.
 */
#include "fault_sweep/full_machine.h"

#include "boot/gzip_member.h"
#include "boot/kernel_image.h"
#include "simfw/device_path_text_model.h"
#include "simfw/file_system_model.h"
#include "simfw/firmware_devicetree.h"
#include "simfw/load_file2_model.h"
#include "simfw/gop_model.h"
#include "simfw/memory_attribute_model.h"
#include "simfw/rng_model.h"
#include "simfw/rt_properties.h"
#include "simfw/tcg2_model.h"
#include "uefi/efi_guids.h"

namespace fault_sweep {

using simfw::MiB;

simfw::MachineSpec full_machine_spec() {
    simfw::MachineSpec spec;
    // 0x3FE00000 + 1 MiB = 0x3FF00000 and 0x3FF00000 + 1 MiB = 0x40000000, so both runtime regions
    // sit directly below RAM; the EfiBootServicesData region starts at 0x50000000, where 256 MiB
    // of RAM from 0x40000000 ends.
    spec.region(EfiRuntimeServicesCode, 0x3FE00000, 1 * MiB, simfw::kRamAttributes | EFI_MEMORY_RUNTIME)
        .region(EfiRuntimeServicesData, 0x3FF00000, 1 * MiB, simfw::kRamAttributes | EFI_MEMORY_RUNTIME)
        .ram(0x40000000, 256 * MiB)
        .region(EfiBootServicesData, 0x50000000, 16 * MiB);
    // The entry stores the system table itself.
    spec.set_stub_system_table = false;
    return spec;
}

namespace {

std::vector<uint8_t> file_bytes(size_t size, uint8_t seed) {
    std::vector<uint8_t> bytes(size);
    // Each file's content depends on its seed and steps by 7 modulo 256, e.g. seed 1 gives 1, 8,
    // 15, so files differ from each other.
    for (size_t i = 0; i < size; i++) bytes[i] = static_cast<uint8_t>(seed + i * 7);
    return bytes;
}

// The boot volume holds two files, the first crossing a 64 KiB boundary; a
// second disk's partition holds a third.
std::u16string add_ram_disk_files(simfw::Machine& m) {
    namespace dp = simfw::dp;
    // The boot volume sits behind PCI device 5; 70000 bytes is more than 65536.
    auto& boot = m.emplace_model<simfw::FileSystemModel>(
        m, simfw::VolumeSetup{.device_path = dp::path({dp::pci_root(0), dp::pci(5, 0)}),
                              .files = {{.path = u"\\initrd\\a.img", .bytes = file_bytes(70000, 1)},
                                        {.path = u"\\b.img", .bytes = file_bytes(300, 2)}}});
    // The first two initrd= options below name files on this volume.
    boot.make_boot_volume(m);
    m.emplace_model<simfw::FileSystemModel>(
        m, simfw::VolumeSetup{
               .device_path = dp::path({dp::pci_root(0), dp::pci(6, 0), dp::hard_drive_mbr(1, 0x12345678, 0x800, 0x1F800)}),
               .files = {{.path = u"\\c.img", .bytes = file_bytes(5000, 3)}}});
    m.emplace_model<simfw::DevicePathTextModel>(m);
    // Each option begins with a space because the text is appended to the existing options; the
    // third option spells out the second volume's device path built above.
    return u" initrd=/initrd/a.img initrd=b.img initrd=PciRoot(0x0)/Pci(0x6,0x0)/HD(1,MBR,0x12345678,0x800,0x1F800)/c.img";
}

}  // namespace

void furnish_full_machine(simfw::Machine& m, RamDiskSource ram_disk) {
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
    // 4 + 16 bytes: a 32-bit little-endian length field holding 16, followed by 16 seed bytes.
    m.boot_services()->AllocatePool(EfiACPIReclaimMemory, 4 + 16, &earlier);
    auto* bytes = static_cast<uint8_t*>(earlier);
    bytes[0] = 16;
    bytes[1] = bytes[2] = bytes[3] = 0;
    for (int i = 0; i < 16; i++) bytes[4 + i] = static_cast<uint8_t>(0xe0 + i);
    // Installed before the entry runs, so the sweep's held_before and tables_before both include
    // this block and table.
    m.install_config_table(HALVO_EFI_SEED_TABLE_GUID, earlier);

    // A display (QEMU's ramfb) behind the console splitter, and a mode to set.
    simfw::add_graphics_output(m, simfw::ramfb_setup());
    simfw::add_console_splitter(m);

    std::u16string options = u"console=ttyAMA0 efi=debug root=/dev/vda video=efifb:auto";
    // With the provider the options get no initrd= entries; with files they get three.
    if (ram_disk == RamDiskSource::Provider)
        m.emplace_model<simfw::LoadFile2Model>(m, simfw::LoadFile2Config{.bytes = file_bytes(100000, 4)});
    else
        options += add_ram_disk_files(m);
    m.set_load_options(options);
}

const std::vector<uint8_t>& full_machine_payload() {
    // Built once on first use and shared by every boot that calls this.
    static const std::vector<uint8_t> member = boot_test::gzip_member(boot_test::make_kernel_image(0x80000, 7));
    return member;
}

}  // namespace fault_sweep
