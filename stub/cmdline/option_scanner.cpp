/*
 * Applies the stub's own options by splitting a private copy of the command line into parameters
 * and matching each name; unknown names are skipped. Parameters take effect in order, so a later
 * "quiet" or "efi=debug" overrides an earlier one.
 */
#include "cmdline/option_scanner.h"

#include <string.h>

#include "cmdline/param_split.h"
#include "cmdline/stub_options.h"
#include "firmware/console_log.h"
#include "firmware/memory_copy.h"
#include "firmware/system_table.h"
#include "video/display_request.h"

namespace {

// Bytes beyond this limit are neither copied nor scanned.
constexpr uint64_t SCANNED_BYTES_MAX = 2047;
constexpr int32_t QUIET_LOG_THRESHOLD = 4;
constexpr int32_t DEBUG_LOG_THRESHOLD = 10;

// The sub-options of "efi". The first three are assigned at every "efi"
// parameter, so a later one without them switches them off again.
void apply_efi_list(const char* list) {
    stub_option_flags.nochunk = comma_list_contains(list, "nochunk");
    stub_option_flags.novamap = comma_list_contains(list, "novamap");
    stub_option_flags.nosoftreserve = comma_list_contains(list, "nosoftreserve");
    if (comma_list_contains(list, "disable_early_pci_dma")) stub_option_flags.disable_early_pci_dma = 1;
    // Tested after the line above, so when both items are present the flag ends up 0.
    if (comma_list_contains(list, "no_disable_early_pci_dma")) stub_option_flags.disable_early_pci_dma = 0;
    if (comma_list_contains(list, "debug")) stub_log_threshold = DEBUG_LOG_THRESHOLD;
}

// Returns false when the parameter ends the scan.
bool apply_parameter(const char* name, const char* value) {
    // Only a bare "--" stops the scan; "--=x" is ignored like any unknown name.
    if (strcmp(name, "--") == 0 && !value) return false;
    if (strcmp(name, "nokaslr") == 0) {
        stub_option_flags.nokaslr = 1;
    } else if (strcmp(name, "quiet") == 0) {
        stub_log_threshold = QUIET_LOG_THRESHOLD;
    } else if (strcmp(name, "noinitrd") == 0) {
        stub_option_flags.noinitrd = 1;
    } else if (strcmp(name, "efi") == 0 && value) {
        apply_efi_list(value);
    } else if (strcmp(name, "video") == 0 && value && strncmp(value, "efifb:", strlen("efifb:")) == 0) {
        scan_framebuffer_options(value + strlen("efifb:"));
    }
    return true;
}

}  // namespace

bool comma_list_contains(const char* list, const char* name) {
    const size_t name_length = strlen(name);
    const char* item = list;
    while (*item != '\0') {
        // The match must end at a ',' or the list's end, so "nochunk" does not match "nochunks".
        if (strncmp(item, name, name_length) == 0 && (item[name_length] == ',' || item[name_length] == '\0'))
            return true;
        while (*item != '\0' && *item != ',') item++;
        if (*item == ',') item++;
    }
    return false;
}

EFI_STATUS efi_scan_stub_options(const char* line) {
    if (!line) return EFI_SUCCESS;

    // Splitting writes NUL bytes into the text, so the scan works on a copy
    // and the caller's line reaches the kernel unchanged.
    const uint64_t length = strnlen(line, SCANNED_BYTES_MAX);
    char* copy = nullptr;
    EFI_STATUS status =
        firmware_system_table->BootServices->AllocatePool(EfiLoaderData, length + 1, reinterpret_cast<void**>(&copy));
    if (EFI_ERROR(status)) return status;
    copy_memory(copy, line, length);
    copy[length] = '\0';

    char* cursor = skip_blanks(copy);
    while (*cursor != '\0') {
        char* name = nullptr;
        char* value = nullptr;
        // The splitter also skips the blanks after each parameter, so the loop ends exactly at the
        // copy's NUL.
        cursor = cut_next_parameter(cursor, &name, &value);
        // The copy is still freed below when "--" ends the scan early.
        if (!apply_parameter(name, value)) break;
    }

    firmware_system_table->BootServices->FreePool(copy);
    return EFI_SUCCESS;
}
