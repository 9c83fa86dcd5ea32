// Fuzzes the oplog request processor with a peer's bytes: one or more request messages through
// peer_protocol into the generated processor, over a handler that answers every call (methods 1, 2
// and 4 by throwing the service's exception when their string argument is "throw", and method 8,
// which does not declare it, likewise).
//
// Checked on every input, besides memory errors, undefined behaviour and leaks:
//  - process() lets out nothing but Thrift's own exceptions (a request it cannot decode), and
//    refuses (false) only a message that is not a call;
//  - every request it takes is answered by one well-formed message: T_REPLY or T_EXCEPTION, under
//    the sequence id of the request, whose body decodes to its end;
//  - nothing is allocated beyond what the limits allow (fuzz_oplog_processor.flags).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>

#include <thrift/Thrift.h>
#include <thrift/transport/TBufferTransports.h>

#include "rpc/devivu_oplog_interface.h"
#include "rpc/peer_protocol.h"

namespace {

namespace t = ::devivu::thrift;
using apache::thrift::transport::TMemoryBuffer;
using vorn::graph::rpc::peer_limits;

const peer_limits kSmall{.max_message_size = 1 << 20, .max_string_size = 1 << 16, .max_container_size = 256};

void check(bool ok) {
  if (!ok) std::abort();
}

[[noreturn]] void throw_refusal() {
  t::devivu_inner_exception e;
  e.code = 1;
  e.__set_msg("refused");
  throw e;
}

class answering_handler : public t::devivu_oplog_interfaceNull {
 public:
  void auth(t::inner_response& r, const std::string& user, const std::string&) override {
    if (user == "throw") throw_refusal();
    r.message = user;
  }
  void has_db_read_privilege(t::inner_response& r, const std::string& graph) override {
    if (graph == "throw") throw_refusal();
    r.message = graph;
  }
  void get_more_with_resync(t::oplog_result& r, const t::invoke_info& info, const std::string& graph,
                            int64_t start) override {
    if (graph == "throw") throw_refusal();
    r.log = info.ip_addr;
    r.number = start;
  }
  void keep_oplog_synchronized(t::inner_response& r, const std::string& graph, int32_t, int64_t) override {
    if (graph == "throw") throw_refusal();  // not declared here: an UNKNOWN exception reply
    r.message = graph;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static auto processor = std::make_shared<t::devivu_oplog_interfaceProcessor>(std::make_shared<answering_handler>());
  auto in = std::make_shared<TMemoryBuffer>();
  if (size > 0) in->write(data, static_cast<uint32_t>(size));
  auto out = std::make_shared<TMemoryBuffer>();
  auto iprot = vorn::graph::rpc::peer_protocol(in, kSmall);
  auto oprot = vorn::graph::rpc::peer_protocol(out, kSmall);
  for (int message = 0; message < 8 && in->available_read() > 0; ++message) {
    // The request's sequence id, read from a copy of what is left.
    int32_t seqid = 0;
    apache::thrift::protocol::TMessageType request_type = apache::thrift::protocol::T_CALL;
    {
      uint8_t* rest = nullptr;
      uint32_t len = 0;
      in->getBuffer(&rest, &len);
      auto peek = std::make_shared<TMemoryBuffer>();
      peek->write(rest, len);
      try {
        std::string name;
        vorn::graph::rpc::peer_protocol(peek, kSmall)->readMessageBegin(name, request_type, seqid);
      } catch (const apache::thrift::TException&) {
      }
    }
    out->resetBuffer();
    try {
      // false: a message that is neither a call nor a oneway call, which ends the connection.
      if (!processor->process(iprot, oprot, nullptr)) {
        // The peer's byte may name no message type at all: compare it as the number it is.
        std::underlying_type_t<apache::thrift::protocol::TMessageType> raw;
        std::memcpy(&raw, &request_type, sizeof(raw));
        check(raw != apache::thrift::protocol::T_CALL && raw != apache::thrift::protocol::T_ONEWAY);
        return 0;
      }
    } catch (const apache::thrift::TException&) {
      return 0;  // a request it cannot decode ends the connection
    }
    check(out->available_read() > 0);
    auto reply = vorn::graph::rpc::peer_protocol(out, kSmall);
    std::string name;
    apache::thrift::protocol::TMessageType type;
    int32_t reply_seqid = 0;
    reply->readMessageBegin(name, type, reply_seqid);
    check(type == apache::thrift::protocol::T_REPLY || type == apache::thrift::protocol::T_EXCEPTION);
    check(reply_seqid == seqid);
    reply->skip(apache::thrift::protocol::T_STRUCT);
    reply->readMessageEnd();
    check(out->available_read() == 0);
  }
  return 0;
}
