// Decoding bytes into a fresh record through peer_protocol, with the outcome and the record's
// re-encoding, for any record by name.
#pragma once

#include <string>
#include <string_view>

#include <thrift/Thrift.h>
#include <thrift/protocol/TProtocolException.h>
#include <thrift/transport/TTransportException.h>

#include "tests/rpc/wire.h"

namespace vorn::rpc_test {

struct decode_outcome {
  enum result_t { ok, protocol_error, transport_error, other_error } result = ok;
  int kind = 0;          // the exception's type code
  std::string what;      // the exception's text
  uint32_t consumed = 0;  // what read returned (successful decodes)
  uint32_t unread = 0;   // bytes left in the input afterwards
  events rewritten;      // what write of the record produces afterwards
  std::string rebytes;   // the same as bytes
};

template <class Record>
decode_outcome decode_into(Record& r, const std::string& bytes, const graph::rpc::peer_limits& limits = {}) {
  decode_outcome out;
  memory_protocol in(bytes, limits);
  try {
    out.consumed = r.read(in.protocol.get());
  } catch (const apache::thrift::protocol::TProtocolException& e) {
    out.result = decode_outcome::protocol_error;
    out.kind = e.getType();
    out.what = e.what();
  } catch (const apache::thrift::transport::TTransportException& e) {
    out.result = decode_outcome::transport_error;
    out.kind = e.getType();
    out.what = e.what();
  } catch (const std::exception& e) {
    out.result = decode_outcome::other_error;
    out.what = e.what();
  }
  out.unread = in.unread();
  out.rewritten = record_write(r);
  out.rebytes = encode(r);
  return out;
}

template <class Record>
decode_outcome decode_fresh(const std::string& bytes, const graph::rpc::peer_limits& limits = {}) {
  Record r;
  return decode_into(r, bytes, limits);
}

// The same for the record of that name.
decode_outcome decode_named(std::string_view record, const std::string& bytes);
// What write of a default-constructed record of that name produces.
events default_write_named(std::string_view record);

std::string describe(const decode_outcome& d);

}  // namespace vorn::rpc_test
