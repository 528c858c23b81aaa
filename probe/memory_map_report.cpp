/*
 * Validates the memory-map description in /chosen against the header of the record the stub
 * published just before the descriptors. Only then does it set memory_map_usable, which
 * descriptor_containing, range_has_type and physical_from_firmware_pointer check, so it has to run
 * before the sections that rely on the map. After that it sorts the runtime regions by how their
 * virtual addresses were left, and checks the memory types under the image, the device tree and
 * the record.
 */
#include "memory_map_report.h"

#include "memory_map_view.h"
#include "probe_layout.h"
#include "report.h"

namespace {

// All ones in any of the four fields counts as a value never filled in, and fails the whole
// description.
bool placeholders_replaced(const ProbeContext& context) {
    return context.memory_map_start != ~0ULL && context.memory_map_size != ~0U && context.descriptor_size != ~0U &&
           context.descriptor_version != ~0U;
}

// The record's header agrees with the /chosen description.
bool record_matches(const ProbeContext& context, const PublishedMemoryMap* record) {
    // The header is printed before it is judged, so the harness sees the values even on a
    // mismatch.
    report_hex("mmap.record", probe_address(record));
    report_hex("mmap.record.size", record->MemoryMapSize);
    report_hex("mmap.record.desc_size", record->DescriptorSize);
    report_dec("mmap.record.desc_ver", record->DescriptorVersion);
    report_hex("mmap.record.capacity", record->MapCapacity);
    // Only the low 32 bits of the record's 64-bit size are compared. Requiring each entry to hold
    // a full EFI_MEMORY_DESCRIPTOR also keeps descriptor_count from dividing by zero.
    return static_cast<uint32_t>(record->MemoryMapSize) == context.memory_map_size &&
           record->DescriptorSize == context.descriptor_size &&
           record->DescriptorVersion == context.descriptor_version &&
           record->MapCapacity >= record->MemoryMapSize && context.descriptor_size >= sizeof(EFI_MEMORY_DESCRIPTOR);
}

// How the stub left the runtime regions' VirtualStart: all equal to
// PhysicalStart ("identity", no virtual map), all moved to the runtime
// virtual range keeping their offset within 64 KiB ("remapped"), all invalid
// after a refused virtual map ("invalid"), or anything else ("mixed").
void report_runtime_regions(const ProbeContext& context) {
    uint64_t count = 0, identity = 0, remapped = 0, invalid = 0;
    uint64_t lowest_virtual = ~0ULL;
    for (uint64_t i = 0; i < descriptor_count(context); i++) {
        const EFI_MEMORY_DESCRIPTOR* d = descriptor_at(context, i);
        if (!(d->Attribute & EFI_MEMORY_RUNTIME)) continue;
        ReportLine("mmap.runtime", count)
            .text("type=")
            .dec(d->Type)
            .text(" phys=")
            .hex(d->PhysicalStart)
            .text(" virt=")
            .hex(d->VirtualStart)
            .text(" pages=")
            .hex(d->NumberOfPages);
        count++;
        // Identity is tested first, so a region whose two addresses are equal counts as identity
        // wherever it lies. Worked: phys 0x8fe31000 with virt 0x20031000 share the low 16 bits
        // 0x1000, so the region counts as remapped. A region that fits no case adds only to count,
        // which yields "mixed".
        if (d->VirtualStart == d->PhysicalStart) {
            identity++;
        } else if (d->VirtualStart == INVALID_VIRTUAL_ADDRESS) {
            invalid++;
        } else if (d->VirtualStart >= RUNTIME_VIRTUAL_BASE && (d->VirtualStart & 0xffff) == (d->PhysicalStart & 0xffff)) {
            remapped++;
            if (d->VirtualStart < lowest_virtual) lowest_virtual = d->VirtualStart;
        }
    }
    report_dec("mmap.runtime_count", count);
    const char* relation = "mixed";
    if (count == 0)
        relation = "none";
    else if (identity == count)
        relation = "identity";
    else if (remapped == count)
        relation = "remapped";
    else if (invalid == count)
        relation = "invalid";
    report_text("mmap.runtime_virtual", relation);
    if (remapped) report_hex("mmap.runtime_virtual_lowest", lowest_virtual);
}

void report_owned_memory(const ProbeContext& context) {
    // This covers the image from its first byte to the end of the zero-filled part, possibly
    // across several adjoining EfiLoaderCode descriptors.
    report_type_at(context, "mmap.image_type", probe_address(probe_image_start));
    const bool covered = range_has_type(context, probe_address(probe_image_start), probe_address(probe_zero_end),
                                        EfiLoaderCode);
    report_yes_no("mmap.image_covered", covered);
    if (!covered) report_failed_check("image_memory");
    report_type_at(context, "mmap.dtb_type", context.devicetree_address);
    report_type_at(context, "mmap.record_type", probe_address(published_memory_map(context)));
}

}  // namespace

void report_type_at(const ProbeContext& context, const char* key, uint64_t address) {
    // Nothing is printed, not even "unmapped", while the map is not validated, so no memory type
    // ever comes from an unchecked map.
    if (!context.memory_map_usable) return;
    const EFI_MEMORY_DESCRIPTOR* d = descriptor_containing(context, address);
    if (d)
        report_dec(key, d->Type);
    else
        report_text(key, "unmapped");
}

void report_memory_map(ProbeContext& context) {
    // Nothing is reported when /chosen describes no map. memory_map_usable then stays false, as it
    // also does on either failure below.
    if (!context.memory_map_described) return;
    if (!placeholders_replaced(context)) {
        report_text("mmap", "placeholders");
        report_failed_check("memory_map");
        return;
    }
    if (!record_matches(context, published_memory_map(context))) {
        report_text("mmap", "inconsistent");
        report_failed_check("memory_map");
        return;
    }
    report_text("mmap", "ok");
    // This is set before the two steps below, because report_type_at and descriptor_containing
    // give nothing while it is false.
    context.memory_map_usable = true;
    report_dec("mmap.descriptors", descriptor_count(context));
    report_runtime_regions(context);
    report_owned_memory(context);
}
