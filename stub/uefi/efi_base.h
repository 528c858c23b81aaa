// Basic UEFI types, status codes, memory types and attributes.
// Written from the UEFI specification; layouts are checked with static_assert.
#pragma once

#include <stddef.h>
#include <stdint.h>

// AArch64 UEFI uses the platform's normal calling convention; the host model
// is our own code, so the host build needs no special convention either.
#define EFIAPI

// Fixed-width aliases, so every layout below matches the firmware's byte for byte; BOOLEAN is a
// single byte, as fields such as CursorVisible and the ExtendedVerification arguments expect.
typedef uint8_t BOOLEAN;
// INTN and UINTN are fixed at 64 bits, so these definitions fit only a 64-bit target. The 24-byte
// configuration-table entry and the 8-byte protocol slots asserted below rely on this.
typedef int64_t INTN;
typedef uint64_t UINTN;
typedef int8_t INT8;
typedef uint8_t UINT8;
typedef int16_t INT16;
typedef uint16_t UINT16;
typedef int32_t INT32;
typedef uint32_t UINT32;
typedef int64_t INT64;
typedef uint64_t UINT64;
// char16_t lets u"..." literals, such as the seed code's variable name, be passed directly where
// the firmware takes CHAR16 strings.
typedef char16_t CHAR16;
typedef char CHAR8;

// EFI_STATUS is unsigned and pointer-sized. Error codes carry the top bit; success is 0, and
// warnings are nonzero values without that bit.
typedef UINTN EFI_STATUS;
typedef void* EFI_HANDLE;
typedef void* EFI_EVENT;
typedef UINTN EFI_TPL;
typedef UINT64 EFI_PHYSICAL_ADDRESS;
typedef UINT64 EFI_VIRTUAL_ADDRESS;

// Four bytes, then two, two and eight bytes add up to 16 with no padding. Data1 to Data3 lie in
// memory in the target's native, little-endian order.
struct EFI_GUID {
    UINT32 Data1;
    UINT16 Data2;
    UINT16 Data3;
    UINT8 Data4[8];
};
static_assert(sizeof(EFI_GUID) == 16);

// Compares the raw bytes rather than the fields, so all 16 bytes count and the check does not
// depend on how the fields are typed.
inline bool efi_guid_equal(const EFI_GUID& a, const EFI_GUID& b) {
    const UINT8* x = reinterpret_cast<const UINT8*>(&a);
    const UINT8* y = reinterpret_cast<const UINT8*>(&b);
    for (int i = 0; i < 16; i++)
        if (x[i] != y[i]) return false;
    return true;
}

// EFI_ERROR tests only the top bit. EFI_NOT_FOUND (0x800000000000000E) is an error, 0 is not, and
// a nonzero warning is not either; callers that must reject warnings compare with EFI_SUCCESS
// instead.
constexpr EFI_STATUS EFI_ERROR_BIT = 0x8000000000000000ULL;
constexpr bool EFI_ERROR(EFI_STATUS s) { return (s & EFI_ERROR_BIT) != 0; }
// Sets the top bit on a code number; efi_error_code(14) gives 0x800000000000000E.
constexpr EFI_STATUS efi_error_code(UINTN n) { return EFI_ERROR_BIT | n; }

constexpr EFI_STATUS EFI_SUCCESS = 0;
constexpr EFI_STATUS EFI_LOAD_ERROR = efi_error_code(1);
constexpr EFI_STATUS EFI_INVALID_PARAMETER = efi_error_code(2);
constexpr EFI_STATUS EFI_UNSUPPORTED = efi_error_code(3);
constexpr EFI_STATUS EFI_BAD_BUFFER_SIZE = efi_error_code(4);
constexpr EFI_STATUS EFI_BUFFER_TOO_SMALL = efi_error_code(5);
constexpr EFI_STATUS EFI_NOT_READY = efi_error_code(6);
constexpr EFI_STATUS EFI_DEVICE_ERROR = efi_error_code(7);
constexpr EFI_STATUS EFI_WRITE_PROTECTED = efi_error_code(8);
constexpr EFI_STATUS EFI_OUT_OF_RESOURCES = efi_error_code(9);
constexpr EFI_STATUS EFI_VOLUME_CORRUPTED = efi_error_code(10);
constexpr EFI_STATUS EFI_VOLUME_FULL = efi_error_code(11);
constexpr EFI_STATUS EFI_NO_MEDIA = efi_error_code(12);
constexpr EFI_STATUS EFI_MEDIA_CHANGED = efi_error_code(13);
constexpr EFI_STATUS EFI_NOT_FOUND = efi_error_code(14);
constexpr EFI_STATUS EFI_ACCESS_DENIED = efi_error_code(15);
constexpr EFI_STATUS EFI_NO_RESPONSE = efi_error_code(16);
constexpr EFI_STATUS EFI_NO_MAPPING = efi_error_code(17);
constexpr EFI_STATUS EFI_TIMEOUT = efi_error_code(18);
constexpr EFI_STATUS EFI_NOT_STARTED = efi_error_code(19);
constexpr EFI_STATUS EFI_ALREADY_STARTED = efi_error_code(20);
constexpr EFI_STATUS EFI_ABORTED = efi_error_code(21);
constexpr EFI_STATUS EFI_PROTOCOL_ERROR = efi_error_code(24);
constexpr EFI_STATUS EFI_INCOMPATIBLE_VERSION = efi_error_code(25);
constexpr EFI_STATUS EFI_SECURITY_VIOLATION = efi_error_code(26);
constexpr EFI_STATUS EFI_CRC_ERROR = efi_error_code(27);
constexpr EFI_STATUS EFI_END_OF_MEDIA = efi_error_code(28);
constexpr EFI_STATUS EFI_END_OF_FILE = efi_error_code(31);
constexpr EFI_STATUS EFI_INVALID_LANGUAGE = efi_error_code(32);
constexpr EFI_STATUS EFI_COMPROMISED_DATA = efi_error_code(33);

