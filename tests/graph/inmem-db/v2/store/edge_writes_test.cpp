// Edge writes: by ids and by keys, batch models, replay, self-loops and parallel edges, placeholder
// nodes, the batch path, and memory steps that fail after storage has written.
#include <gtest/gtest.h>

#include <algorithm>

#include "bedrock/log.h"
#include "bedrock/vorn_exception.h"
#include "store_fixture.h"
#include "tests/support/packed_field.h"

namespace vorn::test::edge_writes_test {
namespace {

using rec = std::tuple<int, int, uint32_t>;
constexpr uint32_t F = NODE_ID_FLAG;

std::vector<long long> sorted(std::vector<long long> v) {
  std::sort(v.begin(), v.end());
  return v;
}

template <class Fn>
void expect_throw(Fn&& fn, STATUS_ENUM status, const std::string& text) {
  try {
    const STATUS_ENUM s = fn();
    ADD_FAILURE() << "status " << s << " instead of an exception, wanted " << text;
  } catch (const vorn_exception& e) {
    EXPECT_EQ(e.status(), status);
    EXPECT_EQ(e.message(), text);
  }
}

// Node type V (unique key k) with nodes 0..3 (keys "0".."3"); edge type E (cached int32 w, no
// unique index); edge type U (unique key u, cached int32 w).
struct edges_fixture : store_fixture {
  std::vector<uint32_t> v;
  edges_fixture() : store_fixture(8, 8) {
    node_type(type_schema("V", {{"k", Int64}}, {{"k"}}));
    edge_type(type_schema("E", {{"w", Int32}}));
    edge_type(type_schema("U", {{"u", Int64, -1}, {"w", Int32}}, {{"u"}}));
    for (int i = 0; i < 4; ++i) v.push_back(node("V", {{"k", std::to_string(i)}}));
  }
  static node_entity key(int k) { return node_entity{"V", {{"k", std::to_string(k)}}}; }
  int32_t out_w(uint32_t s, size_t k) {
    int32_t w;
    std::memcpy(&w, tables().rel_table.record(s, k) + 7, 4);
    return w;
  }
  int32_t in_w(uint32_t e, size_t k) {
    int32_t w;
    std::memcpy(&w, tables().rel_rev_table.record(e, k) + 7, 4);
    return w;
  }
};

TEST(EdgeWrites, SelfLoopsAndParallelEdges) {
  edges_fixture f;
  const uint32_t a = f.v[0], b = f.v[1];
  f.edge("E", a, b, {{"w", "1"}});
  f.edge("E", a, b, {{"w", "2"}});
  f.edge("E", a, a, {{"w", "3"}});
  f.edge("E", b, a, {{"w", "4"}});
  EXPECT_EQ(f.out_row(a), (std::vector<rec>{{0, 0, b | F}, {0, 1, b | F}, {0, 0, a | F}}));
  EXPECT_EQ(f.in_row(b), (std::vector<rec>{{0, 0, a}, {0, 1, a}}));
  EXPECT_EQ(f.in_row(a), (std::vector<rec>{{0, 0, a}, {0, 0, b}}));
  for (size_t k = 0; k < 2; ++k) EXPECT_EQ(f.out_w(a, k), f.in_w(b, k));
  EXPECT_EQ(f.out_w(a, 2), 3);
  EXPECT_EQ(f.in_w(a, 0), 3) << "the self-loop's twin sits in the same node's in-row";
  EXPECT_EQ(f.graph->adj.lists[a], (std::vector<uint32_t>{b, a | F, b | F})) << "a self-loop only as a|F";
  EXPECT_EQ(f.graph->adj.lists[b], (std::vector<uint32_t>{a, a | F}));
  EXPECT_EQ(f.tables().all_edge_size, COUNT_NOT_KEPT);  // not kept on a fresh graph
  EXPECT_EQ(f.storage.edges().size(), 4u);
}

TEST(EdgeWrites, ByIdsChecksAndStops) {
  edges_fixture f;
  long long count = 9;
  std::vector<edge_id> out;
  f.tables().node_record(f.v[2])[0] = 254;  // a removed node
  expect_throw([&] { return f.graph->add_edge("E", std::vector<uint32_t>{f.v[0], f.v[0]}, std::vector<uint32_t>{f.v[1], f.v[2]},
                                       {{}, {}}, count, out); },
               S_INVALID_PARAMETER, "Invalid node.");
  EXPECT_EQ(count, 1) << "the first row stays written";
  EXPECT_EQ(out.size(), 1u);
  expect_throw([&] { return f.graph->add_edge("E", std::vector<uint32_t>{f.v[0] | F}, std::vector<uint32_t>{f.v[1]}, {{}},
                                       count, out); },
               S_INVALID_PARAMETER, "Invalid node.");
  expect_throw([&] { return f.graph->add_edge("E", std::vector<uint32_t>{f.v[0]}, std::vector<uint32_t>{f.v[1]},
                                       {{{"nope", "1"}}}, count, out); },
               S_INVALID_PARAMETER, "Has invalid properties.");
  expect_throw([&] { return f.graph->add_edge("E", std::vector<uint32_t>{f.v[0]}, std::vector<uint32_t>{}, {{}}, count, out); },
               S_INVALID_PARAMETER, "Parameters are not aligned.");
  expect_throw([&] { return f.graph->add_edge("X", std::vector<uint32_t>{f.v[0]}, std::vector<uint32_t>{f.v[1]}, {{}}, count,
                                       out); },
               S_INVALID_PARAMETER, "Edge type error.");
  EXPECT_EQ(f.graph->add_edge("E", std::vector<uint32_t>{}, std::vector<uint32_t>{}, {}, count, out), S_OK);
  EXPECT_EQ(count, 0);
}

TEST(EdgeWrites, ByKeysUnderBatchModels) {
  struct model_case {
    Batch_Operation_Model model;
    bool throws;
    STATUS_ENUM want;
    std::vector<long long> failed;
    size_t written;
  };
  for (const auto& c : {model_case{Batch_Skip_Error, false, S_OK, {1}, 2},
                        model_case{Batch_Stop_On_Error, true, S_OK, {}, 1}}) {
    edges_fixture f;
    std::vector<long long> failed;
    std::vector<edge_id> out;
    const std::vector<node_entity> starts{f.key(0), f.key(0), f.key(1)};
    const std::vector<node_entity> ends{f.key(1), f.key(404), f.key(2)};
    if (c.throws) {
      expect_throw([&] { return f.graph->add_edge("E", starts, ends, {{}, {}, {}}, c.model, failed, out); },
                   S_INVALID_PARAMETER, "Invalid node.");
    } else {
      EXPECT_EQ(f.graph->add_edge("E", starts, ends, {{}, {}, {}}, c.model, failed, out), c.want);
    }
    EXPECT_EQ(failed, c.failed);
    EXPECT_EQ(out.size(), c.written);
    EXPECT_EQ(f.storage.edges().size(), c.written);
  }
  edges_fixture f;
  std::vector<long long> failed{3};
  std::vector<edge_id> out;
  EXPECT_EQ(f.graph->add_edge("E", {f.key(0)}, {f.key(404)}, {{}}, Batch_Skip_Error_Add_Placeholder, failed, out),
            S_UNSUPPORTED);
  EXPECT_EQ(failed, (std::vector<long long>{3}));
  EXPECT_EQ(f.storage.nodes().size(), 4u);
}

TEST(EdgeWrites, StorageClashes) {
  edges_fixture f;
  long long count = 0;
  std::vector<edge_id> out;
  ASSERT_EQ(f.graph->add_edge("U", std::vector<uint32_t>{f.v[0]}, std::vector<uint32_t>{f.v[1]},
                              {{{"u", "7"}, {"w", "1"}}}, count, out),
            S_OK);
  EXPECT_EQ(f.graph->add_edge("U", std::vector<uint32_t>{f.v[0]}, std::vector<uint32_t>{f.v[1]},
                              {{{"u", "7"}, {"w", "2"}}}, count, out),
            S_CONSTRAINT_VERIFICATION_FAILED);
  const size_t edge_count_before = f.storage.edges().size();
  // Add-or-update rewrites both records of the stored edge and reports its rel id.
  out.clear();
  EXPECT_EQ(f.graph->add_or_update_edge("U", std::vector<uint32_t>{f.v[0]}, std::vector<uint32_t>{f.v[1]},
                                        {{{"u", "7"}, {"w", "5"}}}, count, out),
            S_OK);
  EXPECT_EQ(count, 1);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(field(out[0].rel_id), 0);
  EXPECT_EQ(f.out_w(f.v[0], 0), 5);
  EXPECT_EQ(f.in_w(f.v[1], 0), 5);
  EXPECT_EQ(f.out_row(f.v[0]).size(), 1u);
  EXPECT_EQ(f.storage.edges().size(), edge_count_before);

  // The stored edge is missing from memory: 3 outside replay.
  edge_id_basic hidden{f.v[2], f.v[3], NO_REL_ID};
  ASSERT_EQ(f.storage.add_edge("U", {"8", "0"}, hidden), S_OK);
  EXPECT_EQ(f.graph->add_or_update_edge("U", std::vector<uint32_t>{f.v[2]}, std::vector<uint32_t>{f.v[3]},
                                        {{{"u", "8"}}}, count, out),
            S_NOT_FOUND);
  EXPECT_TRUE(f.out_row(f.v[2]).empty());
}

TEST(EdgeWrites, ReplayChoosesTheRelIdFromMemory) {
  edges_fixture f;
  const uint32_t a = f.v[0], b = f.v[1];
  for (int i = 0; i < 4; ++i) f.edge("E", a, b);
  // Remove rel id 2 from memory only (storage still holds it): memory has 0, 1, 3.
  uint64_t others = 0;
  f.tables().remove_edge(edge_id_basic{a, b, 2}, 0, &others);
  replay_scope replay;
  long long count = 0;
  std::vector<edge_id> out;
  ASSERT_EQ(f.graph->add_edge("E", std::vector<uint32_t>{a}, std::vector<uint32_t>{b}, {{{"w", "6"}}}, count, out),
            S_OK);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(field(out[0].rel_id), 2) << "the gap memory has free";
  EXPECT_EQ(f.storage.edges().count({0, a, b, 2}), 1u) << "storage holds the same rel id";
  EXPECT_EQ(f.storage.edges().size(), 4u) << "the replayed edge was storage's already";
  EXPECT_EQ(f.out_row(a).back(), (rec{0, 2, b | F}));

  // Between a pair with no edge the rel id is 0, and storage agrees.
  out.clear();
  ASSERT_EQ(f.graph->add_edge("E", std::vector<uint32_t>{b}, std::vector<uint32_t>{a}, {{}}, count, out), S_OK);
  EXPECT_EQ(field(out[0].rel_id), 0);
  EXPECT_EQ(f.storage.edges().count({0, b, a, 0}), 1u);

  // An edge already in memory that storage reports as taken: refused with
  // S_CONSTRAINT_VERIFICATION_FAILED (22).
  std::vector<long long> failed;
  out.clear();
  ASSERT_EQ(f.graph->add_edge("U", std::vector<uint32_t>{a}, std::vector<uint32_t>{b}, {{{"u", "1"}}}, count, out),
            S_OK);
  const auto logs = vorn::graph::log::capture([&] {
    EXPECT_EQ(f.graph->add_edge("U", {f.key(0)}, {f.key(1)}, {{{"u", "1"}}}, Batch_Stop_On_Error, failed, out),
              S_CONSTRAINT_VERIFICATION_FAILED);
  });
  EXPECT_EQ(failed, (std::vector<long long>{0}));
  bool logged = false;
  for (const auto& r : logs) logged |= r.text.find("Edges already exist.") != std::string::npos;
  EXPECT_TRUE(logged);
}

TEST(EdgeWrites, FailedMemoryStepIsUndoneInStorage) {
  edges_fixture f;
  long long count = 0;
  std::vector<edge_id> out;
  f.storage.fail("fill_edge_slot", S_STORAGE_ERROR);
  EXPECT_EQ(f.graph->add_edge("E", std::vector<uint32_t>{f.v[0]}, std::vector<uint32_t>{f.v[1]}, {{}}, count, out),
            S_STORAGE_ERROR);
  EXPECT_TRUE(f.storage.edges().empty());
  EXPECT_TRUE(f.out_row(f.v[0]).empty());

  // An exception in the memory step removes the edge from storage before it leaves the call.
  f.storage.throw_on("fill_edge_slot");
  EXPECT_THROW(f.edge("E", f.v[0], f.v[1]), vorn_exception);
  EXPECT_TRUE(f.storage.edges().empty());
  EXPECT_FALSE(f.graph->needs_rebuild_mark());

  f.storage.fail("fill_edge_slot", S_STORAGE_ERROR);
  f.storage.fail("remove_edge", S_STORAGE_ERROR);
  std::vector<long long> failed;
  EXPECT_EQ(f.graph->add_edge("E", {f.key(0), f.key(1)}, {f.key(1), f.key(2)}, {{}, {}}, Batch_Skip_Error, failed,
                              out),
            S_INTERNAL_SERVER_ERROR);
  EXPECT_EQ(failed, (std::vector<long long>{0}));
  EXPECT_TRUE(f.graph->needs_rebuild_mark());
  EXPECT_THROW(f.edge("E", f.v[0], f.v[1]), vorn_exception);
}

// A key that storage resolves to a node memory does not hold (here beyond the node table) is an
// unresolved key: the row fails, nothing is read or written beside a record that is not there.
TEST(EdgeWrites, KeysResolvedOutsideTheTablesAreUnresolved) {
  edges_fixture f;
  f.storage.set_next_node_id(100);
  uint32_t far = NO_NODE_ID;
  ASSERT_EQ(f.storage.add_node("V", {"50"}, far), S_OK);
  ASSERT_EQ(far, 100u);
  const node_entity far_key{"V", {{"k", "50"}}};
  for (bool upsert : {false, true}) {
    std::vector<long long> failed;
    std::vector<edge_id> out;
    const std::vector<node_entity> starts{f.key(0), far_key}, ends{far_key, f.key(1)};
    EXPECT_EQ(upsert ? f.graph->add_or_update_edge("E", starts, ends, {{}, {}}, Batch_Skip_Error, failed, out)
                     : f.graph->add_edge("E", starts, ends, {{}, {}}, Batch_Skip_Error, failed, out),
              S_OK);
    EXPECT_EQ(sorted(failed), (std::vector<long long>{0, 1}));
    EXPECT_TRUE(out.empty());
    expect_throw([&] { return f.graph->add_edge("E", {far_key}, {f.key(1)}, {{}}, Batch_Stop_On_Error, failed, out); },
                 S_INVALID_PARAMETER, "Invalid node.");
  }
  EXPECT_TRUE(f.storage.edges().empty());
  EXPECT_EQ(f.graph->get_node_id_size(), 4u);
}

// ---- batch path and placeholder nodes ---------------------------------------------------------

TEST(EdgeBatch, OneStorageCallUpdatesAndAppends) {
  edges_fixture f;
  long long count = 0;
  std::vector<edge_id> out;
  ASSERT_EQ(f.graph->add_edge("U", std::vector<uint32_t>{f.v[0]}, std::vector<uint32_t>{f.v[1]},
                              {{{"u", "1"}, {"w", "1"}}}, count, out),
            S_OK);
  f.tables().all_edge_size = 1;
  std::vector<long long> failed{42, 43};
  out.clear();
  const prop_rows rows = {{{"u", "1"}, {"w", "10"}}, {{"u", "2"}, {"w", "20"}}, {{"bad", "1"}},
                          {{"u", "3"}, {"w", "x"}}, {{"u", "4"}}};
  const std::vector<node_entity> starts{f.key(0), f.key(2), f.key(0), f.key(0), f.key(404)};
  const std::vector<node_entity> ends{f.key(1), f.key(3), f.key(1), f.key(1), f.key(1)};
  EXPECT_EQ(f.graph->add_or_update_edge("U", starts, ends, rows, Batch_Skip_Error, failed, out), S_OK);
  EXPECT_EQ(sorted(failed), (std::vector<long long>{2, 3, 4}));
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0], (edge_id{f.v[0], f.v[1], 0, 1}));
  EXPECT_EQ(f.out_row(f.v[0]).size(), 1u) << "the existing edge is rewritten, not appended";
  EXPECT_EQ(f.out_w(f.v[0], 0), 10);
  EXPECT_EQ(f.in_w(f.v[1], 0), 10);
  EXPECT_EQ(f.out_w(f.v[2], 0), 20);
  EXPECT_EQ(f.tables().all_edge_size, 2u) << "only the new edge is counted";
  EXPECT_EQ(f.storage.calls("add_or_update_edge_batch"), 1);
  EXPECT_EQ(f.storage.calls("add_edge"), 1);

