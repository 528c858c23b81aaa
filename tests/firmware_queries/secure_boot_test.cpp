// The Secure Boot state from "SecureBoot", "SetupMode" and the first-stage
// loader's "MokSBStateRT": decided once, cached, its message printed once.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "boot/boot_test_state.h"
#include "firmware/secure_boot.h"
#include "simfw/machine.h"

namespace {

// Boot-service and runtime access without the non-volatile bit; "MokSBStateRT" only counts with
// these attributes, as the volatile and non-volatile cases show.
constexpr UINT32 kVolatile = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
constexpr UINT32 kNonVolatile = EFI_VARIABLE_NON_VOLATILE | kVolatile;

using Value = std::optional<std::vector<uint8_t>>;  // nullopt: the variable does not exist

const std::string kEnabled = "EFI stub: UEFI Secure Boot is enabled.\r\n";
const std::string kUndetermined = "EFI stub: ERROR: Could not determine UEFI Secure Boot status.\r\n";

struct SecureBootCase {
    const char* name;
    Value secure_boot;
    Value setup_mode;
    Value mok_state;
    UINT32 mok_attributes;
    SecureBootState expected;
    // GetVariable calls expected: 1 when "SecureBoot" is absent or unreadable, 2 when "SecureBoot"
    // and "SetupMode" decide Off, 3 when "MokSBStateRT" is read as well.
    unsigned variables_read;
    std::string message;  // under the threshold 10
};

class SecureBoot : public BootStateTest, public ::testing::WithParamInterface<SecureBootCase> {};

TEST_P(SecureBoot, DecidedOnceAndCached) {
    const SecureBootCase& c = GetParam();
    simfw::Machine m;
    if (c.secure_boot) m.set_variable(u"SecureBoot", EFI_GLOBAL_VARIABLE, kNonVolatile, *c.secure_boot);
    if (c.setup_mode) m.set_variable(u"SetupMode", EFI_GLOBAL_VARIABLE, kNonVolatile, *c.setup_mode);
    if (c.mok_state) m.set_variable(u"MokSBStateRT", FIRST_STAGE_VENDOR_GUID, c.mok_attributes, *c.mok_state);
    // Threshold 10 lets the enabled message print; at the default threshold it stays quiet, as the
    // last test shows.
    stub_log_threshold = 10;
    // While "MokSBStateRT" is read, the cache already says On.
    std::optional<SecureBootState> cached_during_third_read;
    // The third GetVariable call reads "MokSBStateRT"; capturing the cache then shows On is stored
    // before that read.
    m.on_call(simfw::Service::GetVariable, 3, [&] { cached_during_third_read = secure_boot_state_cache; });
    // Counting starts here, so only the reads made by efi_secure_boot_state are compared.
    m.reset_call_counts();

    EXPECT_EQ(efi_secure_boot_state(), c.expected);
    EXPECT_EQ(m.calls(simfw::Service::GetVariable), c.variables_read);
    EXPECT_EQ(m.console_text(), c.message);
    EXPECT_EQ(secure_boot_state_cache, c.expected);
    if (c.variables_read == 3) {
        EXPECT_EQ(cached_during_third_read, SecureBootState::On);
    }

    // Later calls answer from the cache: no variable read, no message.
    EXPECT_EQ(efi_secure_boot_state(), c.expected);
    EXPECT_EQ(efi_secure_boot_state(), c.expected);
    EXPECT_EQ(m.calls(simfw::Service::GetVariable), c.variables_read);
    EXPECT_EQ(m.console_text(), c.message);
}

// Single-byte values 0, 1 and 2, and a two-byte value that a one-byte read rejects: "SecureBoot"
// then gives Indeterminate, "SetupMode" counts as zero and "MokSBStateRT" is ignored.
const std::vector<uint8_t> k0 = {0}, k1 = {1}, k2 = {2}, kTwoBytes = {1, 1};

INSTANTIATE_TEST_SUITE_P(
    Cases, SecureBoot,
    ::testing::Values(
        SecureBootCase{"OnWithoutFirstStageLoader", k1, k0, std::nullopt, 0, SecureBootState::On, 3, kEnabled},
        SecureBootCase{"SetupModeTurnsItOff", k1, k1, std::nullopt, 0, SecureBootState::Off, 2, ""},
        SecureBootCase{"SecureBootZeroIsOff", k0, k0, std::nullopt, 0, SecureBootState::Off, 2, ""},
        SecureBootCase{"SecureBootAbsentIsOffSilently", std::nullopt, k1, k1, kVolatile, SecureBootState::Off, 1, ""},
        SecureBootCase{"SecureBootTooLongIsIndeterminate", kTwoBytes, k0, std::nullopt, 0,
                       SecureBootState::Indeterminate, 1, kUndetermined},
        SecureBootCase{"AnyNonZeroSecureBootCounts", k2, k0, std::nullopt, 0, SecureBootState::On, 3, kEnabled},
        SecureBootCase{"SetupModeCountsOnlyAsOne", k1, k2, std::nullopt, 0, SecureBootState::On, 3, kEnabled},
        SecureBootCase{"SetupModeUnreadableCountsAsZero", k1, kTwoBytes, std::nullopt, 0, SecureBootState::On, 3,
                       kEnabled},
        SecureBootCase{"SetupModeAbsentCountsAsZero", k1, std::nullopt, std::nullopt, 0, SecureBootState::On, 3,
                       kEnabled},
        SecureBootCase{"VolatileMokStateOneTurnsItOff", k1, k0, k1, kVolatile, SecureBootState::Off, 3, ""},
        SecureBootCase{"NonVolatileMokStateIsIgnored", k1, k0, k1, kNonVolatile, SecureBootState::On, 3, kEnabled},
        SecureBootCase{"MokStateTwoIsIgnored", k1, k0, k2, kVolatile, SecureBootState::On, 3, kEnabled},
        SecureBootCase{"MokStateUnreadableIsIgnored", k1, k0, kTwoBytes, kVolatile, SecureBootState::On, 3,
                       kEnabled}),
    [](const auto& info) { return std::string(info.param.name); });

// At the default threshold the information stays quiet; the error does not.
TEST_F(BootStateTest, SecureBootMessagesFollowTheThreshold) {
    {
        simfw::Machine m;
        m.set_variable(u"SecureBoot", EFI_GLOBAL_VARIABLE, kNonVolatile, k1);
        EXPECT_EQ(efi_secure_boot_state(), SecureBootState::On);
        EXPECT_EQ(m.console_text(), "");
    }
    // The cache is shared state; without clearing it, the second block would answer On from the
    // first without reading any variable.
    reset_boot_state();
    {
        simfw::Machine m;
        // The first GetVariable call, the "SecureBoot" read, fails, so the state is Indeterminate
        // and the error prints even at the default threshold.
        m.fail_nth(simfw::Service::GetVariable, 1, EFI_DEVICE_ERROR);
        EXPECT_EQ(efi_secure_boot_state(), SecureBootState::Indeterminate);
        EXPECT_EQ(m.console_text(), kUndetermined);
    }
}

}  // namespace
