/*
 * Checks the probe's own image in three steps, each reporting items and recording a failed check
 * on trouble: where the image sits and how it is aligned, whether the zero-filled part stayed zero
 * to its end, and whether the filler matches a regenerated stream. Addresses come only from the
 * linker-script symbols, and the count of clean zero bytes is measured at entry and passed in.
 */
#include "image_report.h"

#include "filler_stream.h"
#include "probe_layout.h"
#include "report.h"

namespace {

// Largest power of two that divides the address (the address itself for 0).
uint64_t alignment_of(uint64_t address) { return address & (~address + 1); }

void report_placement() {
    const uint64_t address = probe_address(probe_image_start);
    report_hex("image.address", address);
    // x & (~x + 1) keeps only the lowest set bit: 0x40210000 gives 0x10000.
    report_hex("image.alignment", alignment_of(address));
    report_hex("image.code_bytes", probe_address(probe_code_end) - address);
    report_hex("image.bytes", probe_address(probe_zero_end) - address);
    // The stub places the kernel at 64 KiB granularity at least.
    if (address == 0 || (address & 0xffff) != 0) report_failed_check("alignment");
}

void report_zero_part(uint64_t zero_bytes_clean) {
    const uint64_t size = probe_address(probe_zero_end) - probe_address(probe_zero_start);
    report_hex("zero.bytes", size);
    // A count at or past the part's size means all of it was zero; a smaller count is the offset
    // of the first non-zero word.
    if (zero_bytes_clean >= size) {
        report_text("zero", "ok");
        return;
    }
    report_text("zero", "dirty");
    report_hex("zero.first_dirty_offset", zero_bytes_clean);
    report_failed_check("zero");
}

void report_filler() {
    const uint64_t* word = reinterpret_cast<const uint64_t*>(probe_filler_start);
    const uint64_t* end = reinterpret_cast<const uint64_t*>(probe_filler_end);
    report_hex("filler.bytes", probe_address(end) - probe_address(word));

    FillerStream stream(FILLER_SEED);
    uint64_t expected[FILLER_BLOCK_WORDS];
    while (word < end) {
        stream.next_block(expected);
        // The inner loop also stops at end, so a filler that ends partway through a block is
        // checked only up to its last word.
        for (size_t i = 0; i < FILLER_BLOCK_WORDS && word < end; i++, word++) {
            if (*word != expected[i]) {
                report_text("filler", "mismatch");
                report_hex("filler.first_bad_offset", probe_address(word) - probe_address(probe_filler_start));
                report_failed_check("filler");
                return;
            }
        }
    }
    report_text("filler", "ok");
}

}  // namespace

void report_image(uint64_t zero_bytes_clean) {
    report_placement();
    report_zero_part(zero_bytes_clean);
    report_filler();
}
