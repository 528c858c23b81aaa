// The screen table along a boot: the preparation sequence publishes it when a
// display exists and is described, removes it when it cannot be filled or
// the hand-over fails, and a whole boot from the entry point sets the mode
// the command line asks for.
#include <gtest/gtest.h>

#include <vector>

#include "boot/boot_test_state.h"
#include "boot/gzip_member.h"
#include "boot/kernel_image.h"
#include "entry/entry_boot.h"
#include "handover/handover_harness.h"
#include "handover/prepare.h"
#include "simfw/gop_model.h"
#include "simfw/machine.h"
#include "tables/screen_table.h"

namespace {

using handover_test::Outcome;
using handover_test::run_to_kernel;
using simfw::Service;

// The preparation's other steps (seed, event log, RAM disk) may warn on this
// bare machine; the screen step prints nothing at all and its mode errors are
// errors, so the tests run under "quiet" and look for errors only.
class ScreenInPreparation : public BootStateTest {
protected:
    void SetUp() override {
        BootStateTest::SetUp();
        stub_log_threshold = 4;
    }
    Outcome prepare_and_hand_over() {
        return run_to_kernel(
            [&] { return efi_prepare_and_handover(m.image_handle(), &m.loaded_image(), 0x48000000, ""); });
    }
    const ScreenTable* published() const {
        return static_cast<const ScreenTable*>(m.config_table(HALVO_EFI_SCREEN_TABLE_GUID));
    }
    // Screen tables still allocated: 64-byte EfiACPIReclaimMemory pool blocks.
    size_t screen_tables_held() const {
        size_t n = 0;
        for (const simfw::HeldBlock& b : m.held_blocks())
            n += b.pool && b.type == EfiACPIReclaimMemory && b.size == sizeof(ScreenTable);
        return n;
    }
    simfw::Machine m;
};

TEST_F(ScreenInPreparation, DisplayIsDescribedForTheKernel) {
    simfw::GraphicsOutput& ramfb = simfw::add_graphics_output(m, simfw::ramfb_setup());
    simfw::add_console_splitter(m);
    scan_framebuffer_options("auto");

    const Outcome out = prepare_and_hand_over();
    ASSERT_TRUE(out.kernel_entered) << m.console_text();
    const ScreenTable* table = published();
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(ramfb.current_mode(), 2u);
    EXPECT_EQ(table->width, 1024);
    EXPECT_EQ(table->height, 768);
    EXPECT_EQ(table->frame_base_low, static_cast<uint32_t>(ramfb.framebuffer()));
    EXPECT_EQ(table->line_bytes, 4096);
    EXPECT_EQ(screen_tables_held(), 1u);
    EXPECT_EQ(m.console_text(), "");
}

TEST_F(ScreenInPreparation, NoDisplayNoTable) {
    ASSERT_TRUE(prepare_and_hand_over().kernel_entered);
    EXPECT_EQ(published(), nullptr);
    EXPECT_EQ(screen_tables_held(), 0u);
    EXPECT_EQ(m.console_text(), "");
}

// Only BltOnly displays: the table is made, cannot be filled, and is gone
// again, memory and all, before the kernel is entered.
TEST_F(ScreenInPreparation, TableThatCannotBeFilledIsRemoved) {
    simfw::GopSetup virtio_gpu;
    virtio_gpu.modes = {{.width = 1280, .height = 800, .format = PixelBltOnly}};
    virtio_gpu.console_out_device = true;
    simfw::add_graphics_output(m, virtio_gpu);
    simfw::add_console_splitter(m);
    bool installed = false;
    m.on_call(Service::HandleProtocol, 1, [&] { installed = published() != nullptr; });  // during the fill

    ASSERT_TRUE(prepare_and_hand_over().kernel_entered);
    EXPECT_TRUE(installed) << "the table was made and installed first";
    EXPECT_EQ(published(), nullptr);
    EXPECT_EQ(screen_tables_held(), 0u);
    EXPECT_EQ(m.console_text(), "");
}

TEST_F(ScreenInPreparation, WithoutATableTheDisplayIsLeftAlone) {
    simfw::GraphicsOutput& ramfb = simfw::add_graphics_output(m, simfw::ramfb_setup());
    scan_framebuffer_options("mode=0");
    m.fail_nth(Service::AllocatePool, 1, EFI_OUT_OF_RESOURCES);  // the table's pool

    ASSERT_TRUE(prepare_and_hand_over().kernel_entered);
    EXPECT_EQ(published(), nullptr);
    EXPECT_EQ(ramfb.current_mode(), 1u);
    EXPECT_EQ(m.calls(Service::Gop_SetMode), 0u);
    EXPECT_EQ(m.console_text(), "");
}

// A failed hand-over takes the table away again; the mode stays as set.
TEST_F(ScreenInPreparation, FailedHandOverRemovesTheTable) {
    simfw::GraphicsOutput& ramfb = simfw::add_graphics_output(m, simfw::ramfb_setup());
    scan_framebuffer_options("mode=0");
    m.fail_nth(Service::AllocatePages, 1, EFI_OUT_OF_RESOURCES);  // the device-tree buffer

    const Outcome out = prepare_and_hand_over();
    ASSERT_FALSE(out.kernel_entered);
    EXPECT_EQ(published(), nullptr);
    EXPECT_EQ(screen_tables_held(), 0u);
    EXPECT_NE(m.config_table(HALVO_EFI_RESERVATION_TABLE_GUID), nullptr) << "the other tables stay";
    EXPECT_EQ(ramfb.current_mode(), 0u);
}

// From the firmware's call of the entry point: the command line's request
// reaches the display, and the kernel finds the table.
TEST_F(ScreenInPreparation, WholeBootSetsTheRequestedMode) {
    const std::vector<uint8_t> member = boot_test::gzip_member(boot_test::make_kernel_image(128 * simfw::KiB));
    point_payload_at(member);
    image_code_bytes = 64 * simfw::KiB;
    simfw::GraphicsOutput& ramfb = simfw::add_graphics_output(m, simfw::ramfb_setup());
    simfw::add_console_splitter(m);
    m.set_load_options(u"console=ttyAMA0 video=efifb:mode=2 nokaslr");

    const boot_test::BootOutcome out = boot_test::start_image(m, m.image_handle());
    ASSERT_TRUE(out.jumped) << m.console_text();
    EXPECT_EQ(ramfb.current_mode(), 2u);
    const ScreenTable* table = published();
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->width, 1024);
    EXPECT_EQ(table->frame_base_low, static_cast<uint32_t>(ramfb.framebuffer()));
    EXPECT_EQ(table->frame_base_high, static_cast<uint32_t>(ramfb.framebuffer() >> 32));
    EXPECT_EQ(table->red_shift, 16);
    EXPECT_EQ(table->blue_shift, 0);
}

}  // namespace
