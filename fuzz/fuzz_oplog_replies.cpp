// Fuzzes both oplog clients with a peer's bytes as their replies, through peer_protocol.
//
// Input: the first byte picks one of the 31 methods (modulo 31); the rest is the reply stream. The
// synchronous client calls that method until the stream is used up or the stream is out of step; a
// concurrent client over the same bytes calls it eight times (its sequence ids are its own, so a
// matching id is the fuzzer's to find).
// Checked on every input, besides memory errors, undefined behaviour and leaks:
//  - a call either returns or throws one of Thrift's exceptions (the service's exception included);
//  - once the concurrent client refuses a call without writing it (TTransportException NOT_OPEN),
//    it refuses every later call in the same way;
//  - nothing is allocated beyond what the limits allow (fuzz_oplog_replies.flags).
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <thrift/Thrift.h>
#include <thrift/async/TConcurrentClientSyncInfo.h>
#include <thrift/transport/TBufferTransports.h>
#include <thrift/transport/TTransportException.h>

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

using call = std::function<void(t::devivu_oplog_interfaceIf&)>;

const std::vector<call>& calls() {
  static const std::vector<call> all{
      [](auto& c) { t::inner_response r; c.auth(r, "u", "p"); },
      [](auto& c) { t::inner_response r; c.has_db_read_privilege(r, "g"); },
      [](auto& c) { t::user_roles_response r; c.get_user_roles(r, "u"); },
      [](auto& c) { t::oplog_result r; c.get_more_with_resync(r, t::invoke_info(), "g", 0); },
      [](auto& c) { t::oplog_result r; c.get_more_with_expect(r, t::invoke_info(), "g", 0, 1, true); },
      [](auto& c) { t::inner_response r; c.check_znode_consistent(r, t::address_info()); },
      [](auto& c) { t::inner_response r; c.in_synchronized_request(r, "g", t::address_info()); },
      [](auto& c) { t::inner_response r; c.keep_oplog_synchronized(r, "g", 1, 2); },
      [](auto& c) { t::inner_response r; c.push_oplog_synchronized(r, "g", 1, 2, "d"); },
      [](auto& c) { t::shard_server_info_response r; c.get_shard_info(r); },
      [](auto& c) { t::inner_response r; c.create_raft_server(r, "g", "1", 1); },
      [](auto& c) { t::inner_response r; c.remove_raft_server(r, "g", "1", true, 1, false); },
      [](auto& c) { t::inner_response r; c.start_raft_server(r, "g", "1"); },
      [](auto& c) { t::inner_response r; c.stop_raft_server(r, "g", "1", true, 1); },
      [](auto& c) { t::group_info_response r; c.add_shard_server(r, "g", "1", {}); },
      [](auto& c) { t::inner_response r; c.reduce_shard_server(r, "g", "1", 1); },
      [](auto& c) { t::group_info_response r; c.get_group_infos(r, "g", "1"); },
      [](auto& c) { t::graph_status_response r; c.get_graph_status(r, "g"); },
      [](auto& c) { t::inner_response r; c.update_group_status(r, "g", "1", 1, 1); },
      [](auto& c) { t::inner_response r; c.report_group_infos(r, "g", "1", {}); },
      [](auto& c) { t::inner_response r; c.report_group_status(r, "1", 1, 1, 1); },
      [](auto& c) { t::inner_response r; c.apply_create_graph(r, "g", "1", "o"); },
      [](auto& c) { t::inner_response r; c.pull_load_graph(r, "s", "d", "1", 1, "ip", 1, 2, false, "/p"); },
      [](auto& c) { t::inner_response r; c.bind_group_build_cluster(r, "d", "1", {}); },
      [](auto& c) { t::inner_response r; c.allow_to_join(r); },
      [](auto& c) { t::inner_response r; c.request_to_join(r, t::server_routing_table()); },
      [](auto& c) { t::inner_response r; c.yield_leadership(r, "g", "1", 1); },
      [](auto& c) { t::inner_response r; c.separate_from_cluster(r, "g", "1", 1); },
      [](auto& c) { t::inner_response r; c.reset_node_uninitialized(r); },
      [](auto& c) { t::inner_response r; c.pull_graph_join_cluster(r, "g", "1", t::shard_server_info()); },
      [](auto& c) { t::graph_schema_response r; c.get_graph_schema(r, "g"); },
  };
  return all;
}

std::shared_ptr<TMemoryBuffer> over(const uint8_t* data, size_t size) {
  auto in = std::make_shared<TMemoryBuffer>();
  if (size > 0) in->write(data, static_cast<uint32_t>(size));
  return in;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const call& fn = calls()[data[0] % calls().size()];
  ++data;
  --size;

  {
    auto in = over(data, size);
    auto sink = std::make_shared<TMemoryBuffer>();
    t::devivu_oplog_interfaceClient client(vorn::graph::rpc::peer_protocol(in, kSmall),
                                           vorn::graph::rpc::peer_protocol(sink, kSmall));
    for (int i = 0; i < 8 && in->available_read() > 0; ++i) {
      sink->resetBuffer();
      try {
        fn(client);
      } catch (const t::devivu_inner_exception&) {
      } catch (const apache::thrift::TApplicationException&) {
      } catch (const apache::thrift::TException&) {
        break;  // the stream is out of step from here
      }
    }
  }

  {
    auto in = over(data, size);
    auto sink = std::make_shared<TMemoryBuffer>();
    t::devivu_oplog_interfaceConcurrentClient client(vorn::graph::rpc::peer_protocol(in, kSmall),
                                                     vorn::graph::rpc::peer_protocol(sink, kSmall),
                                                     std::make_shared<apache::thrift::async::TConcurrentClientSyncInfo>());
    // Once a call fails before writing anything (the connection is bad), every later call must too.
    bool dead = false;
    for (int i = 0; i < 8; ++i) {
      sink->resetBuffer();
      try {
        fn(client);
        check(!dead);
      } catch (const apache::thrift::transport::TTransportException& e) {
        const bool refused = e.getType() == apache::thrift::transport::TTransportException::NOT_OPEN &&
                             sink->available_read() == 0;
        check(!dead || refused);
        dead = dead || refused;
      } catch (const apache::thrift::TException&) {
        check(!dead);  // a reply it read: its own error, the service's exception, or a poisoning one
      }
    }
  }
  return 0;
}
