// Record tables filled straight from random numbers (no graph object, no storage): skewed degrees
// with a few hubs, empty (254) and marked (255) node records, self-loops and parallel edges, and
// records of every edge type byte the passes must take as they are.
#pragma once
#include <cstdint>
#include <random>

#include "graph/inmem-db/src/v2/kernels/adjacency_build.h"
#include "graph/inmem-db/src/v2/kernels/node_degree.h"

namespace vorn::test {

struct random_tables {
  vorn::global::node_table nodes{3};
  vorn::global::rel_table out, in;

  // n node records and rows (rows: n + extra_rows, so a row may lie beyond the node table), edges
  // edge records of record width `width`.
  random_tables(size_t n, size_t edges, uint32_t seed, uint32_t width = 9, size_t extra_rows = 0)
      : out(width), in(width) {
    using namespace vorn::graph;
    std::mt19937 rng(seed);
    nodes.resize(n);
    const size_t rows = n + extra_rows;
    out.rows.resize(rows);
    in.rows.resize(rows);
    for (size_t i = 0; i < n; ++i) {
      const uint32_t r = rng() % 100;
      nodes.record(i)[0] = r < 5 ? EMPTY_TYPE : r < 7 ? MARKED_TYPE : static_cast<uint8_t>(r % 4);
    }
    if (rows == 0) return;
    for (size_t e = 0; e < edges; ++e) {
      const uint32_t s = static_cast<uint32_t>((rng() % 7 == 0) ? rng() % std::min<size_t>(16, rows) : rng() % rows);
      const uint32_t t = (e % 97 == 0) ? s : static_cast<uint32_t>(rng() % rows);
      const uint8_t type = e % 101 == 0 ? MARKED_TYPE : static_cast<uint8_t>(rng() % 3);
      auto put = [&](vorn::global::rel_table& tab, uint32_t at, uint32_t other) {
        auto& row = tab.rows[at];
        row.resize(row.size() + width);
        std::vector<uint8_t> slot(width - 7);
        for (auto& b : slot) b = static_cast<uint8_t>(rng());
        vorn::global::rel_entity_ref::write(reinterpret_cast<uint8_t*>(row.data()) + row.size() - width, width, type,
                                            static_cast<uint16_t>(e), other, slot.data());
      };
      put(out, s, t | NODE_ID_FLAG);
      put(in, t, s);
    }
  }
  vorn::graph::memdb::v2::kernels::degree_tables degree_view() const { return {nodes, out, in, nullptr}; }
  vorn::graph::memdb::v2::kernels::adjacency_tables adjacency() const { return {&nodes, &out, &in, 0.0, 0}; }
};

}  // namespace vorn::test
