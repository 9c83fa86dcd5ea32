// cosine_similarity_neighborhoods_single_source: the k nodes most similar to a source by weighted
// cosine over two-hop out-paths. With x_v the summed weight of the source's allowed out-edges to v
// and y_v(K) the summed weight of v's allowed out-edges to K, the similarity of a candidate K is
// sum_v x_v y_v(K) / (|x| |y(K)|), where |y(K)| runs over all of K's allowed in-edges (the
// direction of the numerator), so the value is a true cosine, at most 1. Candidates are the ends
// of the allowed out-edges of the source's out-neighbours, the source excepted. A candidate or
// source of zero norm has no defined similarity and is left out.
//
// Weights are the values of one numeric property, read per edge type (integers by value, float32
// and float64 by their bits); an unreadable value weighs 0.
//
// Variant and why: serial; it touches only the source's out-entries, those of its out-neighbours
// and the in-entries of the candidates, with hash tables keyed by node id.
//
// Statuses of calculate: S_INTERNAL_SERVER_ERROR (63) without a graph; S_INVALID_PARAMETER (7) for
// a source beyond the node table or on an empty record, an edge type the graph lacks, an edge type
// without a property of that name, or one of a type outside bool .. float64 (result untouched);
// vorn_exception(S_INVALID_PARAMETER (7), "e_type is empty.") for an empty set of edge types. The
// kept pairs are set in result (inserted or overwritten); other entries stay. k <= 0, or k at least
// the number of candidates, keeps all; otherwise the k highest (ties to the smaller id).
// Thread-safety: one object per call; the graph is read in place and must not change meanwhile.
#pragma once
#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "bedrock/records/visibility.h"
#include "bedrock/records/status.h"

namespace vorn::graph::memdb {
class graph_data_interface2;
}

namespace vorn::graph::algorithms::similarity {

class WEAVE_API cosine_similarity_neighborhoods_single_source {
 public:
  explicit cosine_similarity_neighborhoods_single_source(memdb::graph_data_interface2* graph) noexcept
      : graph_(graph) {}

  STATUS_ENUM calculate(uint32_t source, const std::set<std::string>& edge_types, const std::string& weight_name,
                        int k, std::map<uint32_t, double>& result);

 private:
  memdb::graph_data_interface2* graph_;
};

}  // namespace vorn::graph::algorithms::similarity
