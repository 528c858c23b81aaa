/*
 * Holds the single firmware system table pointer the stub reads.
 */
#include "firmware/system_table.h"

EFI_SYSTEM_TABLE* firmware_system_table;