// Backed by UINT32, so a value fits the 4-byte Type field of a memory descriptor. The screen and
// seed tables allocate EfiACPIReclaimMemory (9). EfiMaxMemoryType is a bound, not a type.
enum EFI_MEMORY_TYPE : UINT32 {
    EfiReservedMemoryType = 0,
    EfiLoaderCode = 1,
    EfiLoaderData = 2,
    EfiBootServicesCode = 3,
    EfiBootServicesData = 4,
    EfiRuntimeServicesCode = 5,
    EfiRuntimeServicesData = 6,
    EfiConventionalMemory = 7,
    EfiUnusableMemory = 8,
    EfiACPIReclaimMemory = 9,
    EfiACPIMemoryNVS = 10,
    EfiMemoryMappedIO = 11,
    EfiMemoryMappedIOPortSpace = 12,
    EfiPalCode = 13,
    EfiPersistentMemory = 14,
    EfiUnacceptedMemoryType = 15,
    EfiMaxMemoryType = 16,
};

// How AllocatePages picks the address: anywhere, at or below the given address, or exactly there.
enum EFI_ALLOCATE_TYPE : UINT32 {
    AllocateAnyPages = 0,
    AllocateMaxAddress = 1,
    AllocateAddress = 2,
};

// Cacheability attributes sit in the low bits and protection attributes from 0x1000 up.
// EFI_MEMORY_RUNTIME, the top bit, marks regions that runtime services still use after boot
// services end.
constexpr UINT64 EFI_MEMORY_UC = 0x1;
constexpr UINT64 EFI_MEMORY_WC = 0x2;
constexpr UINT64 EFI_MEMORY_WT = 0x4;
constexpr UINT64 EFI_MEMORY_WB = 0x8;
constexpr UINT64 EFI_MEMORY_UCE = 0x10;
constexpr UINT64 EFI_MEMORY_WP = 0x1000;
constexpr UINT64 EFI_MEMORY_RP = 0x2000;
constexpr UINT64 EFI_MEMORY_XP = 0x4000;
constexpr UINT64 EFI_MEMORY_NV = 0x8000;
constexpr UINT64 EFI_MEMORY_MORE_RELIABLE = 0x10000;
constexpr UINT64 EFI_MEMORY_RO = 0x20000;
constexpr UINT64 EFI_MEMORY_SP = 0x40000;
constexpr UINT64 EFI_MEMORY_CPU_CRYPTO = 0x80000;
constexpr UINT64 EFI_MEMORY_HOT_PLUGGABLE = 0x100000;
constexpr UINT64 EFI_MEMORY_RUNTIME = 0x8000000000000000ULL;

// NumberOfPages counts pages of this size, so a region of 3 pages covers 12288 bytes.
constexpr UINT64 EFI_PAGE_SIZE = 4096;
constexpr UINT32 EFI_MEMORY_DESCRIPTOR_VERSION = 1;

// Pad keeps PhysicalStart 8-aligned after the 4-byte Type. The firmware may report a descriptor
// size larger than 40, so a memory map must be stepped by that reported size, not by sizeof.
struct EFI_MEMORY_DESCRIPTOR {
    UINT32 Type;
    UINT32 Pad;
    EFI_PHYSICAL_ADDRESS PhysicalStart;
    EFI_VIRTUAL_ADDRESS VirtualStart;
    UINT64 NumberOfPages;
    UINT64 Attribute;
};
static_assert(sizeof(EFI_MEMORY_DESCRIPTOR) == 40);
static_assert(offsetof(EFI_MEMORY_DESCRIPTOR, PhysicalStart) == 8);
static_assert(offsetof(EFI_MEMORY_DESCRIPTOR, VirtualStart) == 16);
static_assert(offsetof(EFI_MEMORY_DESCRIPTOR, NumberOfPages) == 24);
static_assert(offsetof(EFI_MEMORY_DESCRIPTOR, Attribute) == 32);

