// The placed appender: nodes and edges at identities the caller chose (a derived graph keeps the
// ids it assigned in memory), staged from many threads and written the way an import is written:
// sorted runs in SST files, one ingestion, the dictionary pass over everything at once. It serves a
// store that holds no node and no edge yet, so nothing staged is checked against stored rows: the
// checks are among the staged rows (ids and keys repeated, unique keys, endpoints), made on the
// sorted runs before anything is written.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <type_traits>
#include <utility>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/enumerable_thread_specific.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/parallel_reduce.h>
#include <oneapi/tbb/parallel_sort.h>

#include "bedrock/group_sort.h"
#include "bedrock/log.h"
#include "bedrock/vorn_exception.h"
#include "bedrock/src/storage/bulk.h"

namespace vorn::graph::storage::detail {

namespace {

constexpr const char* kBulkPlacedLog = "bedrock/storage/bulk";

// One staged node or edge: its identity, its row (in a staging worker's arena: 4-byte length, then
// the bytes) and where its cached bytes go.
struct placed_node {
  uint32_t id;
  uint8_t type;
  const char* row;
  uint8_t* slot;
};
struct placed_edge {
  uint32_t s, e;
  uint16_t rel;
  uint8_t type;
  const char* row;
  uint8_t* slot;
};

bool node_less(const placed_node& a, const placed_node& b) { return a.id < b.id; }
// The store's key order of edges: type, start, end, rel id.
bool edge_less(const placed_edge& a, const placed_edge& b) {
  if (a.type != b.type) return a.type < b.type;
  if (a.s != b.s) return a.s < b.s;
  if (a.e != b.e) return a.e < b.e;
  return a.rel < b.rel;
}
// The same without the rel id: a type's edges of one pair are equal under it.
bool edge_pair_less(const placed_edge& a, const placed_edge& b) {
  if (a.type != b.type) return a.type < b.type;
  if (a.s != b.s) return a.s < b.s;
  return a.e < b.e;
}

class placed_appender final : public storage_placed_import_helper {
 public:
  explicit placed_appender(std::shared_ptr<engine> e) : eng_(std::move(e)) {
    const schema_ref snap = eng_->schema();
    for (entity_kind k : {NODE, EDGE})
      for (size_t id = 0; id < MAX_TYPES; ++id) types_[k][id] = snap->get_shared(k, static_cast<uint8_t>(id));
  }

  S stage_nodes(uint8_t type_i, const uint32_t* ids, const prow* rows, size_t n, uint8_t* const* slots) override {
    const type_info* t = type_i < MAX_TYPES ? types_[NODE][type_i].get() : nullptr;
    if (!t) return S_NODE_NOT_EXIST;
    // Each call's rows are a block of their own, sized once: a worker's staged rows are never moved.
    std::vector<placed_node>& part = nodes_.local().emplace_back();
    part.reserve(n);
    row_arena& arena = arenas_.local();
    row_vals vals;
    for (size_t k = 0; k < n; ++k) {
      if ((ids[k] & NODE_ID_MASK) > MAX_NODE_ID) return S_INVALID_PARAMETER;
      const char* row = nullptr;
      if (S s = put_row(*t, rows[k], vals, arena, row)) return s;
      part.push_back({ids[k] & NODE_ID_MASK, type_i, row, slots ? slots[k] : nullptr});
    }
    return S_OK;
  }

  S stage_edges(uint8_t type_i, const edge_id_basic* keys, const prow* rows, size_t n,
                uint8_t* const* slots) override {
    const type_info* t = type_i < MAX_TYPES ? types_[EDGE][type_i].get() : nullptr;
    if (!t) return S_EDGE_NOT_EXIST;
    std::vector<placed_edge>& part = edges_.local().emplace_back();
    part.reserve(n);
    row_arena& arena = arenas_.local();
    row_vals vals;
    for (size_t k = 0; k < n; ++k) {
      if (keys[k].rel_id == NO_REL_ID) return S_INVALID_PARAMETER;
      const char* row = nullptr;
      if (S s = put_row(*t, rows[k], vals, arena, row)) return s;
      part.push_back({keys[k].start_id & NODE_ID_MASK, keys[k].end_id & NODE_ID_MASK, keys[k].rel_id, type_i, row,
                      slots ? slots[k] : nullptr});
    }
    return S_OK;
  }

