// Building the kernel's tree in its 2 MiB buffer and filling the memory-map
// placeholders in place.
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "firmware/system_table.h"
#include "handover/devicetree.h"
#include "handover/handover_harness.h"
#include "simfw/firmware_devicetree.h"
#include "simfw/machine.h"

namespace {

using namespace handover_test;

// Each test gets a simulated machine and a fresh buffer of HANDOVER_DEVICETREE_SIZE bytes. The
// buffer is 8-byte aligned and filled with 0xA5, so the build cannot lean on zeroed memory.
class BuildTree : public StubStateTest {
protected:
    BuildTree() : buffer_(static_cast<uint8_t*>(std::aligned_alloc(8, HANDOVER_DEVICETREE_SIZE))) {
        std::memset(buffer_.get(), 0xA5, HANDOVER_DEVICETREE_SIZE);
    }
    void* buffer() { return buffer_.get(); }
    simfw::Machine m;

private:
    // Memory from aligned_alloc must be given back with free, not delete, hence this deleter for
    // the unique_ptr.
    struct Free {
        void operator()(uint8_t* p) const { std::free(p); }
    };
    std::unique_ptr<uint8_t, Free> buffer_;
};

// The reference root tree as a blob, with free_space spare bytes added to its total size; the size
// cases use this to hit exact totals.
std::vector<uint8_t> small_tree(UINT32 free_space = 0) {
    return simfw::build_devicetree({{}, simfw::qemu_virt_devicetree_root(), free_space});
}

TEST_F(BuildTree, PlaceholdersAreAllOnesUntilTheFinalMapFillsThem) {
    // With no source tree, the build starts from scratch and still writes the four placeholders,
    // an 8-byte start and three 4-byte words, all ones.
    ASSERT_EQ(efi_build_handover_devicetree(nullptr, 0, buffer(), ""), EFI_SUCCESS);
    EXPECT_EQ(fdt_prop(buffer(), "/chosen", "halvo,uefi-mmap-start"), std::vector<uint8_t>(8, 0xff));
    for (const char* name : {"halvo,uefi-mmap-size", "halvo,uefi-mmap-desc-size", "halvo,uefi-mmap-desc-ver"})
        EXPECT_EQ(fdt_prop(buffer(), "/chosen", name), std::vector<uint8_t>(4, 0xff)) << name;
    // The packed size and the bytes as built are kept, so it can be checked later that filling
    // changes neither beyond the values.
    const uint32_t packed_size = fdt_totalsize(buffer());
    const std::vector<uint8_t> built(static_cast<uint8_t*>(buffer()), static_cast<uint8_t*>(buffer()) + packed_size);

    alignas(8) uint8_t record[sizeof(MemoryMapSnapshot) + 64] = {};
    auto* map = reinterpret_cast<MemoryMapSnapshot*>(record);
    map->MemoryMapSize = 0x1'0000'0960;  // only the low 32 bits reach the tree
    map->DescriptorSize = 48;
    map->DescriptorVersion = 1;
    ASSERT_EQ(fill_chosen_mmap_placeholders(buffer(), map), EFI_SUCCESS);
    // mmap-start receives map->MemoryMap as a big-endian 8-byte value; each other field goes in as
    // a big-endian 4-byte word.
    EXPECT_EQ(fdt_prop(buffer(), "/chosen", "halvo,uefi-mmap-start"), be_bytes(reinterpret_cast<uint64_t>(map->MemoryMap), 8));
    EXPECT_EQ(fdt_prop(buffer(), "/chosen", "halvo,uefi-mmap-size"), be_bytes(0x960, 4));
    EXPECT_EQ(fdt_prop(buffer(), "/chosen", "halvo,uefi-mmap-desc-size"), be_bytes(48, 4));
    EXPECT_EQ(fdt_prop(buffer(), "/chosen", "halvo,uefi-mmap-desc-ver"), be_bytes(1, 4));
    // The placeholders already have their final lengths, so filling rewrites values without
    // resizing the blob.
    EXPECT_EQ(fdt_totalsize(buffer()), packed_size) << "filled in place";

    // A second run (after a stale map key) overwrites the first.
    map->MemoryMapSize = 0xa20;
    map->DescriptorSize = 64;
    ASSERT_EQ(fill_chosen_mmap_placeholders(buffer(), map), EFI_SUCCESS);
    EXPECT_EQ(fdt_prop(buffer(), "/chosen", "halvo,uefi-mmap-size"), be_bytes(0xa20, 4));
    EXPECT_EQ(fdt_prop(buffer(), "/chosen", "halvo,uefi-mmap-desc-size"), be_bytes(64, 4));
    // Nothing else of the blob moved.
    size_t changed = 0;
    // Against the tree as first built, only the four values may differ: 8 + 4 + 4 + 4 = 20 bytes.
    for (size_t i = 0; i < built.size(); i++) changed += built[i] != static_cast<uint8_t*>(buffer())[i];
    EXPECT_LE(changed, 20u);
}

// Trees the fill must refuse: it may only overwrite placeholders of the
// lengths the build gave them.
TEST_F(BuildTree, FillRefusesTreesWithoutItsPlaceholders) {
    // A tree whose root holds /chosen with the given properties, or no /chosen at all, plus 64
    // spare bytes.
    auto tree_with_chosen = [](std::vector<simfw::DtbProperty> properties, bool chosen = true) {
        simfw::DtbNode root{"", {}, {}};
        if (chosen) root.children.push_back({"chosen", std::move(properties), {}});
        std::vector<uint8_t> blob = simfw::build_devicetree({{}, root, 64});
        return blob;
    };
    const std::vector<simfw::DtbProperty> complete = {
        simfw::dtb_u64("halvo,uefi-mmap-start", ~0ull), simfw::dtb_u32("halvo,uefi-mmap-size", ~0u),
        simfw::dtb_u32("halvo,uefi-mmap-desc-size", ~0u), simfw::dtb_u32("halvo,uefi-mmap-desc-ver", ~0u)};
    std::vector<simfw::DtbProperty> wrong_length = complete;
    // mmap-size becomes an 8-byte property, a length the fill must not accept.
    wrong_length[1] = simfw::dtb_u64("halvo,uefi-mmap-size", ~0ull);
    std::vector<simfw::DtbProperty> missing = complete;
    // Drops the last property, desc-ver.
    missing.pop_back();

    // A zeroed record: the values written do not matter here, only whether the fill accepts the
    // tree.
    alignas(8) uint8_t record[sizeof(MemoryMapSnapshot)] = {};
    auto* map = reinterpret_cast<MemoryMapSnapshot*>(record);
    std::vector<uint8_t> ok = tree_with_chosen(complete);
    EXPECT_EQ(fill_chosen_mmap_placeholders(ok.data(), map), EFI_SUCCESS);
    std::vector<uint8_t> no_chosen = tree_with_chosen({}, false);
    EXPECT_EQ(fill_chosen_mmap_placeholders(no_chosen.data(), map), EFI_LOAD_ERROR);
    std::vector<uint8_t> long_size = tree_with_chosen(wrong_length);
    EXPECT_EQ(fill_chosen_mmap_placeholders(long_size.data(), map), EFI_LOAD_ERROR);
    // The refused fill has not written into the long size placeholder, which is still all ones.
    EXPECT_EQ(fdt_prop(long_size.data(), "/chosen", "halvo,uefi-mmap-size"), std::vector<uint8_t>(8, 0xff));
    std::vector<uint8_t> no_version = tree_with_chosen(missing);
    EXPECT_EQ(fill_chosen_mmap_placeholders(no_version.data(), map), EFI_LOAD_ERROR);
}

TEST_F(BuildTree, SystemTableAddressIsStoredBigEndian) {
    stub_option_flags.nokaslr = 1;
    secure_boot_state_cache = SecureBootState::Off;  // nothing reads the firmware below
    EFI_SYSTEM_TABLE* const real = firmware_system_table;
    firmware_system_table = reinterpret_cast<EFI_SYSTEM_TABLE*>(uintptr_t{0x00000000BFEE0018});
    const EFI_STATUS status = efi_build_handover_devicetree(nullptr, 0, buffer(), "");
    // The real pointer is put back before the ASSERT below, which returns from the test on failure
    // and would otherwise leave the bare number in the global.
    firmware_system_table = real;
    ASSERT_EQ(status, EFI_SUCCESS);
    // The pointer is stored most significant byte first: 0x00000000BFEE0018 becomes 00 00 00 00 BF
    // EE 00 18.
    EXPECT_EQ(fdt_prop(buffer(), "/chosen", "halvo,uefi-system-table"),
              (std::vector<uint8_t>{0x00, 0x00, 0x00, 0x00, 0xBF, 0xEE, 0x00, 0x18}));
}

// One secure boot setup: how the machine is arranged, and the 4 bytes that secure-boot-mode must
// hold.
struct SecureBootCase {
    const char* name;
    std::function<void(simfw::Machine&)> arrange;
    std::vector<uint8_t> mode;
};

void PrintTo(const SecureBootCase& c, std::ostream* os) { *os << c.name; }

class SecureBootMode : public BuildTree, public testing::WithParamInterface<SecureBootCase> {};

TEST_P(SecureBootMode, IsStoredAsBigEndianWord) {
    // arrange runs before the build, so the variables or failures are in place when the state is
    // read.
    GetParam().arrange(m);
    ASSERT_EQ(efi_build_handover_devicetree(nullptr, 0, buffer(), ""), EFI_SUCCESS);
    EXPECT_EQ(fdt_prop(buffer(), "/chosen", "secure-boot-mode"), GetParam().mode);
}

void set_byte(simfw::Machine& m, const char16_t* name, uint8_t value) {
    // A one-byte global variable, visible both at boot time and at runtime.
    m.set_variable(name, EFI_GLOBAL_VARIABLE, EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS, {value});
}

// With no variables the result is 2 (off). SecureBoot 1 with SetupMode 0 gives 3 (on), and every
// GetVariable failing gives 1 (indeterminate). Each is stored as a big-endian 32-bit word.
INSTANTIATE_TEST_SUITE_P(
    States, SecureBootMode,
    testing::Values(SecureBootCase{"off", [](simfw::Machine&) {}, {0, 0, 0, 2}},
                    SecureBootCase{"on",
                                   [](simfw::Machine& m) {
                                       set_byte(m, u"SecureBoot", 1);
                                       set_byte(m, u"SetupMode", 0);
                                   },
                                   {0, 0, 0, 3}},
                    SecureBootCase{"indeterminate",
                                   [](simfw::Machine& m) { m.fail_every(simfw::Service::GetVariable, EFI_DEVICE_ERROR); },
                                   {0, 0, 0, 1}}),
    [](const testing::TestParamInfo<SecureBootCase>& info) { return std::string(info.param.name); });

TEST_F(BuildTree, SourceWithBadHeaderIsRefused) {
    std::vector<uint8_t> blob = small_tree();
    // Zeroing the first byte breaks the header's magic number.
    blob[0] = 0;
    EXPECT_EQ(efi_build_handover_devicetree(blob.data(), blob.size(), buffer(), ""), EFI_LOAD_ERROR);
    EXPECT_EQ(m.console_text(), stub_line("ERROR: Device Tree header not valid!\n"));
}

TEST_F(BuildTree, SourceLongerThanItsGivenSizeIsRefused) {
    std::vector<uint8_t> blob = small_tree();
    // A given size one byte short of the tree's own is refused with the message below.
    EXPECT_EQ(efi_build_handover_devicetree(blob.data(), blob.size() - 1, buffer(), ""), EFI_LOAD_ERROR);
    EXPECT_EQ(m.console_text(), stub_line("ERROR: Truncated device tree! foo!\n"));
    // Cleared so that the final check sees only the later calls.
    m.clear_console();
    // A size of 0 skips the comparison, and a size equal to the tree's passes it.
    EXPECT_EQ(efi_build_handover_devicetree(blob.data(), 0, buffer(), ""), EFI_SUCCESS) << "0: no size given";
    EXPECT_EQ(efi_build_handover_devicetree(blob.data(), blob.size(), buffer(), ""), EFI_SUCCESS);
    EXPECT_EQ(m.console_text(), "");
}

// A firmware tree whose header passes but whose reservation block has no
// terminating entry before the tree ends: libfdt cannot count its entries,
// and copying it by such a count would move a negative number of bytes.
TEST_F(BuildTree, SourceWhoseReservationBlockRunsOffTheTreeIsRefused) {
    std::vector<uint8_t> blob = small_tree();
    // Reservation entries are 16 bytes, so a block that starts 8 bytes before the tree's end
    // cannot hold even the terminating one.
    const uint32_t last_entry_fits_not = static_cast<uint32_t>(blob.size()) - 8;
    fdt_set_off_mem_rsvmap(blob.data(), last_entry_fits_not);
    // The header still passes, so the refusal has to come from the build's own look at the block.
    ASSERT_EQ(fdt_check_header(blob.data()), 0);
    ASSERT_LT(fdt_num_mem_rsv(blob.data()), 0);
    std::memset(buffer(), 0xA5, HANDOVER_DEVICETREE_SIZE);
    EXPECT_EQ(efi_build_handover_devicetree(blob.data(), blob.size(), buffer(), "quiet"), EFI_LOAD_ERROR);
    EXPECT_EQ(m.console_text(), "");
}

// A tree of version 16 gives no size for its structure block: the block is
// found by walking its tokens up to FDT_END, and such a tree is still used.
TEST_F(BuildTree, Version16SourceIsWalkedAndUsed) {
    std::vector<uint8_t> blob = small_tree();
    fdt_set_version(blob.data(), 16);
    // The stored size is zeroed as well, so only the token walk can tell where the block ends.
    fdt_set_size_dt_struct(blob.data(), 0);
    ASSERT_EQ(efi_build_handover_devicetree(blob.data(), blob.size(), buffer(), "root=/dev/vda"), EFI_SUCCESS);
    // stdout-path is copied over from the source tree, NUL included.
    EXPECT_EQ(fdt_prop(buffer(), "/chosen", "stdout-path"), std::vector<uint8_t>({'/', 'p', 'l', '0', '1', '1', '@',
                                                                                   '9', '0', '0', '0', '0', '0', '0', 0}));
    // bootargs is stored with its NUL: sizeof("root=/dev/vda") is 14.
    EXPECT_EQ(fdt_prop(buffer(), "/chosen", "bootargs").value_or(std::vector<uint8_t>()).size(), sizeof("root=/dev/vda"));
}

// Firmware trees whose header passes but whose structure block holds a token
// that does not lie whole inside it. libfdt steps over tokens in int
// arithmetic that such lengths make wrap: undefined behaviour, and for a
// version-16 tree a walk that never ends. Each is refused, with no message
// of the build's own.
struct MalformedCase {
    const char* name;
    void (*spoil)(std::vector<uint8_t>& blob);
};

void PrintTo(const MalformedCase& c, std::ostream* os) { *os << c.name; }

class MalformedStructure : public BuildTree, public testing::WithParamInterface<MalformedCase> {};

TEST_P(MalformedStructure, IsRefused) {
    std::vector<uint8_t> blob = small_tree();
    GetParam().spoil(blob);
    // Each spoiled tree still passes the header check, so the refusal must come from the build's
    // walk of the structure block.
    ASSERT_EQ(fdt_check_header(blob.data()), 0);
    EXPECT_EQ(efi_build_handover_devicetree(blob.data(), blob.size(), buffer(), "root=/dev/vda"), EFI_LOAD_ERROR);
    EXPECT_EQ(m.console_text(), "");
}

uint32_t struct_offset(const std::vector<uint8_t>& blob, const char* path, const char* name) {
    // devicetree_property_offset counts from the structure block; adding the block's offset gives
    // the property token's place in the whole blob.
    return fdt_off_dt_struct(blob.data()) + simfw::devicetree_property_offset(blob, path, name);
}

void put_be32(std::vector<uint8_t>& blob, uint32_t at, uint32_t value) {
    // Tree words are big-endian, and memcpy avoids an unaligned store.
    const fdt32_t be = cpu_to_fdt32(value);
    std::memcpy(blob.data() + at, &be, sizeof be);
}

INSTANTIATE_TEST_SUITE_P(
    Trees, MalformedStructure,
    testing::Values(
        // The step over this property wraps back onto it: the walk that
        // sizes a version-16 block never ends.
        MalformedCase{"version16_step_wraps_onto_itself",
                      [](std::vector<uint8_t>& blob) {
                          fdt_set_version(blob.data(), 16);
                          // 0xfffffff4 plus the 12-byte property header is 2^32, which wraps to 0,
                          // so the step lands back on this property.
                          simfw::set_devicetree_property_length(blob, "/chosen", "stdout-path", 0xfffffff4);
                      }},
        MalformedCase{"length_near_2_31",
                      [](std::vector<uint8_t>& blob) {
                          // A length just under 2^31, which overflows int once the property's
                          // offset and header are added to it.
                          simfw::set_devicetree_property_length(blob, "/chosen", "stdout-path", 0x7ffffff0);
                      }},
        MalformedCase{"step_wraps_onto_itself",
                      [](std::vector<uint8_t>& blob) {
                          // The same wrapping length, on a property of /cpus, in a tree of the
                          // version it was built with.
                          simfw::set_devicetree_property_length(blob, "/cpus", "#size-cells", 0xfffffff4);
                      }},
        MalformedCase{"value_one_byte_past_the_block",
                      [](std::vector<uint8_t>& blob) {
                          const uint32_t value = struct_offset(blob, "/", "compatible") + sizeof(struct fdt_property);
                          const uint32_t block_end = fdt_off_dt_struct(blob.data()) + fdt_size_dt_struct(blob.data());
                          // The value starts at value and runs block_end − value + 1 bytes, ending
                          // one past the block. For example, a value at 0x100 in a block ending at
                          // 0x180 gets length 0x81 and reaches 0x181.
                          simfw::set_devicetree_property_length(blob, "/", "compatible", block_end - value + 1);
                      }},
        MalformedCase{"node_name_runs_off_the_block",
                      [](std::vector<uint8_t>& blob) {
                          // The block ends four bytes into "memory@40000000".
                          const int memory = fdt_path_offset(blob.data(), "/memory@40000000");
                          fdt_set_size_dt_struct(blob.data(), memory + FDT_TAGSIZE + 4);
                      }},
        MalformedCase{"unknown_token",
                      [](std::vector<uint8_t>& blob) { put_be32(blob, struct_offset(blob, "/", "compatible"), 0xa); }},
        MalformedCase{"no_end_token",
                      [](std::vector<uint8_t>& blob) {
                          const uint32_t last = fdt_off_dt_struct(blob.data()) + fdt_size_dt_struct(blob.data()) - 4;
                          // The block's last word, the end token, is overwritten with FDT_NOP, so
                          // the walk finds no FDT_END.
                          put_be32(blob, last, FDT_NOP);
                      }},
        MalformedCase{"version_older_than_16",
                      [](std::vector<uint8_t>& blob) {
                          fdt_set_version(blob.data(), 15);
                          fdt_set_last_comp_version(blob.data(), 2);
                      }}),
    [](const testing::TestParamInfo<MalformedCase>& info) { return std::string(info.param.name); });

// One size case: the function that builds the source blob and the status the build must return for
// it.
struct FitCase {
    const char* name;
    std::vector<uint8_t> (*blob)();
    EFI_STATUS status;
};

void PrintTo(const FitCase& c, std::ostream* os) { *os << c.name; }

class BufferFit : public BuildTree, public testing::WithParamInterface<FitCase> {};

// The buffer is never grown: a source that does not fit, at opening or
// while /chosen is filled, is EFI_BUFFER_TOO_SMALL, with no message.
TEST_P(BufferFit, SourceSize) {
    const std::vector<uint8_t> blob = GetParam().blob();
    EXPECT_EQ(efi_build_handover_devicetree(blob.data(), blob.size(), buffer(), "root=/dev/vda"), GetParam().status);
    EXPECT_EQ(m.console_text(), "");
}

std::vector<uint8_t> totalsize_exactly_2mib() {
    const std::vector<uint8_t> base = small_tree();
    // The spare room brings the blob's total to exactly HANDOVER_DEVICETREE_SIZE: base plus (size
    // − base).
    return small_tree(static_cast<UINT32>(HANDOVER_DEVICETREE_SIZE - base.size()));
}

std::vector<uint8_t> totalsize_one_byte_over() {
    const std::vector<uint8_t> base = small_tree();
    // One byte more than the buffer.
    return small_tree(static_cast<UINT32>(HANDOVER_DEVICETREE_SIZE + 1 - base.size()));
}

// Content that fills the buffer but for a few bytes: it opens, but /chosen's
// properties no longer fit.
std::vector<uint8_t> content_nearly_2mib() {
    simfw::DtbNode root = simfw::qemu_virt_devicetree_root();
    root.properties.push_back(simfw::dtb_bytes("filler", {}));
    // Measured with an empty filler first, so the filler's name and property header are already
    // part of base.
    const size_t base = simfw::build_devicetree({{}, root, 0}).size();
    // Growing the filler to size − base − 64 bytes leaves the tree about 64 bytes short of the
    // buffer. It opens, but /chosen's new properties do not fit.
    root.properties.back().value.assign(HANDOVER_DEVICETREE_SIZE - base - 64, 0x5a);
    return simfw::build_devicetree({{}, root, 0});
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, BufferFit,
    testing::Values(FitCase{"totalsize_exactly_2MiB", totalsize_exactly_2mib, EFI_SUCCESS},
                    FitCase{"totalsize_one_byte_over", totalsize_one_byte_over, EFI_BUFFER_TOO_SMALL},
                    FitCase{"no_room_left_for_chosen", content_nearly_2mib, EFI_BUFFER_TOO_SMALL}),
    [](const testing::TestParamInfo<FitCase>& info) { return std::string(info.param.name); });

TEST_F(BuildTree, LookupFindsTheFirmwareTreeAndItsSize) {
    // 0x1234 marks the size, so any write to it shows.
    uint64_t size = 0x1234;
    EXPECT_EQ(efi_lookup_firmware_devicetree(&size), nullptr);
    EXPECT_EQ(size, 0x1234u) << "untouched without a tree";

    std::vector<uint8_t> blob = small_tree(100);
    // Installs the blob where the lookup can find it and returns the address it was placed at.
    void* firmware = simfw::install_firmware_devicetree(m, blob);
    EXPECT_EQ(efi_lookup_firmware_devicetree(&size), firmware);
    // The size comes back as the blob's full size, the 100 spare bytes included.
    EXPECT_EQ(size, blob.size());
    EXPECT_EQ(m.console_text(), "");
}

}  // namespace
