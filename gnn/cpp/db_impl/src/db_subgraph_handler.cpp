#include "gnn/cpp/db_impl/src/db_subgraph_handler.h"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <string>
#include <unordered_set>

#include <metis.h>
#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/parallel_scan.h>

#include "bedrock/vorn_exception.h"
#include "bedrock/records/ids.h"
#include "common/kernel/src/memory_tracker.h"
#include "graph/inmem-db/src/v2/graph_data_interface2.h"
#include "graph/inmem-db/src/v2/store/graph_guard.h"

static_assert(sizeof(idx_t) == 4, "the CSR arrays are handed to METIS as 32-bit indexes");

namespace vorn::gnn::db_impl {

using vorn::graph::NODE_ID_FLAG;
using vorn::graph::NODE_ID_MASK;
using row_t = std::vector<uint32_t>;

namespace {

constexpr size_t kRowGrain = 1024;

// In-entries (bit 31 clear) sort before every out-entry, so they are the row's leading run.
size_t in_count(const row_t& row) noexcept {
  return static_cast<size_t>(std::lower_bound(row.begin(), row.end(), NODE_ID_FLAG) - row.begin());
}

// Distinct neighbours of a row: its in-entries plus the out-entries whose id is no in-entry. Both
// runs are ascending by id, so one merge finds the overlap.
size_t distinct_count(const row_t& row) noexcept {
  const size_t k = in_count(row);
  size_t a = 0, shared = 0;
  for (size_t b = k; b < row.size() && a < k; ++b) {
    const uint32_t id = row[b] & NODE_ID_MASK;
    while (a < k && row[a] < id) ++a;
    if (a < k && row[a] == id) ++shared;
  }
  return row.size() - shared;
}

// The row's run of the CSR arrays, written from out.
void fill_run(const row_t& row, int32_t* out) noexcept {
  const size_t k = in_count(row);
  for (size_t i = 0; i < k; ++i) *out++ = static_cast<int32_t>(row[i]);
  size_t a = 0;
  for (size_t b = k; b < row.size(); ++b) {
    const uint32_t id = row[b] & NODE_ID_MASK;
    while (a < k && row[a] < id) ++a;
    if (a < k && row[a] == id) continue;
    *out++ = static_cast<int32_t>(id);
  }
}

// Offsets of the CSR arrays (n + 1 entries); throws std::length_error past the 32-bit range.
std::vector<int32_t> csr_offsets(const adjacency_rows& adj) {
  const size_t n = adj.size();
  if (n >= static_cast<size_t>(std::numeric_limits<int32_t>::max()))
    throw std::length_error("adjacency table has too many rows for 32-bit CSR arrays");
  std::vector<int64_t> sizes(n);
  tbb::parallel_for(tbb::blocked_range<size_t>(0, n, kRowGrain), [&](const tbb::blocked_range<size_t>& r) {
    for (size_t i = r.begin(); i < r.end(); ++i) sizes[i] = static_cast<int64_t>(distinct_count(adj[i]));
  });
  std::vector<int32_t> offsets(n + 1);
  int64_t sum = 0;
  for (size_t i = 0; i < n; ++i) {
    offsets[i] = static_cast<int32_t>(sum);
    sum += sizes[i];
    if (sum > std::numeric_limits<int32_t>::max())
      throw std::length_error("adjacency table has too many entries for 32-bit CSR arrays");
  }
  offsets[n] = static_cast<int32_t>(sum);
  return offsets;
}

// Rank of id among the in-entries of row (the edge id -> row's node); the table keeps both ends of
// every edge, so a miss means the table is out of step with itself.
uint32_t in_rank(const row_t& row, uint32_t id) {
  const auto in_end = row.begin() + static_cast<std::ptrdiff_t>(in_count(row));
  const auto it = std::lower_bound(row.begin(), in_end, id);
  if (it == in_end || *it != id)
    throw vorn::graph::vorn_exception(vorn::graph::S_INTERNAL_SERVER_ERROR,
                                      "adjacency table lacks the in-entry of node " + std::to_string(id));
  return static_cast<uint32_t>(it - row.begin());
}

// Place of a self-loop of node `id` in its own run, for a table that lists the loop as an
// out-entry only (the store does): after the in-entries, among the out-only entries. npos when the
// row holds no loop or lists it as an in-entry too (it is then numbered by its in-rank).
constexpr size_t npos = static_cast<size_t>(-1);
size_t self_place(const row_t& row, uint32_t id) noexcept {
  const size_t k = in_count(row);
  if (std::binary_search(row.begin(), row.begin() + static_cast<std::ptrdiff_t>(k), id)) return npos;
  size_t a = 0, place = k;
  for (size_t b = k; b < row.size(); ++b) {
    const uint32_t other = row[b] & NODE_ID_MASK;
    while (a < k && row[a] < other) ++a;
    if (a < k && row[a] == other) continue;
    if (other == id) return place;
    ++place;
  }
  return npos;
}

// METIS cannot make more parts than vertices: asked to, it answers with parts of no vertex and
// writes its complaints to the process's standard output. Refused before it is called (an empty
// graph splits into nothing, without METIS).
void refuse_more_parts_than_nodes(int32_t parts, size_t nodes) {
  if (nodes > 0 && static_cast<size_t>(parts) > nodes)
    throw vorn::graph::vorn_exception(vorn::graph::S_INVALID_PARAMETER,
                                      "cannot split " + std::to_string(nodes) + " node ids into " +
                                          std::to_string(parts) + " parts");
}

[[noreturn]] void metis_failed(int rc) {
  if (rc == METIS_ERROR_MEMORY) throw std::runtime_error("Error in Metis partitioning: cannot allocate memory");
  if (rc == METIS_ERROR_INPUT) throw std::runtime_error("Error in Metis partitioning: input error");
  throw std::runtime_error("Error in Metis partitioning: other errors");
}

// Holds a partition's own arrays against the memory limit while it runs: 68 when refused.
void hold(vorn::graph::memory_charge& charge, uint64_t bytes) {
  if (!charge.set(bytes)) {
    throw vorn::graph::vorn_exception(vorn::graph::S_OUT_OF_MEMORY,
                                      "out of memory: partitioning needs " + std::to_string(bytes) + " bytes");
  }
}

}  // namespace

const adjacency_rows& plain_adjacency(vorn::graph::memdb::graph_data_interface2& graph) {
  const adjacency_rows* adj = graph.get_adj_table();
  if (!adj)
    throw vorn::graph::vorn_exception(vorn::graph::S_MEMORY_DATA_NOT_LOADED,
                                      "the graph's adjacency table is not loaded");
  return *adj;
}

void convert_to_csr(const adjacency_rows& adjacency, std::vector<int32_t>& offsets, std::vector<int32_t>& targets) {
  std::vector<int32_t> off = csr_offsets(adjacency);
  std::vector<int32_t> tgt(static_cast<size_t>(off.back()));
  tbb::parallel_for(tbb::blocked_range<size_t>(0, adjacency.size(), kRowGrain),
                    [&](const tbb::blocked_range<size_t>& r) {
                      for (size_t i = r.begin(); i < r.end(); ++i) fill_run(adjacency[i], tgt.data() + off[i]);
                    });
  offsets = std::move(off);
  targets = std::move(tgt);
}

void convert_to_csr_serial(const adjacency_rows& adjacency, std::vector<int32_t>& offsets,
                           std::vector<int32_t>& targets) {
  offsets.assign(1, 0);
  targets.clear();
  for (const row_t& row : adjacency) {
    std::unordered_set<uint32_t> seen;
    for (uint32_t x : row) {
      const uint32_t id = x & NODE_ID_MASK;
      if (seen.insert(id).second) targets.push_back(static_cast<int32_t>(id));
    }
    offsets.push_back(offsets.back() + static_cast<int32_t>(seen.size()));
  }
}

void split_graph_nodes_by_metis(const std::vector<int32_t>& offsets, const std::vector<int32_t>& targets,
                                int32_t parts, int32_t recursive, std::vector<uint32_t>& node_parts) {
  if (parts < 1) throw std::invalid_argument("the number of parts must be at least 1");
  if (offsets.empty() || static_cast<size_t>(offsets.back()) != targets.size())
    throw std::invalid_argument("CSR offsets do not match the targets");
  const size_t n = offsets.size() - 1;
  refuse_more_parts_than_nodes(parts, n);
  if (n == 0) {
    node_parts.clear();
    return;
  }
  // METIS's copy, without self-loops, and its answer.
  vorn::graph::memory_charge copies;
  hold(copies, (2 * n + 1 + targets.size() + 1) * sizeof(idx_t) + n * sizeof(uint32_t));
  std::vector<idx_t> xadj(n + 1);
  std::vector<idx_t> adjncy;
  adjncy.reserve(targets.size() + 1);
  for (size_t v = 0; v < n; ++v) {
    xadj[v] = static_cast<idx_t>(adjncy.size());
    for (int32_t i = offsets[v]; i < offsets[v + 1]; ++i)
      if (static_cast<size_t>(targets[static_cast<size_t>(i)]) != v) adjncy.push_back(targets[static_cast<size_t>(i)]);
  }
  xadj[n] = static_cast<idx_t>(adjncy.size());
  if (adjncy.empty()) adjncy.push_back(0);  // METIS reads no entry, but wants an array

  idx_t options[METIS_NOPTIONS];
  METIS_SetDefaultOptions(options);
  options[METIS_OPTION_NITER] = 1;
  idx_t nvtxs = static_cast<idx_t>(n), ncon = 1, nparts = parts, objval = 0;
  std::vector<idx_t> part(n);
  const int rc = recursive
                     ? METIS_PartGraphRecursive(&nvtxs, &ncon, xadj.data(), adjncy.data(), nullptr, nullptr, nullptr,
                                                &nparts, nullptr, nullptr, options, &objval, part.data())
                     : METIS_PartGraphKway(&nvtxs, &ncon, xadj.data(), adjncy.data(), nullptr, nullptr, nullptr,
                                           &nparts, nullptr, nullptr, options, &objval, part.data());
  if (rc != METIS_OK) metis_failed(rc);
  node_parts.assign(part.begin(), part.end());
}

void split_graph_nodes(const adjacency_rows& adjacency, int32_t parts, int32_t method,
                       std::vector<uint32_t>& node_parts, std::vector<uint32_t>& edge_parts) {
  if (parts < 1) throw std::invalid_argument("the number of parts must be at least 1");
  if (method != Recursive && method != Kway)
    throw std::invalid_argument("unknown split method " + std::to_string(method) + " (0 recursive, 1 k-way)");
  refuse_more_parts_than_nodes(parts, adjacency.size());
  // The CSR arrays and the edge parts: at most one entry per adjacency entry.
  uint64_t entries = 0;
  for (const row_t& row : adjacency) entries += row.size();
  vorn::graph::memory_charge csr;
  hold(csr, (adjacency.size() + 1) * sizeof(int32_t) + entries * (sizeof(int32_t) + sizeof(uint32_t)) +
                adjacency.size() * sizeof(uint32_t));
  std::vector<int32_t> offsets, targets;
  convert_to_csr(adjacency, offsets, targets);
  std::vector<uint32_t> np;
  if (parts == 1) np.assign(adjacency.size(), 0);
  else split_graph_nodes_by_metis(offsets, targets, parts, method == Recursive ? 1 : 0, np);

  std::vector<uint32_t> ep(static_cast<size_t>(offsets.back()), 0);
  tbb::parallel_for(tbb::blocked_range<size_t>(0, adjacency.size(), kRowGrain),
                    [&](const tbb::blocked_range<size_t>& r) {
                      for (size_t i = r.begin(); i < r.end(); ++i) {
                        const size_t k = in_count(adjacency[i]);
                        std::fill_n(ep.begin() + offsets[i], k, np[i]);
                        const size_t self = self_place(adjacency[i], static_cast<uint32_t>(i));
                        if (self != npos) ep[static_cast<size_t>(offsets[i]) + self] = np[i];
                      }
                    });
  node_parts = std::move(np);
  edge_parts = std::move(ep);
}

void get_part_nodes(const std::vector<uint32_t>& node_parts, int32_t part, std::vector<uint32_t>& out) {
  const size_t n = node_parts.size();
  const uint32_t want = static_cast<uint32_t>(part);
  std::vector<uint32_t> ids(n);
  // Exclusive scan of the matches: each match lands at its rank, so the ids come out ascending.
  const size_t count = tbb::parallel_scan(
      tbb::blocked_range<size_t>(0, n, 4096), size_t{0},
      [&](const tbb::blocked_range<size_t>& r, size_t sum, bool is_final) {
        for (size_t i = r.begin(); i < r.end(); ++i)
          if (node_parts[i] == want) {
            if (is_final) ids[sum] = static_cast<uint32_t>(i);
            ++sum;
          }
        return sum;
      },
      [](size_t a, size_t b) { return a + b; });
  ids.resize(count);
  out = std::move(ids);
}

void get_part_nodes_serial(const std::vector<uint32_t>& node_parts, int32_t part, std::vector<uint32_t>& out) {
  out.clear();
  for (size_t i = 0; i < node_parts.size(); ++i)
    if (node_parts[i] == static_cast<uint32_t>(part)) out.push_back(static_cast<uint32_t>(i));
}

void build_halo_subgraph(const adjacency_rows& adj, const std::vector<uint32_t>& requested, int hops,
                         DglSubGraph& out) {
  if (hops < 0) throw std::invalid_argument("the halo depth must not be negative");
  const size_t n = adj.size();
  constexpr uint32_t kAbsent = std::numeric_limits<uint32_t>::max();
  // Local index of every node in the subgraph so far; requested nodes hold 0 .. |R| - 1, so a node
  // is requested exactly when its index is below |R|.
  std::vector<uint32_t> local(n, kAbsent);
  std::vector<uint32_t> nodes;
  nodes.reserve(requested.size());
  for (uint32_t id : requested) {
    if (id >= n)
      throw std::out_of_range("requested node " + std::to_string(id) + " is beyond the adjacency table (" +
                              std::to_string(n) + " rows)");
    if (local[id] != kAbsent) throw std::invalid_argument("requested node " + std::to_string(id) + " is repeated");
    local[id] = static_cast<uint32_t>(nodes.size());
    nodes.push_back(id);
  }
  const uint32_t inner = static_cast<uint32_t>(requested.size());
  const auto is_inner = [&](uint32_t v) { return local[v] < inner; };
  const auto join = [&](uint32_t v) {
    local[v] = static_cast<uint32_t>(nodes.size());
    nodes.push_back(v);
  };

  const std::vector<int32_t> offsets = csr_offsets(adj);
  struct edge_rec {
    uint32_t start, end, number;
  };
  std::vector<edge_rec> edges;
  const auto edge_into = [&](uint32_t s, uint32_t d) {
    edges.push_back({s, d, static_cast<uint32_t>(offsets[d]) + in_rank(adj[d], s)});
  };

  // First hop: the rows of the requested nodes.
  std::vector<uint32_t> frontier;
  for (uint32_t u : requested) {
    const row_t& row = adj[u];
    const size_t k = in_count(row);
    for (size_t i = 0; i < row.size(); ++i) {
      const bool in_entry = i < k;
      const uint32_t v = row[i] & NODE_ID_MASK;
      if (v >= n) throw std::out_of_range("adjacency entry " + std::to_string(v) + " is beyond the table");
      if (is_inner(v) || hops >= 1) {
        if (in_entry) edges.push_back({v, u, static_cast<uint32_t>(offsets[u] + static_cast<int32_t>(i))});
        else if (!is_inner(v)) edge_into(u, v);
        else if (v == u) {
          // A loop the table lists only here: recorded from this side, once.
          const size_t self = self_place(row, u);
          if (self != npos) edges.push_back({u, u, static_cast<uint32_t>(offsets[u]) + static_cast<uint32_t>(self)});
        }
      }
      if (local[v] == kAbsent && hops >= 1) {
        join(v);
        if (in_entry) frontier.push_back(v);
      }
    }
  }
  // Further hops: the rows of the last frontier.
  for (int hop = 1; hop < hops && !frontier.empty(); ++hop) {
    std::vector<uint32_t> next;
    for (uint32_t w : frontier) {
      const row_t& row = adj[w];
      const size_t k = in_count(row);
      for (size_t i = 0; i < row.size(); ++i) {
        const uint32_t v = row[i] & NODE_ID_MASK;
        if (v >= n) throw std::out_of_range("adjacency entry " + std::to_string(v) + " is beyond the table");
        if (local[v] != kAbsent) continue;
        if (i < k) {
          edges.push_back({v, w, static_cast<uint32_t>(offsets[w] + static_cast<int32_t>(i))});
          next.push_back(v);
        }
        join(v);
      }
    }
    frontier = std::move(next);
  }

  for (size_t i = 0; i < nodes.size(); ++i) {
    out.inner_node.push_back(i < inner ? 1u : 0u);
    out.node_ids.push_back(nodes[i]);
  }
  for (const edge_rec& e : edges) {
    out.src.push_back(local[e.start]);
    out.dst.push_back(local[e.end]);
    out.edge_ids.push_back(e.number);
  }
  out.num_inner_nodes = requested.size();
  out.num_edges = out.src.size();
}

void DglSubGraph::generate_subgragh_from_vorn(
    const std::shared_ptr<vorn::graph::memdb::graph_data_interface2>& graph, const std::vector<uint32_t>& requested_ids,
    int hops) {
  if (!graph) throw vorn::graph::vorn_exception(vorn::graph::S_DATABASE_NOT_LOADED);
  if (hops < 0) throw std::invalid_argument("the halo depth must not be negative");
  // The plain table is the graph's own memory: the build reads it as a reader of the graph.
  const auto reading = vorn::graph::memdb::v2::read_scope(*graph);
  build_halo_subgraph(plain_adjacency(*graph), requested_ids, hops, *this);
}

}  // namespace vorn::gnn::db_impl
