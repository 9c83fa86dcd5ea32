// engine: slot layouts and slot rewrites, the whole-graph schema, and the end of a rebuild.
//
// A slot rewrite re-encodes every stored entity of one type under a new layout and hands the bytes
// to the caller's records through accessors. It holds the schema lock and closes the write gate for
// its whole pass, so no row changes under it, and it stores the new layout only after every slot
// was written: an accessor that throws (a record the caller cannot find) leaves the stored layout
// as it was.
#include <rocksdb/write_batch.h>
#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>

#include <atomic>
#include <cstring>

#include "bedrock/log.h"
#include "bedrock/src/storage/engine.h"
#include "bedrock/src/storage/entity_writes.h"

namespace vorn::graph::storage::detail {

namespace {

constexpr size_t REWRITE_BATCH = 4096;

// Applies slot positions and cache levels by name and checks the resulting layout against the
// slot width: S_INVALID_PARAMETER (7) for an unknown name or a layout whose placed properties leave
// the slot or overlap, 13 for a property named with another type.
S apply_layout(type_info& t, const std::vector<entity_property_i>& props, uint32_t width) {
  for (const auto& p : props) {
    int i = t.find(p.name);
    if (i < 0) return S_INVALID_PARAMETER;
    auto& q = t.props[static_cast<size_t>(i)].p;
    if (q.type != p.type) return S_INVALID_TYPE;
    q.slot_pos = p.slot_pos;
    q.cache_level = p.cache_level;
  }
  for (size_t i = 0; i < t.props.size(); ++i) {
    auto [b0, b1] = slot_range(t.props[i].p);
    if (b0 < b1 && b1 > width) return S_INVALID_PARAMETER;
    for (size_t j = 0; j < i; ++j)
      if (slot_overlaps(t.props[i].p, t.props[j].p)) return S_INVALID_PARAMETER;
  }
  return t.finish() ? S_OK : S_INVALID_PARAMETER;
}

// Keeps the first non-zero status of a parallel pass.
void keep_first(std::atomic<int>& first, S s) {
  int expected = 0;
  if (s != S_OK) first.compare_exchange_strong(expected, static_cast<int>(s));
}

}  // namespace

S engine::get_graph_schema(graph_schema_s& out) {
  auto snap = schema();
  std::vector<entity_schema_s> nodes, edges;
  for (int k = 0; k < 2; ++k) {
    auto& list = k == NODE ? nodes : edges;
    for (const auto& t : snap->types[k])
      if (t) list.push_back(t->to_schema());
  }
  out.node_schema = std::move(nodes);
  out.edge_schema = std::move(edges);
  return S_OK;
}

S engine::update_type_props(entity_kind k, const std::string& type, const std::vector<entity_property_i>& props) {
  std::lock_guard ddl(ddl_mu_);
  std::unique_lock gate(write_gate_);
  auto snap = schema();
  const type_info* t = snap->find(k, type);
  if (!t) return S_NOT_FOUND;
  auto nt = std::make_shared<type_info>(*t);
  if (S s = apply_layout(*nt, props, slot_width(k))) return s;
  auto next = snap->with(k, t->id, nt);
  rocksdb::WriteBatch b;
  if (S s = write_schema(b, *next, k, t->id)) return s;
  set_schema(std::move(next));
  return S_OK;
}

template <entity_kind K, class Accessor>
S engine::rewrite_slots(const std::string& type, const std::vector<entity_property_i>& props, int n,
                        const Accessor* accs) {
  using traits = entity_traits<K>;
  std::lock_guard ddl(ddl_mu_);
  std::unique_lock gate(write_gate_);
  auto snap = schema();
  const type_info* t = snap->find(K, type);
  if (!t) return S_NOT_FOUND;
  const uint32_t width = slot_width(K);
  auto nt = std::make_shared<type_info>(*t);
  if (S s = apply_layout(*nt, props, width)) return s;

  std::vector<std::pair<typename traits::id_type, std::string>> batch;
  batch.reserve(REWRITE_BATCH);
  std::atomic<int> failed{0};
  auto flush = [&] {
    tbb::parallel_for(tbb::blocked_range<size_t>(0, batch.size(), 64), [&](const tbb::blocked_range<size_t>& r) {
      row_vals vals;
      for (size_t i = r.begin(); i != r.end(); ++i) {
        // Encoded once into the first record that exists, copied into the others.
        uint8_t* first = nullptr;
        for (int a = 0; a < n; ++a) {
          uint8_t* slot = accs[a] ? accs[a](batch[i].first) : nullptr;
          if (!slot) continue;
          if (first) {
            if (width > 0) std::memcpy(slot, first, width);
            continue;
          }
          if (!decode_row(*nt, batch[i].second, vals)) {
            keep_first(failed, S_MAIN_FILES_ARE_DAMAGED);
            break;
          }
          S s = encode_slot(*nt, vals, slot, width);
          keep_first(failed, s);
          if (s != S_OK) break;
          first = slot;
        }
      }
    });
    batch.clear();
  };

  rocksdb::ReadOptions ro;
  ro.total_order_seek = true;
  std::unique_ptr<rocksdb::Iterator> it(db_->NewIterator(ro, cf_[traits::rows]));
  const std::string prefix(1, static_cast<char>(t->id));
  for (it->Seek(prefix); it->Valid() && it->key().starts_with(prefix); it->Next()) {
    if (it->key().size() != traits::key_size) continue;
    batch.emplace_back(traits::id_of_key(it->key().data()), it->value().ToString());
    if (batch.size() == REWRITE_BATCH) flush();
  }
  if (!it->status().ok()) return rocks_status(it->status());
  flush();
  if (failed.load() != 0) return static_cast<S>(failed.load());

  auto next = snap->with(K, t->id, nt);
  rocksdb::WriteBatch b;
  if (S s = write_schema(b, *next, K, t->id)) return s;
  set_schema(std::move(next));
  return S_OK;
}

S engine::update_node_slots(const std::string& type, const std::vector<entity_property_i>& props,
                            const std::function<uint8_t*(uint32_t)>& acc) {
  if (!acc) return S_INVALID_PARAMETER;
  return rewrite_slots<NODE>(type, props, 1, &acc);
}

S engine::update_edge_slots(const std::string& type, const std::vector<entity_property_i>& props, int n,
                            const std::function<uint8_t*(const edge_id_basic&)>* accs) {
  if (n < 0 || (n > 0 && !accs)) return S_INVALID_PARAMETER;
  return rewrite_slots<EDGE>(type, props, n, accs);
}

S engine::finish_rebuild() {
  // A rebuild from rows only reads; what it may have added (dictionary codes of newly placed
  // properties) is made durable before the graph is published.
  if (read_only_) return S_OK;
  if (S f = write_fault()) return f;
  return write_status(db_->FlushWAL(true), "syncing the log after a rebuild");
}

S engine::text_code(uint32_t uid, bool text, const std::string& value, uint64_t& code) {
  std::vector<code_request> reqs{code_request{uid, text, &value, 0}};
  if (S s = resolve_codes(reqs, !read_only_)) return s;
  code = reqs[0].code;
  return S_OK;
}

}  // namespace vorn::graph::storage::detail
