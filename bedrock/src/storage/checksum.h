// CRC-32C (Castagnoli), the checksum of memory-image files: the SSE4.2 instruction where the CPU has
// it (chosen at run time), a table otherwise; both give the same values. crc32c_combine joins the
// checksums of two adjacent blocks, so that pieces of one block can be checked on several threads.
//
// Thread-safety: pure functions.
#pragma once
#include <cstddef>
#include <cstdint>

#include "bedrock/records/visibility.h"

namespace vorn::graph::storage::detail {

// The checksum of n more bytes after a block whose checksum is crc (0 for none).
BEDROCK_API uint32_t crc32c(uint32_t crc, const void* data, size_t n);
// The same by table alone (what crc32c does on a CPU without the instruction).
BEDROCK_API uint32_t crc32c_portable(uint32_t crc, const void* data, size_t n);
// The checksum of a block A followed by a block B of len_b bytes, from crc(A) and crc(B).
BEDROCK_API uint32_t crc32c_combine(uint32_t crc_a, uint32_t crc_b, uint64_t len_b);

}  // namespace vorn::graph::storage::detail
