// The "initrd=" search over the raw load options, and the loading of every
// file it names, from the boot volume or from a volume named by its
// device-path text.
//
// Input: one control byte, then the raw LoadOptions bytes (any length).
// Control bits: 0x01 the firmware converts device-path texts; 0x02 a second
// disk exists (named by "PciRoot(0x0)/Pci(0x6,0x0)/HD(1,MBR,0x12345678,
// 0x800,0x1F800)"); 0x04 files are read 7 bytes at a time.
// The boot volume holds \a.img (100 bytes) and \d\b (3000 bytes); the second
// disk holds \c (10 bytes).
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "firmware/page_alloc.h"
#include "fuzz_support.h"
#include "initrd/option_files.h"
#include "initrd/volume_by_path_text.h"
#include "simfw/device_path.h"
#include "simfw/device_path_text_model.h"
#include "simfw/file_system_model.h"
#include "simfw/machine.h"

namespace {

const CHAR16 kInitrdOption[] = {'i', 'n', 'i', 't', 'r', 'd', '='};
constexpr uint64_t kUntouched = 0x5a5a5a5a5a5a5a5a;
constexpr size_t kLargestFile = 3000;  // \d\b; every other file is smaller

std::vector<uint8_t> pattern(size_t size, uint8_t seed) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; i++) bytes[i] = static_cast<uint8_t>(seed + i * 7);
    return bytes;
}

// Every file loaded comes from an "initrd=" of its own (with a unit after
// it), and none is larger than kLargestFile: the most the options can load.
uint64_t largest_load_named(const uint8_t* options, size_t bytes) {
    const size_t units = bytes / sizeof(CHAR16);
    constexpr size_t option_units = sizeof kInitrdOption / sizeof(CHAR16);
    uint64_t occurrences = 0;
    for (size_t i = 0; i + option_units < units; i++)
        if (std::memcmp(options + i * sizeof(CHAR16), kInitrdOption, sizeof kInitrdOption) == 0) occurrences++;
    return occurrences * kLargestFile;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t control = data[0];
    fuzz::reset_stub_globals();
    cached_text_to_path = nullptr;

    simfw::Machine m(fuzz::small_machine());
    m.set_load_options_raw(std::vector<uint8_t>(data + 1, data + size));
    const UINTN chunk = (control & 0x04) ? 7 : 0;
    auto& boot = m.emplace_model<simfw::FileSystemModel>(
        m, simfw::VolumeSetup{.device_path = simfw::dp::path({simfw::dp::pci_root(0), simfw::dp::pci(5, 0)}),
                              .files = {{.path = u"\\a.img", .bytes = pattern(100, 1), .read_chunk = chunk},
                                        {.path = u"\\d\\b", .bytes = pattern(kLargestFile, 2), .read_chunk = chunk}},
                              .directories = {u"\\d"}});
    boot.make_boot_volume(m);
    if (control & 0x02)
        m.emplace_model<simfw::FileSystemModel>(
            m, simfw::VolumeSetup{.device_path = simfw::dp::path({simfw::dp::pci_root(0), simfw::dp::pci(6, 0),
                                                                  simfw::dp::hard_drive_mbr(1, 0x12345678, 0x800,
                                                                                            0x1F800)}),
                                  .files = {{.path = u"\\c", .bytes = pattern(10, 3), .read_chunk = chunk}}});
    if (control & 0x01) m.emplace_model<simfw::DevicePathTextModel>(m);

    const simfw::Holdings before = m.holdings();
    uint64_t address = kUntouched, length = kUntouched;
    const EFI_STATUS status = efi_load_option_files(&m.loaded_image(), kInitrdOption, sizeof kInitrdOption, ~0ULL,
                                                    0x800040000000ULL, &address, &length);
    fuzz::context() = "console: " + m.console_text();

    if (status == EFI_SUCCESS) {
        fuzz::check(length > 0 && length <= largest_load_named(data + 1, size - 1),
                    "a loaded length the files cannot add up to");
        fuzz::check(m.is_backed(address, length), "the RAM disk lies outside memory");
        efi_release_pages(length, address);
    } else if (status == EFI_NOT_READY) {
        fuzz::check(address == 0 && length == 0, "nothing loaded, but the outputs say otherwise");
    } else {
        fuzz::check(address == kUntouched && length == kUntouched, "a failed load wrote its outputs");
    }
    fuzz::check(simfw::open_file_handles(m) == 0, "a file or volume was left open");
    fuzz::check(m.nothing_held_beyond(before), "the load kept memory");
    return 0;
}
