// Parallel passes of the batch writes.
#include "graph/inmem-db/src/v2/store/write_passes.h"

#include <atomic>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/parallel_for_each.h>

#include "graph/inmem-db/src/v2/records/slot_layout.h"

namespace vorn::graph::memdb::v2 {

namespace {

template <class Body>
void for_rows(size_t n, const Body& body) {
  if (n == 0) return;
  tbb::parallel_for(tbb::blocked_range<size_t>(0, n, 1), [&](const tbb::blocked_range<size_t>& r) {
    for (size_t i = r.begin(); i != r.end(); ++i) body(i);
  });
}

}  // namespace

void normalise_row(const entity_schema_s& schema, const prop_row& row, value_row& out) {
  out.resize(schema.props.size());
  for (size_t p = 0; p < schema.props.size(); ++p) {
    const auto& prop = schema.props[p];
    auto it = row.find(prop.name);
    out[p] = it != row.end() ? it->second : prop.default_value;
  }
}

void check_and_normalise(const entity_schema_s& schema, const std::vector<prop_row>& rows,
                         std::vector<value_row>& values, row_set& bad) {
  values.resize(rows.size());
  for_rows(rows.size(), [&](size_t i) {
    if (utils::property::has_invalid_prop(schema, rows[i])) bad.insert(i);
    else normalise_row(schema, rows[i], values[i]);
  });
}

void pack_good_rows(std::vector<value_row>& values, const row_set& bad, std::vector<value_row>& packed,
                    std::vector<uint64_t>& index_map) {
  if (bad.empty()) {
    packed = std::move(values);
    index_map.resize(packed.size());
    for_rows(index_map.size(), [&](size_t k) { index_map[k] = k; });
    return;
  }
  packed.clear();
  index_map.clear();
  packed.reserve(values.size() - std::min(values.size(), bad.size()));
  for (size_t i = 0; i < values.size(); ++i) {
    if (bad.count(i)) continue;
    packed.push_back(std::move(values[i]));
    index_map.push_back(i);
  }
}

void copy_failed_rows(const row_set& bad, std::vector<long long>& failed) {
  failed.resize(bad.size());
  std::atomic<size_t> next{0};
  tbb::parallel_for_each(bad.begin(), bad.end(), [&](uint64_t row) {
    failed[next.fetch_add(1, std::memory_order_relaxed)] = static_cast<long long>(row);
  });
}

namespace {

// An id storage found for a key, kept only when it names a live record of the node table.
uint32_t live_or_none(uint32_t id, STATUS_ENUM status, const vorn::global::node_table& nodes) {
  if (status != S_OK) return NO_NODE_ID;
  id &= NODE_ID_MASK;
  if (id >= nodes.size() || vorn::global::load_type(nodes.record(id)) >= EMPTY_TYPE) return NO_NODE_ID;
  return id;
}

// Rows per batched key read: large enough that storage's per-read costs vanish, small enough that
// a batch of rows still spreads over the workers.
constexpr size_t KEY_CHUNK = 512;

// Resolves both ends of every row, one batched storage read (starts and ends together) per chunk
// of rows, the chunks in parallel.
void resolve_ends(storage::storage_interface2& storage, const std::vector<node_entity>& starts,
                  const std::vector<node_entity>& ends, const vorn::global::node_table& nodes,
                  std::vector<uint32_t>& start_ids, std::vector<uint32_t>& end_ids) {
  const size_t n = starts.size();
  if (n == 0) return;
  tbb::parallel_for(tbb::blocked_range<size_t>(0, n, KEY_CHUNK), [&](const tbb::blocked_range<size_t>& r) {
    std::vector<const node_entity*> keys;
    keys.reserve(2 * r.size());
    for (size_t i = r.begin(); i != r.end(); ++i) keys.push_back(&starts[i]);
    for (size_t i = r.begin(); i != r.end(); ++i) keys.push_back(&ends[i]);
    std::vector<uint32_t> ids;
    std::vector<STATUS_ENUM> status;
    storage.get_node_ids_by_index(keys, ids, status);
    for (size_t i = r.begin(), k = 0; i != r.end(); ++i, ++k) {
      start_ids[i] = live_or_none(ids[k], status[k], nodes);
      end_ids[i] = live_or_none(ids[r.size() + k], status[r.size() + k], nodes);
    }
  });
}

}  // namespace

uint32_t resolve_key(storage::storage_interface2& storage, const node_entity& key,
                     const vorn::global::node_table& nodes) {
  uint32_t id = NO_NODE_ID;
  const STATUS_ENUM s = storage.get_node_id_by_index(key.type, key.props, id);
  return live_or_none(id, s, nodes);
}

void resolve_with_check(storage::storage_interface2& storage, const entity_schema_s& schema,
                        const std::vector<node_entity>& starts, const std::vector<node_entity>& ends,
                        const std::vector<prop_row>& rows, const vorn::global::node_table& nodes, resolved_rows& out) {
  std::vector<uint32_t> start_ids(rows.size()), end_ids(rows.size());
  resolve_ends(storage, starts, ends, nodes, start_ids, end_ids);
  for_rows(rows.size(), [&](size_t i) {
    out.start_ids[i] = start_ids[i];
    if (out.start_ids[i] == NO_NODE_ID) return;
    out.end_ids[i] = end_ids[i];
    if (out.end_ids[i] == NO_NODE_ID) return;
    out.invalid[i] = utils::property::has_invalid_prop(schema, rows[i]) ? 1 : 0;
    if (!out.invalid[i]) normalise_row(schema, rows[i], out.values[i]);
  });
}

void resolve_listing_missing(storage::storage_interface2& storage, const entity_schema_s& schema,
                             const std::vector<node_entity>& starts, const std::vector<node_entity>& ends,
                             const std::vector<prop_row>& rows, const vorn::global::node_table& nodes,
                             resolved_rows& out) {
  std::vector<uint32_t> start_ids(rows.size()), end_ids(rows.size());
  resolve_ends(storage, starts, ends, nodes, start_ids, end_ids);
  for_rows(rows.size(), [&](size_t i) {
    out.invalid[i] = utils::property::has_invalid_prop(schema, rows[i]) ? 1 : 0;
    if (out.invalid[i]) return;
    normalise_row(schema, rows[i], out.values[i]);
    out.start_ids[i] = start_ids[i];
    if (out.start_ids[i] == NO_NODE_ID) out.missing_start.push_back(i);
    out.end_ids[i] = end_ids[i];
    if (out.end_ids[i] == NO_NODE_ID) out.missing_end.push_back(i);
  });
}

void collect_failed(const resolved_rows& r, row_set& bad) {
  for_rows(r.start_ids.size(), [&](size_t i) {
    if (r.start_ids[i] == NO_NODE_ID || r.end_ids[i] == NO_NODE_ID || r.invalid[i]) bad.insert(i);
  });
}

}  // namespace vorn::graph::memdb::v2