  S stage_nodes_from(storage_interface2& source, uint8_t type_i, const uint32_t* from, const uint32_t* ids, size_t n,
                     uint8_t* const* slots, size_t* unread) override {
    const type_info* t = type_i < MAX_TYPES ? types_[NODE][type_i].get() : nullptr;
    std::vector<placed_node>* part = t ? &nodes_.local().emplace_back() : nullptr;
    if (part) part->reserve(n);
    // A copy reads each row once: the blocks it reads are not kept in the block cache (see read_values).
    auto read = [&](engine& src, const std::function<S(size_t, std::string_view)>& take) {
      std::vector<node_row_key> keys(n);
      for (size_t k = 0; k < n; ++k) keys[k] = {from[k], type_i};
      return src.read_node_values(keys, take, false);
    };
    auto keep = [&](size_t k, const char* row) {
      if ((ids[k] & NODE_ID_MASK) > MAX_NODE_ID) return S_INVALID_PARAMETER;
      part->push_back({ids[k] & NODE_ID_MASK, type_i, row, slots ? slots[k] : nullptr});
      return S_OK;
    };
    bool copied = false;
    const S s = t ? copy_rows(source, NODE, type_i, *t, n, unread, copied, read, keep) : S_OK;
    return copied ? s : storage_placed_import_helper::stage_nodes_from(source, type_i, from, ids, n, slots, unread);
  }

  S stage_edges_from(storage_interface2& source, uint8_t type_i, const edge_id_basic* from, const edge_id_basic* keys,
                     size_t n, uint8_t* const* slots, size_t* unread) override {
    const type_info* t = type_i < MAX_TYPES ? types_[EDGE][type_i].get() : nullptr;
    std::vector<placed_edge>* part = t ? &edges_.local().emplace_back() : nullptr;
    if (part) part->reserve(n);
    auto read = [&](engine& src, const std::function<S(size_t, std::string_view)>& take) {
      return src.read_edge_values(type_i, std::vector<edge_id_basic>(from, from + n), take, false);
    };
    auto keep = [&](size_t k, const char* row) {
      if (keys[k].rel_id == NO_REL_ID) return S_INVALID_PARAMETER;
      part->push_back({keys[k].start_id & NODE_ID_MASK, keys[k].end_id & NODE_ID_MASK, keys[k].rel_id, type_i, row,
                       slots ? slots[k] : nullptr});
      return S_OK;
    };
    bool copied = false;
    const S s = t ? copy_rows(source, EDGE, type_i, *t, n, unread, copied, read, keep) : S_OK;
    return copied ? s : storage_placed_import_helper::stage_edges_from(source, type_i, from, keys, n, slots, unread);
  }

  S commit() override;

