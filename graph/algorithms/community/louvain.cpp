#include "graph/algorithms/community/louvain.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <string>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/enumerable_thread_specific.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/parallel_reduce.h>

#include "bedrock/log.h"
#include "bedrock/vorn_exception.h"
#include "graph/algorithms/base/graph_access.h"
#include "graph/inmem-db/src/v2/graph_result_types.h"

namespace vorn::graph::algorithms::community {

namespace {

constexpr const char* kLouvainLog = "graph/algorithms/community/louvain";

}  // namespace

// ---------------------------------------------------------------------------------------------
// Entry points

STATUS_ENUM louvain::compute(memdb::graph_data_interface2* graph, const std::string& edge_type,
                             const std::string& weight_property, std::vector<node_score<uint32_t>>& result,
                             int& community_count, uint32_t max_iter, uint32_t max_levels, uint32_t thread_num) {
  if (!graph) return S_INTERNAL_SERVER_ERROR;
  const graph_access g(graph);
  entity_schema_s schema;
  const entity_property_i* prop = nullptr;
  if (!edge_type.empty()) {
    if (STATUS_ENUM s = g.edge_schema(edge_type, schema, true)) return s;
    if (schema.props.empty()) return S_INVALID_PARAMETER;
    prop = schema.find_prop(weight_property);
    if (!prop || !prop->is_valid() || !is_numeric_type(prop->type)) return S_INVALID_PARAMETER;
  }

  // The edges are the out-entries of the view in (start id, row) order, each numbered by its place
  // in the view. Entries to an empty node record are left out, so deleted ids stay communities of
  // their own.
  const adjacency_view_ref ref = g.view();
  const adjacency_view& v = *ref;
  const uint32_t n = v.node_count();
  const uint64_t m = v.entry_count(side_out);
  if (m > kMaxEdges) return S_OUT_OF_SIZE;
  const uint32_t* others = v.others(side_out);
  const uint8_t* types = v.edge_types(side_out);
  const auto usable = [&](uint64_t e) { return types[e] < EMPTY_TYPE && v.is_live(others[e]); };
  raw_vector<double> weights;
  if (prop) {
    weights.resize(m);
    tbb::parallel_for(tbb::blocked_range<uint32_t>(0, n, 1024), [&](const tbb::blocked_range<uint32_t>& r) {
      clock_.check();
      for (uint32_t i = r.begin(); i != r.end(); ++i)
        for (uint64_t e = v.begin(side_out, i), end = v.end(side_out, i); e < end; ++e)
          weights[e] = usable(e) && types[e] == schema.type_i ? g.edge_weight(v.record(side_out, i, e), *prop, i) : 0.0;
    });
  }
  start(n, max_iter, thread_num, true);
  offsets_.assign(size_t{n} + 1, 0);
  uint64_t edges = 0;
  clock_poll poll(&clock_, kClockRows);
  for (uint32_t i = 0; i < n; ++i, poll.tick())
    for (uint64_t e = v.begin(side_out, i), end = v.end(side_out, i); e < end; ++e)
      if (usable(e)) {
        ++offsets_[i + 1];
        ++offsets_[others[e] + 1];
        ++edges;
      }
  for (uint32_t i = 0; i < n; ++i) offsets_[i + 1] += offsets_[i];
  entries_.resize(2 * edges);
  std::vector<uint64_t> cursor(offsets_.begin(), offsets_.end() - 1);
  for (uint32_t i = n; i-- > 0; poll.tick())
    for (uint64_t e = v.end(side_out, i); e-- > v.begin(side_out, i);) {
      if (!usable(e)) continue;
      const uint32_t j = others[e];
      const double x = prop ? weights[e] : 1.0;
      const uint32_t key = static_cast<uint32_t>(2 * e);
      entries_[cursor[j]++] = {key + 1, i, x};
      entries_[cursor[i]++] = {key, j, x};
    }
  VORN_LOG(0, 2, kLouvainLog) << "edge num is: " << 2 * edges;

  std::vector<uint32_t> labels;
  const uint32_t count = finish(max_levels, labels);
  result.resize(n);
  for (uint32_t i = 0; i < n; ++i) result[i] = {i, labels[i]};
  community_count = static_cast<int>(count);
  return S_OK;
}

STATUS_ENUM louvain::compute_subgraph(std::vector<uint32_t>& node_ids, std::vector<edge_id_adj>& node_pairs,
                                      std::vector<node_score<uint32_t>>& result,
                                      std::vector<uint32_t>& community_nodes,
                                      std::vector<edge_id_basic>& community_edges, int& community_count,
                                      uint32_t max_iter, uint32_t max_levels, uint32_t thread_num) {
  if (node_ids.empty()) return S_INVALID_PARAMETER;
  if (node_pairs.size() > kMaxEdges) return S_OUT_OF_SIZE;
  std::sort(node_ids.begin(), node_ids.end());
  // An id listed twice is one node: two positions for one id would leave one of them an isolated
  // community reported under the same id.
  node_ids.erase(std::unique(node_ids.begin(), node_ids.end()), node_ids.end());
  std::sort(node_pairs.begin(), node_pairs.end());

  const uint32_t n = static_cast<uint32_t>(node_ids.size());
  const auto position = [&](uint32_t id) -> uint32_t {
    auto it = std::lower_bound(node_ids.begin(), node_ids.end(), id);
    return it != node_ids.end() && *it == id ? static_cast<uint32_t>(it - node_ids.begin()) : NONE;
  };
  louvain_edges edges;
  edges.src.reserve(node_pairs.size());
  edges.dst.reserve(node_pairs.size());
  edges.w.reserve(node_pairs.size());
  std::vector<std::pair<uint32_t, uint32_t>> pair_pos;
  pair_pos.reserve(node_pairs.size());
  clock_.check();
  clock_poll poll(&clock_, kClockRows);
  for (const edge_id_adj& p : node_pairs) {
    poll.tick();
    const uint32_t a = position(p.start_id), b = position(p.end_id);
    if (a == NONE || b == NONE) {
      result.clear();
      community_nodes.clear();
      community_edges.clear();
      throw vorn_exception(S_INVALID_PARAMETER,
                           std::to_string(p.start_id) + " or " + std::to_string(p.end_id) + " not in node_list");
    }
    edges.push(a, b, 1.0);
    pair_pos.emplace_back(a, b);
  }

  std::vector<uint32_t> labels;
  const uint32_t count = run(n, edges, max_iter, max_levels, thread_num, labels);

  result.resize(n);
  for (uint32_t p = 0; p < n; ++p) result[p] = {node_ids[p], labels[p]};
  community_nodes.assign(labels.begin(), labels.end());
  std::sort(community_nodes.begin(), community_nodes.end());
  community_nodes.erase(std::unique(community_nodes.begin(), community_nodes.end()), community_nodes.end());

  // Pairs counted per ordered pair of communities (pairs inside one community under equal ends).
  std::vector<std::pair<uint32_t, uint32_t>> keys;
  keys.reserve(pair_pos.size());
  for (const auto& [a, b] : pair_pos) keys.emplace_back(labels[a], labels[b]);
  std::sort(keys.begin(), keys.end());
  community_edges.clear();
  for (size_t i = 0; i < keys.size();) {
    size_t j = i;
    while (j < keys.size() && keys[j] == keys[i]) ++j;
    const size_t c = std::min<size_t>(j - i, NO_REL_ID - 1);
    community_edges.push_back({keys[i].first, keys[i].second, static_cast<uint16_t>(c)});
    i = j;
  }
  community_count = static_cast<int>(count);
  return S_OK;
}

// ---------------------------------------------------------------------------------------------
// The core

void louvain::reset(uint32_t n) {
  community_.resize(n);
  for (uint32_t i = 0; i < n; ++i) community_[i] = i;
  next_.assign(n, NONE);
  prev_.assign(n, NONE);
  child_.assign(n, NONE);
  child_tail_.assign(n, NONE);
  self_.assign(n, 0.0);
  inside_.assign(n, 0.0);
  node_list_.resize(n);
  for (uint32_t i = 0; i < n; ++i) node_list_[i] = i;
  neighbour_weight_.assign(n, 0.0);
  candidates_.clear();
}

// Level 1: edge k gives entry 2k to its start's group and 2k + 1 to its end's. Placing the edges
// from the last to the first fills every group newest first, with no sort.
void louvain::build_first_level(const louvain_edges& edges) {
  const size_t n = community_.size();
  const size_t m = edges.size();
  clock_.check();
  offsets_.assign(n + 1, 0);
  clock_poll poll(&clock_, kClockRows);
  for (size_t k = 0; k < m; ++k, poll.tick()) {
    ++offsets_[edges.src[k] + 1];
    ++offsets_[edges.dst[k] + 1];
  }
  for (size_t i = 0; i < n; ++i) offsets_[i + 1] += offsets_[i];
  entries_.resize(2 * m);
  std::vector<uint64_t> cursor(offsets_.begin(), offsets_.end() - 1);
  for (size_t k = m; k-- > 0; poll.tick()) {
    const uint32_t a = edges.src[k], b = edges.dst[k];
    const uint32_t key = static_cast<uint32_t>(2 * k);
    entries_[cursor[b]++] = {key + 1, a, edges.w[k]};
    entries_[cursor[a]++] = {key, b, edges.w[k]};
  }
}

void louvain::start(uint32_t n, uint32_t max_iter, uint32_t thread_num, bool parallel_scan) {
  max_iter_ = max_iter;
  thread_num_ = std::max<uint32_t>(thread_num, 1);
  parallel_scan_ = parallel_scan;
  reset(n);
}

uint32_t louvain::run(uint32_t n, const louvain_edges& edges, uint32_t max_iter, uint32_t max_levels,
                      uint32_t thread_num, std::vector<uint32_t>& labels, bool parallel_scan) {
  start(n, max_iter, thread_num, parallel_scan);
  build_first_level(edges);
  return finish(max_levels, labels);
}

uint32_t louvain::finish(uint32_t max_levels, std::vector<uint32_t>& labels) {
  // A degree sums its node's entries in number order; W sums every entry.
  const uint32_t n = static_cast<uint32_t>(community_.size());
  degree_.resize(n);
  tbb::parallel_for(tbb::blocked_range<uint32_t>(0, n, 4096), [&](const tbb::blocked_range<uint32_t>& r) {
    clock_.check();
    for (uint32_t i = r.begin(); i != r.end(); ++i) {
      double d = 0.0;
      for (uint64_t p = offsets_[i + 1]; p > offsets_[i]; --p) d += entries_[p - 1].w;
      degree_[i] = d;
    }
  });
  total_weight_ = 0.0;
  for (uint32_t i = 0; i < n; ++i) total_weight_ += degree_[i];
  total_ = degree_;

  for (uint32_t level = 0; level < max_levels; ++level) {
    if (!first_phase()) break;
    second_phase();
    VORN_LOG(0, 2, kLouvainLog) << "community count: " << node_list_.size() << "\n";
  }
  label_all(labels);
  return static_cast<uint32_t>(node_list_.size());
}

bool louvain::first_phase() {
  if (max_iter_ == 0) return false;
  bool moved = false;
  for (uint32_t pass = 0; pass < max_iter_; ++pass) {
    clock_.check();
    size_t moves = 0;
    clock_poll poll(&clock_, kClockVisits);
    for (uint32_t i : node_list_) {
      visit(i, moves);
      poll.tick();
    }
    VORN_LOG(0, 2, kLouvainLog) << "one first phase's inner iteration completed, changed nodes :" << moves << "\n";
    if (moves == 0) break;
    moved = true;
  }
  return moved;
}

void louvain::visit(uint32_t i, size_t& moves) {
  const double k = degree_[i];
  const uint32_t own = community_[i];
  candidates_.clear();
  // Newest entry first: the groups are kept in that order.
  const entry* e = entries_.data() + offsets_[i];
  const entry* end = entries_.data() + offsets_[i + 1];
  const uint32_t* community = community_.data();
  double* weight = neighbour_weight_.data();
  for (; e != end; ++e) {
    const uint32_t c = community[e->to];
    if (weight[c] == 0.0) candidates_.push_back(c);
    weight[c] += e->w;
  }
  const double w_own = neighbour_weight_[own];
  const best_move best = scan(own, k, w_own);
  // Only the touched entries go back to zero (own may not be among them: its weight is then 0).
  for (uint32_t c : candidates_) neighbour_weight_[c] = 0.0;
  if (best.community != NONE && best.gain > 0.0 && best.community != own) {
    remove_node_from_comm(i, w_own);
    insert_node_into_comm(i, best.community, best.weight);
    ++moves;
  }
}

louvain::best_move louvain::scan(uint32_t own, double k, double w_own) const {
  const double W = total_weight_;
  const double leave = w_own - (total_[own] - k) * k / W;
  const auto consider = [&](size_t p, best_move& best) {
    const uint32_t c = candidates_[p];
    const double wc = neighbour_weight_[c];
    if (!(wc > 0.0) || c == own) return;
    const double gain = (wc - total_[c] * k / W) - leave;
    if (gain > best.gain) best = {gain, wc, c, p};
  };
  const size_t m = candidates_.size();
  if (!parallel_scan_ || m <= kParallelScan) {
    best_move best;
    for (size_t p = 0; p < m; ++p) consider(p, best);
    return best;
  }
  const size_t grain = std::max<size_t>(m / thread_num_ + 1, 1024);
  return tbb::parallel_reduce(
      tbb::blocked_range<size_t>(0, m, grain), best_move{},
      [&](const tbb::blocked_range<size_t>& r, best_move best) {
        for (size_t p = r.begin(); p != r.end(); ++p) consider(p, best);
        return best;
      },
      [](const best_move& a, const best_move& b) {
        if (a.gain != b.gain) return a.gain > b.gain ? a : b;
        return a.position <= b.position ? a : b;
      });
}

void louvain::remove_node_from_comm(uint32_t i, double w) {
  const uint32_t own = community_[i];
  if (own != i) {
    next_[prev_[i]] = next_[i];
    if (next_[i] != NONE) prev_[next_[i]] = prev_[i];
    inside_[own] -= self_[i] + 2 * w;
    total_[own] -= degree_[i];
  } else if (next_[i] != NONE) {
    const uint32_t h = next_[i];
    prev_[h] = NONE;
    for (uint32_t m = h; m != NONE; m = next_[m]) community_[m] = h;
    inside_[h] = inside_[i] - self_[i] - 2 * w;
    total_[h] = total_[i] - degree_[i];
    inside_[i] = self_[i];
    total_[i] = degree_[i];
  }
  next_[i] = prev_[i] = NONE;
}

void louvain::insert_node_into_comm(uint32_t i, uint32_t c, double w) {
  community_[i] = c;
  next_[i] = next_[c];
  next_[c] = i;
  prev_[i] = c;
  if (next_[i] != NONE) prev_[next_[i]] = i;
  inside_[c] += self_[i] + 2 * w;
  total_[c] += degree_[i];
}

void louvain::second_phase() {
  clock_.check();
  std::vector<uint32_t> heads;
  for (uint32_t i : node_list_)
    if (community_[i] == i) heads.push_back(i);
  // The next level's groups, from the member chains before the fold. Each head gathers its
  // members' entries to other communities, renamed to those communities; entries to one community
  // become one, of their summed weight, placed where the newest of them was, so the candidates of
  // the next level come in the same order as if every entry stayed separate.
  const size_t n = community_.size();
  std::vector<std::vector<entry>> groups(heads.size());
  tbb::enumerable_thread_specific<std::vector<uint32_t>> slots([n] { return std::vector<uint32_t>(n, NONE); });
  tbb::parallel_for(tbb::blocked_range<size_t>(0, heads.size(), 16), [&](const tbb::blocked_range<size_t>& r) {
    clock_.check();
    std::vector<uint32_t>& slot = slots.local();
    for (size_t h = r.begin(); h != r.end(); ++h) {
      const uint32_t a = heads[h];
      std::vector<entry>& out = groups[h];
      for (uint32_t m = a; m != NONE; m = next_[m]) {
        for (uint64_t p = offsets_[m]; p < offsets_[m + 1]; ++p) {
          const entry& x = entries_[p];
          const uint32_t c = community_[x.to];
          if (c == a) continue;
          if (slot[c] == NONE) {
            slot[c] = static_cast<uint32_t>(out.size());
            out.push_back({x.key, c, x.w});
          } else {
            entry& y = out[slot[c]];
            y.w += x.w;
            y.key = std::max(y.key, x.key);
          }
        }
      }
      for (const entry& y : out) slot[y.to] = NONE;
      std::sort(out.begin(), out.end(), [](const entry& x, const entry& y) { return x.key > y.key; });
    }
  });
  next_offsets_.assign(n + 1, 0);
  for (size_t h = 0; h < heads.size(); ++h) next_offsets_[heads[h] + 1] = groups[h].size();
  for (size_t i = 0; i < n; ++i) next_offsets_[i + 1] += next_offsets_[i];
  next_entries_.resize(next_offsets_[n]);
  tbb::parallel_for(tbb::blocked_range<size_t>(0, heads.size(), 64), [&](const tbb::blocked_range<size_t>& r) {
    for (size_t h = r.begin(); h != r.end(); ++h)
      std::copy(groups[h].begin(), groups[h].end(),
                next_entries_.begin() + static_cast<std::ptrdiff_t>(next_offsets_[heads[h]]));
  });
  std::swap(offsets_, next_offsets_);
  std::swap(entries_, next_entries_);

  // Fold: keep the heads in list order; each head's member chain joins the end of its child chain.
  for (uint32_t i : heads) {
    const uint32_t first = next_[i];
    if (first != NONE) {
      uint32_t last = first;
      while (next_[last] != NONE) last = next_[last];
      if (child_[i] == NONE) {
        child_[i] = first;
        prev_[first] = NONE;
      } else {
        next_[child_tail_[i]] = first;
        prev_[first] = child_tail_[i];
      }
      child_tail_[i] = last;
    }
    next_[i] = prev_[i] = NONE;
  }
  node_list_ = std::move(heads);
  for (uint32_t i : node_list_) {
    self_[i] = inside_[i];
    degree_[i] = total_[i];
  }
  VORN_LOG(0, 2, kLouvainLog) << "second phase completed,  edge_num is: " << entries_.size();
}

// Every node of a final head's chains, child chains included, takes the head's id. An explicit
// stack: the nesting grows with the number of levels, which a caller sets.
void louvain::label_all(std::vector<uint32_t>& labels) const {
  labels.assign(community_.size(), NONE);
  std::vector<uint32_t> stack;
  for (uint32_t h : node_list_) {
    stack.push_back(h);
    while (!stack.empty()) {
      uint32_t m = stack.back();
      stack.pop_back();
      for (; m != NONE; m = next_[m]) {
        labels[m] = h;
        if (child_[m] != NONE) stack.push_back(child_[m]);
      }
    }
  }
}

double modularity(uint32_t n, const louvain_edges& edges, const std::vector<uint32_t>& labels) {
  std::vector<double> inside(n, 0.0), total(n, 0.0);
  double W = 0.0;
  for (size_t k = 0; k < edges.size(); ++k) {
    const uint32_t a = labels[edges.src[k]], b = labels[edges.dst[k]];
    W += 2 * edges.w[k];
    total[a] += edges.w[k];
    total[b] += edges.w[k];
    if (a == b) inside[a] += 2 * edges.w[k];
  }
  if (W == 0.0) return 0.0;
  double q = 0.0;
  for (uint32_t c = 0; c < n; ++c) q += inside[c] / W - (total[c] / W) * (total[c] / W);
  return q;
}

}  // namespace vorn::graph::algorithms::community
