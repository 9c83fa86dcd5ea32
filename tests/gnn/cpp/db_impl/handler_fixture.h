// The data handler's tests share one process-wide catalogue (the handler takes the process's
// catalogue, which keeps the configuration it was first given): one data directory and one
// configuration file per test process, and a graph name per test.
//
// The "shop" fixture is written as a schema file, an import configuration and CSV files, and loaded
// the way a training process does (schema + import configuration). Its values are known here, so
// tests compare what the handler gives with them:
//
//   user  (uid int64 unique, age int32, score float32, feat_a float32, active bool, name string,
//          level int8, small int16, big int64, ts timestamp, w64 float64)   uid 1..5
//   item  (iid int64 unique, price float64)                                 iid 1..3
//   buys  user -> item  (key int64, qty int32, amount float32)
//   rates user -> item  (key int64, stars int32)   (1, 1) is also a buys edge: a shared key
//   knows user -> user  (key int64)                with a self-loop
//
// Every edge's "key" is its own number: start uid * 1000 + end uid (or iid) * 10 + the number of
// earlier edges of its type between the same pair.
#pragma once
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bedrock/log.h"
#include "bedrock/vorn_exception.h"
#include "gnn/cpp/db_impl/src/db_handler.h"
#include "gnn/cpp/db_impl/src/id_map_caches.h"
#include "graph/inmem-db/src/db_manager.h"
#include "graph/inmem-db/src/v2/graph_data_interface2.h"
#include "tests/support/temp_dir.h"

namespace vorn::test {

using namespace vorn::graph;
using vorn::gnn::db_impl::db_handler;
using gdi_ptr = std::shared_ptr<vorn::graph::memdb::graph_data_interface2>;

inline void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// A configuration file whose directories lie under root.
inline std::string write_config(const std::filesystem::path& root) {
  std::filesystem::create_directories(root);
  const std::string path = (root / "vorn.conf").string();
  write_file(path, "db.data.path = " + (root / "data").string() + "\n" +
                                 "oplog.path = " + (root / "oplog").string() + "\n" +
                                 "db.log.path = " + (root / "log").string() + "\n" +
                                 "gnn.home = " + (root / "gnn").string() + "\n" + "db.log.level = 5\n");
  return path;
}

// The process's data directory and configuration file (made on first use, removed at exit).
class handler_env {
 public:
  static handler_env& get() {
    static handler_env env;
    return env;
  }
  const std::string& config() const { return config_; }
  const temp_dir& dir() const { return dir_; }

 private:
  handler_env() : config_(write_config(dir_.root() / "env")) {}
  temp_dir dir_;
  std::string config_;
};

struct edge_row {
  int64_t start, end;  // uid, and uid or iid
  int64_t key;
};

struct shop_data {
  std::vector<edge_row> buys, rates, knows;
  shop_data() {
    auto add = [](std::vector<edge_row>& list, int64_t s, int64_t e) {
      int64_t n = 0;
      for (const auto& r : list) n += r.start == s && r.end == e;
      list.push_back({s, e, s * 1000 + e * 10 + n});
    };
    for (auto [s, e] : std::vector<std::pair<int, int>>{{3, 3}, {1, 2}, {1, 1}, {2, 1}, {1, 1}, {5, 2}}) add(buys, s, e);
    for (auto [s, e] : std::vector<std::pair<int, int>>{{4, 3}, {1, 1}, {2, 2}}) add(rates, s, e);
    for (auto [s, e] : std::vector<std::pair<int, int>>{{1, 2}, {2, 3}, {3, 1}, {4, 4}}) add(knows, s, e);
  }
};

inline const char* kShopSchema = R"({
  "db_name": "%NAME%", "node_cache": "auto", "edge_cache": "auto",
  "node_schema": [
    {"type": "user", "indexes": [{"name": "uid_idx", "type": "unique", "props": ["uid"]}],
     "props": [{"name": "uid", "type": "int64", "default_value": "0", "cache_level": 1},
               {"name": "age", "type": "int32", "default_value": "0", "cache_level": 1},
               {"name": "score", "type": "float32", "default_value": "0", "cache_level": 1},
               {"name": "feat_a", "type": "float32", "default_value": "0", "cache_level": 1},
               {"name": "active", "type": "bool", "default_value": "0", "cache_level": 1},
               {"name": "name", "type": "string", "default_value": ""},
               {"name": "level", "type": "int8", "default_value": "0"},
               {"name": "small", "type": "int16", "default_value": "0"},
               {"name": "big", "type": "int64", "default_value": "0"},
               {"name": "ts", "type": "timestamp", "default_value": "0"},
               {"name": "w64", "type": "float64", "default_value": "0"}]},
    {"type": "item", "indexes": [{"name": "iid_idx", "type": "unique", "props": ["iid"]}],
     "props": [{"name": "iid", "type": "int64", "default_value": "0", "cache_level": 1},
               {"name": "price", "type": "float64", "default_value": "0", "cache_level": 1}]}],
  "edge_schema": [
    {"type": "buys", "indexes": [],
     "props": [{"name": "key", "type": "int64", "default_value": "0", "cache_level": 1},
               {"name": "qty", "type": "int32", "default_value": "0", "cache_level": 1},
               {"name": "amount", "type": "float32", "default_value": "0"}]},
    {"type": "rates", "indexes": [],
     "props": [{"name": "key", "type": "int64", "default_value": "0", "cache_level": 1},
               {"name": "stars", "type": "int32", "default_value": "0", "cache_level": 1}]},
    {"type": "knows", "indexes": [],
     "props": [{"name": "key", "type": "int64", "default_value": "0", "cache_level": 1}]}]
})";

