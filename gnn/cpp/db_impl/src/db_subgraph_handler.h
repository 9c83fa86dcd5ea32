// Graph partitioning and halo subgraphs for training on a graph split into parts.
//
// Everything here reads the graph's plain adjacency table (one row per node id, deleted nodes
// included: the distinct in-neighbours ascending with bit 31 clear, then the distinct out-neighbours
// ascending with bit 31 set) and never changes the graph.
//
// CSR form of the table (convert_to_csr): offsets[i] .. offsets[i + 1] is node i's run in targets,
// its distinct neighbours in row order, each where it first occurs: the in-neighbours first (so the
// first k entries of a run are the k in-neighbours, ascending), then the out-neighbours that are not
// also in-neighbours. The runs are symmetric, and a self-loop keeps the node in its own run.
//
// Adjacency position, the edge number used by edge parts and subgraphs: the edge s -> d is numbered
// offsets[d] + r, r the rank of s among d's in-neighbours. All edges of several types from s to d
// share one number; numbers lie in [0, offsets[n]) and leave gaps where a run holds an out-only
// neighbour. The store's table lists a self-loop as an out-entry of its node only; such a loop is
// numbered by its node's own place in its run.
//
// Partitioning (split_graph_nodes) is METIS 5.1: recursive bisection or k-way, one refinement
// iteration per level, every other option at METIS's default (so the objective is the edge cut).
// METIS gets a copy of the CSR arrays without self-loops, which its graph format excludes; the
// adjacency positions keep them. Each node id is a METIS vertex, deleted ids as isolated vertices.
//
// Errors: bad arguments throw std::invalid_argument, ids beyond the table std::out_of_range, a
// split of a graph into more parts than it has node ids vorn_exception S_INVALID_PARAMETER (7)
// (METIS is not asked), a METIS failure std::runtime_error ("Error in Metis partitioning: ..."), a
// table too large for 32-bit CSR std::length_error; a detached adjacency table vorn_exception
// S_MEMORY_DATA_NOT_LOADED (97); a partition whose CSR arrays and METIS copies the memory
// tracker's limit refuses vorn_exception S_OUT_OF_MEMORY (68), before they are made. Nothing is written to an output
// before the checks pass, and nothing to the process's standard output: METIS is only called with arguments under which
// it prints nothing.
//
// Thread-safety: the functions keep no state; the graph's table is read in place, so no writer may
// run on the graph during a call: generate_subgragh_from_vorn holds a read of the graph's guard for
// its whole build, and a caller of the functions that take the table holds one while it uses it
// (graph_guard.h read_scope). The parallel passes run on the task scheduler.
#pragma once
#include "bedrock/records/visibility.h"
#include <cstdint>
#include <memory>
#include <vector>

namespace vorn::graph::memdb {
class graph_data_interface2;
}

namespace vorn::gnn::db_impl {

using adjacency_rows = std::vector<std::vector<uint32_t>>;

// The partitioner of split_graph_nodes.
enum SplitMethod : int32_t { Recursive = 0, Kway = 1 };

// A halo subgraph (the record the Python module constructs, moves and destroys itself: its layout
// is shared with it; never reorder, insert or remove a member): the requested nodes, the nodes
// reached from them within a number of hops, and the edges between them by local index. A node's local index is its
// position in node_ids; the first num_inner_nodes local nodes are the requested ones in the order given, the halo nodes
// follow in the order they were reached. src, dst and edge_ids are aligned by edge.
struct WEAVE_API DglSubGraph {
  int32_t part_id = 0;
  int32_t num_parts = 1;
  int32_t reserved_int = 0;
  std::vector<uint32_t> src;         // per edge, local index of its start node
  std::vector<uint32_t> dst;         // per edge, local index of its end node
  std::vector<uint32_t> inner_node;  // per local node, 1 requested, 0 halo
  std::vector<uint32_t> node_ids;    // per local node, its node id in the graph
  std::vector<uint32_t> reserved_a;  // never filled
  std::vector<uint32_t> reserved_b;  // never filled
  std::vector<uint32_t> edge_ids;    // per edge, its adjacency position in the whole graph
  std::vector<uint32_t> reserved_c;  // never filled
  uint64_t num_inner_nodes = 0;
  uint64_t num_edges = 0;

