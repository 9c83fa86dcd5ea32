// Adjacency table attach/detach/rebuild, the whole-graph view with its text report, and the
// whole-graph extraction of nodes and edges into concurrent sets.
#include <sstream>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>

#include "bedrock/log.h"
#include "bedrock/vorn_exception.h"
#include "graph/inmem-db/src/v2/store/graph_db.h"
#include "graph/inmem-db/src/v2/store/graph_db_utils.h"
#include "graph/inmem-db/src/v2/graph_result_types.h"

namespace vorn::graph::memdb::v2 {

using vorn::global::load_type;

namespace {

constexpr const char* kGraphDbViewsLog = "graph/inmem-db/src/v2/graph_db";

const std::string* type_name(const std::vector<entity_schema_s>& types, size_t id) {
  for (const auto& t : types)
    if (t.type_i == id) return &t.type;
  return nullptr;
}

void report_props(std::ostringstream& out, const entity_schema_s& t) {
  for (size_t i = 0; i < t.props.size(); ++i) {
    const auto& p = t.props[i];
    out << "\t\t\t" << i << ": " << p.name;
    if (p.slot_pos != NO_SLOT_POS) out << "(cached)";
    out << ", type(" << property_type_word(p.type) << ")\n";
  }
}

std::string make_report(const std::string& graph, const graph_global_view_s& v) {
  std::ostringstream out;
  out << "Graph: " << graph << "\n";
  out << "\tNode schema:\n";
  if (v.schema.node_schema.empty()) out << "\t\t(empty)\n";
  for (const auto& t : v.schema.node_schema) {
    out << "\t\t" << static_cast<int>(t.type_i) << ": " << t.type << "\n";
    report_props(out, t);
    out << "\t\t\tcount: " << (t.type_i < v.node_stat.size() ? v.node_stat[t.type_i] : 0) << "\n";
  }
  out << "\tEdge schema:\n";
  if (v.schema.edge_schema.empty()) out << "\t\t(empty)\n";
  for (size_t e = 0; e < v.edge_stat.size(); ++e) {
    const std::string* ename = type_name(v.schema.edge_schema, e);
    if (!ename) continue;
    const entity_schema_s* t = nullptr;
    for (const auto& s : v.schema.edge_schema)
      if (s.type_i == e) t = &s;
    out << "\t\t" << e << ": " << *ename << "\n";
    report_props(out, *t);
    unsigned long total = 0;
    for (const auto& by_start : v.edge_stat[e])
      for (unsigned long c : by_start) total += c;
    out << "\t\t\tcount: " << total << ", details(\n";
    for (size_t a = 0; a < v.edge_stat[e].size(); ++a)
      for (size_t b = 0; b < v.edge_stat[e][a].size(); ++b) {
        if (v.edge_stat[e][a][b] == 0) continue;
        // A node type id the schema lacks is written as its number.
        const std::string* an = type_name(v.schema.node_schema, a);
        const std::string* bn = type_name(v.schema.node_schema, b);
        out << "\t\t\t\t" << (an ? *an : std::to_string(a)) << " -> " << (bn ? *bn : std::to_string(b)) << ": "
            << v.edge_stat[e][a][b] << "\n";
      }
    out << "\t\t\t)\n";
  }
  return out.str();
}

// Node selection shared by the two extractors: 7 before anything is added for a bad start or id.
template <class Visit>
STATUS_ENUM for_centre_nodes(graph_db& g, bool by_range, uint32_t start, const std::vector<int>& ids, uint32_t limit,
                             const Visit& visit) {
  const auto& nodes = g.rel_manager.all_node_i;
  const size_t size = nodes.size();
  if (by_range) {
    if (start > size) return S_INVALID_PARAMETER;
    uint32_t taken = 0;
    for (size_t id = start; id < size && taken < limit; ++id) {
      if (nodes.record(id)[0] == EMPTY_TYPE) continue;
      visit(static_cast<uint32_t>(id));
      ++taken;
    }
    return S_OK;
  }
  for (int id : ids)
    if (id < 0 || static_cast<size_t>(id) >= size || nodes.record(static_cast<size_t>(id))[0] == EMPTY_TYPE)
      return S_INVALID_PARAMETER;
  for (int id : ids) visit(static_cast<uint32_t>(id));
  return S_OK;
}

// Type byte of a neighbour; ids beyond the table read as empty records.
uint8_t type_of(const vorn::global::node_table& nodes, uint32_t id) {
  return id < nodes.size() ? load_type(nodes.record(id)) : EMPTY_TYPE;
}

template <class Body>
void over_list(size_t n, const Body& body) {
  if (n == 0) return;
  tbb::parallel_for(tbb::blocked_range<size_t>(0, n, 1), [&](const tbb::blocked_range<size_t>& r) {
    for (size_t k = r.begin(); k != r.end(); ++k) body(k);
  });
}

STATUS_ENUM fill_type_names(graph_db& g, std::vector<std::string>& node_names, std::vector<std::string>& edge_names) {
  if (STATUS_ENUM s = utils::node::get_perfect_all_node_type(g.store(), node_names)) return g.log_status(s);
  if (STATUS_ENUM s = utils::edge::get_perfect_all_edge_type(g.store(), edge_names)) return g.log_status(s);
  return S_OK;
}

}  // namespace

STATUS_ENUM graph_db::load_adj_table() {
  const auto writing = enter_write();
  if (!writing) return writing.status;
  if (!rel_manager.adj_attached()) {
    rel_manager.adj_table = &adj;
    rel_manager.adjacency.table_changed();
    return S_ALREADY_EXIST;
  }
  // A table waiting for its first reader is built to the node count when it is read.
  if (!rel_manager.adj_table) return S_ALREADY_EXIST;
  return rel_manager.adj_table->size() != rel_manager.node_id_size() ? S_NEED_TO_RESTRUCTURE : S_ALREADY_EXIST;
}

STATUS_ENUM graph_db::unload_adj_table() {
  const auto writing = enter_write();
  if (!writing) return writing.status;
  if (rel_manager.adj_attached()) {
    rel_manager.detach_adj_table();
    rel_manager.adjacency.table_changed();
  }
  return S_OK;
}

STATUS_ENUM graph_db::rebuild_adj_table() {
  const auto writing = enter_write();
  if (!writing) return writing.status;
  if (!rel_manager.adj_table) rel_manager.adj_table = &adj;
  rel_manager.adj_waiting.store(false, std::memory_order_release);
  return rel_manager.rebuild_adj_table(DbEntityDeleteKeep);
}

STATUS_ENUM graph_db::get_global_view(graph_global_view_s& view, std::string* report) {
  const auto reading = enter_read();
  if (!reading) return reading.status;
  graph_data_interface2& self = *this;
  graph_schema_s schema;
  if (STATUS_ENUM s = self.get_graph_schema(schema, true)) throw vorn_exception(s, "get graph schema failed.");
  view.schema = std::move(schema);
  VORN_LOG(0, 3, kGraphDbViewsLog) << "start scanning node.";
  rel_manager.get_node_stat(view.schema, view.node_stat, nullptr);
  VORN_LOG(0, 3, kGraphDbViewsLog) << "start scanning edge.";
  rel_manager.get_edge_stat(view.schema, view.edge_stat);
  VORN_LOG(0, 3, kGraphDbViewsLog) << "scan complete.";
  if (report) *report = make_report(graph_name, view);
  return S_OK;
}

STATUS_ENUM graph_db::get_basic_graph(tbb::concurrent_set<edge_id_adj>& pairs,
                                      tbb::concurrent_set<node_entity_i>& nodes,
                                      std::vector<std::string>& node_type_names,
                                      std::vector<std::string>& edge_type_names, bool by_range, uint32_t start,
                                      const std::vector<int>& ids, uint32_t limit) {
  const auto reading = enter_read();
  if (!reading) return reading.status;
  auto& rm = rel_manager;
  // A table not built yet is not built for this: the rows give the same pairs.
  const graph_db_adj* table = rm.built_adj_table();
  const STATUS_ENUM s = for_centre_nodes(*this, by_range, start, ids, limit, [&](uint32_t c) {
    nodes.insert(node_entity_i{c, load_type(rm.all_node_i.record(c))});
    if (table) {
      if (c >= table->size()) return;
      const auto& list = table->lists[c];
      over_list(list.size(), [&](size_t k) {
        const uint32_t v = list[k] & NODE_ID_MASK;
        pairs.insert((list[k] & NODE_ID_FLAG) ? edge_id_adj{c, v} : edge_id_adj{v, c});
        nodes.insert(node_entity_i{v, type_of(rm.all_node_i, v)});
      });
      return;
    }
    if (c < rm.rel_table.size()) {
      auto out = rm.rel_table.row(c);
      over_list(out.size(), [&](size_t k) {
        const uint32_t v = out[k].other_id();
        pairs.insert(edge_id_adj{c, v});
        nodes.insert(node_entity_i{v, type_of(rm.all_node_i, v)});
      });
    }
    if (c < rm.rel_rev_table.size()) {
      auto in = rm.rel_rev_table.row(c);
      over_list(in.size(), [&](size_t k) {
        const uint32_t v = in[k].other_id();
        pairs.insert(edge_id_adj{v, c});
        nodes.insert(node_entity_i{v, type_of(rm.all_node_i, v)});
      });
    }
  });
  if (s != S_OK) return s;
  return fill_type_names(*this, node_type_names, edge_type_names);
}

STATUS_ENUM graph_db::get_rel_graph(tbb::concurrent_set<edge_id>& edges, tbb::concurrent_set<node_entity_i>& nodes,
                                    std::vector<std::string>& node_type_names,
                                    std::vector<std::string>& edge_type_names, bool by_range, uint32_t start,
                                    const std::vector<int>& ids, uint32_t limit) {
  const auto reading = enter_read();
  if (!reading) return reading.status;
  auto& rm = rel_manager;
  const STATUS_ENUM s = for_centre_nodes(*this, by_range, start, ids, limit, [&](uint32_t c) {
    nodes.insert(node_entity_i{c, load_type(rm.all_node_i.record(c))});
    if (c < rm.rel_table.size()) {
      auto out = rm.rel_table.row(c);
      over_list(out.size(), [&](size_t k) {
        const auto& r = out[k];
        const uint32_t v = r.other_id();
        edges.insert(edge_id{c, v, r.rel_id(), r.type_i});
        nodes.insert(node_entity_i{v, type_of(rm.all_node_i, v)});
      });
    }
    if (c < rm.rel_rev_table.size()) {
      auto in = rm.rel_rev_table.row(c);
      over_list(in.size(), [&](size_t k) {
        const auto& r = in[k];
        const uint32_t v = r.other_id();
        edges.insert(edge_id{v, c, r.rel_id(), r.type_i});
        nodes.insert(node_entity_i{v, type_of(rm.all_node_i, v)});
      });
    }
  });
  if (s != S_OK) return s;
  return fill_type_names(*this, node_type_names, edge_type_names);
}

}  // namespace vorn::graph::memdb::v2
