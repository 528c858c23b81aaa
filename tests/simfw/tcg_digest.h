// SHA-1, SHA-256 and SHA-384 for the measurement models (FIPS 180-4), so that
// the modelled PCR banks and event logs carry the digests a real TPM would.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "uefi/efi.h"

namespace simfw {

// TPM_ALG_ID values of the TCG Algorithm Registry.
constexpr UINT16 TPM_ALG_SHA1 = 0x0004;
constexpr UINT16 TPM_ALG_SHA256 = 0x000B;
constexpr UINT16 TPM_ALG_SHA384 = 0x000C;

using Digest = std::vector<uint8_t>;

Digest sha1(const void* data, size_t size);
Digest sha256(const void* data, size_t size);
Digest sha384(const void* data, size_t size);

// The digest of data under a TPM_ALG_ID above; fails the test for others.
Digest tpm_hash(UINT16 algorithm, const void* data, size_t size);
size_t tpm_digest_size(UINT16 algorithm);

// extend: new = H(old || digest), as a TPM extends a PCR.
Digest tpm_extend(UINT16 algorithm, const Digest& old_value, const Digest& digest);

}  // namespace simfw