  explicit DglSubGraph(int32_t part = 0, int32_t parts = 1) : part_id(part), num_parts(parts) {}

  // Appends the halo subgraph of requested_ids at depth hops (see build_halo_subgraph).
  void generate_subgragh_from_vorn(const std::shared_ptr<vorn::graph::memdb::graph_data_interface2>& graph,
                                   const std::vector<uint32_t>& requested_ids, int hops);
};

// The graph's plain adjacency table; throws vorn_exception S_MEMORY_DATA_NOT_LOADED (97) while it
// is detached.
WEAVE_API const adjacency_rows& plain_adjacency(vorn::graph::memdb::graph_data_interface2& graph);

// CSR arrays of the table (layout above), replacing the outputs' contents. Parallel over rows.
WEAVE_API void convert_to_csr(const adjacency_rows& adjacency, std::vector<int32_t>& offsets,
                              std::vector<int32_t>& targets);
// The same arrays by the plain per-row loop with a set of seen ids: the verifier of convert_to_csr.
WEAVE_API void convert_to_csr_serial(const adjacency_rows& adjacency, std::vector<int32_t>& offsets,
                           std::vector<int32_t>& targets);

// Partitions the CSR graph into parts (>= 1, and no more than vertices) with METIS
// (recursive bisection when recursive is non-zero, else k-way) and replaces node_parts by one part
// number per vertex. Self-loops are left out of METIS's copy. An empty graph gives an empty result
// without calling METIS.
WEAVE_API void split_graph_nodes_by_metis(const std::vector<int32_t>& offsets, const std::vector<int32_t>& targets,
                                int32_t parts, int32_t recursive, std::vector<uint32_t>& node_parts);

// Partition with edge parts: node_parts receives one part per row of the table (one part: all 0,
// METIS not called); edge_parts is resized to offsets[n] (the CSR entries) and holds at each edge's
// adjacency position the part of the edge's end node, 0 at positions that number no edge.
// parts < 1 or a method other than Recursive and Kway throws std::invalid_argument, more parts than
// rows (an empty table excepted) vorn_exception S_INVALID_PARAMETER (7).
WEAVE_API void split_graph_nodes(const adjacency_rows& adjacency, int32_t parts, int32_t method,
                       std::vector<uint32_t>& node_parts, std::vector<uint32_t>& edge_parts);

// The node ids whose entry of node_parts equals part, ascending, replacing out's contents.
WEAVE_API void get_part_nodes(const std::vector<uint32_t>& node_parts, int32_t part, std::vector<uint32_t>& out);
WEAVE_API void get_part_nodes_serial(const std::vector<uint32_t>& node_parts, int32_t part, std::vector<uint32_t>& out);

// The halo subgraph of the requested ids at depth hops, appended to out:
//   depth 0: the requested nodes and the edges between them, each once;
//   first hop: every edge into a requested node and every edge from one to a node outside the
//     request; each neighbour joins as a halo node, and those reached over an edge into a requested
//     node form the first frontier;
//   hop k (2 <= k <= hops): for each node of the last frontier in order, every neighbour not yet in
//     the subgraph joins; one reached over an edge into the frontier node brings that edge and forms
//     the next frontier, one reached over an edge out of it joins without an edge and is not
//     expanded. Edges between nodes already in the subgraph are not looked for at deeper hops.
// Negative hops or a repeated requested id throw std::invalid_argument, an id beyond the table
// std::out_of_range, before anything is appended.
WEAVE_API void build_halo_subgraph(const adjacency_rows& adjacency, const std::vector<uint32_t>& requested_ids,
                                   int hops, DglSubGraph& out);

}  // namespace vorn::gnn::db_impl
