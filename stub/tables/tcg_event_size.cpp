#include "tables/tcg_event_size.h"

#include <string.h>

#include "tables/le_read.h"

namespace {

const uint8_t zero_digest[TCG_PCR_EVENT_DIGEST_BYTES] = {};
const char spec_id_signature[SPEC_ID_SIGNATURE_BYTES] = "Spec ID Event03";

// The number of algorithms of a spec-ID event, or 0 when header is none.
// Each step reads only what the previous ones showed to be there: the
// fixed fields first, the digestSizes table only once the event's size is
// known to hold it.
uint32_t spec_id_algorithms(const uint8_t* header) {
    if (le32(header + TCG_PCR_EVENT_PCR_INDEX) != 0) return 0;
    if (le32(header + TCG_PCR_EVENT_EVENT_TYPE) != EV_NO_ACTION) return 0;
    if (memcmp(header + TCG_PCR_EVENT_DIGEST, zero_digest, sizeof zero_digest) != 0) return 0;
    const uint32_t data_size = le32(header + TCG_PCR_EVENT_EVENT_SIZE);
    if (data_size < SPEC_ID_DIGEST_SIZES) return 0;
    const uint8_t* data = header + TCG_PCR_EVENT_HEADER_BYTES;
    if (memcmp(data, spec_id_signature, SPEC_ID_SIGNATURE_BYTES) != 0) return 0;
    const uint32_t algorithms = le32(data + SPEC_ID_NUMBER_OF_ALGORITHMS);
    if (algorithms == 0 || algorithms > TCG_LOG_MAX_ALGORITHMS) return 0;
    if (data_size < SPEC_ID_DIGEST_SIZES + algorithms * SPEC_ID_DIGEST_SIZE_ENTRY) return 0;
    return algorithms;
}

// The digest size the header gives the algorithm (its first entry), or -1
// when the header does not list it or gives it a size no TCG hash has.
int32_t digest_size(const uint8_t* header, uint32_t algorithms, uint16_t algorithm) {
    const uint8_t* entry = header + TCG_PCR_EVENT_HEADER_BYTES + SPEC_ID_DIGEST_SIZES;
    for (uint32_t i = 0; i < algorithms; i++, entry += SPEC_ID_DIGEST_SIZE_ENTRY) {
        if (le16(entry) != algorithm) continue;
        const uint16_t size = le16(entry + 2);
        return size <= TCG_LOG_MAX_DIGEST_BYTES ? size : -1;
    }
    return -1;
}

}  // namespace

uint32_t tcg2_event_size(const void* event_address, const void* header_address) {
    const auto* header = static_cast<const uint8_t*>(header_address);
    const auto* event = static_cast<const uint8_t*>(event_address);
    const uint32_t algorithms = spec_id_algorithms(header);
    if (algorithms == 0) return 0;

    const uint32_t count = le32(event + TCG_PCR_EVENT2_DIGEST_COUNT);
    if (count != algorithms) return 0;
    uint32_t offset = TCG_PCR_EVENT2_DIGESTS;
    for (uint32_t i = 0; i < count; i++) {
        const int32_t size = digest_size(header, algorithms, le16(event + offset));
        if (size < 0) return 0;
        offset += 2 + static_cast<uint32_t>(size);
    }

    const uint32_t data_size = le32(event + offset);
    if (le32(event + TCG_PCR_EVENT_EVENT_TYPE) == 0 && data_size == 0) return 0;
    if (data_size > TCG_LOG_MAX_EVENT_DATA_BYTES) return 0;
    // Bounded above, so this neither wraps nor comes to 0.
    return offset + 4 + data_size;
}

uint32_t tcg_pcr_event_size(const void* event_address) {
    const uint32_t data_size = le32(static_cast<const uint8_t*>(event_address) + TCG_PCR_EVENT_EVENT_SIZE);
    if (data_size > TCG_LOG_MAX_EVENT_DATA_BYTES) return 0;
    return TCG_PCR_EVENT_HEADER_BYTES + data_size;
}
