// Finding a firmware configuration table by GUID.
#include <gtest/gtest.h>

#include "firmware/config_table.h"
#include "simfw/machine.h"

namespace {

// The two GUIDs differ only in their last byte, so a lookup that compared fewer bytes would mix
// them up.
constexpr EFI_GUID kGuidA = {0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr EFI_GUID kGuidB = {0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 9}};

TEST(ConfigTableLookup, ReturnsTheFirstMatchOrNull) {
    simfw::Machine m;
    int first = 1, second = 2, other = 3;
    // Before anything is installed, the lookup gives null.
    EXPECT_EQ(efi_lookup_config_table(kGuidA), nullptr);

    m.install_config_table(kGuidB, &other);
    m.install_config_table(kGuidA, &first);
    // Firmware tables may repeat a GUID; the model only replaces, so append a
    // duplicate entry by hand.
    auto* st = m.system_table();
    std::vector<EFI_CONFIGURATION_TABLE> tables(st->ConfigurationTable,
                                                st->ConfigurationTable + st->NumberOfTableEntries);
    tables.push_back({kGuidA, &second});
    // The model's own array and count are saved so they can be put back at the end.
    EFI_CONFIGURATION_TABLE* saved = st->ConfigurationTable;
    const UINTN saved_count = st->NumberOfTableEntries;
    st->ConfigurationTable = tables.data();
    st->NumberOfTableEntries = tables.size();

    // The earlier entry wins over the duplicate appended with &second.
    EXPECT_EQ(efi_lookup_config_table(kGuidA), &first);
    EXPECT_EQ(efi_lookup_config_table(kGuidB), &other);
    EXPECT_EQ(efi_lookup_config_table(EFI_DTB_TABLE_GUID), nullptr);

    // With a count of zero nothing is searched, even though the array still holds entries.
    st->NumberOfTableEntries = 0;
    EXPECT_EQ(efi_lookup_config_table(kGuidA), nullptr);

    st->ConfigurationTable = saved;
    st->NumberOfTableEntries = saved_count;
}

}  // namespace