 private:
  // How a source type's stored rows become rows of this store's type of the same id.
  enum class layout {
    same,   // the same properties (uid, type, default) at every position: the stored value as it is
    alike,  // the same types and defaults at every position under other uids: decoded and encoded again
    other,  // anything else: through the typed row, as stage_nodes and stage_edges take it
  };
  static layout layout_of(const type_info& from, const type_info& to) {
    if (from.props.size() != to.props.size()) return layout::other;
    bool same_uids = true;
    for (size_t i = 0; i < from.props.size(); ++i) {
      const prop_info &a = from.props[i], &b = to.props[i];
      if (a.p.type != b.p.type || a.def_text != b.def_text) return layout::other;
      same_uids = same_uids && a.uid == b.uid;
    }
    return same_uids ? layout::same : layout::alike;
  }
  // Whether a decode keeps every value of a stored row (each one a property of the type, of its type,
  // in ascending uid order, none twice): then the row means the same without being decoded.
  static bool decodes_whole(const type_info& t, std::string_view blob) {
    size_t j = 0;
    bool whole = true;
    const bool ok = walk_row(blob, [&](uint32_t uid, int32_t type, reader& r) {
      while (j < t.props.size() && t.props[j].uid < uid) ++j;
      if (j < t.props.size() && t.props[j].uid == uid && t.props[j].p.type == type)
        ++j;
      else
        whole = false;
      return skip_row_value(r, type);
    });
    return ok && whole;
  }
  // Rows of one type read from source (read(engine, take) hands take each row's stored value) and
  // staged by keep(k, row in the calling worker's arena), which answers a staging failure. A failed
  // read is answered before any staging failure, as a typed read and then a staging call answer.
  // copied is false when source is no store of this library: nothing was read or staged then.
  template <class Read, class Keep>
  S copy_rows(storage_interface2& source, entity_kind kind, uint8_t type_i, const type_info& to, size_t n,
              size_t* unread, bool& copied, Read&& read, Keep&& keep) {
    *unread = n;
    row_arena& arena = arenas_.local();
    S staged = S_OK;  // the first staging failure
    S s = with_store_engine(source, [&](engine& src) {
      copied = true;
      const schema_ref snap = src.schema();
      const type_info* from = snap->get(kind, type_i);
      const layout lay = from ? layout_of(*from, to) : layout::other;
      row_vals vals;
      prow typed;
      auto take = [&](size_t k, std::string_view blob) {
        if (staged != S_OK) return S_OK;  // the reads go on: a failed one is the answer
        const char* row = nullptr;
        if (lay == layout::same && decodes_whole(*from, blob)) {
          if (blob.size() > UINT32_MAX) {
            staged = S_OUT_OF_SIZE;
            return S_OK;
          }
          row = arena.put(blob);
        } else {
          if (!engine::decode_row(*from, blob, vals)) return S_MAIN_FILES_ARE_DAMAGED;
          if (lay == layout::other) {
            engine::typed_row(*from, vals, typed);
            staged = put_row(to, typed, vals, arena, row);
          } else {
            const std::string& again = bulk_access::encode_row(to, vals);
            staged = again.size() > UINT32_MAX ? S_OUT_OF_SIZE : S_OK;
            if (staged == S_OK) row = arena.put(again);
          }
          if (staged != S_OK) return S_OK;
        }
        staged = keep(k, row);
        return S_OK;
      };
      const auto fails = read(src, take);
      if (!fails.empty()) {
        *unread = fails.front().pos;
        return fails.front().status;
      }
      return S_OK;
    });
    if (!copied) {
      if (s == S_UNSUPPORTED) return S_OK;  // another kind of store: the caller reads typed rows
      copied = true;                        // the store could not be read
      *unread = 0;
      return s;
    }
    return s != S_OK ? s : staged;
  }

