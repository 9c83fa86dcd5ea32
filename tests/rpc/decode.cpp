#include "tests/rpc/decode.h"

#include "tests/support/rpc_records.h"

namespace vorn::rpc_test {

decode_outcome decode_named(std::string_view record, const std::string& bytes) {
  decode_outcome out;
  visit_record(record, [&]<class R>(const char*) { out = decode_fresh<R>(bytes); });
  return out;
}

events default_write_named(std::string_view record) {
  events out;
  visit_record(record, [&]<class R>(const char*) { out = record_write(R{}); });
  return out;
}

std::string describe(const decode_outcome& d) {
  static const char* const results[] = {"ok", "protocol error", "transport error", "other error"};
  return std::string(results[d.result]) + " kind " + std::to_string(d.kind) + " (" + d.what + "), " +
         std::to_string(d.unread) + " bytes unread";
}

}  // namespace vorn::rpc_test
