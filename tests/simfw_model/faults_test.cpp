// Fault injection and call counting.
#include "simfw/machine.h"

namespace {

// Checks fault injection and call counting. fail_nth counts only calls made after it is armed and
// fails just that call, with no side effects. fail_every fails each call until clear_faults.
// calls() counts every call, failed or not. CopyMem handles overlap.
TEST(SimfwFaults, NthCallFailsOnlyOnce) {
    simfw::Machine m;
    EFI_BOOT_SERVICES* bs = m.system_table()->BootServices;
    void* p[3] = {};
    bs->AllocatePool(EfiLoaderData, 8, &p[0]);  // before arming: not counted by the rule
    m.fail_nth(simfw::Service::AllocatePool, 2, EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(bs->AllocatePool(EfiLoaderData, 8, &p[1]), EFI_SUCCESS);
    void* untouched = &m;
    EXPECT_EQ(bs->AllocatePool(EfiLoaderData, 8, &untouched), EFI_OUT_OF_RESOURCES);
    // The failing call left the output pointer as it was.
    EXPECT_EQ(untouched, &m);
    EXPECT_EQ(bs->AllocatePool(EfiLoaderData, 8, &p[2]), EFI_SUCCESS);
    EXPECT_EQ(m.pool_blocks(EfiLoaderData), 3u);  // the failed call allocated nothing
    // The count includes the call made before arming and the failed call.
    EXPECT_EQ(m.calls(simfw::Service::AllocatePool), 4u);

    m.fail_every(simfw::Service::GetVariable, EFI_DEVICE_ERROR);
    UINTN size = 0;
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(m.system_table()->RuntimeServices->GetVariable(u"X", &EFI_GLOBAL_VARIABLE, nullptr, &size, nullptr),
                  EFI_DEVICE_ERROR);
    m.clear_faults();
    EXPECT_EQ(m.system_table()->RuntimeServices->GetVariable(u"X", &EFI_GLOBAL_VARIABLE, nullptr, &size, nullptr),
              EFI_NOT_FOUND);
    for (void* block : p) bs->FreePool(block);

    char a[8] = "abcdefg";
    bs->CopyMem(a + 1, a, 6);  // overlapping
    // The copy behaves as if through a temporary, so the source is not overwritten mid-copy.
    EXPECT_STREQ(a, "aabcdef");
    EXPECT_EQ(m.calls(simfw::Service::CopyMem), 1u);
}

}  // namespace
