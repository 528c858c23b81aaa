// Memory-map snapshots: a pool record with room for 32 more descriptors,
// private or published as a configuration table, and nothing left behind
// when the firmware fails.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "boot/boot_test_state.h"
#include "firmware/memory_map.h"
#include "simfw/machine.h"

namespace {

using simfw::MiB;

// Bytes before the descriptor array in the pool record: the installed case expects 40 + (10 + 32)
// * 64 = 2728 bytes.
constexpr UINT64 kRecordHeaderBytes = 40;

// A map of exactly `descriptors` entries: free and firmware pages alternating.
simfw::MachineSpec map_of(unsigned descriptors, UINTN descriptor_size = 48) {
    simfw::MachineSpec spec;
    spec.descriptor_size = descriptor_size;
    for (unsigned i = 0; i < descriptors; i++) {
        // Region i starts i * 16 pages above 0x40000000, so the regions touch end to end;
        // alternating the type gives each region its own descriptor, which is what lets the test
        // expect exactly 100 entries.
        spec.region(i % 2 ? EfiBootServicesData : EfiConventionalMemory, 0x40000000 + i * 16 * EFI_PAGE_SIZE,
                    16 * EFI_PAGE_SIZE, simfw::kRamAttributes, simfw::Backing::None);
    }
    return spec;
}

class Snapshot : public BootStateTest {};

TEST_F(Snapshot, PrivateRecordHasRoomForThirtyTwoMore) {
    simfw::Machine m(map_of(100));
    const UINTN tables = m.config_table_count();
    MemoryMapSnapshot* map = nullptr;
    ASSERT_EQ(efi_snapshot_memory_map(&map, false), EFI_SUCCESS);

    // 100 descriptors of 48 bytes: 4800 bytes of map.
    EXPECT_EQ(map->MemoryMapSize, 4800u);
    EXPECT_EQ(map->DescriptorSize, 48u);
    EXPECT_EQ(map->DescriptorVersion, EFI_MEMORY_DESCRIPTOR_VERSION);
    EXPECT_EQ(map->MapKey, m.map_key());
    // Capacity is (100 + 32) * 48 = 6336; the single loader-data pool block adds the 40-byte
    // header, giving 6376.
    EXPECT_EQ(map->MapCapacity, 6336u);
    EXPECT_EQ(m.pool_blocks(EfiLoaderData), 1u);
    EXPECT_EQ(m.pool_bytes(EfiLoaderData), 6376u);
    // A private snapshot installs no configuration table.
    EXPECT_EQ(m.config_table_count(), tables);

    const auto firmware_map = m.memory_map();
    ASSERT_EQ(firmware_map.size(), 100u);
    for (size_t i = 0; i < firmware_map.size(); i++) {
        // Descriptors are reached by byte offset, stepping by the record's DescriptorSize rather
        // than by sizeof a descriptor.
        const EFI_MEMORY_DESCRIPTOR* d = snapshot_descriptor(map, i * map->DescriptorSize);
        EXPECT_EQ(d->Type, firmware_map[i].Type);
        EXPECT_EQ(d->PhysicalStart, firmware_map[i].PhysicalStart);
        EXPECT_EQ(d->NumberOfPages, firmware_map[i].NumberOfPages);
    }
    // The caller owns a private record and frees it through FreePool.
    EXPECT_EQ(m.boot_services()->FreePool(map), EFI_SUCCESS);
}

TEST_F(Snapshot, InstalledRecordIsPublishedBeforeTheMapIsRead) {
    // A 64-byte descriptor size checks that the record follows the firmware's size instead of
    // assuming 48.
    simfw::MachineSpec spec = map_of(10, 64);
    simfw::Machine m(spec);
    MemoryMapSnapshot* map = nullptr;
    UINTN tables_at_read = 0;
    // The second GetMemoryMap call is the read that fills the record; sampling the table count
    // during it shows the table was installed before the map was read.
    m.on_call(simfw::Service::GetMemoryMap, 2, [&] { tables_at_read = m.config_table_count(); });
    ASSERT_EQ(efi_snapshot_memory_map(&map, true), EFI_SUCCESS);

    EXPECT_EQ(m.config_table(HALVO_EFI_MEMORY_MAP_TABLE_GUID), map);
    EXPECT_EQ(tables_at_read, 1u);
    // An installed record lives in ACPI reclaim memory, not loader data.
    EXPECT_EQ(m.pool_blocks(EfiACPIReclaimMemory), 1u);
    EXPECT_EQ(m.pool_bytes(EfiACPIReclaimMemory), kRecordHeaderBytes + (10 + 32) * 64);
    EXPECT_EQ(m.pool_blocks(EfiLoaderData), 0u);
    EXPECT_EQ(map->MemoryMapSize, 10u * 64);
    EXPECT_EQ(map->MapCapacity, (10u + 32) * 64);
    EXPECT_EQ(map->MapKey, m.map_key());
}

// The map grows between the probe and the read: 32 more descriptors still
// fit the record, 33 do not.
struct GrowthCase {
    unsigned added;
    bool install;
    EFI_STATUS expected;
};

class SnapshotGrowth : public BootStateTest, public ::testing::WithParamInterface<GrowthCase> {};

TEST_P(SnapshotGrowth, FitsUpToThirtyTwo) {
    const GrowthCase& c = GetParam();
    simfw::Machine m(simfw::MachineSpec{}.region(EfiConventionalMemory, 0x40000000, 64 * MiB, simfw::kRamAttributes,
                                                  simfw::Backing::None));
    const simfw::Holdings before = m.holdings();
    const size_t descriptors_before = m.memory_map().size();
    // Descriptors are added during the second GetMemoryMap call, after the probe has sized the
    // record.
    m.on_call(simfw::Service::GetMemoryMap, 2, [&] { m.add_map_descriptors(c.added); });

    MemoryMapSnapshot* map = nullptr;
    EXPECT_EQ(efi_snapshot_memory_map(&map, c.install), c.expected);
    if (c.expected == EFI_SUCCESS) {
        ASSERT_NE(map, nullptr);
        EXPECT_EQ(map->MemoryMapSize, (descriptors_before + c.added) * 48);
        // Capacity comes from the probe's count, so it does not grow with the added descriptors.
        EXPECT_EQ(map->MapCapacity, (descriptors_before + 32) * 48);
        EXPECT_EQ(map->MapKey, m.map_key());
    } else {
        // No record is handed out, no table stays installed and the pool block is given back.
        EXPECT_EQ(map, nullptr);
        EXPECT_EQ(m.config_table(HALVO_EFI_MEMORY_MAP_TABLE_GUID), nullptr);
        EXPECT_TRUE(m.nothing_held_beyond(before));
    }
}

// The boundary in both modes: 32 added descriptors fit the spare room, 33 give
// EFI_BUFFER_TOO_SMALL.
INSTANTIATE_TEST_SUITE_P(Cases, SnapshotGrowth,
                         ::testing::Values(GrowthCase{32, false, EFI_SUCCESS}, GrowthCase{32, true, EFI_SUCCESS},
                                           GrowthCase{33, false, EFI_BUFFER_TOO_SMALL},
                                           GrowthCase{33, true, EFI_BUFFER_TOO_SMALL}));

// Every failing firmware call: the status (the probe's as EFI_LOAD_ERROR),
// the out-parameter untouched, nothing allocated or installed.
struct SnapshotFailure {
    const char* name;
    simfw::Service service;
    // Which call of the service fails, counting from 1; for GetMemoryMap, 1 is the probe and 2 the
    // final read.
    unsigned nth;
    EFI_STATUS injected;
    bool install;
    EFI_STATUS expected;
};

class SnapshotFailures : public BootStateTest, public ::testing::WithParamInterface<SnapshotFailure> {};

TEST_P(SnapshotFailures, LeaveNothingBehind) {
    const SnapshotFailure& c = GetParam();
    simfw::Machine m(map_of(6));
    const simfw::Holdings before = m.holdings();
    const UINTN tables = m.config_table_count();
    m.fail_nth(c.service, c.nth, c.injected);

    // A non-null address that is never dereferenced, so any write to the out-parameter shows up.
    MemoryMapSnapshot* untouched = reinterpret_cast<MemoryMapSnapshot*>(0x1000);
    MemoryMapSnapshot* map = untouched;
    EXPECT_EQ(efi_snapshot_memory_map(&map, c.install), c.expected);
    EXPECT_EQ(map, untouched);
    EXPECT_EQ(m.config_table_count(), tables);
    EXPECT_EQ(m.config_table(HALVO_EFI_MEMORY_MAP_TABLE_GUID), nullptr);
    EXPECT_TRUE(m.nothing_held_beyond(before));
}

// A probe answering with anything but "too small" comes back as EFI_LOAD_ERROR; later failures
// keep their own status.
INSTANTIATE_TEST_SUITE_P(
    Cases, SnapshotFailures,
    ::testing::Values(
        // A probe that answers success (an empty map) or anything but "too small".
        SnapshotFailure{"ProbeSucceeds", simfw::Service::GetMemoryMap, 1, EFI_SUCCESS, false, EFI_LOAD_ERROR},
        SnapshotFailure{"ProbeFails", simfw::Service::GetMemoryMap, 1, EFI_INVALID_PARAMETER, true, EFI_LOAD_ERROR},
        SnapshotFailure{"NoPool", simfw::Service::AllocatePool, 1, EFI_OUT_OF_RESOURCES, true, EFI_OUT_OF_RESOURCES},
        SnapshotFailure{"InstallFails", simfw::Service::InstallConfigurationTable, 1, EFI_OUT_OF_RESOURCES, true,
                        EFI_OUT_OF_RESOURCES},
        SnapshotFailure{"FinalReadFailsPrivate", simfw::Service::GetMemoryMap, 2, EFI_DEVICE_ERROR, false,
                        EFI_DEVICE_ERROR},
        SnapshotFailure{"FinalReadFailsInstalled", simfw::Service::GetMemoryMap, 2, EFI_DEVICE_ERROR, true,
                        EFI_DEVICE_ERROR}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
