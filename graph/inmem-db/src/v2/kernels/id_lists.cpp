#include "graph/inmem-db/src/v2/kernels/id_lists.h"

#include <algorithm>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>

namespace vorn::graph::memdb::v2::kernels {

using vorn::global::load_type;
using vorn::global::rel_entity_ref;

namespace {
constexpr size_t kIdBlock = 16384;
}

void all_node_ids(const vorn::global::node_table& nodes, std::vector<uint32_t>& ids) {
  const size_t n = nodes.size();
  const size_t blocks = (n + kIdBlock - 1) / kIdBlock;
  std::vector<size_t> offset(blocks + 1, 0);
  tbb::parallel_for(size_t{0}, blocks, [&](size_t b) {
    size_t c = 0;
    for (size_t i = b * kIdBlock, e = std::min(n, i + kIdBlock); i < e; ++i)
      c += load_type(nodes.record(i)) != EMPTY_TYPE;
    offset[b + 1] = c;
  });
  for (size_t b = 0; b < blocks; ++b) offset[b + 1] += offset[b];
  std::vector<uint32_t> out(offset[blocks]);
  tbb::parallel_for(size_t{0}, blocks, [&](size_t b) {
    size_t at = offset[b];
    for (size_t i = b * kIdBlock, e = std::min(n, i + kIdBlock); i < e; ++i)
      if (load_type(nodes.record(i)) != EMPTY_TYPE) out[at++] = static_cast<uint32_t>(i);
  });
  ids.swap(out);
}

void all_node_ids_serial(const vorn::global::node_table& nodes, std::vector<uint32_t>& ids) {
  ids.clear();
  for (size_t i = 0; i < nodes.size(); ++i)
    if (nodes.record(i)[0] != EMPTY_TYPE) ids.push_back(static_cast<uint32_t>(i));
}

void all_edge_ids(const vorn::global::rel_table& out_table, std::vector<edge_id>& ids) {
  const size_t n = out_table.size();
  std::vector<size_t> offset(n + 1, 0);
  for (size_t s = 0; s < n; ++s) offset[s + 1] = offset[s] + out_table.row_size(s);
  std::vector<edge_id> out(offset[n]);
  tbb::parallel_for(tbb::blocked_range<size_t>(0, n, 1024), [&](const tbb::blocked_range<size_t>& r) {
    for (size_t s = r.begin(); s != r.end(); ++s) {
      size_t at = offset[s];
      const uint8_t* p = out_table.record(s, 0);
      for (size_t k = 0, m = out_table.row_size(s); k < m; ++k, p += out_table.width) {
        const auto& rec = *reinterpret_cast<const rel_entity_ref*>(p);
        out[at++] = edge_id{static_cast<uint32_t>(s), rec.other_id(), rec.rel_id(), rec.type_i};
      }
    }
  });
  ids.swap(out);
}

void all_edge_ids(const adjacency_view& view, std::vector<edge_id>& ids) {
  const uint32_t n = view.node_count();
  const uint64_t* off = view.offsets(side_out);
  const uint32_t* others = view.others(side_out);
  const uint16_t* rels = view.rel_ids(side_out);
  const uint8_t* types = view.edge_types(side_out);
  std::vector<edge_id> out(off[n]);
  tbb::parallel_for(tbb::blocked_range<uint32_t>(0, n, 1024), [&](const tbb::blocked_range<uint32_t>& r) {
    for (uint32_t s = r.begin(); s != r.end(); ++s)
      for (uint64_t i = off[s]; i < off[s + 1]; ++i) out[i] = edge_id{s, others[i], rels[i], types[i]};
  });
  ids.swap(out);
}

void all_edge_ids_serial(const vorn::global::rel_table& out_table, std::vector<edge_id>& ids) {
  ids.clear();
  for (size_t s = 0; s < out_table.size(); ++s)
    for (size_t k = 0; k < out_table.row_size(s); ++k) {
      const auto& rec = *reinterpret_cast<const rel_entity_ref*>(out_table.record(s, k));
      ids.push_back(edge_id{static_cast<uint32_t>(s), rec.other_id(), rec.rel_id(), rec.type_i});
    }
}

}  // namespace vorn::graph::memdb::v2::kernels
