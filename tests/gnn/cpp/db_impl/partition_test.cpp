// CSR conversion, METIS partitions with edge parts, part selection and halo subgraphs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>

#include "bedrock/vorn_exception.h"
#include "gnn/cpp/db_impl/src/db_subgraph_handler.h"
#include "tests/support/algo_graph.h"
#include "tests/support/request_limits.h"

extern char** environ;

namespace vorn::test::partition_test {
namespace {

using namespace vorn::gnn::db_impl;
using u32s = std::vector<uint32_t>;

// A plain adjacency table of n nodes from directed edges, as the store keeps it: per row the
// distinct in-neighbours ascending, then the distinct out-neighbours ascending with bit 31 set.
adjacency_rows plain_rows(size_t n, const std::vector<std::pair<uint32_t, uint32_t>>& edges) {
  adjacency_rows rows(n);
  for (const auto& [s, d] : edges) {
    rows[d].push_back(s);
    rows[s].push_back(d | NODE_ID_FLAG);
  }
  for (auto& r : rows) {
    std::sort(r.begin(), r.end());
    r.erase(std::unique(r.begin(), r.end()), r.end());
  }
  return rows;
}

// Adjacency position of the edge s -> d: s's rank among d's in-neighbours; a self-loop, which the
// store lists as an out-entry only, by its place in its node's run.
uint32_t position_of(const adjacency_rows& adj, const std::vector<int32_t>& offsets,
                     const std::vector<int32_t>& targets, uint32_t s, uint32_t d) {
  const auto& row = adj[d];
  const auto it = std::lower_bound(row.begin(), row.end(), s);
  if (it != row.end() && *it == s) return static_cast<uint32_t>(offsets[d] + (it - row.begin()));
  EXPECT_EQ(s, d) << "no in-entry for " << s << " -> " << d;
  const auto first = targets.begin() + offsets[d], last = targets.begin() + offsets[d + 1];
  return static_cast<uint32_t>(offsets[d] + (std::find(first, last, int32_t(d)) - first));
}

std::vector<std::pair<uint32_t, uint32_t>> random_edges(uint32_t n, size_t m, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<uint32_t> pick(0, n - 1);
  std::vector<std::pair<uint32_t, uint32_t>> edges;
  for (size_t i = 0; i < m; ++i) edges.emplace_back(pick(rng), pick(rng));  // self-loops included
  return edges;
}

TEST(Csr, ParallelConversionMatchesThePlainLoop) {
  algo_graph t;
  const auto id = t.build(6, {{0, 1}, {1, 0}, {1, 2}, {2, 2}, {3, 1}, {4, 5}});
  t.edge("F", id[0], id[1]);  // a second type between the same pair: still one entry
  ASSERT_EQ(t.g->remove_node(id[5]), S_OK);
  {
    const adjacency_rows& adj = plain_adjacency(*t.g);
    std::vector<int32_t> off, tgt, off2, tgt2;
    convert_to_csr(adj, off, tgt);
    convert_to_csr_serial(adj, off2, tgt2);
    EXPECT_EQ(off, off2);
    EXPECT_EQ(tgt, tgt2);
    // Node 1's run: in-neighbours 0 and 3 first, then out-neighbour 2 (0 is already listed).
    EXPECT_EQ(std::vector<int32_t>(tgt.begin() + off[id[1]], tgt.begin() + off[id[1] + 1]),
              (std::vector<int32_t>{int32_t(id[0]), int32_t(id[3]), int32_t(id[2])}));
    // The self-loop keeps node 2 in its own run; the deleted node's run is empty.
    EXPECT_EQ(std::count(tgt.begin() + off[id[2]], tgt.begin() + off[id[2] + 1], int32_t(id[2])), 1);
    EXPECT_EQ(off[id[5]], off[id[5] + 1]);
  }
  // The same on a larger generated table.
  const adjacency_rows big = plain_rows(500, random_edges(500, 3000, 7));
  std::vector<int32_t> off, tgt, off2, tgt2;
  convert_to_csr(big, off, tgt);
  convert_to_csr_serial(big, off2, tgt2);
  EXPECT_EQ(off, off2);
  EXPECT_EQ(tgt, tgt2);
}

// ---- METIS --------------------------------------------------------------------------------------

// Parts from gpmetis on the same CSR (self-loops left out), written as a METIS graph file.
u32s gpmetis_parts(const std::vector<int32_t>& off, const std::vector<int32_t>& tgt, int parts, const char* ptype,
                   const temp_dir& dir) {
  std::ostringstream body;
  size_t entries = 0;
  for (size_t v = 0; v + 1 < off.size(); ++v) {
    for (int32_t i = off[v]; i < off[v + 1]; ++i)
      if (size_t(tgt[i]) != v) {
        body << ' ' << tgt[i] + 1;
        ++entries;
      }
    body << '\n';
  }
  const std::string file =
      dir.write(std::string("graph_") + ptype, std::to_string(off.size() - 1) + " " + std::to_string(entries / 2) +
                                                   "\n" + body.str());
  // Started without a shell: the arguments reach the program as they are, whatever the path holds.
  const std::string log = file + ".log";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  std::vector<std::string> args{"gpmetis", "-niter=1", "-ptype=" + std::string(ptype), file, std::to_string(parts)};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, "gpmetis", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = -1;
  if (rc == 0) ::waitpid(pid, &status, 0);
  EXPECT_TRUE(rc == 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0) << "gpmetis " << ptype << " " << parts;
  std::ifstream in(file + ".part." + std::to_string(parts));
  u32s out;
  for (uint32_t p; in >> p;) out.push_back(p);
  return out;
}

TEST(Metis, PartsAreThoseOfGpmetis) {
  temp_dir dir;
  const adjacency_rows adj = plain_rows(300, random_edges(300, 1500, 11));
  std::vector<int32_t> off, tgt;
  convert_to_csr(adj, off, tgt);
  struct row {
    int parts;
    int recursive;
    const char* ptype;
  };
  for (const row& r : {row{8, 0, "kway"}, row{5, 1, "rb"}, row{2, 0, "kway"}}) {
    u32s ours;
    split_graph_nodes_by_metis(off, tgt, r.parts, r.recursive, ours);
    const u32s theirs = gpmetis_parts(off, tgt, r.parts, r.ptype, dir);
    ASSERT_EQ(ours.size(), 300u) << r.ptype;
    EXPECT_EQ(ours, theirs) << r.ptype << " " << r.parts;
  }
}

TEST(Metis, EveryEdgeTakesItsEndNodesPart) {
  algo_graph t;
  const auto id = t.build(40, {});
  std::vector<std::pair<uint32_t, uint32_t>> pairs = random_edges(40, 160, 3);
  for (const auto& [s, d] : pairs) t.edge(s % 3 ? "E" : "F", id[s], id[d]);
  ASSERT_EQ(t.g->remove_node(id[7]), S_OK);
  ASSERT_EQ(t.g->remove_node(id[21]), S_OK);
  const adjacency_rows& adj = plain_adjacency(*t.g);
  std::vector<int32_t> off, tgt;
  convert_to_csr(adj, off, tgt);
  for (int method : {Recursive, Kway}) {
    u32s node_parts{9, 9}, edge_parts{1, 2, 3};  // replaced, whatever they held
    split_graph_nodes(adj, 4, method, node_parts, edge_parts);
    ASSERT_EQ(node_parts.size(), adj.size()) << "one part per row, deleted nodes included";
    ASSERT_EQ(edge_parts.size(), size_t(off.back()));
    for (uint32_t p : node_parts) EXPECT_LT(p, 4u);
    std::vector<edge_id> edges;
    ASSERT_EQ(t.g->get_all_edge_id(edges), S_OK);
    std::vector<bool> numbered(edge_parts.size());
    for (const edge_id& e : edges) {
      const uint32_t pos = position_of(adj, off, tgt, e.start_id, e.end_id);
      EXPECT_EQ(edge_parts[pos], node_parts[e.end_id]) << e.start_id << " -> " << e.end_id;
      numbered[pos] = true;
    }
    for (size_t i = 0; i < edge_parts.size(); ++i)
      if (!numbered[i]) {
        EXPECT_EQ(edge_parts[i], 0u) << "position " << i << " numbers no edge";
      }
  }
}

TEST(Metis, OnePartAndRefusals) {
  const adjacency_rows adj = plain_rows(6, {{0, 1}, {1, 2}, {2, 2}, {4, 3}});
  u32s node_parts, edge_parts;
  split_graph_nodes(adj, 1, Kway, node_parts, edge_parts);
  EXPECT_EQ(node_parts, u32s(6, 0));
  std::vector<int32_t> off, tgt;
  convert_to_csr(adj, off, tgt);
  EXPECT_EQ(edge_parts, u32s(size_t(off.back()), 0));

  struct bad {
    int parts, method;
  };
  for (const bad& b : {bad{0, Kway}, bad{-3, Recursive}, bad{2, 2}, bad{1, -1}}) {
    u32s np{5}, ep{6};
    EXPECT_THROW(split_graph_nodes(adj, b.parts, b.method, np, ep), std::invalid_argument) << b.parts << "/" << b.method;
    EXPECT_EQ(np, u32s{5});
    EXPECT_EQ(ep, u32s{6});
  }
  // An empty graph partitions into nothing.
  split_graph_nodes({}, 4, Kway, node_parts, edge_parts);
  EXPECT_TRUE(node_parts.empty());
  EXPECT_TRUE(edge_parts.empty());
}

// The partition's CSR arrays and METIS's copies are held against the memory limit: refused with 68
// and the outputs untouched when there is no room, the same parts when there is.
TEST(Metis, MemoryLimitRefusesThePartitionWhole) {
  const adjacency_rows adj = plain_rows(200, random_edges(200, 800, 7));
  u32s want_nodes, want_edges;
  split_graph_nodes(adj, 4, Kway, want_nodes, want_edges);
  std::vector<int32_t> off, tgt;
  convert_to_csr(adj, off, tgt);
  struct call {
    const char* what;
    std::function<void(u32s&, u32s&)> run;
  };
  const call calls[] = {
      {"split_graph_nodes", [&](u32s& np, u32s& ep) { split_graph_nodes(adj, 4, Kway, np, ep); }},
      {"split_graph_nodes_by_metis", [&](u32s& np, u32s&) { split_graph_nodes_by_metis(off, tgt, 4, 0, np); }},
  };
  for (const call& c : calls) {
    u32s np{5}, ep{6};
    STATUS_ENUM refused = S_OK;
    {
      vorn::test::memory_full none;
      try {
        c.run(np, ep);
      } catch (const vorn_exception& e) {
        refused = e.status();
      }
    }
    EXPECT_EQ(refused, S_OUT_OF_MEMORY) << c.what;
    EXPECT_EQ(np, u32s{5}) << c.what;
    EXPECT_EQ(ep, u32s{6}) << c.what;
    c.run(np, ep);
    EXPECT_EQ(np, want_nodes) << c.what;
  }
}

// Whatever it is asked, the partitioner never writes to the process's standard output: every
// part count from 1 to the node count of small graphs (without edges, sparse, dense, with loops)
// by both methods, and the refused counts beyond the node count, which METIS would answer with
// its complaints on standard output and parts of no node.
TEST(Metis, NothingReachesStandardOutput) {
  temp_dir dir;
  const std::string captured = dir.write("stdout", "");
  std::fflush(stdout);
  const int saved = ::dup(STDOUT_FILENO);
  const int fd = ::open(captured.c_str(), O_WRONLY | O_TRUNC);
  ASSERT_GE(saved, 0);
  ASSERT_GE(fd, 0);
  ::dup2(fd, STDOUT_FILENO);
  ::close(fd);
  std::vector<std::string> faults;
  for (uint32_t n : {1u, 2u, 3u, 5u, 9u})
    for (size_t m : {size_t{0}, size_t{n}, size_t{4} * n * n}) {
      const adjacency_rows adj = plain_rows(n, random_edges(n, m, n * 31 + uint32_t(m)));
      for (int method : {Recursive, Kway}) {
        for (int parts = 1; parts <= int(n); ++parts) {
          u32s np, ep;
          split_graph_nodes(adj, parts, method, np, ep);
          if (np.size() != n || std::any_of(np.begin(), np.end(), [&](uint32_t p) { return p >= uint32_t(parts); }))
            faults.push_back(std::to_string(n) + " nodes into " + std::to_string(parts));
        }
        for (int parts : {int(n) + 1, 1000}) {
          u32s np{5}, ep{6};
          try {
            split_graph_nodes(adj, parts, method, np, ep);
            faults.push_back("no refusal of " + std::to_string(parts) + " parts of " + std::to_string(n));
          } catch (const vorn_exception& e) {
            if (e.status() != S_INVALID_PARAMETER || np != u32s{5} || ep != u32s{6})
              faults.push_back("refusal of " + std::to_string(parts) + " parts of " + std::to_string(n));
          }
        }
      }
    }
  std::fflush(stdout);
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  EXPECT_EQ(faults, std::vector<std::string>{});
  std::ifstream in(captured);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "");
}

TEST(Metis, DetachedAdjacencyTable) {
  algo_graph t;
  t.build(3, {{0, 1}});
  ASSERT_EQ(t.g->unload_adj_table(), S_OK);
  try {
    (void)plain_adjacency(*t.g);
    FAIL() << "no error";
  } catch (const vorn_exception& e) {
    EXPECT_EQ(e.status(), S_MEMORY_DATA_NOT_LOADED);
  }
  DglSubGraph out;
  EXPECT_THROW(out.generate_subgragh_from_vorn(t.g, {0}, 1), vorn_exception);
}

TEST(PartNodes, AscendingIdsOfThePart) {
  std::mt19937 rng(5);
  u32s parts(100000);
  for (auto& p : parts) p = rng() % 7;
  for (int part : {0, 3, 6, 7, -1}) {
    u32s out{1, 2, 3}, want;
    get_part_nodes(parts, part, out);
    get_part_nodes_serial(parts, part, want);
    EXPECT_EQ(out, want) << part;
    EXPECT_TRUE(std::is_sorted(out.begin(), out.end()));
    if (part == 7 || part == -1) {
      EXPECT_TRUE(out.empty());
    }
  }
  u32s out{4};
  get_part_nodes({}, 0, out);
  EXPECT_TRUE(out.empty());
}

// ---- halo subgraphs -----------------------------------------------------------------------------

struct halo_case {
  const char* name;
  std::vector<int> requested;  // positions in the fixture's node list
  int hops;
  std::vector<int> nodes;      // expected node_ids, as positions
  size_t inner;
  std::vector<std::pair<int, int>> edges;  // expected (start, end) positions, in order
};

void expect_halo(const adjacency_rows& adj, const u32s& id, const halo_case& c) {
  std::vector<int32_t> off, tgt;
  convert_to_csr(adj, off, tgt);
  u32s req;
  for (int r : c.requested) req.push_back(id[r]);
  DglSubGraph g(3, 4);
  build_halo_subgraph(adj, req, c.hops, g);
  u32s want_nodes, want_inner, want_src, want_dst, want_ids;
  for (size_t i = 0; i < c.nodes.size(); ++i) {
    want_nodes.push_back(id[c.nodes[i]]);
    want_inner.push_back(i < c.inner ? 1 : 0);
  }
  const auto local = [&](int pos) {
    return uint32_t(std::find(c.nodes.begin(), c.nodes.end(), pos) - c.nodes.begin());
  };
  for (const auto& [s, d] : c.edges) {
    want_src.push_back(local(s));
    want_dst.push_back(local(d));
    want_ids.push_back(position_of(adj, off, tgt, id[s], id[d]));
  }
  EXPECT_EQ(g.node_ids, want_nodes) << c.name;
  EXPECT_EQ(g.inner_node, want_inner) << c.name;
  EXPECT_EQ(g.src, want_src) << c.name;
  EXPECT_EQ(g.dst, want_dst) << c.name;
  EXPECT_EQ(g.edge_ids, want_ids) << c.name;
  EXPECT_EQ(g.num_inner_nodes, c.requested.size()) << c.name;
  EXPECT_EQ(g.num_edges, want_src.size()) << c.name;
  EXPECT_EQ(g.part_id, 3) << c.name;
  EXPECT_EQ(g.num_parts, 4) << c.name;
  EXPECT_TRUE(g.reserved_b.empty()) << c.name;
}

TEST(Halo, PathCasesByDepth) {
  // z -> a -> b -> c, with x -> x and u <-> v beside it, and a deleted node d.
  enum { z, a, b, c, x, u, v, d };
  algo_graph t;
  const auto id = t.build(8, {{z, a}, {a, b}, {b, c}, {x, x}, {u, v}, {v, u}});
  ASSERT_EQ(t.g->remove_node(id[d]), S_OK);
  const adjacency_rows& adj = plain_adjacency(*t.g);
  for (const halo_case& hc : std::vector<halo_case>{
           {"depth 0: the requested node alone", {b}, 0, {b}, 1, {}},
           {"depth 1: in- and out-neighbours with their edges", {b}, 1, {b, a, c}, 1, {{a, b}, {b, c}}},
           {"depth 2: the in-neighbour is expanded, the out-neighbour is not",
            {b},
            2,
            {b, a, c, z},
            1,
            {{a, b}, {b, c}, {z, a}}},
           {"depth 3 finds nothing more", {b}, 3, {b, a, c, z}, 1, {{a, b}, {b, c}, {z, a}}},
           {"depth 0 keeps the edges between requested nodes", {a, b, c}, 0, {a, b, c}, 3, {{a, b}, {b, c}}},
           {"a self-loop once", {x}, 1, {x}, 1, {{x, x}}},
           {"both directions between requested nodes, each once", {u, v}, 0, {u, v}, 2, {{v, u}, {u, v}}},
           {"a deleted node is requested like any other", {d, b}, 1, {d, b, a, c}, 2, {{a, b}, {b, c}}},
       })
    expect_halo(adj, id, hc);
}

TEST(Halo, RefusedRequestsAppendNothing) {
  const adjacency_rows adj = plain_rows(4, {{0, 1}, {1, 2}});
  struct bad {
    const char* name;
    u32s requested;
    int hops;
    bool out_of_range;
  };
  for (const bad& b : {bad{"negative depth", {1}, -1, false}, bad{"repeated id", {1, 2, 1}, 1, false},
                       bad{"id beyond the table", {1, 4}, 1, true}}) {
    DglSubGraph g;
    if (b.out_of_range) {
      EXPECT_THROW(build_halo_subgraph(adj, b.requested, b.hops, g), std::out_of_range) << b.name;
    } else {
      EXPECT_THROW(build_halo_subgraph(adj, b.requested, b.hops, g), std::invalid_argument) << b.name;
    }
    EXPECT_TRUE(g.node_ids.empty() && g.src.empty() && g.inner_node.empty()) << b.name;
    EXPECT_EQ(g.num_inner_nodes, 0u) << b.name;
  }
}

}  // namespace
}  // namespace vorn::test::partition_test
