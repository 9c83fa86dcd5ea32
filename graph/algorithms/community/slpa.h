// slpa: communities by speaker-listener label propagation (SLPA, Xie et al. 2011). Every listed
// node keeps a memory of labels, starting with its own id; each iteration every listed node speaks
// one label drawn uniformly from its memory along its accepted out-edges, and every listed node
// that heard something stores the label it heard most often. Afterwards the labels that fill more
// than threshold of a node's memory are its candidates (the most frequent one when none does), and
// each node takes the candidate that the most nodes share.
//
// Listed nodes are the live nodes (type byte below 254) of the selected types, or of every type
// when no node type is named. Only listed nodes speak, listen and are assigned: a node of another
// type at the end of an accepted edge would store labels that nothing ever reads.
//
// Variant and why: serial, as the method is; listening gathers each listener's heard labels from
// its own in-entries, so no shared table of counts is built. Ties (equal counts when storing,
// equal frequency in the fallback, equal popularity) go to the smaller label, so a given seed
// always gives one answer. Draws come from one engine per call, seeded once from the random
// device (or from the seed the caller gives).
//
// Statuses of query: S_INVALID_PARAMETER (7) for iteration_count < 1 and for a type name the graph
// lacks; S_INTERNAL_SERVER_ERROR (63) without a graph. result is cleared and community_count set
// to 0 first; result_limit > 0 stops assigning once result holds that many nodes. The request's
// clock is polled before every iteration: when it runs out, query throws vorn_exception
// S_SERVER_TIMEOUT (23) (result stays empty).
// Thread-safety: one object per call; the graph is read in place and must not change meanwhile.
#pragma once
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>

#include "bedrock/records/visibility.h"
#include "bedrock/records/status.h"

namespace vorn::graph::memdb {
class graph_data_interface2;
}

namespace vorn::graph::algorithms::community {

class WEAVE_API slpa {
 public:
  explicit slpa(memdb::graph_data_interface2* graph, std::optional<uint32_t> seed = std::nullopt) noexcept
      : graph_(graph), seed_(seed) {}

  STATUS_ENUM query(const std::set<std::string>& node_types, const std::set<std::string>& edge_types,
                    double threshold, int iteration_count, int result_limit,
                    std::unordered_map<uint32_t, uint32_t>& result, int& community_count);

 private:
  memdb::graph_data_interface2* graph_;
  std::optional<uint32_t> seed_;
};

}  // namespace vorn::graph::algorithms::community