  // The row's bytes, encoded into the calling worker's arena.
  static S put_row(const type_info& t, const prow& row, row_vals& vals, row_arena& arena, const char*& at) {
    if (S s = bulk_access::placed_vals(t, row, vals)) return s;
    const std::string& blob = bulk_access::encode_row(t, vals);
    if (blob.size() > UINT32_MAX) return S_OUT_OF_SIZE;
    at = arena.put(blob);
    return S_OK;
  }
  // The non-empty blocks of every worker.
  template <class T>
  static std::vector<const std::vector<T>*> blocks_of(
      tbb::enumerable_thread_specific<std::vector<std::vector<T>>>& parts) {
    std::vector<const std::vector<T>*> blocks;
    for (auto& p : parts)
      for (const auto& b : p)
        if (!b.empty()) blocks.push_back(&b);
    return blocks;
  }
  // Every block of every worker in one table, copied in parallel. With first_less, the blocks go in
  // the order of their first rows (rows staged in that order then come out in it where the blocks do
  // not overlap).
  template <class T, class FirstLess = std::nullptr_t>
  static void gather(tbb::enumerable_thread_specific<std::vector<std::vector<T>>>& parts, counted_vector<T>& out,
                     FirstLess first_less = nullptr) {
    std::vector<const std::vector<T>*> blocks = blocks_of(parts);
    if constexpr (!std::is_same_v<FirstLess, std::nullptr_t>)
      std::sort(blocks.begin(), blocks.end(), [&](auto* x, auto* y) { return first_less(x->front(), y->front()); });
    std::vector<size_t> at{0};
    for (const auto* b : blocks) at.push_back(at.back() + b->size());
    out.resize(at.back());
    tbb::parallel_for(tbb::blocked_range<size_t>(0, blocks.size()), [&](const tbb::blocked_range<size_t>& r) {
      for (size_t i = r.begin(); i != r.end(); ++i)
        std::copy(blocks[i]->begin(), blocks[i]->end(), out.begin() + at[i]);
    });
    parts.clear();
  }
  // Every staged node at the place of its id in out, when the ids of the n staged nodes are below n;
  // false (nothing moved) when they are not. twice is S_NODE_EXIST when an id was staged twice.
  bool place_by_id(counted_vector<placed_node>& out, S& twice) {
    const std::vector<const std::vector<placed_node>*> blocks = blocks_of(nodes_);
    size_t count = 0;
    for (const auto* b : blocks) count += b->size();
    if (count == 0) return false;
    const uint32_t top = tbb::parallel_reduce(
        tbb::blocked_range<size_t>(0, blocks.size()), uint32_t{0},
        [&](const tbb::blocked_range<size_t>& r, uint32_t m) {
          for (size_t i = r.begin(); i != r.end(); ++i)
            for (const placed_node& x : *blocks[i]) m = std::max(m, x.id);
          return m;
        },
        [](uint32_t a, uint32_t b) { return std::max(a, b); });
    if (size_t{top} + 1 != count) return false;
    counted_vector<uint8_t> seen(count, 0);
    std::atomic<bool> again{false};
    out.resize(count);
    tbb::parallel_for(tbb::blocked_range<size_t>(0, blocks.size()), [&](const tbb::blocked_range<size_t>& r) {
      for (size_t i = r.begin(); i != r.end(); ++i)
        for (const placed_node& x : *blocks[i]) {
          if (std::atomic_ref<uint8_t>(seen[x.id]).exchange(1, std::memory_order_relaxed) == 0) {
            out[x.id] = x;
          } else {
            again.store(true, std::memory_order_relaxed);
          }
        }
    });
    if (again.load()) twice = S_NODE_EXIST;
    nodes_.clear();
    return true;
  }
  // Whether the store holds any node or edge.
  S store_holds_entities(bool& holds);
  S index_run(const counted_vector<placed_node>& nodes, const counted_vector<placed_edge>& edges, cf_run& run);