// The 24-byte header that opens the system table and the service tables; HeaderSize gives the
// whole table's size.
struct EFI_TABLE_HEADER {
    UINT64 Signature;
    UINT32 Revision;
    UINT32 HeaderSize;
    UINT32 CRC32;
    UINT32 Reserved;
};
static_assert(sizeof(EFI_TABLE_HEADER) == 24);

// One entry of the system table's configuration array: a 16-byte GUID and an 8-byte pointer, 24
// bytes with no padding. InstallConfigurationTable adds, replaces or (given NULL) removes the
// entry with a matching GUID.
struct EFI_CONFIGURATION_TABLE {
    EFI_GUID VendorGuid;
    void* VendorTable;
};
static_assert(sizeof(EFI_CONFIGURATION_TABLE) == 24);

// Pad1 puts Nanosecond at offset 8, its natural alignment, and Pad2 rounds the size up to 16.
struct EFI_TIME {
    UINT16 Year;
    UINT8 Month;
    UINT8 Day;
    UINT8 Hour;
    UINT8 Minute;
    UINT8 Second;
    UINT8 Pad1;
    UINT32 Nanosecond;
    INT16 TimeZone;
    UINT8 Daylight;
    UINT8 Pad2;
};
static_assert(sizeof(EFI_TIME) == 16);

// Variable attributes.
constexpr UINT32 EFI_VARIABLE_NON_VOLATILE = 0x1;
// Attributes are OR-ed together. A SetVariable call with attributes 0 and size 0 deletes the
// variable, which is how the seed code discards "RandomSeed".
constexpr UINT32 EFI_VARIABLE_BOOTSERVICE_ACCESS = 0x2;
constexpr UINT32 EFI_VARIABLE_RUNTIME_ACCESS = 0x4;

// Event types, task priority levels and timer kinds.
constexpr UINT32 EVT_TIMER = 0x80000000;
// Type bits for CreateEvent can be combined. EVT_SIGNAL_EXIT_BOOT_SERVICES (0x201) already
// includes the EVT_NOTIFY_SIGNAL bit (0x200).
constexpr UINT32 EVT_RUNTIME = 0x40000000;
constexpr UINT32 EVT_NOTIFY_WAIT = 0x00000100;
constexpr UINT32 EVT_NOTIFY_SIGNAL = 0x00000200;
constexpr UINT32 EVT_SIGNAL_EXIT_BOOT_SERVICES = 0x00000201;
// Levels rise from application to high; raising the TPL masks notifications that run at or below
// the new level.
constexpr EFI_TPL TPL_APPLICATION = 4;
constexpr EFI_TPL TPL_CALLBACK = 8;
constexpr EFI_TPL TPL_NOTIFY = 16;
constexpr EFI_TPL TPL_HIGH_LEVEL = 31;

// SetTimer's mode: cancel, fire repeatedly, or fire once after the given delay.
enum EFI_TIMER_DELAY : UINT32 {
    TimerCancel = 0,
    TimerPeriodic = 1,
    TimerRelative = 2,
};

// The search kind for LocateHandle and LocateHandleBuffer; ByProtocol matches the handles that
// carry a given GUID.
enum EFI_LOCATE_SEARCH_TYPE : UINT32 {
    AllHandles = 0,
    ByRegisterNotify = 1,
    ByProtocol = 2,
};

// The only interface kind InstallProtocolInterface accepts.
enum EFI_INTERFACE_TYPE : UINT32 {
    EFI_NATIVE_INTERFACE = 0,
};

// The kinds of reset that ResetSystem accepts.
enum EFI_RESET_TYPE : UINT32 {
    EfiResetCold = 0,
    EfiResetWarm = 1,
    EfiResetShutdown = 2,
    EfiResetPlatformSpecific = 3,
};

// The firmware's statement of which runtime services stay usable.
struct EFI_RT_PROPERTIES_TABLE {
    UINT16 Version;
    UINT16 Length;
    UINT32 RuntimeServicesSupported;
};
static_assert(sizeof(EFI_RT_PROPERTIES_TABLE) == 8);
// 0x3FFF sets one bit for each of 14 runtime services. A service is usable after boot only when
// its bit is set; for example, RuntimeServicesSupported & 0x80 tests SetVirtualAddressMap.
constexpr UINT32 EFI_RT_SUPPORTED_ALL = 0x3FFF;
constexpr UINT32 EFI_RT_SUPPORTED_SET_VIRTUAL_ADDRESS_MAP = 0x80;
