// Whole boots from the image's entry point on a machine with a TPM, an RNG,
// a stored "RandomSeed" and an earlier stage's seed table: the kernel
// finds both tables, the log holds the measured load options, and nothing
// of the seed was given back unwiped.
#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "boot/boot_test_state.h"
#include "boot/gzip_member.h"
#include "boot/kernel_image.h"
#include "entry/entry_boot.h"
#include "handover/handover_harness.h"
#include "handover/prepare.h"
#include "simfw/earlier_seed_table.h"
#include "simfw/machine.h"
#include "simfw/rng_model.h"
#include "simfw/tcg2_model.h"
#include "tables/event_log_table.h"
#include "tables/seed_table.h"
#include "tables/tcg_event_size.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The attributes of the stored "RandomSeed" variable.
constexpr UINT32 kVariableAttributes =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

// Consecutive byte values starting at first, wrapping mod 256: bytes_from(0x80, 24) gives 0x80
// through 0x97.
Bytes bytes_from(uint8_t first, size_t size) {
    Bytes b(size);
    for (size_t i = 0; i < size; i++) b[i] = static_cast<uint8_t>(first + i);
    return b;
}

// Little-endian 16-bit read from any alignment.
uint16_t u16_at(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// memcpy allows unaligned reads; the value is in host byte order.
uint32_t u32_at(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// One crypto-agile log event: its PCR index, its event type and its event data, with the digests
// dropped.
struct LogEvent {
    uint32_t pcr;
    uint32_t type;
    Bytes data;
};

// The crypto-agile events after the header, with digest sizes from it.
std::vector<LogEvent> agile_events(const uint8_t* log, uint32_t length) {
    // The algorithm count and the (id, digest size) pairs, 4 bytes each, are read from the spec ID
    // data in the first event. They are needed because a digest's length can only be found by
    // looking up its algorithm id.
    std::map<uint16_t, uint16_t> digest_sizes;
    const uint8_t* spec_id = log + TCG_PCR_EVENT_HEADER_BYTES;
    for (uint32_t i = 0; i < u32_at(spec_id + SPEC_ID_NUMBER_OF_ALGORITHMS); i++) {
        const uint8_t* entry = spec_id + SPEC_ID_DIGEST_SIZES + 4 * i;
        digest_sizes.emplace(u16_at(entry), u16_at(entry + 2));
    }
    std::vector<LogEvent> events;
    // The first, legacy-format event is skipped: its fixed header plus its event size.
    uint32_t offset = TCG_PCR_EVENT_HEADER_BYTES + u32_at(log + TCG_PCR_EVENT_EVENT_SIZE);
    while (offset < length) {
        const uint8_t* event = log + offset;
        uint32_t at = TCG_PCR_EVENT2_DIGESTS;
        // Each digest is a 2-byte algorithm id followed by the digest size recorded for that id.
        // An id missing from the header makes at() throw.
        for (uint32_t i = 0; i < u32_at(event + TCG_PCR_EVENT2_DIGEST_COUNT); i++)
            at += 2 + digest_sizes.at(u16_at(event + at));
        const uint32_t data_size = u32_at(event + at);
        events.push_back({u32_at(event), u32_at(event + 4), Bytes(event + at + 4, event + at + 4 + data_size)});
        // Moves past the event's 4-byte data size and its data, to the next event.
        offset += at + 4 + data_size;
    }
    return events;
}

class TablesBoot : public BootStateTest {
protected:
    // Every test in this fixture starts with a 60 KiB kernel image, gzipped, whose ISIZE is set to
    // kKernelImageBytes and which is used as the payload.
    void SetUp() override {
        BootStateTest::SetUp();
        image_code_bytes = boot_test::kKernelCodeBytes;
        const Bytes image = boot_test::make_kernel_image(60 * simfw::KiB, 11);
        payload_ = boot_test::gzip_member(image);
        boot_test::set_isize(payload_, boot_test::kKernelImageBytes);
        point_payload_at(payload_);
    }
    static simfw::MachineSpec spec() {
        simfw::MachineSpec spec = simfw::MachineSpec::qemu_virt();
        spec.set_stub_system_table = false;  // the entry stores it
        return spec;
    }
    Bytes payload_;
};

// The machine has every seed source: scripted RNG bytes, a 24-byte stored variable and a 16-byte
// earlier table, plus a TPM for the log.
TEST_F(TablesBoot, KernelFindsBothTables) {
    simfw::Machine m(spec());
    simfw::Tcg2Model tpm(m);
    simfw::RngModel rng(m);
    const Bytes variable = bytes_from(0x80, 24);
    m.set_variable(u"RandomSeed", HALVO_EFI_SEED_TABLE_GUID, kVariableAttributes, variable);
    const Bytes earlier_seed = bytes_from(0xc0, 16);
    void* earlier = simfw::install_earlier_seed_table(m, earlier_seed);
    m.set_load_options(u"console=ttyAMA0 root=/dev/vda");
    // The entry draws 4 bytes for placement, then the table's 32.
    rng.script_bytes(bytes_from(0, 4));
    const Bytes rng_seed = bytes_from(0x20, 32);
    rng.script_bytes(rng_seed);

    const boot_test::BootOutcome outcome = boot_test::start_image(m, m.image_handle());
    ASSERT_TRUE(outcome.jumped) << std::hex << outcome.status << "\n" << m.console_text();
    EXPECT_EQ(m.console_text().find("WARNING"), std::string::npos) << m.console_text();

    // The seed: the protocol's, the variable's and the earlier table's bytes.
    const auto* seed = static_cast<const SeedTable*>(m.config_table(HALVO_EFI_SEED_TABLE_GUID));
    ASSERT_NE(seed, nullptr);
    // The seed is the 32 RNG bytes, then the variable's 24, then the earlier table's 16: 72 bytes
    // in that order.
    Bytes expected_seed = rng_seed;
    expected_seed.insert(expected_seed.end(), variable.begin(), variable.end());
    expected_seed.insert(expected_seed.end(), earlier_seed.begin(), earlier_seed.end());
    EXPECT_EQ(Bytes(seed->seed_bytes, seed->seed_bytes + seed->seed_length), expected_seed);
    // The variable is deleted once its bytes are used.
    EXPECT_FALSE(m.variable(u"RandomSeed", HALVO_EFI_SEED_TABLE_GUID).has_value());
    const auto freed_earlier = std::find_if(m.freed_pool().begin(), m.freed_pool().end(),
                                            [&](const simfw::FreedPoolBlock& b) { return b.address == earlier; });
    ASSERT_NE(freed_earlier, m.freed_pool().end());
    // The earlier table's block has been freed with everything from byte 4 onward zeroed. Its
    // first 4 bytes are not checked.
    EXPECT_TRUE(std::all_of(freed_earlier->contents.begin() + 4, freed_earlier->contents.end(),
                            [](uint8_t b) { return b == 0; }));

    // The log: crypto-agile, whole, with the load options' tagged event.
    const auto* log = static_cast<const EventLogTable*>(m.config_table(HALVO_EFI_EVENT_LOG_TABLE_GUID));
    ASSERT_NE(log, nullptr);
    // Format 2, and the bytes are exactly the firmware's crypto-agile log, followed by at least 3
    // zero bytes.
    EXPECT_EQ(log->log_format, 2);
    const Bytes firmware_log = tpm.crypto_agile_log()->bytes();
    ASSERT_EQ(log->log_length, firmware_log.size());
    EXPECT_EQ(Bytes(log->log_bytes, log->log_bytes + log->log_length), firmware_log);
    EXPECT_EQ(Bytes(log->log_bytes + log->log_length, log->log_bytes + log->log_length + 3), Bytes(3, 0));
    bool load_options_found = false;
    for (const LogEvent& e : agile_events(log->log_bytes, log->log_length)) {
        // Looks for a PCR 9, type 6 event whose data starts with this tag, then a length equal to
        // sizeof text (26, NUL included), then the text itself.
        if (e.pcr != 9 || e.type != 6 || e.data.size() < 8) continue;
        const char text[] = "LOADED_IMAGE::LoadOptions";
        load_options_found |= u32_at(e.data.data()) == 0x8F3B22ED && u32_at(e.data.data() + 4) == sizeof text &&
                              Bytes(e.data.begin() + 8, e.data.end()) == Bytes(text, text + sizeof text);
    }
    EXPECT_TRUE(load_options_found);
}

// A bare qemu_virt machine, with no models or seed sources, still boots, but neither table is
// installed.
TEST_F(TablesBoot, MachineWithoutTpmRngOrSeedGetsNeitherTable) {
    simfw::Machine m(spec());
    const boot_test::BootOutcome outcome = boot_test::start_image(m, m.image_handle());
    ASSERT_TRUE(outcome.jumped) << m.console_text();
    EXPECT_EQ(m.config_table(HALVO_EFI_SEED_TABLE_GUID), nullptr);
    EXPECT_EQ(m.config_table(HALVO_EFI_EVENT_LOG_TABLE_GUID), nullptr);
}

// The tables belong to the kernel: a hand-over that fails later leaves them.
TEST_F(TablesBoot, FailedHandOverKeepsBothTables) {
    simfw::Machine m;  // points the stub at itself, as the entry would have
    simfw::Tcg2Model tpm(m);
    simfw::RngModel rng(m);
    m.fail_nth(simfw::Service::AllocatePages, 1, EFI_OUT_OF_RESOURCES);  // the device tree's buffer

    // Calls the hand-over directly rather than through the entry. The failed AllocatePages stops
    // it before the kernel runs, but the tables it already installed stay in place.
    const handover_test::Outcome out = handover_test::run_to_kernel(
        [&] { return efi_prepare_and_handover(m.image_handle(), &m.loaded_image(), 0x48000000, ""); });
    ASSERT_FALSE(out.kernel_entered);
    EXPECT_NE(m.config_table(HALVO_EFI_SEED_TABLE_GUID), nullptr);
    EXPECT_NE(m.config_table(HALVO_EFI_EVENT_LOG_TABLE_GUID), nullptr);
}

}  // namespace