  std::shared_ptr<engine> eng_;
  std::array<std::array<std::shared_ptr<const type_info>, MAX_TYPES>, 2> types_{};
  tbb::enumerable_thread_specific<row_arena> arenas_;
  // Each worker's staged rows, one block per staging call.
  tbb::enumerable_thread_specific<std::vector<std::vector<placed_node>>> nodes_;
  tbb::enumerable_thread_specific<std::vector<std::vector<placed_edge>>> edges_;
  bool tried_ = false;
};

S placed_appender::store_holds_entities(bool& holds) {
  holds = false;
  for (cf_id cf : {CF_NODE_IDS, CF_EDGES}) {
    std::unique_ptr<rocksdb::Iterator> it(eng_->db()->NewIterator(rocksdb::ReadOptions(), eng_->cf(cf)));
    it->SeekToFirst();
    if (!it->status().ok()) return rocks_status(it->status());
    holds = holds || it->Valid();
  }
  return S_OK;
}

// Every index entry of the staged rows, sorted; S_CONSTRAINT_VERIFICATION_FAILED when two rows
// hold one unique key (their entries are the same key).
S placed_appender::index_run(const counted_vector<placed_node>& nodes, const counted_vector<placed_edge>& edges,
                             cf_run& run) {
  bool any = false;
  for (entity_kind k : {NODE, EDGE})
    for (const auto& t : types_[k]) any = any || (t && !t->indexes.empty());
  if (!any) return S_OK;
  std::atomic<int> bad{S_OK};
  tbb::enumerable_thread_specific<std::vector<std::pair<std::string, std::string>>> parts;
  auto gather = [&](entity_kind kind, size_t n, auto&& at) {
    tbb::parallel_for(tbb::blocked_range<size_t>(0, n, 1024), [&](const tbb::blocked_range<size_t>& r) {
      row_vals vals;
      std::vector<idx_entry> ents;
      auto& part = parts.local();
      for (size_t i = r.begin(); i != r.end(); ++i) {
        const auto [type, row, suffix] = at(i);
        const type_info& t = *types_[kind][type];
        if (t.indexes.empty()) continue;
        if (!engine::decode_row(t, row_arena::row_at(row), vals)) {
          bad.store(S_MAIN_FILES_ARE_DAMAGED);
          continue;
        }
        ents.clear();
        bulk_access::index_entries(kind, t, vals, suffix, ents);
        for (auto& en : ents) part.emplace_back(std::move(en.key), std::move(en.value));
      }
    });
  };
  gather(NODE, nodes.size(), [&](size_t i) {
    const placed_node& x = nodes[i];
    return std::make_tuple(x.type, x.row, be32_key(x.id));
  });
  gather(EDGE, edges.size(), [&](size_t i) {
    const placed_edge& x = edges[i];
    return std::make_tuple(x.type, x.row, edge_suffix(x.s, x.e, x.rel));
  });
  if (bad.load() != S_OK) return static_cast<S>(bad.load());
  for (auto& p : parts)
    run.kv.insert(run.kv.end(), std::make_move_iterator(p.begin()), std::make_move_iterator(p.end()));
  tbb::parallel_sort(run.kv.begin(), run.kv.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (size_t i = 1; i < run.kv.size(); ++i)
    if (run.kv[i].first == run.kv[i - 1].first) return S_CONSTRAINT_VERIFICATION_FAILED;
  return S_OK;
}

S placed_appender::commit() {
  if (tried_) return S_INVALID_PARAMETER;  // a commit takes the staged rows along, whatever its answer
  tried_ = true;
  engine& e = *eng_;
  std::unique_lock gate(bulk_access::write_gate(e));  // no single write slips between check and ingest
  bool holds = false;
  if (S s = store_holds_entities(holds)) return s;
  if (holds) {
    VORN_LOG(2, 2, kBulkPlacedLog) << "placed rows refused: " << e.dir().string() << " holds nodes or edges";
    return S_INVALID_PARAMETER;
  }

  // Everything staged, in the stores' orders: nodes by id (the id entries' order), edges by key.
  counted_vector<placed_node> nodes;
  counted_vector<placed_edge> edges;
  // Nodes by id: where the ids are 0..n-1 (a derived graph's), each node goes straight to its place.
  S twice = S_OK;
  if (!place_by_id(nodes, twice)) {
    gather(nodes_, nodes);
    tbb::parallel_sort(nodes.begin(), nodes.end(), node_less);
    for (size_t i = 1; i < nodes.size(); ++i)
      if (nodes[i].id == nodes[i - 1].id) twice = S_NODE_EXIST;
  }
  if (twice != S_OK) return twice;
  // Edges staged in the key order of a source whose node order the new ids keep come in blocks in
  // this order but for the rel ids of a pair's edges.
  gather(edges_, edges, edge_less);
  sort_in_groups(edges.begin(), edges.end(), edge_pair_less, edge_less);
  std::atomic<bool> repeated{false};
  tbb::parallel_for(tbb::blocked_range<size_t>(1, std::max<size_t>(1, edges.size()), 1 << 14),
                    [&](const tbb::blocked_range<size_t>& r) {
                      for (size_t i = r.begin(); i != r.end(); ++i)
                        if (!edge_less(edges[i - 1], edges[i])) repeated.store(true, std::memory_order_relaxed);
                    });
  if (repeated.load()) return S_EDGE_EXIST;
  // Every endpoint is a staged node.
  const uint32_t bound = nodes.empty() ? 0 : nodes.back().id + 1;
  {
    counted_vector<uint8_t> live(bound, 0);
    tbb::parallel_for(tbb::blocked_range<size_t>(0, nodes.size(), 4096), [&](const tbb::blocked_range<size_t>& r) {
      for (size_t i = r.begin(); i != r.end(); ++i) live[nodes[i].id] = 1;
    });
    std::atomic<bool> missing{false};
    tbb::parallel_for(tbb::blocked_range<size_t>(0, edges.size(), 4096), [&](const tbb::blocked_range<size_t>& r) {
      for (size_t i = r.begin(); i != r.end(); ++i)
        if (edges[i].s >= bound || edges[i].e >= bound || !live[edges[i].s] || !live[edges[i].e])
          missing.store(true, std::memory_order_relaxed);
    });
    if (missing.load()) return S_NODE_NOT_EXIST;
  }
  cf_run idx{CF_IDX, {}};
  if (S s = index_run(nodes, edges, idx)) return s;

  // The row keys go by type, then id: the nodes' places in that order, grouped by type from the id
  // order, which each type's run keeps.
  counted_vector<uint32_t> by_type;
  {
    std::vector<uint64_t> type_first;
    group_by_key(
        nodes.size(), MAX_TYPES, [&](size_t i) { return nodes[i].type; },
        [](size_t i) { return static_cast<uint32_t>(i); }, by_type, type_first);
  }

  // Dictionary codes of the cached strings and texts of every row at once: each type's rows are a
  // run of one order (nodes by type, edges by key), and their requests follow one another.
  struct coded_run {
    entity_kind kind;
    const type_info* t;
    size_t first, n, first_req, per_row;
  };
  std::vector<coded_run> coded;
  import_codes codes;
  auto node_row = [&](size_t i) { return row_arena::row_at(nodes[by_type[i]].row); };
  auto edge_row = [&](size_t i) { return row_arena::row_at(edges[i].row); };
  auto add_runs = [&](entity_kind kind, size_t n, auto&& type_of, auto&& row_of) -> S {
    for (size_t b = 0, end = 0; b < n; b = end) {
      const uint8_t type = type_of(b);
      end = b;
      while (end < n && type_of(end) == type) ++end;
      const type_info* t = types_[kind][type].get();
      import_codes part;
      if (S s = collect_import_codes(e, *t, e.slot_width(kind), end - b,
                                     [&](size_t i) { return row_of(b + i); }, part))
        return s;
      coded.push_back({kind, t, b, end - b, codes.reqs.size(), part.per_row});
      codes.reqs.insert(codes.reqs.end(), part.reqs.begin(), part.reqs.end());
      codes.texts.insert(codes.texts.end(), part.texts.begin(), part.texts.end());
    }
    return S_OK;
  };
  if (S s = add_runs(NODE, nodes.size(), [&](size_t i) { return nodes[by_type[i]].type; }, node_row)) return s;
  if (S s = add_runs(EDGE, edges.size(), [&](size_t i) { return edges[i].type; }, edge_row)) return s;

  std::lock_guard dict(bulk_access::dict_mu(e));  // held through the ingestion
  cf_run dict_run{CF_DICT, {}};
  if (S s = bulk_resolve_codes(e, codes, dict_run)) {
    forget_codes(e, codes.reqs);
    return s;
  }

  cf_run node_rows{CF_NODES, {}}, ids{CF_NODE_IDS, {}}, edge_rows{CF_EDGES, {}};
  node_rows.n = ids.n = nodes.size();
  node_rows.at = [&](size_t i, std::string& kb, std::string&) {
    const placed_node& x = nodes[by_type[i]];
    assign_node_key(kb, x.type, x.id);
    return std::pair<std::string_view, std::string_view>(kb, row_arena::row_at(x.row));
  };
  ids.at = [&](size_t i, std::string& kb, std::string& vb) {
    assign_be32_key(kb, nodes[i].id);
    vb.assign(1, static_cast<char>(nodes[i].type));
    return std::pair<std::string_view, std::string_view>(kb, vb);
  };
  edge_rows.n = edges.size();
  edge_rows.at = [&](size_t i, std::string& kb, std::string&) {
    const placed_edge& x = edges[i];
    assign_edge_key(kb, x.type, x.s, x.e, x.rel);
    return std::pair<std::string_view, std::string_view>(kb, row_arena::row_at(x.row));
  };
  // The id counter goes in with the rows, as an import's does.
  cf_run meta{CF_META, {}, 0, {}};
  if (bound > 0) meta.kv.emplace_back(ingest_key(INGEST_ID_PREFIX, bound), std::string());
  std::vector<cf_run> runs;
  runs.push_back(std::move(node_rows));
  runs.push_back(std::move(ids));
  runs.push_back(std::move(edge_rows));
  runs.push_back(std::move(idx));
  runs.push_back(std::move(dict_run));
  runs.push_back(std::move(meta));

  // The cached bytes are written while the files are: the caller's records are only read by the
  // caller once the commit returned, and the ingestion happens only when both succeeded.
  std::atomic<int> bad{S_OK};
  auto slots = [&] {
    for (const coded_run& c : coded) {
      const uint32_t width = e.slot_width(c.kind);
      if (width == 0) continue;
      // The index entries were made from the rows before: a row is decoded only as far as its slot
      // reads it.
      const std::vector<uint8_t> only = engine::slot_value_positions(*c.t, width);
      tbb::parallel_for(tbb::blocked_range<size_t>(0, c.n, 1024), [&](const tbb::blocked_range<size_t>& r) {
        row_vals vals;
        for (size_t j = r.begin(); j != r.end(); ++j) {
          const size_t i = c.first + j;
          uint8_t* slot = c.kind == NODE ? nodes[by_type[i]].slot : edges[i].slot;
          if (!slot) continue;
          if (!engine::decode_row(*c.t, c.kind == NODE ? node_row(i) : edge_row(i), vals, only.data())) {
            bad.store(S_MAIN_FILES_ARE_DAMAGED);
            continue;
          }
          bulk_access::write_slot(e, *c.t, vals, slot, width, codes.reqs, c.first_req + j * c.per_row);
        }
      });
    }
    if (bad.load() != S_OK) throw vorn_exception(static_cast<S>(bad.load()), "a staged row does not decode");
  };
  S ingested = S_OK;
  try {
    ingested = ingest_runs(e, runs, slots);
  } catch (const vorn_exception&) {
    forget_codes(e, codes.reqs);
    if (bad.load() != S_OK) return static_cast<S>(bad.load());
    throw;
  } catch (...) {
    forget_codes(e, codes.reqs);
    throw;
  }
  if (ingested != S_OK) {
    forget_codes(e, codes.reqs);
    return ingested;
  }
  // The id counter covers every placed id, so ids handed out later never collide with them.
  auto& next = bulk_access::next_node_id(e);
  uint64_t cur = next.load();
  while (cur < bound && !next.compare_exchange_weak(cur, bound)) {
  }
  return S_OK;
}

}  // namespace

std::unique_ptr<storage_placed_import_helper> make_placed_appender(std::shared_ptr<engine> e) {
  return std::make_unique<placed_appender>(std::move(e));
}

}  // namespace vorn::graph::storage::detail
