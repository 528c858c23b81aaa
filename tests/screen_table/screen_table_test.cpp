// The screen-information table's life: created zeroed and installed,
// removed entry first, and nothing held after any failure.
#include <gtest/gtest.h>

#include <vector>

#include "simfw/machine.h"
#include "tables/screen_table.h"

namespace {

using simfw::Service;

class ScreenTableLife : public ::testing::Test {
protected:
    simfw::Machine m;
    const simfw::Holdings before = m.holdings();
};

TEST_F(ScreenTableLife, GuidIsTheTablesOwn) {
    const EFI_GUID expected = {0xe03fc20a, 0x85dc, 0x406e, {0xb9, 0x0e, 0x4a, 0xb5, 0x02, 0x37, 0x1d, 0x95}};
    EXPECT_TRUE(efi_guid_equal(HALVO_EFI_SCREEN_TABLE_GUID, expected));
}

TEST_F(ScreenTableLife, CreatedTableIsInstalledZeroedAcpiReclaimPool) {
    ScreenTable* table = efi_screen_table_obtain();
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(m.config_table(HALVO_EFI_SCREEN_TABLE_GUID), table);
    const auto* bytes = reinterpret_cast<const uint8_t*>(table);
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 64), std::vector<uint8_t>(64, 0));
    EXPECT_EQ(m.pool_blocks(EfiACPIReclaimMemory), 1u);  // pool comes filled with 0xAF: the zeros are the stub's
    EXPECT_EQ(m.pool_bytes(EfiACPIReclaimMemory), 64u);
    EXPECT_EQ(m.console_text(), "");
}

TEST_F(ScreenTableLife, DestroyRemovesTheEntryThenFreesTheMemory) {
    ScreenTable* table = efi_screen_table_create();
    ASSERT_NE(table, nullptr);
    // When the entry goes, the table must still be alive.
    bool table_alive_at_uninstall = false;
    m.on_call(Service::InstallConfigurationTable, 1,
              [&] { table_alive_at_uninstall = m.pool_blocks(EfiACPIReclaimMemory) == 1; });
    efi_screen_table_destroy(table);
    EXPECT_TRUE(table_alive_at_uninstall);
    EXPECT_EQ(m.config_table(HALVO_EFI_SCREEN_TABLE_GUID), nullptr);
    EXPECT_TRUE(m.nothing_held_beyond(before));
}

TEST_F(ScreenTableLife, DestroyOfATableWhoseEntryIsGoneStillFreesIt) {
    ScreenTable* table = efi_screen_table_create();
    ASSERT_NE(table, nullptr);
    // Someone else took the entry out; the uninstall then answers EFI_NOT_FOUND.
    ASSERT_EQ(m.boot_services()->InstallConfigurationTable(&HALVO_EFI_SCREEN_TABLE_GUID, nullptr), EFI_SUCCESS);
    ASSERT_EQ(m.config_table(HALVO_EFI_SCREEN_TABLE_GUID), nullptr);
    efi_screen_table_destroy(table);
    EXPECT_TRUE(m.nothing_held_beyond(before));
}

// A firmware that fails to remove the entry for another reason may still
// hold it: the table must then stay alive under it.
TEST_F(ScreenTableLife, TableWhoseEntryCannotBeRemovedIsKept) {
    ScreenTable* table = efi_screen_table_create();
    ASSERT_NE(table, nullptr);
    m.fail_nth(Service::InstallConfigurationTable, 1, EFI_DEVICE_ERROR);
    m.reset_call_counts();
    efi_screen_table_destroy(table);
    EXPECT_EQ(m.calls(Service::FreePool), 0u);
    EXPECT_EQ(m.config_table(HALVO_EFI_SCREEN_TABLE_GUID), table);
    EXPECT_EQ(m.pool_blocks(EfiACPIReclaimMemory), 1u);
}

TEST_F(ScreenTableLife, DestroyOfNothingCallsNoFirmware) {
    m.reset_call_counts();
    efi_screen_table_destroy(nullptr);
    EXPECT_EQ(m.calls(Service::InstallConfigurationTable), 0u);
    EXPECT_EQ(m.calls(Service::FreePool), 0u);
}

TEST_F(ScreenTableLife, NoPoolMeansNoTableAndNoInstall) {
    m.fail_nth(Service::AllocatePool, 1, EFI_OUT_OF_RESOURCES);
    m.reset_call_counts();
    EXPECT_EQ(efi_screen_table_create(), nullptr);
    EXPECT_EQ(m.calls(Service::InstallConfigurationTable), 0u);
    EXPECT_EQ(m.config_table(HALVO_EFI_SCREEN_TABLE_GUID), nullptr);
    EXPECT_TRUE(m.nothing_held_beyond(before));
    EXPECT_EQ(m.console_text(), "");
}

TEST_F(ScreenTableLife, FailedInstallFreesTheBlockOnce) {
    m.fail_nth(Service::InstallConfigurationTable, 1, EFI_OUT_OF_RESOURCES);
    m.reset_call_counts();
    EXPECT_EQ(efi_screen_table_create(), nullptr);
    EXPECT_EQ(m.calls(Service::FreePool), 1u);
    EXPECT_EQ(m.config_table(HALVO_EFI_SCREEN_TABLE_GUID), nullptr);
    EXPECT_TRUE(m.nothing_held_beyond(before));
    EXPECT_EQ(m.console_text(), "");
}

}  // namespace
