/*
 * Waits on ConIn's key event and a one-shot relative timer at the same time; whichever signals
 * first decides between reading the key and returning EFI_TIMEOUT. Once the timer exists, it is
 * closed on every return path.
 */
#include "firmware/key_wait.h"

#include "firmware/system_table.h"

EFI_STATUS efi_wait_key_or_timeout(uint64_t timeout_us, EFI_INPUT_KEY* key) {
    EFI_SIMPLE_TEXT_INPUT_PROTOCOL* con_in = firmware_system_table->ConIn;
    if (!con_in) return EFI_UNSUPPORTED;
    EFI_BOOT_SERVICES* bs = firmware_system_table->BootServices;

    // The key event comes first, so an index of 0 means a key is ready.
    EFI_EVENT events[2] = {con_in->WaitForKey, nullptr};
    EFI_STATUS status = bs->CreateEvent(EVT_TIMER, 0, nullptr, nullptr, &events[1]);
    if (EFI_ERROR(status)) return status;

    // UEFI timers count in 100 ns units.
    status = bs->SetTimer(events[1], TimerRelative, timeout_us * 10);
    if (EFI_ERROR(status)) {
        bs->CloseEvent(events[1]);
        return status;
    }

    UINTN index = 0;
    status = bs->WaitForEvent(2, events, &index);
    if (EFI_ERROR(status)) {
        bs->CloseEvent(events[1]);
        return status;
    }
    EFI_STATUS result = index != 0 ? EFI_TIMEOUT : con_in->ReadKeyStroke(con_in, key);
    bs->CloseEvent(events[1]);
    return result;
}
