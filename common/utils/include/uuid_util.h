// Random identifiers and the test that a text is a transaction id.
//
// Thread-safety: every function may run on any thread at once (the generator is per thread).
#pragma once
#include <string>

#include "bedrock/records/visibility.h"

namespace vorn::graph::uuid_util {

// A fresh random identifier: 32 lowercase hexadecimal digits. Throws vorn_exception(S_UNKNOWN (1))
// when no random identifier could be drawn.
WEAVE_API std::string gen_uuid();

// Whether the text is a transaction id: a UUID the Boost.Uuid string parser accepts (32 hex digits,
// either case, hyphens in the standard places or none, optionally in braces) whose version digit
// (the 13th hexadecimal digit) is 1 to 5.
WEAVE_API bool is_transaction_id(const std::string& text);

}  // namespace vorn::graph::uuid_util
