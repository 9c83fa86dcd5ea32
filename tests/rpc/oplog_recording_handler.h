// A handler of the oplog service for the loopback tests: every call is recorded by name, and its
// result carries the method's name and the text of every argument it received (message for the
// response types, log for oplog_result), so a round trip proves each argument arrived intact. A
// first string argument "throw" makes the call throw devivu_inner_exception(code 3, msg "refused").
#pragma once
#include <condition_variable>
#include <mutex>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include <thrift/TToString.h>

#include "rpc/devivu_oplog_interface.h"

namespace vorn::rpc_test {

namespace t = ::devivu::thrift;

template <class... A>
std::string call_text(const std::string& method, const A&... args) {
  std::string out = method + "(";
  ((out += apache::thrift::to_string(args), out += ";"), ...);
  return out + ")";
}

// The text a result carries back.
template <class R>
std::string result_text(const R& r) {
  if constexpr (std::is_same_v<R, t::oplog_result>) return r.log;
  else return r.message;
}

class recording_handler : public t::devivu_oplog_interfaceIf {
 public:
  std::vector<std::string> calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }

  void auth(t::inner_response& r, const std::string& username, const std::string& password) override {
    answer(r, "auth", username, password);
  }
  void has_db_read_privilege(t::inner_response& r, const std::string& graph_name) override {
    answer(r, "has_db_read_privilege", graph_name);
  }
  void get_user_roles(t::user_roles_response& r, const std::string& username) override {
    answer(r, "get_user_roles", username);
  }
  void get_more_with_resync(t::oplog_result& r, const t::invoke_info& info, const std::string& graph_name,
                            int64_t start_point) override {
    answer(r, "get_more_with_resync", info, graph_name, start_point);
  }
  void get_more_with_expect(t::oplog_result& r, const t::invoke_info& info, const std::string& graph_name,
                            int64_t start_point, int64_t amount, bool check_align) override {
    answer(r, "get_more_with_expect", info, graph_name, start_point, amount, check_align);
  }
  void check_znode_consistent(t::inner_response& r, const t::address_info& info) override {
    answer(r, "check_znode_consistent", info);
  }
  void in_synchronized_request(t::inner_response& r, const std::string& graph_name, const t::address_info& info) override {
    answer(r, "in_synchronized_request", graph_name, info);
  }
  void keep_oplog_synchronized(t::inner_response& r, const std::string& graph_name, int32_t wait_timeout,
                               int64_t offset) override {
    answer(r, "keep_oplog_synchronized", graph_name, wait_timeout, offset);
  }
  void push_oplog_synchronized(t::inner_response& r, const std::string& graph_name, int32_t wait_timeout,
                               int64_t offset, const std::string& data) override {
    answer(r, "push_oplog_synchronized", graph_name, wait_timeout, offset, data);
  }
  void get_shard_info(t::shard_server_info_response& r) override { answer(r, "get_shard_info"); }
  void create_raft_server(t::inner_response& r, const std::string& graph_name, const std::string& g_id,
                          int32_t priority) override {
    answer(r, "create_raft_server", graph_name, g_id, priority);
  }
  void remove_raft_server(t::inner_response& r, const std::string& graph_name, const std::string& g_id,
                          bool confirm_op, int64_t log_index, bool force) override {
    answer(r, "remove_raft_server", graph_name, g_id, confirm_op, log_index, force);
  }
  void start_raft_server(t::inner_response& r, const std::string& graph_name, const std::string& g_id) override {
    answer(r, "start_raft_server", graph_name, g_id);
  }
  void stop_raft_server(t::inner_response& r, const std::string& graph_name, const std::string& g_id, bool confirm_op,
                        int64_t log_index) override {
    answer(r, "stop_raft_server", graph_name, g_id, confirm_op, log_index);
  }
  void add_shard_server(t::group_info_response& r, const std::string& graph_name, const std::string& g_id,
                        const std::vector<t::shard_server_info>& server_infos) override {
    answer(r, "add_shard_server", graph_name, g_id, server_infos);
  }
  void reduce_shard_server(t::inner_response& r, const std::string& graph_name, const std::string& g_id,
                           int32_t server_id) override {
    answer(r, "reduce_shard_server", graph_name, g_id, server_id);
  }
  void get_group_infos(t::group_info_response& r, const std::string& graph_name, const std::string& g_id) override {
    answer(r, "get_group_infos", graph_name, g_id);
  }
  void get_graph_status(t::graph_status_response& r, const std::string& graph_name) override {
    answer(r, "get_graph_status", graph_name);
  }
  void update_group_status(t::inner_response& r, const std::string& graph_name, const std::string& g_id,
                           int64_t log_index, int32_t group_status) override {
    answer(r, "update_group_status", graph_name, g_id, log_index, group_status);
  }
  void report_group_infos(t::inner_response& r, const std::string& graph_name, const std::string& g_id,
                          const std::vector<t::shard_server_info>& server_infos) override {
    answer(r, "report_group_infos", graph_name, g_id, server_infos);
  }
  void report_group_status(t::inner_response& r, const std::string& g_id, int32_t group_status, int32_t server_id,
                           int64_t log_index) override {
    answer(r, "report_group_status", g_id, group_status, server_id, log_index);
  }
  void apply_create_graph(t::inner_response& r, const std::string& graph_name, const std::string& g_id,
                          const std::string& oplogs) override {
    answer(r, "apply_create_graph", graph_name, g_id, oplogs);
  }
  void pull_load_graph(t::inner_response& r, const std::string& src_graph_name, const std::string& dst_graph_name,
                       const std::string& dst_gid, int32_t dst_id, const std::string& dst_ip, int32_t dst_rpc_port,
                       int32_t dst_socket_port, bool readonly, const std::string& path) override {
    answer(r, "pull_load_graph", src_graph_name, dst_graph_name, dst_gid, dst_id, dst_ip, dst_rpc_port,
           dst_socket_port, readonly, path);
  }
  void bind_group_build_cluster(t::inner_response& r, const std::string& dst_graph_name, const std::string& dst_gid,
                                const std::vector<t::shard_server_info>& server_infos) override {
    answer(r, "bind_group_build_cluster", dst_graph_name, dst_gid, server_infos);
  }
  void allow_to_join(t::inner_response& r) override { answer(r, "allow_to_join"); }
  void request_to_join(t::inner_response& r, const t::server_routing_table& info) override {
    answer(r, "request_to_join", info);
  }
  void yield_leadership(t::inner_response& r, const std::string& graph_name, const std::string& gid,
                        int32_t successor_id) override {
    answer(r, "yield_leadership", graph_name, gid, successor_id);
  }
  void separate_from_cluster(t::inner_response& r, const std::string& graph_name, const std::string& gid,
                             int32_t successor_id) override {
    answer(r, "separate_from_cluster", graph_name, gid, successor_id);
  }
  void reset_node_uninitialized(t::inner_response& r) override { answer(r, "reset_node_uninitialized"); }
  void pull_graph_join_cluster(t::inner_response& r, const std::string& graph_name, const std::string& gid,
                               const t::shard_server_info& leader) override {
    answer(r, "pull_graph_join_cluster", graph_name, gid, leader);
  }
  void get_graph_schema(t::graph_schema_response& r, const std::string& graph_name) override {
    answer(r, "get_graph_schema", graph_name);
  }

 private:
  template <class First, class... Rest>
  static bool wants_throw(const First& first, const Rest&...) {
    if constexpr (std::is_same_v<First, std::string>) return first == "throw";
    else return false;
  }
  static bool wants_throw() { return false; }

  template <class R, class... A>
  void answer(R& r, const std::string& method, const A&... args) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      calls_.push_back(method);
    }
    if (wants_throw(args...)) {
      t::devivu_inner_exception e;
      e.code = 3;
      e.__set_msg("refused");
      throw e;
    }
    const std::string text = call_text(method, args...);
    if constexpr (std::is_same_v<R, t::oplog_result>) {
      r.log = text;
      r.socket_handler = 7;
    } else {
      r.message = text;
      r.status = 7;
    }
  }

  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
};

}  // namespace vorn::rpc_test
