// scc: strongly connected components of the adjacency table, following out-entries only; every
// row is a node (a deleted id is a component of its own) and self-loops add nothing.
//
// Variant and why: Tarjan's algorithm without recursion (a path of millions of nodes would exhaust
// the stack), over the rows' out-entries packed into one array (packed_rows.h, kept with the graph
// like its compact view): a node entered costs the read of its row start and of its first entries,
// where the plain rows cost a pointer chase to a heap block led by the in-entries. A cursor per
// frame scans each row once in all, not again from its start each time the search returns to it
// (which costs the sum of the squared degrees on hubs). One array of records holds a node's state
// beside its row start: the state is 0 until reached, its discovery number while it is on the
// component stack, a value above every number once its component is out, and a second such value for
// a node without out-entries that is not reached yet, marked beforehand in parallel: the search
// finishes such a sink where it meets it, as the plain search would after entering it, without a
// frame. Trying an entry thus costs one random read, requested some entries ahead of the cursor, and
// the node it enters next needs no other read to find its row: the search is bound by the chain of
// such reads through rows it enters and returns to, not by the tries. The row of a node not reached
// yet is requested a few entries ahead; a node entered requests its row's first lines and the
// records of its first entries at once; a node that finishes requests the cursor lines and next
// records of the frames a few levels below it, which a long climb back through the stack resumes
// one after another. Row starts are 32-bit while the packing's entries fit (8
// bytes a node), else 64-bit (scc_tuning). The low values live in the frames, the only place they
// are read. Roots are taken in ascending id order and out-neighbours are tried in ascending id
// order, so the output is fixed: components in the order their roots finish, each one's nodes in the
// order they leave the component stack (the most recently pushed first), each node paired with its
// component's root, the node of the component the search reached first.
//
// scc_tarjan is the kernel: out receives (node, root) pairs in that order (replacing what it held),
// the count of components is returned. It takes the packed out-entries (a packing of another part
// throws S_INVALID_PARAMETER (7)), or the plain rows, whose out-entries it packs for the call.
// scc_tarjan_rescan is the verifier: the plain form over the plain rows, rescanning a row from its
// start on every return, with the same output.
//
// Errors: vorn_exception S_MEMORY_DATA_NOT_LOADED (97) for a detached or short adjacency table;
// S_SERVER_TIMEOUT (23) when the request's clock (polled every kClockNodes nodes entered; the
// kernel takes it when given) runs out.
// Thread-safety: one object per call; the search is serial (the packing and the sink marks run on
// the task scheduler); the graph must not change meanwhile.
#pragma once
#include "bedrock/records/visibility.h"
#include <atomic>
#include <cstdint>
#include <vector>

#include "bedrock/records/ids.h"
#include "graph/algorithms/base/graph_access.h"
#include "graph/algorithms/base/packed_rows.h"

namespace vorn::graph::algorithms {
class request_clock;
}

namespace vorn::graph::algorithms::community {

// Nodes the search enters between two polls of the clock.
inline constexpr uint32_t kClockNodes = 1u << 16;

// Exported, so that a test that lowers it reaches the search the library runs.
struct WEAVE_API scc_tuning {
  // The most out-entries (plus a look-ahead of a few dozen) a packing may hold for the search to keep
  // 32-bit row starts beside the node states; a larger one takes 64-bit starts. Tests lower it so
  // that small graphs take the wide form.
  static inline std::atomic<uint64_t> narrow_entries{UINT32_MAX};
};

WEAVE_API uint32_t scc_tarjan(const packed_rows& out_rows, std::vector<node_score<uint32_t>>& out,
                              const request_clock* clock = nullptr);
WEAVE_API uint32_t scc_tarjan(const adj_rows& rows, std::vector<node_score<uint32_t>>& out,
                              const request_clock* clock = nullptr);
WEAVE_API uint32_t scc_tarjan_rescan(const adj_rows& rows, std::vector<node_score<uint32_t>>& out);

class scc {
 public:
  // Replaces out with the (node, root) pairs, sets count and returns it.
  int compute(memdb::graph_data_interface2* graph, std::vector<node_score<uint32_t>>& out, int& count);
};

}  // namespace vorn::graph::algorithms::community