inline std::string replace_all(std::string s, const std::string& from, const std::string& to) {
  for (size_t p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size())) s.replace(p, from.size(), to);
  return s;
}

inline const char* kShopImport = R"({
  "db_name": "%NAME%",
  "nodes": [
    {"path": "users.csv", "type": "csv", "conf": {"type": "user", "props": [
      {"name": "uid", "column": 0}, {"name": "age", "column": 1}, {"name": "score", "column": 2},
      {"name": "feat_a", "column": 3}, {"name": "active", "column": 4}, {"name": "name", "column": 5},
      {"name": "level", "column": 6}, {"name": "small", "column": 7}, {"name": "big", "column": 8},
      {"name": "ts", "column": 9}, {"name": "w64", "column": 10}]}},
    {"path": "items.csv", "type": "csv", "conf": {"type": "item", "props": [
      {"name": "iid", "column": 0}, {"name": "price", "column": 1}]}}],
  "edges": [
    {"path": "buys.csv", "type": "csv", "conf": {"type": "buys",
      "props": [{"name": "key", "column": 2}, {"name": "qty", "column": 3}, {"name": "amount", "column": 4}],
      "start_node": {"type": "user", "unique": [{"name": "uid", "column": 0}]},
      "end_node": {"type": "item", "unique": [{"name": "iid", "column": 1}]}}},
    {"path": "rates.csv", "type": "csv", "conf": {"type": "rates",
      "props": [{"name": "key", "column": 2}, {"name": "stars", "column": 3}],
      "start_node": {"type": "user", "unique": [{"name": "uid", "column": 0}]},
      "end_node": {"type": "item", "unique": [{"name": "iid", "column": 1}]}}},
    {"path": "knows.csv", "type": "csv", "conf": {"type": "knows",
      "props": [{"name": "key", "column": 2}],
      "start_node": {"type": "user", "unique": [{"name": "uid", "column": 0}]},
      "end_node": {"type": "user", "unique": [{"name": "uid", "column": 1}]}}}]
})";

// User uid u: age 20 + u, score 1.5 u, feat_a u / 4, active u odd, name "u<u>", level u,
// small -100 u, big u * 10^10, ts 1000 u (uid 5: 5 * 10^12, beyond int32), w64 u / 8.
inline int64_t user_ts(int u) { return u == 5 ? 5000000000000LL : 1000LL * u; }

