// One-hop neighbour query: the edges of one node's out-row, in-row or both, optionally only of some
// edge types and towards neighbours of some node types, grouped by neighbour, each edge carrying its
// type name.
#include <vector>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>

#include "graph/inmem-db/src/v2/store/graph_db.h"
#include "graph/inmem-db/src/v2/store/graph_db_utils.h"

namespace vorn::graph::memdb::v2 {

using vorn::global::load_type;

namespace {

// A set of 8-bit type ids as a 256-bit map.
struct type_filter {
  bool on = false;
  bool bits[256] = {};
  bool pass(uint8_t t) const { return !on || bits[t]; }
};

template <class Lookup>
STATUS_ENUM resolve(const std::set<std::string>* names, type_filter& f, const Lookup& schema_of) {
  if (!names) return S_OK;
  f.on = true;
  for (const auto& n : *names) {
    entity_schema_s s;
    if (STATUS_ENUM st = schema_of(n, s)) return st;
    f.bits[s.type_i] = true;
  }
  return S_OK;
}

}  // namespace

STATUS_ENUM graph_db::query_one_neighbour(uint32_t node, SearchDirectionType dir, one_hop_str_map& out,
                                          std::set<std::string>* edge_types, std::set<std::string>* node_types) {
  if (store_replaced()) return not_loaded();
  out.clear();
  auto& rm = rel_manager;
  if (node >= rm.node_id_size()) return log_status(S_INVALID_PARAMETER);
  // Names by type id, so that gaps left by dropped types never shift a name onto another type.
  std::vector<std::string> names;
  if (STATUS_ENUM s = utils::edge::get_perfect_all_edge_type(*storage, names)) return log_status(s);
  type_filter by_edge, by_node;
  if (STATUS_ENUM s = resolve(edge_types, by_edge,
                              [&](const std::string& n, entity_schema_s& s) { return storage->get_edge_schema(n, s); }))
    return log_status(s);
  if (STATUS_ENUM s = resolve(node_types, by_node,
                              [&](const std::string& n, entity_schema_s& s) { return storage->get_node_schema(n, s); }))
    return log_status(s);

  auto pass = [&](vorn::global::rel_row row, bool out_row) {
    tbb::parallel_for(tbb::blocked_range<size_t>(0, row.size(), 1), [&](const tbb::blocked_range<size_t>& r) {
      for (size_t k = r.begin(); k != r.end(); ++k) {
        const auto& rec = row[k];
        const uint32_t v = out_row ? rec.other_id() : rec.other();
        if (!out_row && dir == SearchBoth && v == node) continue;  // the out pass reported the self-loop
        if (by_node.on) {
          if (v >= rm.node_id_size() || !by_node.pass(load_type(rm.all_node_i.record(v)))) continue;
        }
        if (!by_edge.pass(rec.type_i)) continue;
        const std::string name = rec.type_i < names.size() ? names[rec.type_i] : std::string();
        out[v].push_back(out_row ? edge_id_str_type{node, v, rec.rel_id(), name}
                                 : edge_id_str_type{v, node, rec.rel_id(), name});
      }
    });
  };
  if ((dir == SearchOut || dir == SearchBoth) && node < rm.rel_table.size()) pass(rm.rel_table.row(node), true);
  if ((dir == SearchIn || dir == SearchBoth) && node < rm.rel_rev_table.size()) pass(rm.rel_rev_table.row(node), false);
  return S_OK;
}

}  // namespace vorn::graph::memdb::v2
