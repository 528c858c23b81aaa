// The whole boot on a machine with everything, once to success with every
// firmware call recorded, then again for every recorded call with that call
// failing: once with its typical status, once with EFI_DEVICE_ERROR, and once
// with it and every later call of the same service failing. Each boot must end
// soundly (see boot_checks.h); the simulated firmware's tripwire catches boot
// services used after the exit.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <string>

#include "boot/boot_test_state.h"
#include "entry/entry_boot.h"
#include "fault_sweep/boot_checks.h"
#include "fault_sweep/full_machine.h"
#include "fault_sweep/typical_status.h"
#include "simfw/state.h"

namespace {

using fault_sweep::BootEnd;

struct Fault {
    simfw::Service service;
    unsigned nth;  // counted from the entry's first call
    EFI_STATUS status;
    bool onward;
};

std::string describe(const Fault& f) {
    char text[160];
    std::snprintf(text, sizeof text, "%s call %u failing with 0x%llx%s", simfw::service_name(f.service), f.nth,
                  static_cast<unsigned long long>(f.status), f.onward ? " from then on" : "");
    return text;
}

class FaultSweep : public BootStateTest, public ::testing::WithParamInterface<fault_sweep::RamDiskSource> {
protected:
    // One boot on a fresh machine; arm injects the faults once the machine is
    // furnished.
    fault_sweep::BootProblems boot(const std::function<void(simfw::Machine&)>& arm, BootEnd* end_out = nullptr,
                                   std::vector<simfw::Service>* log = nullptr, std::string* console = nullptr,
                                   bool strict_exit_retry = true) {
        reset_boot_state();
        image_code_bytes = fault_sweep::kPayloadCodeBytes;
        point_payload_at(fault_sweep::full_machine_payload());
        simfw::MachineSpec spec = fault_sweep::full_machine_spec();
        spec.strict_exit_retry = strict_exit_retry;
        simfw::Machine m(spec);
        fault_sweep::furnish_full_machine(m, GetParam());
        const std::vector<simfw::HeldBlock> held_before = m.held_blocks();
        const std::vector<EFI_CONFIGURATION_TABLE> tables_before = m.state().config_tables;
        m.log_calls();
        arm(m);
        const boot_test::BootOutcome outcome = boot_test::start_image(m, m.image_handle());
        BootEnd end{outcome.jumped, outcome.status, outcome.entry, outcome.args[0]};
        if (end_out) *end_out = end;
        if (log) *log = m.call_log();
        if (console) *console = m.console_text();
        return fault_sweep::check_boot_end(m, end, held_before, tables_before);
    }

    // The faults to inject: every recorded call that returns a status.
    std::vector<Fault> faults(const std::function<EFI_STATUS(simfw::Service)>& status, bool onward) {
        std::vector<simfw::Service> log;
        BootEnd end;
        std::string console;
        const fault_sweep::BootProblems problems = boot([](simfw::Machine&) {}, &end, &log, &console);
        EXPECT_TRUE(end.kernel_entered);
        EXPECT_TRUE(problems.ending.empty() && problems.tables.empty() && problems.held.empty() &&
                    problems.messages.empty())
            << ::testing::PrintToString(problems.ending) << ::testing::PrintToString(problems.tables)
            << ::testing::PrintToString(problems.held) << ::testing::PrintToString(problems.messages) << console;
        std::map<simfw::Service, unsigned> seen;
        std::vector<Fault> out;
        for (simfw::Service s : log) {
            const unsigned nth = ++seen[s];
            if (simfw::service_returns_status(s)) out.push_back(Fault{s, nth, status(s), onward});
        }
        return out;
    }

    void sweep(const std::vector<Fault>& plan) {
        ASSERT_FALSE(plan.empty());
        unsigned entered = 0, returned = 0;
        for (const Fault& f : plan) {
            SCOPED_TRACE(describe(f));
            BootEnd end;
            std::string console;
            // Only a stale map key earns a retry; after any other failure, or
            // the retry's, the stub reports and returns, which the retry
            // window's rule cannot foresee.
            const bool exit_fails_for_good = f.service == simfw::Service::ExitBootServices &&
                                             (f.onward || f.status != EFI_INVALID_PARAMETER);
            const fault_sweep::BootProblems problems = boot(
                [&](simfw::Machine& m) {
                    if (f.onward) m.fail_from_nth(f.service, f.nth, f.status);
                    else m.fail_nth(f.service, f.nth, f.status);
                },
                &end, nullptr, &console, !exit_fails_for_good);
            EXPECT_TRUE(problems.ending.empty() && problems.tables.empty())
                << "FAULT " << describe(f) << ": " << ::testing::PrintToString(problems.ending)
                << ::testing::PrintToString(problems.tables) << "\n" << console;
            // A block or file whose own release failed stays held: that is the
            // firmware's doing, not a leak of the stub's.
            const bool release_failed = f.service == simfw::Service::FreePool ||
                                        f.service == simfw::Service::FreePages || f.service == simfw::Service::File_Close;
            const size_t tolerated = !release_failed ? 0 : f.onward ? SIZE_MAX : 1;
            EXPECT_LE(problems.held.size(), tolerated)
                << "FAULT " << describe(f) << ": " << ::testing::PrintToString(problems.held) << "\n" << console;
            // A console that fails to print garbles lines; it cannot be judged.
            if (f.service != simfw::Service::ConOut_OutputString) {
                EXPECT_TRUE(problems.messages.empty())
                    << "FAULT " << describe(f) << ": " << ::testing::PrintToString(problems.messages) << "\n" << console;
            }
            (end.kernel_entered ? entered : returned)++;
        }
        std::printf("%zu boots: %u entered the kernel, %u returned a failure\n", plan.size(), entered, returned);
    }
};

TEST_P(FaultSweep, EachCallFailingWithItsTypicalStatus) {
    sweep(faults(fault_sweep::typical_failure, false));
}

TEST_P(FaultSweep, EachCallFailingWithDeviceError) {
    sweep(faults([](simfw::Service) { return EFI_DEVICE_ERROR; }, false));
}

TEST_P(FaultSweep, EachCallAndEveryLaterCallOfItsServiceFailing) {
    sweep(faults(fault_sweep::typical_failure, true));
}

INSTANTIATE_TEST_SUITE_P(RamDisk, FaultSweep,
                         ::testing::Values(fault_sweep::RamDiskSource::Provider, fault_sweep::RamDiskSource::Files),
                         [](const auto& info) {
                             return info.param == fault_sweep::RamDiskSource::Provider ? "FromTheProvider" : "FromFiles";
                         });

}  // namespace
