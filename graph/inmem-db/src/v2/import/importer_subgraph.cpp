// Deriving a graph from listed nodes and edges of a loaded one.
//
// The listed nodes become ids 0..n-1 in list order (a node listed twice is copied twice; its edges
// attach to the later copy), the listed edges keep their type and get rel ids 0..k-1 per new
// (start, end) pair. Rel ids are handed out by sorting the mapped edges by (new start, new end,
// list position) instead of racing counters: the result does not depend on the number of workers,
// and the sorted order is also the order of every out-list, so the out-table is filled in place
// from prefix sums with no cursor. Each in-list follows the same order too: the places in it,
// grouped by end node (counted, not sorted), give every end node its run, filled by one worker.
//
// Rows are read from the source in chunks, with one batched read per type and chunk, by the new
// store's placed appender (import_helpers.h), which stages them as the source stores them (no typed
// row in between where both stores lay the type out alike) and writes them all the way an import is
// written (one ingestion), the cached bytes straight into the new records. In-records copy
// their cached bytes from the out-record of the same edge instead of asking storage again.
#include <oneapi/tbb/concurrent_vector.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/parallel_invoke.h>
#include <oneapi/tbb/parallel_sort.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "bedrock/group_sort.h"
#include "bedrock/huge_pages.h"
#include "bedrock/log.h"
#include "bedrock/string_util.h"
#include "bedrock/vorn_exception.h"
#include "graph/inmem-db/src/v2/graph_data_interface2.h"
#include "graph/inmem-db/src/v2/graph_result_types.h"
#include "graph/inmem-db/src/v2/import/graph_db_importer.h"
#include "graph/inmem-db/src/v2/kernels/adjacency_build.h"
#include "graph/inmem-db/src/v2/store/adjacency_cache.h"
#include "graph/inmem-db/src/v2/store/graph_db_rel_manager.h"

