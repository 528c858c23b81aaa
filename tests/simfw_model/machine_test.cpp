// The machine itself: tables complete and consistent, lifetime.
#include <cstring>

#include "firmware/system_table.h"
#include "simfw/machine.h"

namespace {

// Checks the machine's lifetime and tables. While a Machine lives, firmware_system_table points at
// its system table, and it is reset to null on destruction. Every boot-service and runtime slot
// after the header is filled, except the boot services' Reserved slot. Header CRCs match
// CalculateCrc32 over each table with its CRC32 field zeroed, including after
// InstallConfigurationTable changes the system table.
TEST(SimfwMachine, DestructionResetsTheStubsSystemTable) {
    {
        simfw::Machine m;
        EXPECT_EQ(firmware_system_table, m.system_table());
    }
    EXPECT_EQ(firmware_system_table, nullptr);
}

template <typename Table>
void expect_all_slots_filled(const Table& table, size_t skip_offset = 0) {
    // The 24 bytes skipped are the EFI_TABLE_HEADER; the rest of each table is function pointers.
    const auto* slots = reinterpret_cast<void* const*>(reinterpret_cast<const uint8_t*>(&table) + 24);
    for (size_t i = 0; i < (sizeof table - 24) / sizeof(void*); i++) {
        if (skip_offset && 24 + i * sizeof(void*) == skip_offset) continue;
        EXPECT_NE(slots[i], nullptr) << "slot at offset 0x" << std::hex << 24 + i * sizeof(void*);
    }
}

UINT32 header_crc(EFI_BOOT_SERVICES* bs, const void* table, size_t size) {
    std::vector<uint8_t> copy(static_cast<const uint8_t*>(table), static_cast<const uint8_t*>(table) + size);
    // The CRC is computed with its own field zeroed, so the copy is zeroed the same way before
    // recomputing.
    std::memset(copy.data() + offsetof(EFI_TABLE_HEADER, CRC32), 0, 4);
    UINT32 crc = 0;
    EXPECT_EQ(bs->CalculateCrc32(copy.data(), size, &crc), EFI_SUCCESS);
    return crc;
}

TEST(SimfwMachine, TablesAreCompleteWithValidHeaders) {
    simfw::Machine m;
    EFI_SYSTEM_TABLE* st = m.system_table();
    EFI_BOOT_SERVICES* bs = st->BootServices;
    expect_all_slots_filled(*bs, offsetof(EFI_BOOT_SERVICES, Reserved));
    expect_all_slots_filled(*st->RuntimeServices);
    EXPECT_EQ(st->Hdr.Signature, EFI_SYSTEM_TABLE_SIGNATURE);
    EXPECT_EQ(st->Hdr.HeaderSize, sizeof(EFI_SYSTEM_TABLE));
    EXPECT_EQ(st->Hdr.CRC32, header_crc(bs, st, sizeof *st));
    EXPECT_EQ(bs->Hdr.CRC32, header_crc(bs, bs, sizeof *bs));
    int table = 0;
    ASSERT_EQ(bs->InstallConfigurationTable(&EFI_DTB_TABLE_GUID, &table), EFI_SUCCESS);
    // Installing a configuration table changes the system table, so its CRC must be updated too.
    EXPECT_EQ(st->Hdr.CRC32, header_crc(bs, st, sizeof *st));
    EXPECT_NE(st->ConIn, nullptr);
    EXPECT_NE(st->ConIn->WaitForKey, nullptr);
    EXPECT_EQ(st->StdErr, st->ConOut);
}

}  // namespace
