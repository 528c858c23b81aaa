#include "boot/image_exec.h"

#include "boot/cpu_ops.h"
#include "boot/payload.h"
#include "firmware/console_log.h"
#include "firmware/system_table.h"

namespace {

constexpr uint64_t CTR_IDC = uint64_t{1} << 28;

unsigned bits(uint64_t value, unsigned low, unsigned width) {
    return static_cast<unsigned>((value >> low) & ((uint64_t{1} << width) - 1));
}

// Whether instruction fetch already sees data writes without a clean.
bool dcache_clean_needed(uint64_t ctr) {
    if (ctr & CTR_IDC) return false;
    const uint64_t clidr = cpu_read_clidr_el1();
    const unsigned louis = bits(clidr, 21, 3);
    const unsigned loc = bits(clidr, 24, 3);
    const unsigned louu = bits(clidr, 27, 3);
    return !(loc == 0 || (louu == 0 && louis == 0));
}

}  // namespace

void efi_make_image_executable(uint64_t base, uint32_t size) {
    const uint64_t ctr = cpu_read_ctr_el0();
    if (dcache_clean_needed(ctr)) {
        const uint64_t line = uint64_t{4} << bits(ctr, 16, 4);
        uint64_t lines = image_code_bytes / line;
        if (lines == 0) lines = 1;
        for (uint64_t i = 0; i < lines; i++) cpu_dc_civac(base + i * line);
        // Data- and instruction-cache maintenance are unordered without a
        // barrier: the clean must complete before the invalidate, or a
        // prefetch in between could refill the instruction cache with the
        // old bytes.
        cpu_dsb_ish();
    }
    cpu_ic_ialluis();
    cpu_dsb_ish();
    cpu_isb();
    efi_protect_image_regions(base, size, image_code_bytes);
}

void efi_protect_image_regions(uint64_t base, uint32_t size, uint64_t code_size) {
    EFI_MEMORY_ATTRIBUTE_PROTOCOL* attrs = nullptr;
    if (EFI_ERROR(firmware_system_table->BootServices->LocateProtocol(&EFI_MEMORY_ATTRIBUTE_PROTOCOL_GUID, nullptr,
                                                                      reinterpret_cast<void**>(&attrs))))
        return;

    UINT64 current = 0;
    EFI_STATUS status = attrs->GetMemoryAttributes(attrs, base, size, &current);
    if (EFI_ERROR(status)) {
        efi_log(LOG_WARNING "WARNING: Failed to retrieve memory attributes for image region: 0x%lx\n", status);
        return;
    }
    if (EFI_ERROR(attrs->SetMemoryAttributes(attrs, base, code_size, EFI_MEMORY_RO))) {
        efi_log(LOG_WARNING "WARNING: Failed to remap code region read-only\n");
        return;
    }
    if (current & EFI_MEMORY_XP) {
        // Everything is non-executable already: open up the code part only.
        if (EFI_ERROR(attrs->ClearMemoryAttributes(attrs, base, code_size, EFI_MEMORY_XP)))
            efi_log(LOG_WARNING "WARNING: Failed to remap code region executable\n");
    } else if (EFI_ERROR(attrs->SetMemoryAttributes(attrs, base + code_size, size - code_size, EFI_MEMORY_XP))) {
        efi_log(LOG_WARNING "WARNING: Failed to remap data region non-executable\n");
    }
}
