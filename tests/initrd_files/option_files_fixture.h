// Shared by the "initrd=" file tests: a boot volume, a second disk named by
// its device-path text, and one call of the file loader.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "initrd/initrd_fixture.h"
#include "initrd/option_files.h"
#include "simfw/device_path_text_model.h"

namespace initrd_files_test {

using namespace initrd_test;

// The second disk's partition, and the text that names it.
inline simfw::dp::Bytes second_volume_path() {
    return simfw::dp::path(
        {simfw::dp::pci_root(0), simfw::dp::pci(6, 0), simfw::dp::hard_drive_mbr(1, 0x12345678, 0x800, 0x1F800)});
}
inline const std::u16string kSecondVolumeText = u"PciRoot(0x0)/Pci(0x6,0x0)/HD(1,MBR,0x12345678,0x800,0x1F800)";

const CHAR16 kInitrdOption[] = {'i', 'n', 'i', 't', 'r', 'd', '='};

struct Loaded {
    EFI_STATUS status;
    uint64_t address;
    uint64_t length;
};

class OptionFiles : public InitrdTest {
protected:
    simfw::FileSystemModel& add_volume(simfw::dp::Bytes path, std::vector<simfw::FileSetup> files,
                                       EFI_STATUS open_volume_status = EFI_SUCCESS) {
        return m.emplace_model<simfw::FileSystemModel>(
            m, simfw::VolumeSetup{.device_path = std::move(path), .files = std::move(files),
                                  .open_volume_status = open_volume_status});
    }
    simfw::FileSystemModel& boot_volume(std::vector<simfw::FileSetup> files,
                                        EFI_STATUS open_volume_status = EFI_SUCCESS) {
        auto& v = add_volume(simfw::dp::path({simfw::dp::pci_root(0), simfw::dp::pci(5, 0)}), std::move(files),
                             open_volume_status);
        v.make_boot_volume(m);
        return v;
    }
    simfw::DevicePathTextModel& text_to_path() { return m.emplace_model<simfw::DevicePathTextModel>(m); }

    // Outputs preset to a marker, to show when they stay untouched.
    static constexpr uint64_t kUntouched = 0x5a5a5a5a5a5a5a5a;
    Loaded load(uint64_t soft_limit = ~0ULL, uint64_t hard_limit = 0x800040000000ULL) {
        Loaded out{EFI_SUCCESS, kUntouched, kUntouched};
        out.status = efi_load_option_files(&m.loaded_image(), kInitrdOption, sizeof kInitrdOption, soft_limit,
                                           hard_limit, &out.address, &out.length);
        return out;
    }
    // Gives a loaded block back, as the RAM-disk step would on its failure.
    void release(const Loaded& loaded);
};

}  // namespace initrd_files_test