namespace vorn::graph::memdb::v2 {

namespace {

constexpr const char* kImporterSubgraphLog = "graph/inmem-db/src/v2/graph_db_importer";
constexpr size_t kChunk = 4096;

struct mapped_edge {
  uint32_t start, end;  // new ids
  uint32_t pos;         // position in the edge list
  uint16_t rel;         // new rel id
  uint8_t type;
};

// Runs body(type, positions) for each type present among positions [b, e) of an order, with the
// positions of that type in order.
template <class TypeOf, class Body>
void by_type(size_t b, size_t e, TypeOf type_of, Body body) {
  std::vector<std::vector<size_t>> groups(256);
  for (size_t k = b; k < e; ++k) groups[type_of(k)].push_back(k);
  for (size_t t = 0; t < groups.size(); ++t)
    if (!groups[t].empty()) body(static_cast<uint8_t>(t), groups[t]);
}

// Where each node's run starts in a list of m entries sorted by node (node_of(k) < n): first[v] is
// the first place whose node is v or above, first[n] = m. Each place where the node changes sets the
// entries of the nodes it passes, so every entry is written once, in parallel.
template <class NodeOf>
std::vector<uint64_t> run_bounds(size_t m, size_t n, NodeOf node_of) {
  std::vector<uint64_t> first(n + 1);
  tbb::parallel_for(tbb::blocked_range<size_t>(0, m + 1, 1 << 14), [&](const tbb::blocked_range<size_t>& r) {
    for (size_t k = r.begin(); k != r.end(); ++k) {
      const size_t from = k == 0 ? 0 : static_cast<size_t>(node_of(k - 1)) + 1;
      const size_t to = k == m ? n : static_cast<size_t>(node_of(k));
      for (size_t v = from; v <= to; ++v) first[v] = k;
    }
  });
  return first;
}

}  // namespace

std::vector<uint32_t> graph_db_importer::check_subgraph(graph_data_interface2& source,
                                                        const tbb::concurrent_vector<uint32_t>& nodes,
                                                        const tbb::concurrent_vector<edge_id>& edges) {
  // Read only: the source keeps its adjacency view.
  const vorn::global::node_table* table = read_tables_of(source).nodes;
  const size_t size = std::min<size_t>(source.get_node_id_size(), table ? table->size() : 0);
  std::vector<uint32_t> mapping(size, NO_NODE_ID);
  for (size_t i = 0; i < nodes.size(); ++i) {
    const uint32_t g = nodes[i];
    if (g >= size || table->record(g)[0] >= EMPTY_TYPE)
      throw vorn_exception(S_INVALID_PARAMETER,
                           string_util::str_format("import _nodes from subgraph: invalid node id %u at position %zu.",
                                                   g, i));
    mapping[g] = static_cast<uint32_t>(i);
  }
  std::atomic<bool> outside{false};
  tbb::parallel_for(tbb::blocked_range<size_t>(0, edges.size(), 1 << 14), [&](const tbb::blocked_range<size_t>& r) {
    for (size_t k = r.begin(); k != r.end(); ++k) {
      const uint32_t s = edges[k].start_id & NODE_ID_MASK, t = edges[k].end_id & NODE_ID_MASK;
      if (s >= size || t >= size || mapping[s] > MAX_NODE_ID || mapping[t] > MAX_NODE_ID)
        outside.store(true, std::memory_order_relaxed);
    }
  });
  if (outside.load()) throw vorn_exception(S_BUFFER_ERROR, "invalid node_id in node_id_mapping");
  return mapping;
}

STATUS_ENUM graph_db_importer::import_from_subgraph(std::shared_ptr<graph_data_interface2>& source,
                                                    storage::storage_interface2& source_storage,
                                                    graph_db_rel_manager& rel, storage::storage_interface2& storage,
                                                    tbb::concurrent_vector<edge_id>& edge_list,
                                                    tbb::concurrent_vector<uint32_t>& node_list, bool flag) {
  if (!flag) return S_UNSUPPORTED;
  // The lists are read in place (a copy of millions of edges would be first touched on one thread).
  const tbb::concurrent_vector<uint32_t>& nodes = node_list;
  const tbb::concurrent_vector<edge_id>& edges = edge_list;
  const std::vector<uint32_t> mapping = check_subgraph(*source, nodes, edges);
  const vorn::global::node_table* src_nodes = read_tables_of(*source).nodes;
  const size_t n = nodes.size(), m = edges.size();

  // Every row goes to the new store through the bulk road, in one ingestion at the end.
  std::unique_ptr<storage::storage_placed_import_helper> placed = storage.create_placed_appender();
  if (!placed) throw vorn_exception(S_INTERNAL_SERVER_ERROR, "import from subgraph: the new store takes no bulk rows");

  // ---- nodes ----
  rel.update_node_id_size(static_cast<uint32_t>(n));
  for (size_t i = 0; i < n; ++i) rel.all_node_i.record(i)[0] = src_nodes->record(nodes[i])[0];
  rel.all_node_size = COUNT_NOT_KEPT;
  tbb::parallel_for(tbb::blocked_range<size_t>(0, n, kChunk), [&](const tbb::blocked_range<size_t>& r) {
    by_type(r.begin(), r.end(), [&](size_t i) { return rel.all_node_i.record(i)[0]; },
            [&](uint8_t type, const std::vector<size_t>& at) {
              std::vector<uint32_t> from, ids;
              std::vector<uint8_t*> slots;
              for (size_t i : at) {
                from.push_back(nodes[i]);
                ids.push_back(static_cast<uint32_t>(i));
                slots.push_back(rel.node_width() > 1 ? rel.all_node_i.record(i) + 1 : nullptr);
              }
              size_t unread = 0;
              if (STATUS_ENUM s = placed->stage_nodes_from(source_storage, type, from.data(), ids.data(), ids.size(),
                                                           slots.data(), &unread)) {
                if (unread < ids.size())
                  throw vorn_exception(s, string_util::str_format(
                                              "import _nodes from subgraph: get node failed, src_node_id = %d.",
                                              static_cast<int>(from[unread])));
                throw vorn_exception(s, string_util::str_format(
                                            "import _nodes from subgraph: add node failed, dest_node_id = %d.",
                                            static_cast<int>(ids.front())));
              }
            });
  });

  // ---- edge mapping: rel ids by (new start, new end, list position) ----
  // The large tables are made unwritten (counted_vector) and first touched by the workers filling them.
  counted_vector<mapped_edge> order(m);
  tbb::parallel_for(tbb::blocked_range<size_t>(0, m, 1 << 14), [&](const tbb::blocked_range<size_t>& r) {
    for (size_t k = r.begin(); k != r.end(); ++k)
      order[k] = {mapping[edges[k].start_id & NODE_ID_MASK], mapping[edges[k].end_id & NODE_ID_MASK],
                  static_cast<uint32_t>(k), 0, edges[k].type};
  });
  // (start, end) compared as one number: fewer branches to mispredict (the sort took an eighth less).
  tbb::parallel_sort(order.begin(), order.end(), [](const mapped_edge& a, const mapped_edge& b) {
    const uint64_t x = uint64_t{a.start} << 32 | a.end, y = uint64_t{b.start} << 32 | b.end;
    return x != y ? x < y : a.pos < b.pos;
  });
  // Out-list v holds order[out_first[v] .. out_first[v+1]).
  const std::vector<uint64_t> out_first = run_bounds(m, n, [&](size_t k) { return order[k].start; });
  // Rel ids count up along each (start, end) run; runs lie inside one out-list.
  std::atomic<size_t> too_many{m};  // the first place past 0xFFFF edges of one pair
  tbb::parallel_for(tbb::blocked_range<size_t>(0, n, 1024), [&](const tbb::blocked_range<size_t>& r) {
    for (size_t v = r.begin(); v != r.end(); ++v)
      for (size_t k = out_first[v], run = 0; k < out_first[v + 1]; ++k) {
        run = (k > out_first[v] && order[k].end == order[k - 1].end) ? run + 1 : 0;
        if (run > 0xFFFF) {
          for (size_t seen = too_many.load(); k < seen && !too_many.compare_exchange_weak(seen, k);) {
          }
          break;
        }
        order[k].rel = static_cast<uint16_t>(run);
      }
  });
  if (const size_t k = too_many.load(); k < m) {
    const edge_id& e = edges[order[k].pos];
    throw vorn_exception(
        S_BUFFER_ERROR, string_util::str_format("import _edges from subgraph: mapping edge_id failed, start_id:%d->%d, "
                                                "end_id:%d->%d, rel_id:%d->%d, edge_type:%d.",
                                                static_cast<int>(e.start_id), static_cast<int>(order[k].start),
                                                static_cast<int>(e.end_id), static_cast<int>(order[k].end),
                                                static_cast<int>(e.rel_id), 0, static_cast<int>(e.type)));
  }

  // ---- out-table: sized once, records in sorted order ----
  const uint32_t width = rel.edge_width();
  tbb::parallel_for(tbb::blocked_range<size_t>(0, n, 1024), [&](const tbb::blocked_range<size_t>& r) {
    for (size_t v = r.begin(); v != r.end(); ++v) rel.rel_table.row(v).resize(out_first[v + 1] - out_first[v]);
  });
  auto out_record = [&](size_t k) { return rel.rel_table.record(order[k].start, k - out_first[order[k].start]); };
  tbb::parallel_for(tbb::blocked_range<size_t>(0, m, 1 << 14), [&](const tbb::blocked_range<size_t>& r) {
    for (size_t k = r.begin(); k != r.end(); ++k)
      vorn::global::rel_entity_ref::write(out_record(k), width, order[k].type, order[k].rel,
                                          order[k].end | NODE_ID_FLAG, nullptr);
  });

  // ---- edge rows, with the cached bytes written into the out-records ----
  // Read in the source's key order (type, start, end, rel id), so that the keys of one batched read
  // lie in few of the source's blocks; the appender puts the rows in the new store's order itself.
  // Each place in order with its source key packed beside it: (type, start) and (end, rel id).
  struct source_place {
    uint64_t type_start, end_rel;
    uint32_t k;
  };
  // Made grouped by type, each type's places in order: where the new ids keep the source's order of
  // nodes, that is the source's key order but for the rel ids of a pair's edges, and the sort only
  // orders those.
  counted_vector<source_place> by_source(m);
  {
    counted_vector<uint32_t> places;
    std::vector<uint64_t> type_first;
    group_by_key(
        m, 256, [&](size_t k) { return order[k].type; }, [](size_t k) { return static_cast<uint32_t>(k); }, places,
        type_first);
    tbb::parallel_for(tbb::blocked_range<size_t>(0, m, 1 << 14), [&](const tbb::blocked_range<size_t>& r) {
      for (size_t j = r.begin(); j != r.end(); ++j) {
        const size_t k = places[j];
        const edge_id& e = edges[order[k].pos];
        by_source[j] = {uint64_t{e.type} << 32 | (e.start_id & NODE_ID_MASK),
                        uint64_t{e.end_id & NODE_ID_MASK} << 16 | e.rel_id, static_cast<uint32_t>(k)};
      }
    });
  }
  sort_in_groups(
      by_source.begin(), by_source.end(),
      [](const source_place& a, const source_place& b) {
        return a.type_start != b.type_start ? a.type_start < b.type_start : (a.end_rel >> 16) < (b.end_rel >> 16);
      },
      [](const source_place& a, const source_place& b) {
        return a.type_start != b.type_start ? a.type_start < b.type_start : a.end_rel < b.end_rel;
      });
  auto type_at = [&](size_t j) { return static_cast<uint8_t>(by_source[j].type_start >> 32); };
  tbb::parallel_for(tbb::blocked_range<size_t>(0, m, kChunk), [&](const tbb::blocked_range<size_t>& r) {
    by_type(r.begin(), r.end(), type_at,
            [&](uint8_t type, const std::vector<size_t>& at) {
              std::vector<edge_id_basic> src_keys, new_keys;
              std::vector<uint8_t*> slots;
              src_keys.reserve(at.size());
              new_keys.reserve(at.size());
              slots.reserve(at.size());
              for (size_t j : at) {
                const source_place& p = by_source[j];
                const size_t k = p.k;
                src_keys.push_back({static_cast<uint32_t>(p.type_start), static_cast<uint32_t>(p.end_rel >> 16),
                                    static_cast<uint16_t>(p.end_rel)});
                new_keys.push_back({order[k].start, order[k].end, order[k].rel});
                slots.push_back(width > 7 ? out_record(k) + 7 : nullptr);
              }
              size_t unread = 0;
              if (STATUS_ENUM s = placed->stage_edges_from(source_storage, type, src_keys.data(), new_keys.data(),
                                                           new_keys.size(), slots.data(), &unread)) {
                if (unread < new_keys.size()) {
                  const edge_id_basic& o = src_keys[unread];
                  throw vorn_exception(s, string_util::str_format(
                                              "import _edges from subgraph: get edge failed, origin_id=%d,%d,%d,%d",
                                              static_cast<int>(type), static_cast<int>(o.start_id),
                                              static_cast<int>(o.end_id), static_cast<int>(o.rel_id)));
                }
                const edge_id_basic& o = src_keys.front();
                const edge_id_basic& w = new_keys.front();
                throw vorn_exception(
                    s, string_util::str_format("import _edges from subgraph: add edge failed, origin_id=%d,%d,%d,%d, "
                                               "new_id=%d,%d,%d,%d",
                                               static_cast<int>(type), static_cast<int>(o.start_id),
                                               static_cast<int>(o.end_id), static_cast<int>(o.rel_id),
                                               static_cast<int>(type), static_cast<int>(w.start_id),
                                               static_cast<int>(w.end_id), static_cast<int>(w.rel_id)));
              }
            });
  });

  // The rows go in and the out-records get their cached bytes, while the in-lists are grouped, sized
  // and written but for their cached bytes, and the adjacency table is made from the relation
  // tables: the commit's file writing and ingestion leave workers free, and none of that reads what
  // the commit writes (the out-records' cached bytes, the store). The in-records copy their cached
  // bytes from the out-records once the commit returned.
  // Each in-record's makings, taken while the grouping reads order in sequence: its out-record (for
  // the cached bytes), start node, rel id and type.
  struct in_entry {
    const uint8_t* out;
    uint32_t start;
    uint16_t rel;
    uint8_t type;
  };
  counted_vector<in_entry> by_end;  // by end node, each end's run in order
  std::vector<uint64_t> in_first;   // in-list v holds by_end[in_first[v] .. in_first[v+1])
  STATUS_ENUM committed = S_OK, adjacency = S_OK;
  tbb::parallel_invoke([&] { committed = placed->commit(); },
                       [&] {
                         auto end_of = [&](size_t k) { return order[k].end; };
                         group_by_key(
                             m, n, end_of,
                             [&](size_t k) {
                               return in_entry{out_record(k), order[k].start, order[k].rel, order[k].type};
                             },
                             by_end, in_first);
                         tbb::parallel_for(
                             tbb::blocked_range<size_t>(0, n, 1024), [&](const tbb::blocked_range<size_t>& r) {
                               for (size_t v = r.begin(); v != r.end(); ++v) {
                                 rel.rel_rev_table.row(v).resize(in_first[v + 1] - in_first[v]);
                                 for (uint64_t j = in_first[v]; j < in_first[v + 1]; ++j) {
                                   const in_entry& x = by_end[j];
                                   vorn::global::rel_entity_ref::write(rel.rel_rev_table.record(v, j - in_first[v]),
                                                                       width, x.type, x.rel, x.start, nullptr);
                                 }
                               }
                             });
                         // The adjacency table follows the relation tables; a graph without one
                         // answers 97, which means there is nothing to rebuild.
                         adjacency = rel.rebuild_adj_table(DbEntityDeleteKeep);
                       });
  if (committed != S_OK)
    throw vorn_exception(
        committed, string_util::str_format("import from subgraph: writing %zu nodes and %zu edges failed.", n, m));
  placed.reset();

  // ---- in-table: each end node's in-records get the cached bytes of their out-records ----
  // The out-records are read at random: each is asked for a few entries ahead.
  VORN_LOG(0, 3, kImporterSubgraphLog) << "start building rel_rev_table.";
  if (width > 7) {
    constexpr size_t kAhead = 16;
    tbb::parallel_for(tbb::blocked_range<size_t>(0, n, 1024), [&](const tbb::blocked_range<size_t>& r) {
      for (size_t v = r.begin(); v != r.end(); ++v) {
        for (uint64_t j = in_first[v]; j < in_first[v + 1]; ++j) {
          if (j + kAhead < m) __builtin_prefetch(by_end[j + kAhead].out + 7);
          std::memcpy(rel.rel_rev_table.record(v, j - in_first[v]) + 7, by_end[j].out + 7, width - 7);
        }
      }
    });
  }
  // The edge count is kept where no adjacency table was rebuilt (a rebuild leaves it to be counted).
  if (adjacency != S_OK) rel.all_edge_size = m;
  rel.adjacency.invalidate();

  VORN_LOG(0, 3, kImporterSubgraphLog) << "append_edges: memory complete.";
  VORN_LOG(0, 3, kImporterSubgraphLog) << "\tall_node_i.size = " << rel.all_node_i.size();
  VORN_LOG(0, 3, kImporterSubgraphLog) << "\trel_table.size = " << rel.rel_table.size();
  VORN_LOG(0, 3, kImporterSubgraphLog) << "\trel_rev_table.size = " << rel.rel_rev_table.size();
  return S_OK;
}

}  // namespace vorn::graph::memdb::v2
