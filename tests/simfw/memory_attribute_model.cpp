/*
 * Simulates the memory-attribute protocol as a model object that keeps RP, XP and RO per page. The
 * constructor fills the three protocol function pointers and installs the protocol on a new
 * handle; each static entry point maps its This pointer back to the model through the Instance
 * struct, whose first member is the protocol. A page missing from changed_ takes config_.initial
 * applied to the map descriptor it lies in now, masked to the three bits. Set and Clear write
 * their combined result into changed_ for every page of the range. Every call with a valid This is
 * appended to calls_ with its final status.
 */
#include "simfw/memory_attribute_model.h"

#include "simfw/state.h"

namespace simfw {

// Returning 0 leaves a code page with none of RP, XP or RO set; page_attributes masks whatever is
// returned here.
UINT64 no_execute_policy(const EFI_MEMORY_DESCRIPTOR& descriptor) {
    switch (descriptor.Type) {
        case EfiLoaderCode:
        case EfiBootServicesCode:
        case EfiRuntimeServicesCode:
            return 0;
        default:
            return EFI_MEMORY_XP;
    }
}

// The attributes are captured by value, so the returned function stays usable after this call
// returns.
std::function<UINT64(const EFI_MEMORY_DESCRIPTOR&)> all_pages(UINT64 attributes) {
    return [attributes](const EFI_MEMORY_DESCRIPTOR&) { return attributes; };
}

namespace {

bool page_aligned(UINT64 value) { return value % EFI_PAGE_SIZE == 0; }

// The descriptor holding `address` in a copy of the map, walked upwards.
const EFI_MEMORY_DESCRIPTOR* find_in(const std::vector<EFI_MEMORY_DESCRIPTOR>& map, EFI_PHYSICAL_ADDRESS address) {
    // Comparing the offset from PhysicalStart, rather than adding the descriptor's size to its
    // start, keeps a descriptor at the top of the address space from overflowing.
    for (const EFI_MEMORY_DESCRIPTOR& d : map)
        if (address >= d.PhysicalStart && address - d.PhysicalStart < d.NumberOfPages * EFI_PAGE_SIZE) return &d;
    return nullptr;
}

}  // namespace

// The protocol pointers lead into instance_ inside this object, which is why copying is deleted;
// the model has to outlive every caller of the protocol. Passing nullptr makes install_protocol
// create a new handle.
MemoryAttributeModel::MemoryAttributeModel(Machine& machine, MemoryAttributeConfig config)
    : machine_(machine), config_(std::move(config)) {
    instance_.protocol.GetMemoryAttributes = get;
    instance_.protocol.SetMemoryAttributes = set;
    instance_.protocol.ClearMemoryAttributes = clear;
    instance_.model = this;
    handle_ = machine.install_protocol(nullptr, EFI_MEMORY_ATTRIBUTE_PROTOCOL_GUID, &instance_.protocol);
}

// The cast works only because protocol is Instance's first member, so This and the Instance share
// an address; a null This gives nullptr, which every entry point answers with
// EFI_INVALID_PARAMETER.
MemoryAttributeModel* MemoryAttributeModel::from(EFI_MEMORY_ATTRIBUTE_PROTOCOL* self) {
    if (!self) return nullptr;
    return reinterpret_cast<Instance*>(self)->model;
}

std::optional<UINT64> MemoryAttributeModel::page_attributes(EFI_PHYSICAL_ADDRESS address) const {
    // Rounds down to the page, e.g. 0x40001234 gives 0x40001000.
    const EFI_PHYSICAL_ADDRESS page = address & ~(EFI_PAGE_SIZE - 1);
    const std::optional<EFI_MEMORY_DESCRIPTOR> d = machine_.descriptor_at(page);
    if (!d) return std::nullopt;
    // A page no call changed follows the descriptor it lies in at this moment, so later retyping
    // of the map changes its answer; a changed page keeps its stored value whatever the map does
    // afterwards.
    auto it = changed_.find(page);
    return it != changed_.end() ? it->second : config_.initial(*d) & kMemoryAttributeMask;
}

bool MemoryAttributeModel::range_in_map(EFI_PHYSICAL_ADDRESS base, UINT64 length) const {
    const std::vector<EFI_MEMORY_DESCRIPTOR> map = machine_.memory_map();
    // Rejects a range that wraps past the top of the address space; the map is copied once and
    // every page start from base up is looked up in that copy.
    if (base + length < base) return false;
    for (EFI_PHYSICAL_ADDRESS page = base; page < base + length; page += EFI_PAGE_SIZE)
        if (!find_in(map, page)) return false;
    return true;
}

std::optional<UINT64> MemoryAttributeModel::range_attributes(EFI_PHYSICAL_ADDRESS base, UINT64 length) const {
    // A zero length gives nullopt. The loop starts from the rounded-down base, so base 0x1800 with
    // length 0x1000 compares pages 0x1000 and 0x2000, and a page outside the map compares as
    // nullopt and ends in nullopt.
    if (length == 0 || !range_in_map(base, length)) return std::nullopt;
    const std::optional<UINT64> first = page_attributes(base);
    for (EFI_PHYSICAL_ADDRESS page = base & ~(EFI_PAGE_SIZE - 1); page < base + length; page += EFI_PAGE_SIZE)
        if (page_attributes(page) != first) return std::nullopt;
    return first;
}

EFI_STATUS MemoryAttributeModel::get(EFI_MEMORY_ATTRIBUTE_PROTOCOL* self, EFI_PHYSICAL_ADDRESS base, UINT64 length,
                                     UINT64* attributes) {
    SIMFW_ENTER(Service::MemoryAttribute_GetMemoryAttributes);
    MemoryAttributeModel* model = from(self);
    if (!model) return EFI_INVALID_PARAMETER;
    // The call is recorded before any check, so rejected calls appear in calls() too; each return
    // below writes its status through this reference.
    MemoryAttributeCall& call =
        model->calls_.emplace_back(MemoryAttributeCall{Service::MemoryAttribute_GetMemoryAttributes, base, length, 0,
                                                       EFI_SUCCESS});
    // Parameter errors are checked before the map, so an unaligned range outside the map answers
    // EFI_INVALID_PARAMETER rather than EFI_UNSUPPORTED.
    if (!attributes || length == 0 || !page_aligned(base) || !page_aligned(length))
        return call.status = EFI_INVALID_PARAMETER;
    if (!model->range_in_map(base, length)) return call.status = EFI_UNSUPPORTED;

    UINT64 all = 0;
    const std::optional<UINT64> first = model->page_attributes(base);
    bool uniform = true;
    // All pages are ORed together: one page XP and the next RO is not uniform, so NoMapping
    // answers EFI_NO_MAPPING and leaves *attributes untouched, while Union answers XP|RO.
    for (EFI_PHYSICAL_ADDRESS page = base; page < base + length; page += EFI_PAGE_SIZE) {
        // The dereference relies on range_in_map having found every page of the aligned range in
        // the map.
        const UINT64 a = *model->page_attributes(page);
        all |= a;
        uniform &= a == *first;
    }
    if (!uniform && model->config_.mixed == MixedRange::NoMapping) return call.status = EFI_NO_MAPPING;
    *attributes = call.attributes = all;
    return EFI_SUCCESS;
}

EFI_STATUS MemoryAttributeModel::check_change(EFI_PHYSICAL_ADDRESS base, UINT64 length, UINT64 attributes) const {
    if (length == 0 || !page_aligned(base) || !page_aligned(length)) return EFI_INVALID_PARAMETER;
    // Zero attributes, or any bit outside RP, XP and RO, is rejected; this also keeps every value
    // stored in changed_ within the mask.
    if (attributes == 0 || (attributes & ~kMemoryAttributeMask)) return EFI_INVALID_PARAMETER;
    if (!range_in_map(base, length)) return EFI_UNSUPPORTED;
    return EFI_SUCCESS;
}

EFI_STATUS MemoryAttributeModel::set(EFI_MEMORY_ATTRIBUTE_PROTOCOL* self, EFI_PHYSICAL_ADDRESS base, UINT64 length,
                                     UINT64 attributes) {
    SIMFW_ENTER(Service::MemoryAttribute_SetMemoryAttributes);
    MemoryAttributeModel* model = from(self);
    if (!model) return EFI_INVALID_PARAMETER;
    MemoryAttributeCall& call = model->calls_.emplace_back(
        MemoryAttributeCall{Service::MemoryAttribute_SetMemoryAttributes, base, length, attributes, EFI_SUCCESS});
    if ((call.status = model->check_change(base, length, attributes)) != EFI_SUCCESS) return call.status;
    // Every page of the range is stored, even one whose value does not change, which pins it
    // against later retyping of the map.
    for (EFI_PHYSICAL_ADDRESS page = base; page < base + length; page += EFI_PAGE_SIZE)
        model->changed_[page] = *model->page_attributes(page) | attributes;
    return EFI_SUCCESS;
}

EFI_STATUS MemoryAttributeModel::clear(EFI_MEMORY_ATTRIBUTE_PROTOCOL* self, EFI_PHYSICAL_ADDRESS base, UINT64 length,
                                       UINT64 attributes) {
    SIMFW_ENTER(Service::MemoryAttribute_ClearMemoryAttributes);
    MemoryAttributeModel* model = from(self);
    if (!model) return EFI_INVALID_PARAMETER;
    MemoryAttributeCall& call = model->calls_.emplace_back(
        MemoryAttributeCall{Service::MemoryAttribute_ClearMemoryAttributes, base, length, attributes, EFI_SUCCESS});
    if ((call.status = model->check_change(base, length, attributes)) != EFI_SUCCESS) return call.status;
    for (EFI_PHYSICAL_ADDRESS page = base; page < base + length; page += EFI_PAGE_SIZE)
        model->changed_[page] = *model->page_attributes(page) & ~attributes;
    return EFI_SUCCESS;
}

}  // namespace simfw
