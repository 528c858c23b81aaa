// The services the model implements, for call counting, fault injection and
// call hooks. One list, extended by each protocol model with its methods.
#pragma once

#include <cstddef>

namespace simfw {

// Each service's kind comes from the second argument of its SIMFW_SERVICES entry. The list comment
// treats Protocol methods like Boot ones once ExitBootServices has been called.
enum class ServiceKind { Boot, Runtime, Protocol };

// X(name, kind). Boot services in the order of EFI_BOOT_SERVICES, runtime
// services in the order of EFI_RUNTIME_SERVICES, then protocol methods
// (ProtocolName_Method). Protocol methods are boot-time only: calling one
// after ExitBootServices trips the tripwire like a boot service.
#define SIMFW_SERVICES(X)                              \
    X(RaiseTPL, Boot)                                  \
    X(RestoreTPL, Boot)                                \
    X(AllocatePages, Boot)                             \
    X(FreePages, Boot)                                 \
    X(GetMemoryMap, Boot)                              \
    X(AllocatePool, Boot)                              \
    X(FreePool, Boot)                                  \
    X(CreateEvent, Boot)                               \
    X(SetTimer, Boot)                                  \
    X(WaitForEvent, Boot)                              \
    X(SignalEvent, Boot)                               \
    X(CloseEvent, Boot)                                \
    X(CheckEvent, Boot)                                \
    X(InstallProtocolInterface, Boot)                  \
    X(ReinstallProtocolInterface, Boot)                \
    X(UninstallProtocolInterface, Boot)                \
    X(HandleProtocol, Boot)                            \
    X(RegisterProtocolNotify, Boot)                    \
    X(LocateHandle, Boot)                              \
    X(LocateDevicePath, Boot)                          \
    X(InstallConfigurationTable, Boot)                 \
    X(LoadImage, Boot)                                 \
    X(StartImage, Boot)                                \
    X(Exit, Boot)                                      \
    X(UnloadImage, Boot)                               \
    X(ExitBootServices, Boot)                          \
    X(GetNextMonotonicCount, Boot)                     \
    X(Stall, Boot)                                     \
    X(SetWatchdogTimer, Boot)                          \
    X(ConnectController, Boot)                         \
    X(DisconnectController, Boot)                      \
    X(OpenProtocol, Boot)                              \
    X(CloseProtocol, Boot)                             \
    X(OpenProtocolInformation, Boot)                   \
    X(ProtocolsPerHandle, Boot)                        \
    X(LocateHandleBuffer, Boot)                        \
    X(LocateProtocol, Boot)                            \
    X(InstallMultipleProtocolInterfaces, Boot)         \
    X(UninstallMultipleProtocolInterfaces, Boot)       \
    X(CalculateCrc32, Boot)                            \
    X(CopyMem, Boot)                                   \
    X(SetMem, Boot)                                    \
    X(CreateEventEx, Boot)                             \
    X(GetTime, Runtime)                                \
    X(SetTime, Runtime)                                \
    X(GetWakeupTime, Runtime)                          \
    X(SetWakeupTime, Runtime)                          \
    X(SetVirtualAddressMap, Runtime)                   \
    X(ConvertPointer, Runtime)                         \
    X(GetVariable, Runtime)                            \
    X(GetNextVariableName, Runtime)                    \
    X(SetVariable, Runtime)                            \
    X(GetNextHighMonotonicCount, Runtime)              \
    X(ResetSystem, Runtime)                            \
    X(UpdateCapsule, Runtime)                          \
    X(QueryCapsuleCapabilities, Runtime)               \
    X(QueryVariableInfo, Runtime)                      \
    X(Tcg2_GetEventLog, Protocol)                      \
    X(Tcg2_HashLogExtendEvent, Protocol)               \
    X(Cc_GetEventLog, Protocol)                        \
    X(Cc_HashLogExtendEvent, Protocol)                 \
    X(Cc_MapPcrToMrIndex, Protocol)                    \
    X(ConIn_Reset, Protocol)                           \
    X(ConIn_ReadKeyStroke, Protocol)                   \
    X(ConOut_Reset, Protocol)                          \
    X(ConOut_OutputString, Protocol)                   \
    X(ConOut_TestString, Protocol)                     \
    X(ConOut_QueryMode, Protocol)                      \
    X(ConOut_SetMode, Protocol)                        \
    X(ConOut_SetAttribute, Protocol)                   \
    X(ConOut_ClearScreen, Protocol)                    \
    X(ConOut_SetCursorPosition, Protocol)              \
    X(ConOut_EnableCursor, Protocol)                   \
    X(Rng_GetInfo, Protocol)                           \
    X(Rng_GetRNG, Protocol)                            \
    X(MemoryAttribute_GetMemoryAttributes, Protocol)   \
    X(MemoryAttribute_SetMemoryAttributes, Protocol)   \
    X(MemoryAttribute_ClearMemoryAttributes, Protocol) \
    X(PciIo_PciRead, Protocol)                         \
    X(PciIo_PciWrite, Protocol)                        \
    X(PciIo_GetLocation, Protocol)                     \
    X(Gop_QueryMode, Protocol) /* graphics output */   \
    X(Gop_SetMode, Protocol)                           \
    /* RAM-disk provider, file systems, text to path */ \
    X(LoadFile2_LoadFile, Protocol)                    \
    X(SimpleFileSystem_OpenVolume, Protocol)           \
    X(File_Open, Protocol)                             \
    X(File_Close, Protocol)                            \
    X(File_Read, Protocol)                             \
    X(File_GetInfo, Protocol)                          \
    X(DevicePathFromText_ConvertTextToDevicePath, Protocol)

// Enumerators are generated in list order, so each value is the service's position in
// SIMFW_SERVICES. That position is the index into the name and kind tables in service.cpp.
// Inserting an entry mid-list renumbers every service after it. Any test that stores raw numbers
// instead of enum names would then point at a different service. Count_ is not a service: it sits
// after the last entry so that its value equals the number of services.
enum class Service : unsigned {
// Keeps only the first macro argument; the kind is picked up separately in service.cpp by the same
// list.
#define SIMFW_SERVICE_ENUM(name, kind) name,
    SIMFW_SERVICES(SIMFW_SERVICE_ENUM)
#undef SIMFW_SERVICE_ENUM
        Count_
};

// Sizes per-service arrays and bounds index checks. It grows automatically when a model adds
// entries to SIMFW_SERVICES, so nothing else needs updating.
constexpr size_t kServiceCount = static_cast<size_t>(Service::Count_);

// Returns the enumerator's name as written in the list, for example "Rng_GetRNG", or "?" for a
// value out of range.
const char* service_name(Service s);
// Kinds come from the same list as the enum, so adding a service means giving it a kind there and
// nowhere else.
ServiceKind service_kind(Service s);
// Services whose C signature returns no EFI_STATUS: a fault cannot be injected.
bool service_returns_status(Service s);

}  // namespace simfw