  failed = {1};
  EXPECT_EQ(f.graph->add_or_update_edge("U", {}, {}, {}, Batch_Skip_Error, failed, out), S_OK);
  EXPECT_TRUE(failed.empty());
  EXPECT_EQ(f.storage.calls("add_or_update_edge_batch"), 2) << "made with no rows too";

  f.storage.fail("add_or_update_edge_batch", S_STORAGE_ERROR);
  const auto before = f.table_bytes();
  expect_throw([&] { return f.graph->add_or_update_edge("U", {f.key(0)}, {f.key(1)}, {{}}, Batch_Skip_Error, failed, out); },
               S_STORAGE_ERROR, "storage add_or_update_edge_batch error.");
  EXPECT_EQ(f.table_bytes(), before);
}

// The batch tells storage which ends exist and which rel ids a pair holds from the records, and only
// while memory and storage are known to agree: not while the catalogue loads, imports or replays.
TEST(EdgeBatch, RecordsAnswerForStorageOnlyWhileBothAgree) {
  edges_fixture f;
  const uint32_t a = f.v[0], b = f.v[1], c = f.v[2];
  for (int w = 0; w < 3; ++w) f.edge("E", a, b, {{"w", std::to_string(w)}});
  f.edge("E", c, c);
  ASSERT_EQ(f.graph->remove_edge(edge_id_basic{a, b, 1}, "E"), S_OK);  // a->b holds rel ids 0 and 2
  std::vector<long long> failed;
  std::vector<edge_id> out;
  ASSERT_EQ(f.graph->add_or_update_edge("E", {f.key(0), f.key(0), f.key(0), f.key(2), f.key(1)},
                                        {f.key(1), f.key(1), f.key(1), f.key(2), f.key(0)}, prop_rows(5),
                                        Batch_Skip_Error, failed, out),
            S_OK);
  EXPECT_TRUE(failed.empty());
  std::vector<int> rels;
  for (const auto& e : out) rels.push_back(e.rel_id);
  EXPECT_EQ(rels, (std::vector<int>{1, 3, 4, 1, 0}));
  EXPECT_EQ(f.storage.calls("add_or_update_edge_batch view"), 1);
  EXPECT_EQ(f.storage.calls("edge batch view disagrees"), 0);

  using vorn::graph::memdb::db_manager;
  using vorn::graph::memdb::v2::install_catalogue_link;
  for (auto status : {+[](const db_manager*, const std::string&) { return S_MEMORY_OPERATION_IN_PROGRESS; },
                      +[](const db_manager*, const std::string&) { return S_OPLOG_REPLAYING; }}) {
    install_catalogue_link({status, nullptr});
    const int batches = f.storage.calls("add_or_update_edge_batch");
    out.clear();
    EXPECT_EQ(f.graph->add_or_update_edge("E", {f.key(3)}, {f.key(0)}, prop_rows(1), Batch_Skip_Error, failed, out),
              S_OK);
    install_catalogue_link({});
    EXPECT_EQ(f.storage.calls("add_or_update_edge_batch"), batches + 1);
    EXPECT_EQ(f.storage.calls("add_or_update_edge_batch view"), 1) << "storage searched by itself";
  }
}

