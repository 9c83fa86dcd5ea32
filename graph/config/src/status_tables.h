// The status tables every layer reads: STATUS_MESSAGE[s] is the message of status value s and
// STATUS_CODE[s] its public number (what logs and stored records carry).
//
// Both are constant-initialised arrays exported from libweave: they hold their values before any
// load-time initialisation runs, so they may be read from static constructors in any library, and
// a host that loads libweave reads the same instance. Read-only; safe from any thread.
//
// The values themselves live in bedrock/records/status.h (the one list of statuses).
#pragma once
#include <array>
#include <cstdint>

#include "bedrock/records/status.h"
#include "bedrock/records/visibility.h"

namespace vorn::graph {

// Message texts, NUL-terminated, usable directly with "%s" and std::runtime_error.
WEAVE_API extern const std::array<const char*, STATUS_COUNT> STATUS_MESSAGE;
// Public numbers: v for 0..46, v + 1 for 47..62, 500 for 63, then 1000.., 2000.., 3000..,
// 5000.. and 6000 (see status_tables::public_number).
WEAVE_API extern const std::array<int32_t, STATUS_COUNT> STATUS_CODE;

}  // namespace vorn::graph
