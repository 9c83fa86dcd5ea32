// Random identifiers (Boost.Uuid's random generator) and the transaction-id test (its parser).
#include "common/utils/include/uuid_util.h"

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/string_generator.hpp>
#include <boost/uuid/uuid.hpp>

#include <exception>

#include "bedrock/vorn_exception.h"

namespace vorn::graph::uuid_util {

std::string gen_uuid() {
  static constexpr char kHex[] = "0123456789abcdef";
  boost::uuids::uuid id;
  try {
    thread_local boost::uuids::random_generator gen;
    id = gen();
  } catch (const std::exception& e) {
    throw vorn_exception(S_UNKNOWN, std::string("cannot draw a random identifier: ") + e.what());
  }
  std::string out;
  out.reserve(32);
  for (uint8_t b : id) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

bool is_transaction_id(const std::string& text) {
  // The parser's own limits first: it reads at most a braced, hyphenated form (38 characters).
  if (text.empty() || text.size() > 38) return false;
  boost::uuids::uuid id;
  try {
    id = boost::uuids::string_generator()(text);
  } catch (const std::exception&) {
    return false;
  }
  const int version = id.data[6] >> 4;
  return version >= 1 && version <= 5;
}

}  // namespace vorn::graph::uuid_util
