// Writes through the handler: value updates with their v + 1 snapshots (and a reload in another
// process that sees them after the writer was killed), refused writes that take no snapshot, and
// property additions and removals, and updates beside readers of the graph.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <thread>

#include "graph/inmem-db/src/v2/store/graph_guard.h"
#include "tests/gnn/cpp/db_impl/handler_fixture.h"

namespace vorn::test::handler_updates_test {
namespace {

uint64_t version_of(const std::string& name) {
  uint64_t v = 0;
  EXPECT_EQ(memdb::db_manager::get_instance()->get_graph_version(name, v), S_OK);
  return v;
}

TEST(HandlerUpdates, EachValueUpdateTakesTheNextSnapshot) {
  shop s("upd_values");
  EXPECT_EQ(version_of("upd_values"), 1u);
  const std::vector<uint32_t> ids{s.node_id("user", 2), s.node_id("user", 4)};

  std::vector<int> ages{62, 64};
  s.h.update_node_int_property("user", "age", ids, ages);
  EXPECT_EQ(version_of("upd_values"), 2u);
  std::vector<std::string> names{"two", "four"};
  s.h.update_node_string_property("user", "name", ids, names);
  std::vector<double> w{2.25, 4.25};
  s.h.update_node_double_property("user", "w64", ids, w);
  std::vector<bool> active{true, true};
  s.h.update_node_bool_property("user", "active", ids, active);
  std::vector<float> score{0.5f, 0.25f};
  s.h.update_node_float_property("user", "score", ids, score);
  EXPECT_EQ(version_of("upd_values"), 6u);

  std::vector<uint32_t> read = ids;
  std::vector<std::vector<std::string>> rows;
  s.h.get_node_list_props_as_string("user", rows, read, {"age", "name", "w64", "active", "score"});
  EXPECT_EQ(rows, (std::vector<std::vector<std::string>>{{"62", "two", "2.25", "1", "0.5"},
                                                         {"64", "four", "4.25", "1", "0.25"}}));

  std::vector<float> famounts(6, 1.5f);
  s.h.update_edge_float_property("buys", "amount", famounts);
  std::vector<std::string> stars{"1", "2", "3"};
  EXPECT_EQ(runtime_error_of([&] { s.h.update_edge_string_property("rates", "stars", stars); }), "");
  EXPECT_EQ(version_of("upd_values"), 8u);

  // Refused writes take no snapshot.
  struct refused {
    const char* what;
    std::function<void()> call;
  };
  std::vector<int> one{1};
  std::vector<int> three{1, 2, 3};
  const std::vector<refused> cases = {
      {"property the type lacks", [&] { s.h.update_node_int_property("user", "nope", ids, ages); }},
      {"fewer values than ids", [&] { s.h.update_node_int_property("user", "age", ids, one); }},
      {"node of another type", [&] { s.h.update_node_int_property("item", "iid", {ids[0]}, one); }},
      {"edge values of the wrong count", [&] { s.h.update_edge_int_property("buys", "qty", three); }},
      {"unknown edge type", [&] { s.h.update_edge_int_property("nope", "qty", three); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_NE(runtime_error_of(c.call), "");
    EXPECT_EQ(version_of("upd_values"), 8u);
  }
}

// A value update and its snapshot are two writes of the graph, each through the graph's guard. Beside
// another thread's read they wait for it and then go through; under the caller's own read of the
// graph the update is refused ("In use.") and no snapshot is taken, where waiting would never end;
// readers that never pause hold neither write back for good.
TEST(HandlerUpdates, AnUpdateAndItsSnapshotBesideReadersOfTheGraph) {
  using namespace std::chrono_literals;
  using memdb::v2::read_scope;
  shop s("upd_readers");
  const gdi_ptr g = s.graph();
  const std::vector<uint32_t> ids{s.node_id("user", 2)};
  auto age = [&] {
    std::vector<uint32_t> read = ids;
    std::vector<std::vector<std::string>> rows;
    s.h.get_node_list_props_as_string("user", rows, read, {"age"});
    return rows.at(0).at(0);
  };
  auto update = [&](int value) {
    std::vector<int> ages{value};
    s.h.update_node_int_property("user", "age", ids, ages);
  };
  // A wait that never ends is a deadlock: the process stops there (its threads cannot be got back).
  struct deadline {
    std::promise<void> finished;
    std::thread watchdog{[done = finished.get_future()] {
      if (done.wait_for(120s) != std::future_status::ready) {
        std::fprintf(stderr, "deadlock: an update beside readers did not finish within 120s\n");
        std::abort();
      }
    }};
    ~deadline() {
      finished.set_value();
      watchdog.join();
    }
  } deadline;

  {
    const auto reading = read_scope(*g);
    EXPECT_EQ(runtime_error_of([&] { update(70); }), "In use.");
    EXPECT_EQ(version_of("upd_readers"), 1u);
  }
  EXPECT_NE(age(), "70");

  {
    std::promise<void> in;
    std::atomic<bool> left{false};
    std::thread reader([&] {
      const auto reading = read_scope(*g);
      in.set_value();
      std::this_thread::sleep_for(200ms);
      left = true;
    });
    in.get_future().wait();
    update(71);
    EXPECT_TRUE(left.load());  // the update waited for the reader
    reader.join();
    EXPECT_EQ(version_of("upd_readers"), 2u);
    EXPECT_EQ(age(), "71");
  }

  {
    std::atomic<bool> stop{false};
    std::atomic<long> reads{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 4; ++r)
      readers.emplace_back([&] {
        while (!stop.load()) {
          const size_t n = g->get_node_id_size();
          std::vector<uint64_t> degrees;
          EXPECT_EQ(g->get_node_degree_batch(0, n, SearchBoth, degrees), S_OK);
          {
            const auto reading = read_scope(*g);  // reads nested in the caller's read
            std::vector<std::string> values;
            EXPECT_EQ(g->get_node_s(ids[0], values), S_OK);
          }
          ++reads;
        }
      });
    for (int i = 0; i < 10; ++i) update(80 + i);
    stop = true;
    for (auto& r : readers) r.join();
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(version_of("upd_readers"), 12u);
    EXPECT_EQ(age(), "89");
  }
}

TEST(HandlerUpdates, PropertyAdditionsAndRemovals) {
  shop s("upd_props");
  s.h.add_node_property("user", "extra", Int32, 1, "7");
  EXPECT_EQ(s.h.get_node_prop_type_from_name("user", "extra"), Int32);
  std::vector<uint32_t> ids;
  std::vector<int> extra;
  s.h.get_node_list_props_as_int_1darray("user", extra, ids, {"extra"});
  EXPECT_EQ(extra, (std::vector<int>{7, 7, 7, 7, 7}));
  EXPECT_EQ(version_of("upd_props"), 1u) << "node property changes take no snapshot";
  EXPECT_EQ(runtime_error_of([&] { s.h.add_node_property("user", "geo", Geometry, 1, ""); }),
            "vorn_exception 13: property \"geo\" of node type \"user\": prop_type 103 (unknown) is no type a property "
            "can be added with")
      << "the type name \"unknown\" is refused by the graph";
  // What the graph refuses is named, its status kept.
  const std::pair<std::function<void()>, std::string> named[] = {
      {[&] { s.h.add_node_property("nope", "x", Int32, 1, "0"); }, "vorn_exception 3: the graph has no node type \"nope\""},
      {[&] { s.h.add_node_property("user", "extra", Int32, 1, "0"); },
       "vorn_exception 5: node type \"user\" already has a property \"extra\""},
      {[&] { s.h.remove_node_property("user", "nope"); }, "vorn_exception 3: node type \"user\" has no property \"nope\""},
      {[&] { s.h.remove_edge_property("buys", "nope"); }, "vorn_exception 3: edge type \"buys\" has no property \"nope\""},
      {[&] { s.h.remove_edge_property("nope", "qty"); }, "vorn_exception 3: the graph has no edge type \"nope\""},
  };
  for (const auto& [call, message] : named) EXPECT_EQ(runtime_error_of(call), message);
  auto valid_props = [&](const std::string& type, bool node) {
    db_handler::type_props all;
    if (node) s.h.get_all_node_type_and_props(all);
    else s.h.get_all_edge_type_and_props(all);
    std::vector<std::string> names;
    for (const auto& [t, n] : all[type]) names.push_back(n);
    return names;
  };
  s.h.remove_node_property("user", "extra");
  const auto user_props = valid_props("user", true);
  EXPECT_EQ(std::find(user_props.begin(), user_props.end(), "extra"), user_props.end());
  EXPECT_NE(runtime_error_of([&] { s.h.remove_node_property("user", "extra"); }), "");

  s.h.add_edge_property("buys", "weight", Float64, 1, "0.5");
  EXPECT_EQ(version_of("upd_props"), 2u);
  std::vector<double> weight;
  s.h.get_edge_list_props_as_double_1darray("buys", weight, {"weight"});
  EXPECT_EQ(weight, std::vector<double>(6, 0.5)) << "the caller's default and cache level";
  s.h.add_edge_property("buys", "weight", Float64, 1, "0.5");
  EXPECT_EQ(version_of("upd_props"), 3u) << "an existing property changes nothing but is still snapshotted";
  EXPECT_EQ(runtime_error_of([&] { s.h.add_edge_property("nope", "weight", Float64, 1, "0"); }),
            "vorn_exception 7: the graph has no edge type \"nope\"");
  EXPECT_EQ(runtime_error_of([&] { s.h.add_edge_property("buys", "n", Int32, 1, "seven"); }),
            "vorn_exception 7: property \"n\" of edge type \"buys\": default \"seven\" is no value of type int32");
  EXPECT_EQ(version_of("upd_props"), 3u);
  s.h.remove_edge_property("buys", "weight");
  EXPECT_EQ(valid_props("buys", false), (std::vector<std::string>{"key", "qty", "amount"}));
}

// The two steps of the durability test, each run in a process of its own.
TEST(HandlerChild, Step) {
  const char* step = std::getenv("VORN_HANDLER_CHILD");
  if (step == nullptr) GTEST_SKIP() << "a step of HandlerUpdates.ASnapshotSurvivesTheWritersDeath, run by it";
  const std::filesystem::path root = std::getenv("VORN_HANDLER_ARG");
  const std::string config = write_config(root);
  if (std::string(step) == "write") {
    const auto files = write_shop(root / "files", "durable");
    db_handler h;
    h.load_database("", config.c_str(), nullptr, nullptr, files.first.c_str(), files.second.c_str(), 0, true, true);
    std::vector<uint32_t> ids;
    h.get_node_id_by_outter_index("user", "uid", {3}, ids);
    std::vector<uint32_t> users;
    h.get_all_node_id("user", users);
    std::vector<int> age{777};
    h.update_node_int_property("user", "age", {users.at(ids.at(0))}, age);
    ::raise(SIGKILL);  // no orderly shutdown: only what the update wrote counts
  }
  db_handler h;
  h.load_database("durable", config.c_str(), nullptr, nullptr, nullptr, nullptr, 0, false, false);
  std::vector<uint32_t> ids;
  h.get_node_id_by_outter_index("user", "uid", {3}, ids);
  std::vector<int> age;
  h.get_node_list_props_as_int_1darray("user", age, ids, {"age"});
  uint64_t version = 0;
  ASSERT_EQ(memdb::db_manager::get_instance()->get_graph_version("durable", version), S_OK);
  if (age != std::vector<int>{777} || version != 2) ::_exit(1);
  ::_exit(0);
}

TEST(HandlerUpdates, ASnapshotSurvivesTheWritersDeath) {
  const std::string root = (handler_env::get().dir().root() / "durable").string();
  EXPECT_EQ(run_child("HandlerChild.Step", "write", root), 128 + SIGKILL);
  EXPECT_EQ(run_child("HandlerChild.Step", "check", root), 0) << "the reload sees the update's v + 1 snapshot";
}

}  // namespace
}  // namespace vorn::test::handler_updates_test
