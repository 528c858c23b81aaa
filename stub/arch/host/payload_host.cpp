/*
 * Defines the payload bounds and the code size as zero-initialized globals for the host build.
 */
#include "boot/payload.h"

const uint8_t* payload_start;
const uint8_t* payload_end;
uint32_t image_code_bytes;
