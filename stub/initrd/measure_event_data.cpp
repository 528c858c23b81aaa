#include "initrd/measure_event.h"

#include "firmware/console_log.h"
#include "firmware/memory_copy.h"
#include "firmware/system_table.h"
#include "initrd/measure_event_record.h"

namespace {

EFI_STATUS report_failure(uint32_t index, EFI_STATUS status) {
    efi_log(LOG_WARNING "WARNING: Failed to measure data for event %d: 0x%lx\n", static_cast<int>(index), status);
    return status;
}

// The interface of the protocol, or null; the interface is preset to null
// because a firmware may leave it untouched when it fails.
void* locate_protocol(const EFI_GUID& guid) {
    void* interface = nullptr;
    firmware_system_table->BootServices->LocateProtocol(&guid, nullptr, &interface);
    return interface;
}

}  // namespace

EFI_STATUS efi_measure_event_data(const void* data, uint64_t size, uint32_t index) {
    // Only the two rows exist; anything else would read past the table.
    if (index >= MEASURED_EVENT_COUNT) return EFI_INVALID_PARAMETER;
    const MeasuredEventDesc& event = measured_event_table[index];
    const uint32_t record_size = sizeof(TaggedEventRecord) + event.description_size;
    EFI_BOOT_SERVICES* bs = firmware_system_table->BootServices;

    // A TPM, when there is one, is preferred; the confidential-computing
    // protocol is not even looked up then.
    auto* tcg2 = static_cast<EFI_TCG2_PROTOCOL*>(locate_protocol(EFI_TCG2_PROTOCOL_GUID));
    EFI_CC_MEASUREMENT_PROTOCOL* cc = nullptr;
    uint32_t register_index = event.target_pcr;
    if (!tcg2) {
        cc = static_cast<EFI_CC_MEASUREMENT_PROTOCOL*>(locate_protocol(EFI_CC_MEASUREMENT_PROTOCOL_GUID));
        if (!cc) return EFI_UNSUPPORTED;
        const EFI_STATUS status = cc->MapPcrToMrIndex(cc, event.target_pcr, &register_index);
        if (EFI_ERROR(status)) return report_failure(index, status);
    }

    TaggedEventRecord* record = nullptr;
    EFI_STATUS status = bs->AllocatePool(EfiLoaderData, record_size, reinterpret_cast<void**>(&record));
    if (EFI_ERROR(status)) return report_failure(index, status);

    record->Size = record_size;
    record->Header.HeaderSize = sizeof(EFI_TCG2_EVENT_HEADER);
    record->Header.HeaderVersion = EFI_TCG2_EVENT_HEADER_VERSION;
    record->Header.PCRIndex = register_index;
    record->Header.EventType = EV_EVENT_TAG;
    record->EventId = event.event_tag_id;
    record->EventSize = event.description_size;
    copy_memory(reinterpret_cast<uint8_t*>(record) + sizeof(TaggedEventRecord), event.description,
                event.description_size);

    const EFI_PHYSICAL_ADDRESS address = reinterpret_cast<uintptr_t>(data);
    if (tcg2)
        status = tcg2->HashLogExtendEvent(tcg2, 0, address, size, record);
    else
        status = cc->HashLogExtendEvent(cc, 0, address, size, record);
    bs->FreePool(record);

    if (status != EFI_SUCCESS) return report_failure(index, status);
    return EFI_SUCCESS;
}
