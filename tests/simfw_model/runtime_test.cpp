// Variables, ExitBootServices and its tripwire, SetVirtualAddressMap.
#include <gtest/gtest-spi.h>

#include <cstring>

#include "simfw/machine.h"

namespace {

// Sets a 10-byte variable and reads it back. A 4-byte read fails, but it still reports the real
// size and the attributes. A null attributes pointer is allowed on a read, and the same name under
// another vendor GUID is a different variable.
TEST(SimfwVariables, StoreRules) {
    simfw::Machine m;
    EFI_RUNTIME_SERVICES* rt = m.system_table()->RuntimeServices;
    constexpr UINT32 bs_rt = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
    const char data[] = "0123456789";
    ASSERT_EQ(rt->SetVariable(u"Halvo", &EFI_GLOBAL_VARIABLE, bs_rt, 10, data), EFI_SUCCESS);

    UINT32 attributes = 0;
    UINTN size = 4;
    char out[16] = {};
    EXPECT_EQ(rt->GetVariable(u"Halvo", &EFI_GLOBAL_VARIABLE, &attributes, &size, out), EFI_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, 10u);
    EXPECT_EQ(attributes, bs_rt);
    size = sizeof out;
    ASSERT_EQ(rt->GetVariable(u"Halvo", &EFI_GLOBAL_VARIABLE, nullptr, &size, out), EFI_SUCCESS);
    EXPECT_EQ(std::memcmp(out, data, 10), 0);
    EXPECT_EQ(rt->GetVariable(u"Halvo", &FIRST_STAGE_VENDOR_GUID, nullptr, &size, out), EFI_NOT_FOUND);

    // Other attributes on rewrite: refused; size 0 deletes; deleting again: not found.
    EXPECT_EQ(rt->SetVariable(u"Halvo", &EFI_GLOBAL_VARIABLE, EFI_VARIABLE_BOOTSERVICE_ACCESS, 1, data),
              EFI_INVALID_PARAMETER);
    // A size of 0 deletes the variable. Deleting it again gives NOT_FOUND.
    ASSERT_EQ(rt->SetVariable(u"Halvo", &EFI_GLOBAL_VARIABLE, bs_rt, 0, nullptr), EFI_SUCCESS);
    EXPECT_FALSE(m.variable(u"Halvo", EFI_GLOBAL_VARIABLE));
    EXPECT_EQ(rt->SetVariable(u"Halvo", &EFI_GLOBAL_VARIABLE, bs_rt, 0, nullptr), EFI_NOT_FOUND);

    // The last argument locks the variable: writes through SetVariable then fail with
    // WRITE_PROTECTED and leave the data as it was.
    m.set_variable(u"Locked", FIRST_STAGE_VENDOR_GUID, EFI_VARIABLE_BOOTSERVICE_ACCESS, {1, 2}, true);
    EXPECT_EQ(rt->SetVariable(u"Locked", &FIRST_STAGE_VENDOR_GUID, EFI_VARIABLE_BOOTSERVICE_ACCESS, 1, data),
              EFI_WRITE_PROTECTED);
    EXPECT_EQ(m.variable(u"Locked", FIRST_STAGE_VENDOR_GUID)->data, (std::vector<uint8_t>{1, 2}));
}

// Returns the key from the buffered read. The probe's status is ignored because it is only meant
// to get the size.
UINTN current_key(EFI_BOOT_SERVICES* bs) {
    UINTN size = 0, key = 0, stride = 0;
    UINT32 version = 0;
    bs->GetMemoryMap(&size, nullptr, &key, &stride, &version);
    std::vector<uint8_t> buffer(size);
    EXPECT_EQ(bs->GetMemoryMap(&size, reinterpret_cast<EFI_MEMORY_DESCRIPTOR*>(buffer.data()), &key, &stride,
                               &version),
              EFI_SUCCESS);
    return key;
}

// A global counter, reset at the start of each test that uses it.
int exit_notified = 0;
void on_exit_boot_services(EFI_EVENT, void*) { exit_notified++; }

TEST(SimfwExitBootServices, StaleKeyThenSuccessThenTripwire) {
    simfw::Machine m;
    EFI_SYSTEM_TABLE* st = m.system_table();
    EFI_BOOT_SERVICES* bs = st->BootServices;  // stale copies, on purpose
    EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* out = st->ConOut;
    // Reset here so a value left over from an earlier test can't pass the check below.
    exit_notified = 0;
    EFI_EVENT event = nullptr;
    ASSERT_EQ(bs->CreateEvent(EVT_SIGNAL_EXIT_BOOT_SERVICES, TPL_NOTIFY, on_exit_boot_services, nullptr, &event),
              EFI_SUCCESS);

    const UINTN key = current_key(bs);
    EFI_PHYSICAL_ADDRESS page = 0;
    ASSERT_EQ(bs->AllocatePages(AllocateAnyPages, EfiLoaderData, 1, &page), EFI_SUCCESS);
    // The key was taken before the page allocation, so it is stale; the call is refused and boot
    // services stay up.
    EXPECT_EQ(bs->ExitBootServices(m.image_handle(), key), EFI_INVALID_PARAMETER);
    EXPECT_FALSE(m.boot_services_exited());
    EXPECT_NE(st->ConOut, nullptr);

    // A fresh key succeeds. The exit event fires once, and the table's boot-service and console
    // fields are cleared while RuntimeServices stays.
    ASSERT_EQ(bs->ExitBootServices(m.image_handle(), current_key(bs)), EFI_SUCCESS);
    EXPECT_TRUE(m.boot_services_exited());
    EXPECT_EQ(exit_notified, 1);
    EXPECT_EQ(st->BootServices, nullptr);
    EXPECT_EQ(st->ConIn, nullptr);
    EXPECT_EQ(st->ConOut, nullptr);
    EXPECT_EQ(st->ConsoleInHandle, nullptr);
    EXPECT_EQ(st->ConsoleOutHandle, nullptr);
    EXPECT_NE(st->RuntimeServices, nullptr);

    void* pool = nullptr;
    EFI_STATUS status = EFI_SUCCESS;
    // Calling through the stale copies after exit is caught: the model records a non-fatal failure
    // naming the service and returns an error.
    EXPECT_NONFATAL_FAILURE(status = bs->AllocatePool(EfiLoaderData, 8, &pool),
                            "boot service AllocatePool called after a successful ExitBootServices");
    EXPECT_TRUE(EFI_ERROR(status));
    // Even CopyMem, which touches no firmware state, is caught after a successful exit.
    EXPECT_NONFATAL_FAILURE(bs->CopyMem(&pool, &status, sizeof pool), "CopyMem");
    EXPECT_NONFATAL_FAILURE(out->OutputString(out, u"late"), "ConOut_OutputString");

    // Runtime services still work; SetVirtualAddressMap records its map.
    auto map = m.memory_map();
    // The status the next SetVirtualAddressMap will return; the call's map is recorded as well.
    m.set_virtual_address_map_status(EFI_SUCCESS);
    ASSERT_EQ(st->RuntimeServices->SetVirtualAddressMap(map.size() * sizeof map[0], sizeof map[0],
                                                        EFI_MEMORY_DESCRIPTOR_VERSION, map.data()),
              EFI_SUCCESS);
    ASSERT_TRUE(m.virtual_map_call());
    EXPECT_EQ(m.virtual_map_call()->descriptors.size(), map.size());
    // A second call is refused with UNSUPPORTED.
    EXPECT_EQ(st->RuntimeServices->SetVirtualAddressMap(map.size() * sizeof map[0], sizeof map[0],
                                                        EFI_MEMORY_DESCRIPTOR_VERSION, map.data()),
              EFI_UNSUPPORTED);
}

TEST(SimfwExitBootServices, OnlyTheMapMayBeReadBeforeTheRetry) {
    simfw::Machine m;
    EFI_BOOT_SERVICES* bs = m.system_table()->BootServices;
    // The first ExitBootServices fails on purpose, to check what may be called before the retry.
    m.fail_nth(simfw::Service::ExitBootServices, 1, EFI_INVALID_PARAMETER);
    ASSERT_EQ(bs->ExitBootServices(m.image_handle(), current_key(bs)), EFI_INVALID_PARAMETER);
    void* buffer = nullptr;
    // Between the failed exit and the retry, allocating or freeing pool is flagged as a failure.
    // CopyMem passes, and current_key's GetMemoryMap calls are allowed.
    EXPECT_NONFATAL_FAILURE(bs->AllocatePool(EfiLoaderData, 64, &buffer), "between a failed ExitBootServices and its retry");
    EXPECT_NONFATAL_FAILURE(bs->FreePool(buffer), "FreePool");
    char a[4] = "abc";
    bs->CopyMem(a, a + 1, 2);  // passes
    ASSERT_EQ(bs->ExitBootServices(m.image_handle(), current_key(bs)), EFI_SUCCESS);  // no failure
}

TEST(SimfwExitBootServices, SetVirtualAddressMapResultIsSettable) {
    simfw::Machine m;
    EFI_BOOT_SERVICES* bs = m.system_table()->BootServices;
    EFI_RUNTIME_SERVICES* rt = m.system_table()->RuntimeServices;
    auto map = m.memory_map();
    // Before exit the call is UNSUPPORTED, whatever status is configured.
    EXPECT_EQ(rt->SetVirtualAddressMap(map.size() * 40, 40, 1, map.data()), EFI_UNSUPPORTED);  // before exit
    ASSERT_EQ(bs->ExitBootServices(m.image_handle(), current_key(bs)), EFI_SUCCESS);
    m.set_virtual_address_map_status(EFI_NO_MAPPING);
    // After exit it returns the configured status, here an error.
    EXPECT_EQ(rt->SetVirtualAddressMap(map.size() * 40, 40, 1, map.data()), EFI_NO_MAPPING);
    ASSERT_TRUE(m.virtual_map_call());
    // The call is recorded even when it fails, with the size exactly as passed.
    EXPECT_EQ(m.virtual_map_call()->memory_map_size, map.size() * 40);
}

}  // namespace