// Writes the fixture's files under dir; returns {schema path, import path}.
inline std::pair<std::string, std::string> write_shop(const std::filesystem::path& dir, const std::string& name) {
  std::filesystem::create_directories(dir);
  std::string users, items, buys, rates, knows;
  for (int u = 1; u <= 5; ++u)
    users += std::to_string(u) + "," + std::to_string(20 + u) + "," + std::to_string(1.5 * u) + "," +
             std::to_string(u / 4.0) + "," + (u % 2 ? "1" : "0") + ",u" + std::to_string(u) + "," + std::to_string(u) +
             "," + std::to_string(-100 * u) + "," + std::to_string(u * 10000000000LL) + "," +
             std::to_string(user_ts(u)) + "," + std::to_string(u / 8.0) + "\n";
  for (int i = 1; i <= 3; ++i) items += std::to_string(i) + "," + std::to_string(i * 2.5) + "\n";
  const shop_data d;
  for (const auto& e : d.buys)
    buys += std::to_string(e.start) + "," + std::to_string(e.end) + "," + std::to_string(e.key) + "," +
            std::to_string(e.key % 100) + "," + std::to_string(e.key / 8.0) + "\n";
  for (const auto& e : d.rates)
    rates += std::to_string(e.start) + "," + std::to_string(e.end) + "," + std::to_string(e.key) + "," +
             std::to_string(e.start) + "\n";
  for (const auto& e : d.knows)
    knows += std::to_string(e.start) + "," + std::to_string(e.end) + "," + std::to_string(e.key) + "\n";
  write_file((dir / "users.csv").string(), users);
  write_file((dir / "items.csv").string(), items);
  write_file((dir / "buys.csv").string(), buys);
  write_file((dir / "rates.csv").string(), rates);
  write_file((dir / "knows.csv").string(), knows);
  const std::string schema = (dir / "schema.json").string(), import = (dir / "import.json").string();
  write_file(schema, replace_all(kShopSchema, "%NAME%", name));
  write_file(import, replace_all(kShopImport, "%NAME%", name));
  return {schema, import};
}

// A handler holding a freshly imported shop graph of its own name.
struct shop {
  std::string name;
  std::string schema, import;
  db_handler h;

  explicit shop(const std::string& graph_name, bool cache_edge = true, bool cache_node = true) : name(graph_name) {
    auto files = write_shop(handler_env::get().dir().root() / ("files-" + graph_name), graph_name);
    schema = files.first;
    import = files.second;
    h.load_database("", handler_env::get().config().c_str(), nullptr, nullptr, schema.c_str(), import.c_str(), 0,
                    cache_edge, cache_node);
  }
  gdi_ptr graph() { return h.get_gdi(); }

  // Node id of a user (uid) or an item (iid), through the unique index.
  uint32_t node_id(const std::string& type, int64_t key) {
    std::vector<uint32_t> ids;
    const std::string prop = type == "user" ? "uid" : "iid";
    EXPECT_EQ(graph()->get_node_id_by_index(type, prop, std::to_string(key), ids, false), S_OK);
    return ids.empty() ? NO_NODE_ID : ids.front();
  }
  // The uid or iid of a node id.
  int64_t key_of(uint32_t id) {
    std::vector<std::string> values;
    EXPECT_EQ(graph()->get_node_s(id, values), S_OK);
    return values.empty() ? -1 : std::stoll(values[0]);
  }
};

// The text of the std::runtime_error f throws ("" when it throws nothing; the exception's kind
// otherwise is a test failure).
template <class F>
std::string runtime_error_of(F&& f) {
  try {
    f();
  } catch (const std::out_of_range& e) {
    return std::string("out_of_range: ") + e.what();
  } catch (const std::runtime_error& e) {
    return e.what();
  } catch (const vorn_exception& e) {
    return "vorn_exception " + std::to_string(e.status()) + ": " + e.what();
  }
  return "";
}

// Runs this test binary again as a separate process with only `test` selected and the environment
// variable VORN_HANDLER_CHILD set to `step`; returns its exit status (or 128 + signal).
inline int run_child(const std::string& test, const std::string& step, const std::string& arg) {
  // Everything the child needs is made before the fork: the parent has worker threads, so the child
  // does nothing but exec.
  std::vector<std::string> env_text{"VORN_HANDLER_CHILD=" + step, "VORN_HANDLER_ARG=" + arg};
  for (char** e = environ; *e != nullptr; ++e)
    if (std::strncmp(*e, "VORN_HANDLER_", 13) != 0) env_text.emplace_back(*e);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string name = "handler_child", filter = "--gtest_filter=" + test;
  char* argv[] = {name.data(), filter.data(), nullptr};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execve("/proc/self/exe", argv, envp.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace vorn::test
