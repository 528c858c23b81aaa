#include "tables/seed_table.h"

#include "firmware/config_table.h"
#include "firmware/console_log.h"
#include "firmware/memory_copy.h"
#include "firmware/system_table.h"
#include "tables/seed_table_size.h"
#include "tables/wipe_bytes.h"

namespace {

constexpr CHAR16 RANDOM_SEED_VARIABLE[] = u"RandomSeed";

void warn_retaining(const SeedTable* earlier) {
    if (earlier) efi_log(LOG_WARNING "WARNING: Retaining bootloader-supplied seed only\n");
}

// Nothing usable was gathered or the table could not be installed: the
// table goes back wiped, and an earlier table stays as it is.
EFI_STATUS drop_table(SeedTable* table, UINTN size, const SeedTable* earlier, EFI_STATUS status) {
    wipe_bytes(table, size);
    firmware_system_table->BootServices->FreePool(table);
    efi_log(LOG_WARNING "WARNING: Failed to obtain seed from EFI_RNG_PROTOCOL or EFI variable\n");
    warn_retaining(earlier);
    return status;
}

// SEED_RNG_BYTES from the protocol straight into the table: the raw
// algorithm first, the default one when the raw one is not offered.
EFI_STATUS read_rng(EFI_RNG_PROTOCOL* rng, uint8_t* into) {
    EFI_STATUS status = rng->GetRNG(rng, &EFI_RNG_ALGORITHM_RAW, SEED_RNG_BYTES, into);
    if (status == EFI_UNSUPPORTED) status = rng->GetRNG(rng, nullptr, SEED_RNG_BYTES, into);
    // A failing call may have written part of the bytes.
    if (status != EFI_SUCCESS) wipe_bytes(into, SEED_RNG_BYTES);
    return status;
}

// The variable's bytes straight into room (var_size bytes), then the
// variable deleted: a seed that stays in the store is not used. The count
// of bytes taken into *taken.
EFI_STATUS read_and_delete_variable(uint8_t* room, UINTN var_size, uint32_t* taken) {
    EFI_RUNTIME_SERVICES* rt = firmware_system_table->RuntimeServices;
    *taken = 0;
    UINTN read = var_size;
    EFI_STATUS status = rt->GetVariable(RANDOM_SEED_VARIABLE, &HALVO_EFI_SEED_TABLE_GUID, nullptr, &read, room);
    if (status != EFI_SUCCESS) {
        wipe_bytes(room, var_size);
        return status;
    }
    // A firmware cannot have delivered more than the room it was given.
    if (read > var_size) read = var_size;
    status = rt->SetVariable(RANDOM_SEED_VARIABLE, &HALVO_EFI_SEED_TABLE_GUID, 0, 0, nullptr);
    if (status != EFI_SUCCESS) {
        wipe_bytes(room, read);
        return status;
    }
    *taken = static_cast<uint32_t>(read);
    return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS efi_publish_seed_table() {
    EFI_BOOT_SERVICES* bs = firmware_system_table->BootServices;

    EFI_RNG_PROTOCOL* rng = nullptr;
    EFI_STATUS located = bs->LocateProtocol(&EFI_RNG_PROTOCOL_GUID, nullptr, reinterpret_cast<void**>(&rng));
    if (located == EFI_SUCCESS && !rng) located = EFI_NOT_FOUND;
    const uint32_t rng_share = located == EFI_SUCCESS ? SEED_RNG_BYTES : 0;

    // Only the size the firmware reports matters here, not the status.
    UINTN var_size = 0;
    firmware_system_table->RuntimeServices->GetVariable(RANDOM_SEED_VARIABLE, &HALVO_EFI_SEED_TABLE_GUID, nullptr,
                                                        &var_size, nullptr);
    if (rng_share == 0 && var_size == 0) return located;

    SeedTable* earlier = static_cast<SeedTable*>(efi_lookup_config_table(HALVO_EFI_SEED_TABLE_GUID));
    const uint32_t earlier_len =
        earlier && earlier->seed_length <= SEED_EARLIER_TABLE_MAX ? earlier->seed_length : 0;

    const UINTN size = seed_table_allocation_size(rng_share, var_size, earlier_len);
    SeedTable* table = nullptr;
    EFI_STATUS status = bs->AllocatePool(EfiACPIReclaimMemory, size, reinterpret_cast<void**>(&table));
    if (EFI_ERROR(status)) {
        efi_log(LOG_WARNING "WARNING: Failed to allocate memory for RNG seed.\n");
        warn_retaining(earlier);
        return status;
    }

    uint32_t used = 0;
    EFI_STATUS last_failure = EFI_NOT_FOUND;
    if (rng_share) {
        status = read_rng(rng, table->seed_bytes);
        if (status == EFI_SUCCESS)
            used = SEED_RNG_BYTES;
        else
            last_failure = status;
    }
    if (var_size) {
        uint32_t taken = 0;
        status = read_and_delete_variable(table->seed_bytes + used, var_size, &taken);
        if (status != EFI_SUCCESS) last_failure = status;
        used += taken;
    }
    // An earlier table alone never makes a new one.
    if (used == 0) return drop_table(table, size, earlier, last_failure);

    if (earlier_len) {
        copy_memory(table->seed_bytes + used, earlier->seed_bytes, earlier_len);
        used += earlier_len;
    }
    table->seed_length = used;
    status = bs->InstallConfigurationTable(&HALVO_EFI_SEED_TABLE_GUID, table);
    if (status != EFI_SUCCESS) return drop_table(table, size, earlier, status);

    // The new table has taken the earlier one's entry: its memory can go.
    if (earlier_len) {
        wipe_bytes(earlier->seed_bytes, earlier_len);
        bs->FreePool(earlier);
    }
    return EFI_SUCCESS;
}
