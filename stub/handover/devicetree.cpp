/*
 * Builds the flattened device tree handed to the kernel, then patches it in place at exit time.
 * efi_lookup_firmware_devicetree finds the firmware's tree. efi_build_handover_devicetree
 * validates it and copies it, or starts an empty one, into a HANDOVER_DEVICETREE_SIZE buffer; it
 * drops every memory reservation and fills /chosen. fill_chosen_mmap_placeholders later writes the
 * final memory map into the four placeholders reserved there. The build must come first, because
 * the fill only overwrites existing properties of the same length.
 */
#include "handover/devicetree.h"

#include <libfdt.h>
#include <string.h>

#include "cmdline/stub_options.h"
#include "firmware/config_table.h"
#include "firmware/console_log.h"
#include "firmware/random_bytes.h"
#include "firmware/secure_boot.h"
#include "firmware/system_table.h"
#include "handover/devicetree_structure.h"

namespace {

// Only a lack of room maps to EFI_BUFFER_TOO_SMALL; every other libfdt error, such as a bad or
// truncated tree, becomes EFI_LOAD_ERROR.
EFI_STATUS fdt_error_status(int err) { return err == -FDT_ERR_NOSPACE ? EFI_BUFFER_TOO_SMALL : EFI_LOAD_ERROR; }

// Device tree cells are big-endian, so the value is converted before being stored; the result is
// libfdt's code, 0 on success.
int set_u32(void* fdt, int node, const char* name, uint32_t value) {
    const fdt32_t be = cpu_to_fdt32(value);
    return fdt_setprop(fdt, node, name, &be, sizeof(be));
}

int set_u64(void* fdt, int node, const char* name, uint64_t value) {
    const fdt64_t be = cpu_to_fdt64(value);
    return fdt_setprop(fdt, node, name, &be, sizeof(be));
}

// Properties of /chosen, set in this order; the four memory-map ones start as
// all-ones placeholders at their final lengths so the exit callback can fill
// them without growing the tree.
int set_chosen_properties(void* fdt, int chosen, const char* cmdline) {
    int err = 0;
    // An absent or empty command line writes no bootargs at all; the stored length includes the
    // terminating NUL.
    if (cmdline && cmdline[0]) {
        err = fdt_setprop(fdt, chosen, "bootargs", cmdline, strlen(cmdline) + 1);
        if (err) return err;
    }
    // The system table's address is stored as one 64-bit big-endian value.
    err = set_u64(fdt, chosen, "halvo,uefi-system-table", reinterpret_cast<uint64_t>(firmware_system_table));
    if (err) return err;
    err = set_u64(fdt, chosen, "halvo,uefi-mmap-start", ~uint64_t{0});
    if (err) return err;
    err = set_u32(fdt, chosen, "halvo,uefi-mmap-size", ~uint32_t{0});
    if (err) return err;
    err = set_u32(fdt, chosen, "halvo,uefi-mmap-desc-size", ~uint32_t{0});
    if (err) return err;
    err = set_u32(fdt, chosen, "halvo,uefi-mmap-desc-ver", ~uint32_t{0});
    if (err) return err;
    // A kaslr-seed is added only when nokaslr is clear and the firmware yields 8 random bytes; a
    // failed random read just leaves the property out and the build goes on.
    if (!stub_option_flags.nokaslr) {
        uint8_t seed[8];
        if (!EFI_ERROR(efi_get_random_bytes(sizeof(seed), seed))) {
            err = fdt_setprop(fdt, chosen, "kaslr-seed", seed, sizeof(seed));
            if (err) return err;
        }
    }
    // Stores the numeric SecureBootState, for example 3 for On or 2 for Off.
    return set_u32(fdt, chosen, "secure-boot-mode", static_cast<uint32_t>(efi_secure_boot_state()));
}

}  // namespace

void* efi_lookup_firmware_devicetree(uint64_t* size) {
    void* fdt = efi_lookup_config_table(EFI_DTB_TABLE_GUID);
    if (!fdt) return nullptr;
    if (fdt_check_header(fdt) != 0) {
        efi_log(LOG_ERROR "ERROR: Invalid header detected on UEFI supplied FDT, ignoring ...\n");
        return nullptr;
    }
    *size = fdt_totalsize(fdt);
    return fdt;
}

