#include "cmdline/cmdline_convert.h"

#include "cmdline/cmdline_length.h"
#include "firmware/console_log.h"
#include "firmware/format_text.h"
#include "firmware/system_table.h"
#include "initrd/measure_event.h"

char* efi_load_options_to_utf8(const EFI_LOADED_IMAGE_PROTOCOL* loaded_image) {
    const uint32_t size = loaded_image->LoadOptionsSize;
    const CHAR16* text = static_cast<const CHAR16*>(loaded_image->LoadOptions);

    // The event must describe the options exactly as the firmware handed
    // them over: every byte, whatever follows a NUL or a line feed. A failure
    // has been reported there and does not stop the boot.
    if (size != 0 && text) efi_measure_event_data(text, size, MEASURED_LOAD_OPTIONS);

    uint32_t length = 0;
    if (text) {
        const CmdlineLength counted = cmdline_utf8_length(text, size / 2);
        if (counted.truncated)
            efi_log(LOG_ERROR "ERROR: Command line is too long: truncated to %d bytes\n",
                    static_cast<int>(counted.bytes));
        length = counted.bytes;
    }

    char* line = nullptr;
    if (EFI_ERROR(firmware_system_table->BootServices->AllocatePool(EfiLoaderData, length + 1,
                                                                    reinterpret_cast<void**>(&line))))
        return nullptr;
    // The counted length is the precision: the conversion takes exactly the
    // counted characters and reads no unit behind them.
    format_text(line, length + 1, "%.*ls", static_cast<int>(length), text);
    return line;
}
