// Filtered one-hop edges: for every start node, the edges of its out row (direction 1), in row
// (0) or both (2, out first) whose type passes the edge-type filter and whose other end passes the
// end-node filter, each in stored direction. With both directions a start node's self-loop is
// reported once, from its out row.
//
// Variant: one pass per start node and side over the compact view; a row long enough runs in
// parallel blocks whose results are joined in row order, so the output is deterministic.
#include <algorithm>
#include <unordered_set>

#include "graph/algorithms/qmt/qmt_level_search.h"
#include "graph/algorithms/qmt/qmt_queries.h"
#include "graph/algorithms/qmt/qmt_rules.h"
#include "graph/inmem-db/src/v2/graph_data_interface2.h"
#include "graph/inmem-db/src/v2/graph_result_types.h"
#include "graph/inmem-db/src/v2/store/adjacency_cache.h"

namespace vorn::graph::memdb::qmt {

using memdb::v2::adjacency_view_of;
using memdb::v2::kernels::adjacency_view_ref;

namespace {

// The edge-type test of one record: (type == id) == include for one name, membership in the set
// for several.
struct type_test {
  bool one = true;
  uint8_t id = 0;
  bool include = true;
  bool in_set[256] = {};

  bool pass(uint8_t t) const noexcept { return one ? (t == id) == include : in_set[t]; }
};

// The flow both classes share; resolve_types looks the edge type names up (step 7).
template <class Resolve>
STATUS_ENUM one_hop(graph_data_interface2* gdi, const std::string& start_type, const prop_map& start_props,
                    bool empty_filter, Resolve&& resolve_types, const std::string& end_type, const prop_map& end_props,
                    SearchDirectionType direction, edge_list& edges) {
  if (start_type.empty() || start_props.empty() || empty_filter) return S_INVALID_PARAMETER;
  {
    entity_schema_s schema;
    if (STATUS_ENUM s = gdi->get_node_schema(start_type, schema, true)) return s;
  }
  edges.clear();
  record_filter ends;
  if (STATUS_ENUM s = ends.prepare(gdi, true, end_type, end_props)) return s;
  std::vector<uint32_t> starts;
  if (STATUS_ENUM s = gdi->get_node_id_by_prop(start_type, start_props, starts)) return s;
  type_test types;
  if (STATUS_ENUM s = resolve_types(types)) return s;
  if (starts.empty()) return S_NOT_FOUND;

  const adjacency_view_ref ref = adjacency_view_of(*gdi);
  const adjacency_view& v = *ref;
  const int dir = static_cast<int>(direction);
  for (const uint32_t s : starts) {
    if (s >= v.node_count()) throw std::out_of_range("one-hop query: start node beyond the tables");
    for (const adjacency_side side : {side_out, side_in}) {
      if (!memdb::v2::kernels::walks(dir, side)) continue;
      const uint64_t b = v.begin(side, s);
      const uint32_t* others = v.others(side);
      const uint8_t* kinds = v.edge_types(side);
      const uint16_t* rels = v.rel_ids(side);
      const bool skip_loops = dir == 2 && side == side_in;
      const std::vector<edge_id> found =
          memdb::v2::kernels::gather_range<edge_id>(v.degree(side, s), [&](uint64_t k, std::vector<edge_id>& out) {
            const uint64_t e = b + k;
            if (!types.pass(kinds[e])) return;
            const uint32_t o = others[e];
            if (skip_loops && o == s) return;
            if (!ends.any) {
              const uint8_t* rec = v.node_record(o);
              if (!rec) throw std::out_of_range("one-hop query: end node beyond the node table");
              if (!ends.pass_node(rec, o, gdi)) return;
            }
            out.push_back(side == side_out ? edge_id{s, o, rels[e], kinds[e]} : edge_id{o, s, rels[e], kinds[e]});
          });
      if (!found.empty()) edges.grow_by(found.begin(), found.end());
    }
  }
  return S_OK;
}

}  // namespace

namespace qmt_one_neighbour {
STATUS_ENUM qmt_one_neighbour::query(const std::string& start_type, const prop_map& start_props,
                                     const std::string& edge_type, bool include, const std::string& end_type,
                                     const prop_map& end_props, SearchDirectionType direction, edge_list& edges) {
  return one_hop(
      gdi, start_type, start_props, edge_type.empty(),
      [&](type_test& t) -> STATUS_ENUM {
        entity_schema_s schema;
        if (STATUS_ENUM s = gdi->get_edge_schema(edge_type, schema, true)) return s;
        t.one = true;
        t.id = schema.type_i;
        t.include = include;
        return S_OK;
      },
      end_type, end_props, direction, edges);
}
}  // namespace qmt_one_neighbour

namespace qmt_neighbour_with_multi_edge_type_filter {
STATUS_ENUM qmt_neighbour_with_multi_edge_type_filter::query(const std::string& start_type,
                                                             const prop_map& start_props,
                                                             const std::vector<std::string>& edge_types,
                                                             const std::string& end_type, const prop_map& end_props,
                                                             SearchDirectionType direction, edge_list& edges) {
  return one_hop(
      gdi, start_type, start_props, edge_types.empty(),
      [&](type_test& t) -> STATUS_ENUM {
        t.one = false;
        for (const std::string& name : edge_types) {
          entity_schema_s schema;
          if (STATUS_ENUM s = gdi->get_edge_schema(name, schema, true)) return s;
          t.in_set[schema.type_i] = true;
        }
        return S_OK;
      },
      end_type, end_props, direction, edges);
}
}  // namespace qmt_neighbour_with_multi_edge_type_filter

}  // namespace vorn::graph::memdb::qmt
