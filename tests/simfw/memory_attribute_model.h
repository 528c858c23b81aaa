// EFI_MEMORY_ATTRIBUTE_PROTOCOL: the RP, XP and RO attributes of every page
// of the memory map, changed by Set/ClearMemoryAttributes and read back by
// GetMemoryAttributes and by the test.
//
// A page that no call has changed has the attributes `initial` gives for the
// descriptor it lies in at the time (by default: code types executable,
// everything else execute-never, as firmware with a no-execute policy maps
// memory). UEFI: GetMemoryAttributes answers EFI_NO_MAPPING when the range's
// pages differ; MixedRange::Union makes it answer their union instead, as
// some firmware does. A page keeps what a call gave it when it is freed.
//
//     simfw::Machine machine;
//     simfw::MemoryAttributeModel attrs(machine, {.initial = simfw::all_pages(EFI_MEMORY_XP)});
// Faults: machine.fail_nth(Service::MemoryAttribute_SetMemoryAttributes, 1, EFI_DEVICE_ERROR).
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "simfw/machine.h"

namespace simfw {

constexpr UINT64 kMemoryAttributeMask = EFI_MEMORY_RP | EFI_MEMORY_XP | EFI_MEMORY_RO;

// Code types (loader, boot-services and runtime code) executable, everything
// else EFI_MEMORY_XP.
UINT64 no_execute_policy(const EFI_MEMORY_DESCRIPTOR& descriptor);
// The same attributes for every page, whatever its type.
std::function<UINT64(const EFI_MEMORY_DESCRIPTOR&)> all_pages(UINT64 attributes);

enum class MixedRange { NoMapping, Union };

struct MemoryAttributeConfig {
    std::function<UINT64(const EFI_MEMORY_DESCRIPTOR&)> initial = no_execute_policy;
    MixedRange mixed = MixedRange::NoMapping;
};

struct MemoryAttributeCall {
    Service method;
    EFI_PHYSICAL_ADDRESS base;
    UINT64 length;
    UINT64 attributes;  // asked to set or clear; for Get, what it answered
    EFI_STATUS status;
};

class MemoryAttributeModel {
public:
    explicit MemoryAttributeModel(Machine& machine, MemoryAttributeConfig config = {});
    MemoryAttributeModel(const MemoryAttributeModel&) = delete;
    MemoryAttributeModel& operator=(const MemoryAttributeModel&) = delete;

    EFI_MEMORY_ATTRIBUTE_PROTOCOL* protocol() { return &instance_.protocol; }
    EFI_HANDLE handle() const { return handle_; }

    // The page's attributes now; nullopt outside the memory map.
    std::optional<UINT64> page_attributes(EFI_PHYSICAL_ADDRESS address) const;
    // The attributes shared by every page of the range; nullopt when they
    // differ or a page lies outside the map.
    std::optional<UINT64> range_attributes(EFI_PHYSICAL_ADDRESS base, UINT64 length) const;
    // Calls that reached the model (injected faults not included), in order.
    const std::vector<MemoryAttributeCall>& calls() const { return calls_; }

private:
    struct Instance {
        EFI_MEMORY_ATTRIBUTE_PROTOCOL protocol;  // first: This points here
        MemoryAttributeModel* model;
    };
    static MemoryAttributeModel* from(EFI_MEMORY_ATTRIBUTE_PROTOCOL* self);
    static EFI_STATUS EFIAPI get(EFI_MEMORY_ATTRIBUTE_PROTOCOL* self, EFI_PHYSICAL_ADDRESS base, UINT64 length,
                                 UINT64* attributes);
    static EFI_STATUS EFIAPI set(EFI_MEMORY_ATTRIBUTE_PROTOCOL* self, EFI_PHYSICAL_ADDRESS base, UINT64 length,
                                 UINT64 attributes);
    static EFI_STATUS EFIAPI clear(EFI_MEMORY_ATTRIBUTE_PROTOCOL* self, EFI_PHYSICAL_ADDRESS base, UINT64 length,
                                   UINT64 attributes);
    // Checks shared by Set and Clear; EFI_SUCCESS when the change may go ahead.
    EFI_STATUS check_change(EFI_PHYSICAL_ADDRESS base, UINT64 length, UINT64 attributes) const;
    bool range_in_map(EFI_PHYSICAL_ADDRESS base, UINT64 length) const;

    Machine& machine_;
    MemoryAttributeConfig config_;
    Instance instance_{};
    EFI_HANDLE handle_ = nullptr;
    std::map<EFI_PHYSICAL_ADDRESS, UINT64> changed_;  // page -> attributes, for pages a call changed
    std::vector<MemoryAttributeCall> calls_;
};

}  // namespace simfw