TEST(EdgeBatch, ModelZeroAndTwoUniqueIndexesTakeTheRowSteps) {
  store_fixture f(8, 8);
  f.node_type(type_schema("V", {{"k", Int64}}, {{"k"}}));
  f.edge_type(type_schema("D", {{"a", Int64}, {"b", Int64}}, {{"a"}, {"b"}}));
  f.node("V", {{"k", "0"}});
  f.node("V", {{"k", "1"}});
  std::vector<long long> failed;
  std::vector<edge_id> out;
  const node_entity k0{"V", {{"k", "0"}}}, k1{"V", {{"k", "1"}}}, kx{"V", {{"k", "9"}}};
  EXPECT_EQ(f.graph->add_or_update_edge("D", {k0, kx}, {k1, k1}, {{{"a", "1"}}, {}}, Batch_Skip_Error, failed, out),
            S_OK);
  EXPECT_EQ(failed, (std::vector<long long>{1}));
  EXPECT_EQ(f.storage.calls("add_or_update_edge_batch"), 0);
  expect_throw([&] { return f.graph->add_or_update_edge("D", {kx}, {k1}, {{}}, Batch_Stop_On_Error, failed, out); },
               S_INVALID_PARAMETER, "Invalid node.");
}

TEST(EdgeBatch, PlaceholderNodesForMissingEnds) {
  edges_fixture f;
  std::vector<long long> failed;
  std::vector<edge_id> out;
  const node_entity missing_a{"V", {{"k", "100"}}}, missing_b{"V", {{"k", "200"}}};
  const std::vector<node_entity> starts{missing_a, missing_a, missing_a, f.key(0)};
  const std::vector<node_entity> ends{f.key(1), f.key(2), missing_b, missing_b};
  const prop_rows rows{{}, {}, {}, {{"nope", "1"}}};
  const auto logs = vorn::graph::log::capture([&] {
    EXPECT_EQ(f.graph->add_or_update_edge("E", starts, ends, rows, Batch_Skip_Error_Add_Placeholder, failed, out),
              S_OK);
  });
  EXPECT_EQ(failed, (std::vector<long long>{3})) << "a row failing the property check makes no placeholder";
  ASSERT_EQ(out.size(), 3u);
  const uint32_t pa = out[0].start_id;
  EXPECT_EQ(field(out[1].start_id), pa) << "one placeholder for a key missing in several rows";
  EXPECT_EQ(field(out[2].start_id), pa);
  const uint32_t pb = out[2].end_id;
  EXPECT_LT(pa, pb) << "starts are made before ends";
  EXPECT_EQ(f.storage.nodes().size(), 6u);
  EXPECT_EQ(f.storage.nodes().at(pa).values, (trow{"100"}));
  EXPECT_TRUE(f.tables().black_bit(pa));
  EXPECT_TRUE(f.tables().black_bit(pb));
  EXPECT_FALSE(f.tables().black_bit(f.v[0]));
  std::vector<int> black;
  f.graph->rel_manager.get_black_node_id(black, true);
  EXPECT_EQ(black, (std::vector<int>{static_cast<int>(pa), static_cast<int>(pb)}));
  bool logged = false;
  const std::string want = "black id list: " + std::to_string(pa) + ", " + std::to_string(pb) + ", ";
  for (const auto& r : logs) logged |= r.text == want;
  EXPECT_TRUE(logged) << want;

  // The black list is switched on even when no placeholder is needed.
  edges_fixture g;
  EXPECT_EQ(g.graph->add_or_update_edge("E", {}, {}, {}, Batch_Skip_Error_Add_Placeholder, failed, out), S_OK);
  EXPECT_NE(g.tables().black_list, nullptr);
}

}  // namespace
}  // namespace vorn::test::edge_writes_test

namespace vorn::test::edge_writes_test {
namespace {

// A placeholder node that storage keeps although memory refused it leaves the graph needing a
// rebuild: the call stops there, before any edge reaches storage.
TEST(EdgeBatch, PlaceholderThatCannotBeUndoneStopsTheCall) {
  edges_fixture f;
  f.storage.fail("fill_node_slot", S_STORAGE_ERROR);
  f.storage.fail("remove_node", S_STORAGE_ERROR);
  std::vector<long long> failed;
  std::vector<edge_id> out;
  const node_entity missing{"V", {{"k", "100"}}};
  EXPECT_EQ(f.graph->add_or_update_edge("E", {missing}, {f.key(1)}, {{}}, Batch_Skip_Error_Add_Placeholder, failed,
                                        out),
            S_INTERNAL_SERVER_ERROR);
  EXPECT_TRUE(f.graph->needs_rebuild_mark());
  EXPECT_EQ(f.storage.calls("add_or_update_edge_batch"), 0);
  EXPECT_TRUE(out.empty());
}

}  // namespace
}  // namespace vorn::test::edge_writes_test
