// Filtered paths through the facade: the repetition rules on small graphs whose answers are known,
// end alternatives, limits across start nodes, statuses and what they leave, the time-out, and
// path multisets against a serial depth-first reference on random graphs with 1 and 8 workers.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <set>

#include <oneapi/tbb/task_arena.h>

#include "common/kernel/src/db_time.h"
#include "tests/graph/algorithms/qmt/qmt_fixture.h"
#include "graph/inmem-db/src/v2/graph_result_types.h"

namespace vorn::test::path_filter_test {
namespace {

using graph::memdb::node_list;
using graph::memdb::path_list;
namespace db_time = graph::db_time;

struct request {
  props_t start{{"k", "1"}};
  int min = 1, max = 1;
  SearchDirectionType dir = SearchOut;
  long long limit = 0;
  std::string edge_type;
  props_t edge_props;
  std::vector<std::string> end_types;
  std::vector<props_t> end_props;
  DistinctType rule = DistinctNone;
};

struct answer {
  STATUS_ENUM status = S_OK;
  std::vector<path_row> rows;  // sorted
  std::vector<size_t> lengths;  // in output order
  std::vector<uint32_t> starts;  // in output order
};

answer run(qmt_graph& t, const request& r) {
  path_list paths;
  node_list starts, ends;
  answer a;
  a.status = t.g->query_path_with_filter("P", r.start, r.min, r.max, r.dir, r.edge_type, r.edge_props, r.end_types,
                                         r.end_props, paths, starts, ends, r.rule, r.limit);
  for (const auto& p : paths) a.lengths.push_back(p.size());
  for (uint32_t st : starts) a.starts.push_back(st);
  a.rows = rows_of(paths, starts, ends);
  return a;
}

// The node sequences of the answer's paths (start first), sorted.
std::vector<std::vector<uint32_t>> walks(const answer& a, const std::map<uint32_t, uint32_t>& name = {}) {
  std::vector<std::vector<uint32_t>> out;
  for (const auto& [st, p, end] : a.rows) {
    std::vector<uint32_t> w{st};
    uint32_t at = st;
    for (const edge_key& k : p) {
      at = std::get<0>(k) == at ? std::get<1>(k) : std::get<0>(k);
      w.push_back(at);
    }
    EXPECT_EQ(at, end);
    if (!name.empty())
      for (uint32_t& x : w) x = name.at(x);
    out.push_back(w);
  }
  std::sort(out.begin(), out.end());
  return out;
}

using walk_set = std::vector<std::vector<uint32_t>>;

TEST(QmtPathFilter, RepetitionRulesOnKnownGraphs) {
  // a -> b, b -> c, c -> a, c -> d; nodes named 0..3.
  qmt_graph t;
  const uint32_t a = t.node("P", {{"k", "1"}}), b = t.node("P"), c = t.node("P"), d = t.node("P");
  t.link("E", a, b);
  t.link("E", b, c);
  t.link("E", c, a);
  t.link("E", c, d);
  const std::map<uint32_t, uint32_t> nm{{a, 0}, {b, 1}, {c, 2}, {d, 3}};
  request r;
  r.max = 3;
  r.rule = DistinctNode;
  EXPECT_EQ(walks(run(t, r), nm), (walk_set{{0, 1}, {0, 1, 2}, {0, 1, 2, 3}}));
  r.rule = DistinctEdge;
  EXPECT_EQ(walks(run(t, r), nm), (walk_set{{0, 1}, {0, 1, 2}, {0, 1, 2, 0}, {0, 1, 2, 3}}));
  r.max = 4;  // a fourth edge from a would reuse a -> b
  EXPECT_EQ(walks(run(t, r), nm), (walk_set{{0, 1}, {0, 1, 2}, {0, 1, 2, 0}, {0, 1, 2, 3}}));
  r.max = 0x7fffffff;  // the largest window: the rules alone bound the search
  EXPECT_EQ(walks(run(t, r), nm), (walk_set{{0, 1}, {0, 1, 2}, {0, 1, 2, 0}, {0, 1, 2, 3}}));
  r.rule = DistinctNode;
  EXPECT_EQ(walks(run(t, r), nm), (walk_set{{0, 1}, {0, 1, 2}, {0, 1, 2, 3}}));
  r.max = 4;
  r.rule = DistinctNone;
  EXPECT_EQ(walks(run(t, r), nm), (walk_set{{0, 1}, {0, 1, 2}, {0, 1, 2, 0}, {0, 1, 2, 0, 1}, {0, 1, 2, 3}}));
  // Only three-edge paths; the first two hops record nothing.
  r.min = r.max = 3;
  EXPECT_EQ(walks(run(t, r), nm), (walk_set{{0, 1, 2, 0}, {0, 1, 2, 3}}));
  // Against the stored direction from d: edge ids keep the stored direction.
  request back;
  back.start = {{"k", std::to_string(1000 + 2)}};  // d's k (fresh values count from 1000)
  back.dir = SearchIn;
  const answer ba = run(t, back);
  ASSERT_EQ(ba.rows.size(), 1u);
  const edge_key first = std::get<1>(ba.rows[0])[0];
  EXPECT_EQ(std::get<0>(first), c);
  EXPECT_EQ(std::get<1>(first), d);
  EXPECT_EQ(std::get<0>(ba.rows[0]), d);
  EXPECT_EQ(std::get<2>(ba.rows[0]), c);
}

TEST(QmtPathFilter, WalksSelfLoopsAndParallelEdges) {
  qmt_graph t;
  const uint32_t a = t.node("P", {{"k", "1"}}), b = t.node("P");
  t.link("E", a, b);
  t.link("E", b, a);
  const std::map<uint32_t, uint32_t> nm{{a, 0}, {b, 1}};
  request r;
  r.max = 4;
  EXPECT_EQ(walks(run(t, r), nm), (walk_set{{0, 1}, {0, 1, 0}, {0, 1, 0, 1}, {0, 1, 0, 1, 0}}));

  // A start whose only edge is a self-loop, both directions: once, as an out step; never for D1.
  qmt_graph u;
  const uint32_t s = u.node("P", {{"k", "1"}});
  u.link("E", s, s);
  request loop;
  loop.dir = SearchBoth;
  EXPECT_EQ(run(u, loop).rows.size(), 1u);
  loop.rule = DistinctNode;
  EXPECT_EQ(run(u, loop).rows.size(), 0u);

  // a -> b, b -> c, c -> c, both directions, walks of exactly three edges: the loop is taken once.
  qmt_graph v;
  const uint32_t x = v.node("P", {{"k", "1"}}), y = v.node("P"), z = v.node("P");
  v.link("E", x, y);
  v.link("E", y, z);
  v.link("E", z, z);
  request both;
  both.dir = SearchBoth;
  both.min = both.max = 3;
  const std::map<uint32_t, uint32_t> nv{{x, 0}, {y, 1}, {z, 2}};
  EXPECT_EQ(walks(run(v, both), nv), (walk_set{{0, 1, 0, 1}, {0, 1, 2, 1}, {0, 1, 2, 2}}));

  // Two parallel a -> b edges, both directions, edge-distinct, exactly two edges: out over one and
  // back over the other, once per choice of the first edge.
  qmt_graph w;
  const uint32_t p = w.node("P", {{"k", "1"}}), q = w.node("P");
  w.link("E", p, q);
  w.link("E", p, q);
  request par;
  par.dir = SearchBoth;
  par.min = par.max = 2;
  par.rule = DistinctEdge;
  const answer pa = run(w, par);
  ASSERT_EQ(pa.rows.size(), 2u);
  for (const auto& [st, path, end] : pa.rows) {
    EXPECT_EQ(end, p);
    EXPECT_NE(std::get<2>(path[0]), std::get<2>(path[1]));
  }
}

TEST(QmtPathFilter, FiltersAndEndAlternatives) {
  qmt_graph t;
  const uint32_t a = t.node("P", {{"k", "1"}}), b = t.node("P", {{"flag", "1"}}), c = t.node("P", {{"flag", "1"}});
  const uint32_t q = t.node("Q");
  t.link("E", a, b, {{"w", "1"}});
  t.link("E", b, c, {{"w", "1"}});
  t.link("E", a, q, {{"w", "2"}});
  t.link("F", a, c, {{"w", "1"}});
  const std::map<uint32_t, uint32_t> nm{{a, 0}, {b, 1}, {c, 2}, {q, 3}};
  request r;
  r.max = 2;
  r.edge_type = "E";
  r.end_types = {"P"};
  r.end_props = {{{"flag", "1"}}};
  // a chain a -> b -> c where b and c both qualify: both paths.
  EXPECT_EQ(walks(run(t, r), nm), (walk_set{{0, 1}, {0, 1, 2}}));
  // An edge property: w 2 leads only to q, which no alternative takes.
  r.edge_props = {{"w", "2"}};
  EXPECT_TRUE(run(t, r).rows.empty());
  // Two alternatives a node passes: the path twice; an empty name is no alternative and its map,
  // naming unknown properties, is ignored.
  r.edge_props = {};
  r.end_types = {"P", "", "P"};
  r.end_props = {{{"flag", "1"}}, {{"nosuch", "x"}}, {}};
  EXPECT_EQ(walks(run(t, r), nm), (walk_set{{0, 1}, {0, 1}, {0, 1, 2}, {0, 1, 2}}));
  // Only empty names: no end filter at all.
  r.end_types = {""};
  r.end_props = {{{"nosuch", "x"}}};
  EXPECT_EQ(walks(run(t, r), nm), (walk_set{{0, 1}, {0, 1, 2}, {0, 3}}));
  // An empty edge type with a map of unknown names follows every edge.
  r.edge_type = "";
  r.edge_props = {{"nosuch", "1"}};
  r.max = 1;
  EXPECT_EQ(walks(run(t, r), nm), (walk_set{{0, 1}, {0, 2}, {0, 3}}));
}

TEST(QmtPathFilter, LimitsAcrossStartNodes) {
  // Three start nodes (k 1) with 3, 10 and 4 one-edge paths, each followed by a second hop.
  qmt_graph t;
  std::map<uint32_t, size_t> fan;
  const size_t fans[3] = {3, 10, 4};
  for (size_t i = 0; i < 3; ++i) {
    const uint32_t s = t.node("P", {{"k", "1"}});
    fan[s] = fans[i];
    for (size_t j = 0; j < fans[i]; ++j) {
      const uint32_t n = t.node("Q");
      t.link("E", s, n);
      t.link("E", n, t.node("Q"));  // a second hop, so a limit must prefer the shorter paths
    }
  }
  // What a limit keeps: start nodes one after the other, in the order the start selection gave
  // them (the output's order), each start node's paths shorter first, until the limit is spent.
  const auto expected_lengths = [&](const answer& a, long long limit) {
    std::vector<size_t> want;
    for (size_t i = 0; i < a.starts.size() && static_cast<long long>(want.size()) < limit;) {
      const uint32_t s = a.starts[i];
      for (size_t len : {size_t{1}, size_t{2}})
        for (size_t j = 0; j < fan.at(s) && static_cast<long long>(want.size()) < limit; ++j) want.push_back(len);
      while (i < a.starts.size() && a.starts[i] == s) ++i;
    }
    return want;
  };
  request r;
  r.max = 2;
  for (long long limit : {1LL, 8LL, 20LL, 34LL, 100LL}) {
    r.limit = limit;
    const answer a = run(t, r);
    ASSERT_EQ(a.status, S_OK);
    EXPECT_EQ(static_cast<long long>(a.lengths.size()), std::min(limit, 34LL)) << limit;
    EXPECT_EQ(a.lengths, expected_lengths(a, limit)) << limit;
    // Each start node's paths are contiguous: no start node is searched after another one's turn.
    std::set<uint32_t> done;
    for (size_t i = 0; i < a.starts.size(); ++i)
      if (i == 0 || a.starts[i] != a.starts[i - 1]) {
        EXPECT_TRUE(done.insert(a.starts[i]).second) << limit;
      }
  }
  for (long long unlimited : {0LL, -5LL}) {
    r.limit = unlimited;
    EXPECT_EQ(run(t, r).rows.size(), 2u * (3 + 10 + 4));
  }
}

TEST(QmtPathFilter, StatusesInTheirOrderAndWhatTheyLeave) {
  qmt_graph t;
  const uint32_t a = t.node("P", {{"k", "1"}});
  t.link("E", a, t.node("P"));
  entity_schema_s none;
  const STATUS_ENUM node_unknown = t.g->get_node_schema("X", none, true);
  const STATUS_ENUM edge_unknown = t.g->get_edge_schema("X", none, true);
  struct row {
    const char* what;
    std::function<void(request&)> change;
    STATUS_ENUM want;
  };
  const std::vector<row> rows = {
      {"empty start map", [](request& r) { r.start = {}; }, S_INVALID_PARAMETER},
      {"min 0", [](request& r) { r.min = 0; }, S_INVALID_PARAMETER},
      {"min above max", [](request& r) { r.min = 3, r.max = 2; }, S_INVALID_PARAMETER},
      {"end lists of different lengths", [](request& r) { r.end_types = {""}; }, S_INVALID_PARAMETER},
      {"a repetition rule outside 0..2", [](request& r) { r.rule = static_cast<DistinctType>(3); }, S_INVALID_PARAMETER},
      {"unknown start type wins over an unknown end type", [](request& r) { r.start = {{"k", "1"}}; r.end_types = {"X"}; r.end_props = {{}}; r.edge_type = "X"; r.rule = DistinctEdge; }, S_OK},
      {"unknown end type", [](request& r) { r.end_types = {"P", "X"}; r.end_props = {{}, {}}; }, node_unknown},
      {"end property the type lacks, before the edge filter", [](request& r) { r.end_types = {"Q"}; r.end_props = {{{"name", "x"}}}; r.edge_type = "X"; }, S_INVALID_PARAMETER},
      {"unknown edge type", [](request& r) { r.edge_type = "X"; }, edge_unknown},
      {"edge property the type lacks", [](request& r) { r.edge_type = "Y"; r.edge_props = {{"w", "1"}}; }, S_INVALID_PARAMETER},
      {"no start node", [](request& r) { r.start = {{"k", "77"}}; }, S_NOT_FOUND},
  };
  for (const row& c : rows) {
    request r;
    c.change(r);
    path_list paths;
    node_list starts, ends;
    paths.push_back({edge_id{9, 9, 9, 9}});
    starts.push_back(42);
    const std::string type = std::string(c.what).rfind("unknown start", 0) == 0 ? "X" : "P";
    const STATUS_ENUM want = type == "X" ? node_unknown : c.want;
    EXPECT_EQ(t.g->query_path_with_filter(type, r.start, r.min, r.max, r.dir, r.edge_type, r.edge_props, r.end_types,
                                          r.end_props, paths, starts, ends, r.rule, r.limit),
              want)
        << c.what;
    EXPECT_EQ(paths.size(), 1u) << c.what;
    EXPECT_EQ(starts.size(), 1u) << c.what;
  }
  // An empty start type; a direction outside 0..2 answers 0 and nothing, clearing what was there.
  path_list paths;
  node_list starts, ends;
  EXPECT_EQ(t.g->query_path_with_filter("", {{"k", "1"}}, 1, 1, SearchOut, "", {}, {}, {}, paths, starts, ends,
                                        DistinctNone, 0),
            S_INVALID_PARAMETER);
  paths.push_back({edge_id{9, 9, 9, 9}});
  starts.push_back(42);
  ends.push_back(42);
  EXPECT_EQ(t.g->query_path_with_filter("P", {{"k", "1"}}, 1, 1, static_cast<SearchDirectionType>(3), "", {}, {}, {},
                                        paths, starts, ends, DistinctNone, 0),
            S_OK);
  EXPECT_TRUE(paths.empty());
  EXPECT_TRUE(starts.empty());
  EXPECT_TRUE(ends.empty());
}

TEST(QmtPathFilter, WalksThatRunOutOfTimeAnswerTimeoutWithNothing) {
  // A small complete digraph: walks grow as 5^depth.
  qmt_graph t;
  std::vector<uint32_t> n{t.node("P", {{"k", "1"}})};
  for (int i = 0; i < 4; ++i) n.push_back(t.node("P"));
  for (uint32_t x : n)
    for (uint32_t y : n)
      if (x != y) t.link("E", x, y);
  const double saved = db_time::thread_timeout_ms;
  db_time::thread_timeout_ms = 200;
  db_time::thread_start = db_time::get_now();
  path_list paths;
  node_list starts, ends;
  paths.push_back({edge_id{9, 9, 9, 9}});
  const STATUS_ENUM s = t.g->query_path_with_filter("P", {{"k", "1"}}, 40, 0x7fffffff, SearchBoth, "E", {}, {}, {},
                                                    paths, starts, ends, DistinctNone, 0);
  db_time::thread_timeout_ms = saved;
  db_time::thread_start = tbb::tick_count();
  EXPECT_EQ(s, S_SERVER_TIMEOUT);
  EXPECT_TRUE(paths.empty());
  EXPECT_TRUE(starts.empty());
  EXPECT_TRUE(ends.empty());
}

// ---- random graphs against a serial depth-first reference ---------------------------------------

struct model_edge {
  uint32_t s, e;
  uint16_t rel;
  uint8_t type;
  bool passes;  // the edge filter's verdict
};

// Every path of the request from start, by plain recursion over the model.
void reference(const std::vector<model_edge>& edges, uint32_t start, const request& r,
               const std::function<uint32_t(uint32_t)>& matches, std::vector<path_row>& out) {
  std::vector<size_t> used;      // edge indices of the path
  std::vector<uint32_t> nodes;   // nodes after the start
  std::function<void(uint32_t)> dfs = [&](uint32_t at) {
    for (int pass = 0; pass < 2; ++pass) {
      const bool out_pass = pass == 0;
      if (out_pass ? !(r.dir == SearchOut || r.dir == SearchBoth) : !(r.dir == SearchIn || r.dir == SearchBoth))
        continue;
      for (size_t i = 0; i < edges.size(); ++i) {
        const model_edge& x = edges[i];
        if ((out_pass ? x.s : x.e) != at) continue;
        const uint32_t next = out_pass ? x.e : x.s;
        if (!out_pass && r.dir == SearchBoth && x.s == x.e) continue;  // a loop once, from the out side
        if (r.rule == DistinctNode && (next == start || std::find(nodes.begin(), nodes.end(), next) != nodes.end()))
          continue;
        if (r.rule == DistinctEdge && std::find(used.begin(), used.end(), i) != used.end()) continue;
        if (!x.passes) continue;
        used.push_back(i);
        nodes.push_back(next);
        if (static_cast<int>(used.size()) >= r.min) {
          path_keys k;
          for (size_t u : used) k.emplace_back(edges[u].s, edges[u].e, edges[u].rel, edges[u].type);
          for (uint32_t m = matches(next); m > 0; --m) out.emplace_back(start, k, next);
        }
        if (static_cast<int>(used.size()) < r.max) dfs(next);
        used.pop_back();
        nodes.pop_back();
      }
    }
  };
  dfs(start);
}

TEST(QmtPathFilterRandom, PathMultisetsEqualTheReferenceInEveryRuleAndDirection) {
  std::mt19937 rng(5);
  for (int round = 0; round < 3; ++round) {
    qmt_graph t;
    std::vector<uint32_t> all;
    for (int i = 0; i < 9; ++i) {
      props_t props{{"k", i < 2 ? "1" : "5"}};
      if (i % 4 != 3) props["flag"] = i % 3 ? "1" : "0";
      all.push_back(t.node(i % 4 == 3 ? "Q" : "P", props));
    }
    std::uniform_int_distribution<size_t> pick(0, all.size() - 1);
    std::vector<model_edge> model;
    for (int e = 0; e < 22; ++e) {
      uint32_t u = all[pick(rng)], w = all[pick(rng)];
      if (e % 7 == 0) w = u;  // self-loops
      const bool is_e = rng() % 4 != 0;
      const bool light = rng() % 4 != 0;
      const edge_id x = t.link(is_e ? "E" : "F", u, w, {{"w", light ? "1" : "2"}});
      model.push_back({+x.start_id, +x.end_id, static_cast<uint16_t>(+x.rel_id), static_cast<uint8_t>(+x.type), is_e && light});
    }
    // A deleted node: its edges go with it.
    const uint32_t gone = all[8];
    ASSERT_EQ(t.g->remove_node(gone), S_OK);
    std::erase_if(model, [&](const model_edge& x) { return x.s == gone || x.e == gone; });
    std::vector<uint32_t> starts;
    ASSERT_EQ(t.g->get_node_id_by_prop("P", {{"k", "1"}}, starts), S_OK);
    // Alternatives: any P (once), and P with flag 1 (a second time).
    std::map<uint32_t, uint32_t> weight;
    for (size_t i = 0; i < all.size(); ++i)
      weight[all[i]] = i % 4 == 3 ? 0 : (i % 3 ? 2 : 1);
    const auto matches = [&](uint32_t n) { return weight.at(n); };
    for (DistinctType rule : {DistinctNone, DistinctNode, DistinctEdge})
      for (SearchDirectionType dir : {SearchOut, SearchIn, SearchBoth})
        for (const auto& [min, max] : {std::pair{1, 3}, std::pair{2, 4}, std::pair{4, 4}}) {
          request r;
          r.min = min;
          r.max = max;
          r.dir = dir;
          r.rule = rule;
          r.edge_type = "E";
          r.edge_props = {{"w", "1"}};
          r.end_types = {"P", "P"};
          r.end_props = {{}, {{"flag", "1"}}};
          std::vector<path_row> want;
          for (uint32_t s : starts) reference(model, s, r, matches, want);
          std::sort(want.begin(), want.end());
          const std::string what = "rule " + std::to_string(rule) + " dir " + std::to_string(dir) + " window " +
                                   std::to_string(min) + ".." + std::to_string(max);
          for (int workers : {1, 8}) {
            tbb::task_arena arena(workers);
            answer got;
            arena.execute([&] { got = run(t, r); });
            ASSERT_EQ(got.status, S_OK) << what;
            EXPECT_EQ(got.rows.size(), want.size()) << what << " workers " << workers;
            std::vector<path_row> extra, missing;
            std::set_difference(got.rows.begin(), got.rows.end(), want.begin(), want.end(), std::back_inserter(extra));
            std::set_difference(want.begin(), want.end(), got.rows.begin(), got.rows.end(), std::back_inserter(missing));
            EXPECT_TRUE(extra.empty() && missing.empty())
                << what << " workers " << workers << ": " << extra.size() << " extra, first "
                << ::testing::PrintToString(extra.empty() ? path_row{} : extra[0]) << "; " << missing.size()
                << " missing, first " << ::testing::PrintToString(missing.empty() ? path_row{} : missing[0]);
          }
          // A limit keeps a shorter-first prefix of each start node's paths: a sub-multiset of the
          // full answer, of the limit's size, with every path shorter than its longest kept.
          if (want.size() < 3) continue;
          r.limit = static_cast<long long>(want.size() / 2);
          const answer cut = run(t, r);
          ASSERT_EQ(cut.rows.size(), want.size() / 2) << what;
          EXPECT_TRUE(std::includes(want.begin(), want.end(), cut.rows.begin(), cut.rows.end())) << what;
        }
  }
}

}  // namespace
}  // namespace vorn::test::path_filter_test
