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

class ScreenInPreparation : public BootStateTest {
protected:
    Outcome prepare_and_hand_over() {
        return run_to_kernel(
            [&] { return efi_prepare_and_handover(m.image_handle(), &m.loaded_image(), 0x48000000, ""); });
    }
    const ScreenTable* published() const {
        return static_cast<const ScreenTable*>(m.config_table(HALVO_EFI_SCREEN_TABLE_GUID));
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
    EXPECT_EQ(m.pool_blocks(EfiACPIReclaimMemory), 2u) << "the screen table and the memory map's";
    EXPECT_EQ(m.console_text(), "");
}

TEST_F(ScreenInPreparation, NoDisplayNoTable) {
    m.reset_call_counts();
    ASSERT_TRUE(prepare_and_hand_over().kernel_entered);
    EXPECT_EQ(published(), nullptr);
    EXPECT_EQ(m.pool_blocks(EfiACPIReclaimMemory), 1u) << "only the memory map's table: no screen table was made";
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
    m.on_call(Service::InstallConfigurationTable, 0, [&] { installed = installed || m.pool_blocks(EfiACPIReclaimMemory); });

    ASSERT_TRUE(prepare_and_hand_over().kernel_entered);
    EXPECT_TRUE(installed) << "the table was made first";
    EXPECT_EQ(published(), nullptr);
    EXPECT_EQ(m.pool_blocks(EfiACPIReclaimMemory), 1u) << "only the memory map's table";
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
    EXPECT_EQ(m.pool_blocks(EfiACPIReclaimMemory), 0u);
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
