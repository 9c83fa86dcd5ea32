// Fuzzes the condition filter: scanning, parsing and resolving a condition text against a small
// fixed schema, then checking it on every node and edge record of a small graph.
//
// Input: the condition text. Checked on every input, besides memory errors, undefined behaviour and
// leaks:
//  - sql_parser answers without throwing; a refused text leaves no condition (every check 10);
//  - an accepted text has a node list in post-order with its positions, the root last;
//  - every check answers S_OK (0), S_UNKNOWN (1) or S_DATABASE_DOES_NOT_EXIST (2), and the same
//    again when repeated;
//  - when the filter says a node failure is final, a node refused with
//    S_DATABASE_DOES_NOT_EXIST (2) through one edge is never accepted through another (the promise
//    the searches' rejected-node caches rely on).
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "graph/algorithms/filter/v2/condition_filter_v2.h"
#include "graph/inmem-db/src/v2/store/graph_db.h"
#include "tests/support/mem_storage.h"
#include "quiet_log.h"

using namespace vorn::graph;
using vorn::graph::algorithms::filter::condition_filter_v2;
using vorn::graph::memdb::v2::graph_db;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

struct fixture {
  vorn::test::mem_storage storage{16, 16};
  std::unique_ptr<graph_db> graph;
  std::vector<uint32_t> nodes;
  std::vector<uint8_t> placeholder;

  fixture() {
    graph_info_s info;
    info.node_slot_type = 16;
    info.edge_slot_type = 16;
    info.db_name = "fuzz";
    graph = std::make_unique<graph_db>(info, storage, nullptr);
    auto type = [](const std::string& name, std::vector<entity_property_i> props) {
      entity_schema_s s;
      s.type = name;
      s.props = std::move(props);
      return s;
    };
    auto p = [](const char* name, EntityPropertyType t, bool held) {
      return entity_property_i(name, t, held ? 0 : -1, "");
    };
    entity_schema_s person = type("Person", {p("age", Int32, true), p("score", Float64, true), p("name", String, true),
                                             p("big", Int64, false), p("nick", Text, false), p("born", Date, false),
                                             p("ok", Bool, false)});
    entity_schema_s city = type("City", {p("age", Int16, true), p("name", String, false)});
    entity_schema_s knows = type("knows", {p("w", Int32, true), p("x", Float32, true), p("tag", String, false),
                                           p("since", Timestamp, false)});
    entity_schema_s in = type("in", {});
    check(graph->create_node_type(person, nullptr, false, true) == S_OK);
    check(graph->create_node_type(city, nullptr, false, true) == S_OK);
    check(graph->create_edge_type(knows, nullptr, false, true) == S_OK);
    check(graph->create_edge_type(in, nullptr, false, true) == S_OK);

    std::vector<long long> failed;
    std::vector<int> ids;
    check(graph->add_node("Person",
                          {{{"age", "18"}, {"score", "1.5"}, {"name", "ann"}, {"big", "5000000000"}, {"nick", "a"},
                            {"born", "2000-01-01"}, {"ok", "true"}},
                           {{"age", "-3"}, {"name", "bob"}, {"nick", "b"}},
                           {}},
                          failed, ids) == S_OK);
    check(graph->add_node("City", {{{"age", "7"}, {"name", "rome"}}}, failed, ids) == S_OK);
    nodes.assign(ids.begin(), ids.end());
    long long count = 0;
    std::vector<edge_id> out;
    check(graph->add_edge("knows", {nodes[0], nodes[1], nodes[2], nodes[0]}, {nodes[1], nodes[0], nodes[0], nodes[2]},
                          {{{"w", "3"}, {"x", "0.5"}, {"tag", "old"}, {"since", "100"}},
                           {{"w", "9"}, {"tag", "new"}},
                           {},
                           {{"w", "3"}, {"since", "7"}}},
                          count, out) == S_OK);
    check(graph->add_edge("in", {nodes[0], nodes[1]}, {nodes[3], nodes[3]}, {{}, {}}, count, out) == S_OK);
    placeholder.assign(7 + graph->get_edge_slot_size(), 0);
    vorn::global::rel_entity_ref::fill_empty(placeholder.data(), static_cast<uint32_t>(placeholder.size()));
  }
};

fixture* g_fixture = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  quiet_log("fuzz_condition_parser");  // refused texts log warnings
  g_fixture = new fixture();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fixture& fx = *g_fixture;
  const std::string text(reinterpret_cast<const char*>(data), size);
  condition_filter_v2 f(fx.graph.get());
  auto& table = *fx.graph->get_all_node_i();
  const bool parsed = f.sql_parser(text);
  check(parsed == f.has_condition());
  if (!parsed) {
    check(f.node_list().empty());
    check(f.check_conditions(table.record(fx.nodes[0]), fx.placeholder.data(), fx.nodes[0], fx.nodes[0]) ==
          CHECK_UNDECIDED);
    return 0;
  }
  const auto& list = f.node_list();
  check(!list.empty() && list.back() == f.root());
  for (size_t i = 0; i < list.size(); ++i) check(list[i]->index == static_cast<int32_t>(i));

  // Every node with the placeholder edge and with each record of its in-list and out-list (the
  // node at the other end of a record is the candidate, the list's node its owner).
  for (uint32_t n : fx.nodes) {
    bool refused = false, accepted = false;
    auto one = [&](const uint8_t* edge, uint32_t owner) {
      const OperationResult r = f.check_conditions(table.record(n), edge, owner, n);
      check(r == CHECK_PASS || r == CHECK_EDGE_FAILED || r == CHECK_NODE_FAILED);
      check(f.check_conditions(table.record(n), edge, owner, n) == r);
      refused = refused || r == CHECK_NODE_FAILED;
      accepted = accepted || r == CHECK_PASS;
    };
    one(fx.placeholder.data(), n);
    for (auto* rels : {fx.graph->get_rel_table(), fx.graph->get_rel_rev_table()}) {
      for (size_t owner = 0; owner < rels->size(); ++owner)
        for (size_t k = 0; k < rels->row_size(owner); ++k) {
          const uint8_t* rec = rels->record(owner, k);
          if (reinterpret_cast<const vorn::global::rel_entity_ref*>(rec)->other_id() == n)
            one(rec, static_cast<uint32_t>(owner));
        }
    }
    if (f.node_failure_final()) check(!(refused && accepted));
  }
  return 0;
}
