#include "firmware/config_table.h"
#include "firmware/system_table.h"
#include "tables/event_log_table.h"

namespace {

void* locate(const EFI_GUID& guid) {
    void* interface = nullptr;
    if (firmware_system_table->BootServices->LocateProtocol(&guid, nullptr, &interface) != EFI_SUCCESS) return nullptr;
    return interface;
}

const void* pointer(EFI_PHYSICAL_ADDRESS address) { return reinterpret_cast<const void*>(address); }

// One GetEventLog of the TPM's protocol; true with a log to publish.
bool tcg2_log(EFI_TCG2_PROTOCOL* tcg2, EFI_TCG2_EVENT_LOG_FORMAT format, EFI_PHYSICAL_ADDRESS* first,
              EFI_PHYSICAL_ADDRESS* last) {
    BOOLEAN truncated = 0;  // not looked at: the kernel reads what there is
    *first = *last = 0;
    return tcg2->GetEventLog(tcg2, format, first, last, &truncated) == EFI_SUCCESS && *first != 0;
}

}  // namespace

void efi_collect_event_log() {
    EFI_PHYSICAL_ADDRESS first = 0;
    EFI_PHYSICAL_ADDRESS last = 0;

    if (auto* tcg2 = static_cast<EFI_TCG2_PROTOCOL*>(locate(EFI_TCG2_PROTOCOL_GUID))) {
        if (tcg2_log(tcg2, EFI_TCG2_EVENT_LOG_FORMAT_TCG_2, &first, &last)) {
            efi_install_event_log_table(EFI_TCG2_EVENT_LOG_FORMAT_TCG_2, pointer(first), pointer(last),
                                        efi_lookup_config_table(EFI_TCG2_FINAL_EVENTS_TABLE_GUID));
        } else if (tcg2_log(tcg2, EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2, &first, &last)) {
            // The older format has no final-events table.
            efi_install_event_log_table(EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2, pointer(first), pointer(last), nullptr);
        }
        // A TPM without a log: the confidential-computing protocol is not asked.
        return;
    }

    auto* cc = static_cast<EFI_CC_MEASUREMENT_PROTOCOL*>(locate(EFI_CC_MEASUREMENT_PROTOCOL_GUID));
    if (!cc) return;
    BOOLEAN truncated = 0;
    if (cc->GetEventLog(cc, EFI_CC_EVENT_LOG_FORMAT_TCG_2, &first, &last, &truncated) != EFI_SUCCESS || first == 0)
        return;
    efi_install_event_log_table(EFI_TCG2_EVENT_LOG_FORMAT_TCG_2, pointer(first), pointer(last),
                                efi_lookup_config_table(EFI_CC_FINAL_EVENTS_TABLE_GUID));
}