EFI_STATUS efi_build_handover_devicetree(const void* source, uint64_t source_size, void* buffer,
                                         const char* cmdline) {
    int err;
    if (source) {
        if (fdt_check_header(source) != 0) {
            efi_log(LOG_ERROR "ERROR: Device Tree header not valid!\n");
            return EFI_LOAD_ERROR;
        }
        // A source_size of 0 skips this check. Otherwise the given size must cover the header's
        // totalsize: 0x1000 bytes given for a tree claiming 0x1400 is rejected.
        if (source_size != 0 && source_size < fdt_totalsize(source)) {
            efi_log(LOG_ERROR "ERROR: Truncated device tree! foo!\n");
            return EFI_LOAD_ERROR;
        }
        // fdt_open_into sizes the reservation block by counting its entries
        // and uses the count unchecked: a block that runs off the tree would
        // have it move a negative number of bytes.
        const int reservations = fdt_num_mem_rsv(source);
        if (reservations < 0) return fdt_error_status(reservations);
        // Nor may any token of the structure block run off it: libfdt's
        // steps over such a token wrap (see check_devicetree_structure).
        err = check_devicetree_structure(source);
        if (err) return fdt_error_status(err);
        // Copies the tree into the buffer and grows it to HANDOVER_DEVICETREE_SIZE so properties
        // can be added; a source larger than that yields EFI_BUFFER_TOO_SMALL.
        err = fdt_open_into(source, buffer, HANDOVER_DEVICETREE_SIZE);
        if (err) return fdt_error_status(err);
    } else {
        // With no firmware tree, the build starts from an empty tree whose root declares two-cell
        // addresses and sizes.
        err = fdt_create_empty_tree(buffer, HANDOVER_DEVICETREE_SIZE);
        if (err) return fdt_error_status(err);
        const int root = fdt_path_offset(buffer, "/");
        set_u32(buffer, root, "#address-cells", 2);
        set_u32(buffer, root, "#size-cells", 2);
    }

    // The kernel gets no reservations from here: delete every entry, last first.
    for (int i = fdt_num_mem_rsv(buffer) - 1; i >= 0; i--) fdt_del_mem_rsv(buffer, i);

    // An existing /chosen is reused, so its other properties survive and the ones set below are
    // overwritten.
    int chosen = fdt_subnode_offset(buffer, 0, "chosen");
    if (chosen < 0) {
        chosen = fdt_add_subnode(buffer, 0, "chosen");
        if (chosen < 0) return fdt_error_status(chosen);
    }
    err = set_chosen_properties(buffer, chosen, cmdline);
    if (err) return fdt_error_status(err);

    // Shrinks totalsize to what the tree uses; the placeholders already have their final lengths,
    // so the later in-place fill needs no free space.
    fdt_pack(buffer);
    return EFI_SUCCESS;
}

// fdt_setprop_inplace succeeds only when each property already exists with the same length, which
// the all-ones placeholders from the build provide.
EFI_STATUS fill_chosen_mmap_placeholders(void* tree, const MemoryMapSnapshot* map) {
    const int chosen = fdt_path_offset(tree, "/chosen");
    if (chosen < 0) return EFI_LOAD_ERROR;
    const fdt64_t start = cpu_to_fdt64(reinterpret_cast<uint64_t>(map->MemoryMap));
    // The sizes are stored as 32-bit cells to match the placeholder lengths.
    const fdt32_t size = cpu_to_fdt32(static_cast<uint32_t>(map->MemoryMapSize));
    const fdt32_t desc_size = cpu_to_fdt32(static_cast<uint32_t>(map->DescriptorSize));
    const fdt32_t desc_ver = cpu_to_fdt32(map->DescriptorVersion);
    // Evaluation stops at the first property that fails; the ones before it stay written.
    if (fdt_setprop_inplace(tree, chosen, "halvo,uefi-mmap-start", &start, sizeof(start)) ||
        fdt_setprop_inplace(tree, chosen, "halvo,uefi-mmap-size", &size, sizeof(size)) ||
        fdt_setprop_inplace(tree, chosen, "halvo,uefi-mmap-desc-size", &desc_size, sizeof(desc_size)) ||
        fdt_setprop_inplace(tree, chosen, "halvo,uefi-mmap-desc-ver", &desc_ver, sizeof(desc_ver)))
        return EFI_LOAD_ERROR;
    return EFI_SUCCESS;
}
