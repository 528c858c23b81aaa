// Random bytes straight from the firmware's EFI_RNG_PROTOCOL, default
// algorithm, the protocol looked up afresh at every call.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "boot/boot_test_state.h"
#include "firmware/random_bytes.h"
#include "simfw/machine.h"
#include "simfw/rng_model.h"

namespace {

class RandomBytes : public BootStateTest {
protected:
    simfw::Machine machine;
};

TEST_F(RandomBytes, FillsTheBufferWithTheDefaultAlgorithm) {
    // The model serves its scripted bytes in order across calls, so the 4-byte request takes 1 to
    // 4 and the 8-byte one takes 5 to 12.
    simfw::RngModel rng(machine);
    rng.script_bytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    uint8_t seed[4] = {};
    uint8_t kaslr_seed[8] = {};
    ASSERT_EQ(efi_get_random_bytes(sizeof seed, seed), EFI_SUCCESS);
    ASSERT_EQ(efi_get_random_bytes(sizeof kaslr_seed, kaslr_seed), EFI_SUCCESS);
    EXPECT_EQ(std::vector<uint8_t>(seed, seed + 4), (std::vector<uint8_t>{1, 2, 3, 4}));
    EXPECT_EQ(std::vector<uint8_t>(kaslr_seed, kaslr_seed + 8), (std::vector<uint8_t>{5, 6, 7, 8, 9, 10, 11, 12}));

    ASSERT_EQ(rng.calls().size(), 2u);
    EXPECT_FALSE(rng.calls()[0].algorithm.has_value());  // NULL: the protocol's default
    EXPECT_EQ(rng.calls()[0].length, 4u);
    EXPECT_FALSE(rng.calls()[1].algorithm.has_value());
    EXPECT_EQ(rng.calls()[1].length, 8u);
    // Success prints nothing to the console.
    EXPECT_EQ(machine.console_text(), "");
}

TEST_F(RandomBytes, NoProtocolIsNotFoundAndLeavesTheBuffer) {
    // All ones, so a buffer left untouched when no protocol exists is visible.
    uint32_t seed = 0xFFFFFFFF;
    EXPECT_EQ(efi_get_random_bytes(sizeof seed, &seed), EFI_NOT_FOUND);
    EXPECT_EQ(seed, 0xFFFFFFFFu);

    // Not remembered: a protocol installed later is found.
    simfw::RngModel rng(machine);
    // The protocol installed after the failed call is found, so an earlier miss is not remembered.
    rng.script_u32(0x12345678);
    EXPECT_EQ(efi_get_random_bytes(sizeof seed, &seed), EFI_SUCCESS);
    EXPECT_EQ(seed, 0x12345678u);
    EXPECT_EQ(machine.console_text(), "");
}

TEST_F(RandomBytes, FailuresComeBackUnchanged) {
    simfw::RngModel rng(machine);
    uint32_t seed = 0xFFFFFFFF;

    // The LocateProtocol status is returned as it came.
    machine.fail_nth(simfw::Service::LocateProtocol, 1, EFI_INVALID_PARAMETER);
    EXPECT_EQ(efi_get_random_bytes(sizeof seed, &seed), EFI_INVALID_PARAMETER);

    machine.fail_nth(simfw::Service::Rng_GetRNG, 1, EFI_DEVICE_ERROR);
    EXPECT_EQ(efi_get_random_bytes(sizeof seed, &seed), EFI_DEVICE_ERROR);
    EXPECT_EQ(seed, 0xFFFFFFFFu);

    // What a failing firmware wrote stays where it wrote it.
    rng.script_failure(EFI_NOT_READY, {0x00, 0x00});
    // The firmware writes two zero bytes before failing; on a little-endian host they land in the
    // low half, giving 0xFFFF0000.
    EXPECT_EQ(efi_get_random_bytes(sizeof seed, &seed), EFI_NOT_READY);
    EXPECT_EQ(seed, 0xFFFF0000u);
    EXPECT_EQ(machine.console_text(), "");
}

}  // namespace
