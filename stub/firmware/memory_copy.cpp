#include "firmware/memory_copy.h"

#include "firmware/system_table.h"

void* copy_memory(void* destination, const void* source, uint64_t length) {
    // Tested at every call: BootServices becomes NULL at ExitBootServices.
    EFI_BOOT_SERVICES* bs = firmware_system_table ? firmware_system_table->BootServices : nullptr;
    if (bs) {
        bs->CopyMem(destination, source, length);
        return destination;
    }
    volatile uint8_t* d = static_cast<uint8_t*>(destination);
    const volatile uint8_t* s = static_cast<const uint8_t*>(source);
    uintptr_t dst = reinterpret_cast<uintptr_t>(destination);
    uintptr_t src = reinterpret_cast<uintptr_t>(source);
    if (src <= dst && dst < src + length) {
        // Destination inside the source: copy from the end so nothing is
        // overwritten before it is read.
        for (uint64_t i = length; i-- > 0;) d[i] = s[i];
    } else {
        for (uint64_t i = 0; i < length; i++) d[i] = s[i];
    }
    return destination;
}

void* fill_memory(void* buffer, int value, uint64_t length) {
    EFI_BOOT_SERVICES* bs = firmware_system_table ? firmware_system_table->BootServices : nullptr;
    if (bs) {
        bs->SetMem(buffer, length, static_cast<uint8_t>(value));
        return buffer;
    }
    volatile uint8_t* b = static_cast<uint8_t*>(buffer);
    for (uint64_t i = 0; i < length; i++) b[i] = static_cast<uint8_t>(value);
    return buffer;
}
