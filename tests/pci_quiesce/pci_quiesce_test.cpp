// Bus-master quiescing before the hand-over: drivers off every function
// behind a bridge (displays excepted), Bus Master Enable off on every
// PCI-to-PCI bridge; problems are reported, never fatal.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "handover/handover.h"
#include "handover/handover_harness.h"
#include "handover/pci_quiesce.h"
#include "simfw/machine.h"
#include "simfw/pci_io_model.h"

namespace {

using namespace handover_test;
using simfw::PciFunctionSetup;
using simfw::Service;

// Printed on failure and compared exactly, as passed through stub_line.
const std::string kWriteError = "ERROR: Failed to disable PCI busmastering\n";
const std::string kLocateError = "ERROR: Failed to locate PCI I/O handles'\n";

// Command 0x0007 has I/O space, memory space and Bus Master Enable (bit 2) set, so a quiesced
// bridge is expected to read 0x0003.
PciFunctionSetup function(UINTN bus, UINT16 class_word, UINT16 command = 0x0007) {
    PciFunctionSetup setup;
    setup.bus = bus;
    setup.class_word = class_word;
    setup.command = command;
    return setup;
}

// GetLocation fails, so the routine cannot learn the function's bus number.
PciFunctionSetup with_location_failure(PciFunctionSetup setup) {
    setup.location_status = EFI_DEVICE_ERROR;
    return setup;
}

// The configuration read at one offset fails, such as the class word or the command register.
PciFunctionSetup with_read_failure(PciFunctionSetup setup, UINT32 offset) {
    setup.read_status = EFI_DEVICE_ERROR;
    setup.read_fault_offset = offset;
    return setup;
}

// Every configuration write fails.
PciFunctionSetup with_write_failure(PciFunctionSetup setup) {
    setup.write_status = EFI_DEVICE_ERROR;
    return setup;
}

struct Expected {
    PciFunctionSetup setup;
    // Whether DisconnectController is expected on the function's handle.
    bool disconnected;
    UINT16 command_after;  // and written only when it differs from the setup's
};

struct QuiesceCase {
    const char* name;
    std::vector<Expected> functions;
    std::string console;
};

void PrintTo(const QuiesceCase& c, std::ostream* os) { *os << c.name; }

class Quiesce : public StubStateTest, public testing::WithParamInterface<QuiesceCase> {};

// Functions are added before the holdings are taken, so only what the routine itself allocates
// counts against it.
TEST_P(Quiesce, Machine) {
    simfw::Machine m;
    std::vector<simfw::PciFunction*> functions;
    for (const Expected& e : GetParam().functions) functions.push_back(&simfw::add_pci_function(m, e.setup));
    const simfw::Holdings before = m.holdings();

    efi_quiesce_pci_bridges();

    for (size_t i = 0; i < functions.size(); i++) {
        const Expected& e = GetParam().functions[i];
        SCOPED_TRACE("function " + std::to_string(i));
        EXPECT_EQ(functions[i]->disconnected(), e.disconnected);
        EXPECT_EQ(functions[i]->command(), e.command_after);
        // An unchanged command must be left unwritten rather than rewritten with the same value; a
        // changed one takes exactly one 16-bit write to the command register.
        if (e.command_after == e.setup.command) {
            EXPECT_TRUE(functions[i]->writes().empty()) << "read, not written";
        } else {
            ASSERT_EQ(functions[i]->writes().size(), 1u);
            const simfw::PciConfigWrite& w = functions[i]->writes()[0];
            EXPECT_EQ(w.width, EfiPciIoWidthUint16);
            EXPECT_EQ(w.offset, simfw::kPciCommand);
        }
    }
    // Null driver and child handles make DisconnectController act on every driver and every child
    // of the handle.
    for (const simfw::DisconnectCall& call : m.disconnect_calls()) {
        EXPECT_EQ(call.driver_image, nullptr) << "every driver";
        EXPECT_EQ(call.child, nullptr) << "every child";
    }
    EXPECT_EQ(m.console_text(), GetParam().console);
    EXPECT_TRUE(m.nothing_held_beyond(before)) << "the handle list is freed";
}

using simfw::kPciClassHostBridge;
using simfw::kPciClassNetwork;
using simfw::kPciClassOtherDisplay;
using simfw::kPciClassPciBridge;
using simfw::kPciClassVga;

// A function with a readable class is disconnected when its bus is not 0 and it is no VGA display;
// only PCI-to-PCI bridges, on any bus, have Bus Master Enable cleared, with every other command
// bit kept (0x0547 becomes 0x0543). A failed location skips only the disconnection, a failed class
// read skips the function wholly, a failed command read skips the write, and a failed write prints
// one error line while the next bridge is still handled.
INSTANTIATE_TEST_SUITE_P(
    Functions, Quiesce,
    testing::Values(
        QuiesceCase{"network_controller_behind_a_bridge", {{function(2, kPciClassNetwork), true, 0x0007}}, ""},
        QuiesceCase{"vga_display_stays_connected", {{function(1, kPciClassVga), false, 0x0007}}, ""},
        QuiesceCase{"other_display_is_disconnected", {{function(1, kPciClassOtherDisplay), true, 0x0007}}, ""},
        QuiesceCase{"bridge_on_bus_0_loses_bus_master_only", {{function(0, kPciClassPciBridge), false, 0x0003}}, ""},
        QuiesceCase{"bridge_off_bus_0_is_disconnected_too", {{function(1, kPciClassPciBridge), true, 0x0003}}, ""},
        QuiesceCase{"bridge_without_bus_master_is_not_written",
                    {{function(0, kPciClassPciBridge, 0x0003), false, 0x0003}}, ""},
        QuiesceCase{"every_other_command_bit_is_kept",
                    {{function(0, kPciClassPciBridge, 0x0547), false, 0x0543}}, ""},
        QuiesceCase{"other_bridge_classes_are_left_alone",
                    {{function(0, kPciClassHostBridge), false, 0x0007}, {function(0, 0x0601), false, 0x0007}}, ""},
        QuiesceCase{"non_bridge_on_bus_0_is_left_alone", {{function(0, kPciClassNetwork), false, 0x0007}}, ""},
        QuiesceCase{"write_failure_is_reported_and_the_next_bridge_handled",
                    {{with_write_failure(function(0, kPciClassPciBridge)), false, 0x0007},
                     {function(0, kPciClassPciBridge), false, 0x0003}},
                    stub_line(kWriteError)},
        QuiesceCase{"unknown_location_skips_only_the_disconnection",
                    {{with_location_failure(function(2, kPciClassNetwork)), false, 0x0007},
                     {with_location_failure(function(1, kPciClassPciBridge)), false, 0x0003}},
                    ""},
        QuiesceCase{"unreadable_class_skips_the_function",
                    {{with_read_failure(function(2, kPciClassNetwork), simfw::kPciClassWord), false, 0x0007},
                     {with_read_failure(function(0, kPciClassPciBridge), simfw::kPciClassWord), false, 0x0007}},
                    ""},
        QuiesceCase{"unreadable_command_is_not_written",
                    {{with_read_failure(function(0, kPciClassPciBridge), simfw::kPciCommand), false, 0x0007}}, ""},
        QuiesceCase{"a_virt_machine",
                    {{function(0, kPciClassHostBridge), false, 0x0007},
                     {function(0, kPciClassPciBridge), false, 0x0003},
                     {function(1, kPciClassNetwork), true, 0x0007},
                     {function(2, kPciClassVga), false, 0x0007},
                     {function(3, kPciClassPciBridge), true, 0x0003}},
                    ""}),
    [](const testing::TestParamInfo<QuiesceCase>& info) { return std::string(info.param.name); });

// Firmware answers that end the routine before any function is touched.
struct EarlyEndCase {
    const char* name;
    // The firmware service made to fail.
    Service service;
    // Which call to it fails, counting from 1: the first LocateHandle is the size probe, the
    // second fills the list.
    unsigned nth;
    EFI_STATUS status;
    std::string console;
};

void PrintTo(const EarlyEndCase& c, std::ostream* os) { *os << c.name; }

class QuiesceEarlyEnd : public StubStateTest, public testing::WithParamInterface<EarlyEndCase> {};

// A bus 1 bridge would be both disconnected and written if the routine went on, so either change
// shows it did not stop.
TEST_P(QuiesceEarlyEnd, TouchesNothing) {
    simfw::Machine m;
    simfw::PciFunction& bridge = simfw::add_pci_function(m, function(1, kPciClassPciBridge));
    const simfw::Holdings before = m.holdings();
    m.fail_nth(GetParam().service, GetParam().nth, GetParam().status);

    efi_quiesce_pci_bridges();
    EXPECT_FALSE(bridge.disconnected());
    EXPECT_EQ(bridge.command(), 0x0007);
    EXPECT_EQ(m.console_text(), GetParam().console);
    EXPECT_TRUE(m.nothing_held_beyond(before));
}

INSTANTIATE_TEST_SUITE_P(
    Answers, QuiesceEarlyEnd,
    testing::Values(EarlyEndCase{"probe_finds_nothing", Service::LocateHandle, 1, EFI_NOT_FOUND, ""},
                    EarlyEndCase{"probe_answers_success", Service::LocateHandle, 1, EFI_SUCCESS, ""},
                    EarlyEndCase{"probe_fails", Service::LocateHandle, 1, EFI_DEVICE_ERROR, stub_line(kLocateError)},
                    EarlyEndCase{"list_cannot_be_allocated", Service::AllocatePool, 1, EFI_OUT_OF_RESOURCES,
                                 stub_line("ERROR: Failed to allocate memory for 'pci_handle'\n")},
                    EarlyEndCase{"list_cannot_be_read", Service::LocateHandle, 2, EFI_DEVICE_ERROR,
                                 stub_line(kLocateError)}),
    [](const testing::TestParamInfo<EarlyEndCase>& info) { return std::string(info.param.name); });

// With no PCI functions the routine allocates no handle list and prints nothing.
TEST_F(StubStateTest, MachineWithoutPciAllocatesAndPrintsNothing) {
    simfw::Machine m;
    efi_quiesce_pci_bridges();
    EXPECT_EQ(m.calls(Service::AllocatePool), 0u);
    EXPECT_EQ(m.console_text(), "");
}

TEST_F(StubStateTest, EachPassTakesTheProtocolAfresh) {
    simfw::Machine m;
    simfw::PciFunction& first = simfw::add_pci_function(m, function(1, kPciClassPciBridge));
    simfw::PciFunction& second = simfw::add_pci_function(m, function(2, kPciClassNetwork));
    // The first lookup fails: the first pass skips that bridge, the second
    // pass finds it again.
    m.fail_nth(Service::HandleProtocol, 1, EFI_DEVICE_ERROR);
    efi_quiesce_pci_bridges();
    // Disconnection and Bus Master clearing run as separate passes, each looking up the PCI I/O
    // protocol again: the bridge misses the disconnection pass but still loses Bus Master Enable,
    // and the network function after it is disconnected.
    EXPECT_FALSE(first.disconnected());
    EXPECT_EQ(first.command(), 0x0003);
    EXPECT_TRUE(second.disconnected());
}

TEST_F(StubStateTest, FailingDisconnectionIsIgnored) {
    simfw::Machine m;
    simfw::PciFunction& bridge = simfw::add_pci_function(m, function(1, kPciClassPciBridge));
    // Every DisconnectController call fails, yet nothing is printed and the bridge still loses Bus
    // Master Enable.
    m.fail_every(Service::DisconnectController, EFI_DEVICE_ERROR);
    efi_quiesce_pci_bridges();
    EXPECT_EQ(bridge.command(), 0x0003);
    EXPECT_EQ(m.console_text(), "");
}

TEST_F(StubStateTest, HandleWithoutAnInterfaceIsSkipped) {
    simfw::Machine m;
    simfw::PciFunction& before = simfw::add_pci_function(m, function(1, kPciClassPciBridge));
    // The PCI I/O GUID is installed with a null interface between two bridges; the routine passes
    // over it and still handles the bridge after it.
    m.install_protocol(nullptr, EFI_PCI_IO_PROTOCOL_GUID, nullptr);
    simfw::PciFunction& after = simfw::add_pci_function(m, function(0, kPciClassPciBridge));
    efi_quiesce_pci_bridges();
    EXPECT_EQ(before.command(), 0x0003);
    EXPECT_EQ(after.command(), 0x0003);
    // Only the bus 1 bridge is disconnected; the later one sits on bus 0.
    EXPECT_EQ(m.disconnect_calls().size(), 1u);
}

// The exit from boot services quiesces first, before the final map is
// taken (the handle list comes and goes in pool memory), and only when asked.
class QuiesceOnExit : public StubStateTest, public testing::WithParamInterface<bool> {};

TEST_P(QuiesceOnExit, BeforeTheFinalMapOnlyWhenAsked) {
    simfw::Machine m;
    simfw::PciFunction& bridge = simfw::add_pci_function(m, function(0, kPciClassPciBridge));
    simfw::PciFunction& nic = simfw::add_pci_function(m, function(1, kPciClassNetwork));
    // The parameter sets the option that asks for quiescing on exit.
    stub_option_flags.disable_early_pci_dma = GetParam();
    std::optional<UINT16> command_at_final_map;
    // The final map is published before it is read.
    m.on_call(Service::InstallConfigurationTable, 1, [&] { command_at_final_map = bridge.command(); });

    const Outcome out =
        run_to_kernel([&] { return efi_leave_firmware_and_jump(m.image_handle(), 0x48000000, ""); });
    ASSERT_TRUE(out.kernel_entered);
    // The bridge's command as it stood when the final map was published: already 0x0003 when
    // quiescing was asked for, still 0x0007 otherwise.
    EXPECT_EQ(command_at_final_map, GetParam() ? 0x0003 : 0x0007);
    // The network function on bus 1 is disconnected only when quiescing was asked for.
    EXPECT_EQ(nic.disconnected(), GetParam());
}

// Runs the test once with the option off and once with it on.
INSTANTIATE_TEST_SUITE_P(Option, QuiesceOnExit, testing::Bool());

}  // namespace
