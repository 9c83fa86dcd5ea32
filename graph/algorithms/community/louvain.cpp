#include "graph/algorithms/community/louvain.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <string>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/parallel_reduce.h>

#include "bedrock/log.h"
#include "bedrock/vorn_exception.h"
#include "graph/algorithms/graph_access.h"

namespace vorn::graph::algorithms::community {

namespace {

constexpr const char* kSource = "graph/algorithms/community/louvain";

// A weight as the loading step takes it: integers by value, floating types decoded from the bits
// the value reader hands out; an unreadable value weighs 0.
double weight_of(const graph_access& g, const uint8_t* record, const entity_property_i& prop, uint32_t owner) {
  int64_t v = 0;
  if (!g.edge_value(record, prop, owner, v)) return 0.0;
  const double x = is_float_type(prop.type) ? std::bit_cast<double>(v) : static_cast<double>(v);
  if (!(x >= 0.0) || !std::isfinite(x)) throw vorn_exception(S_INVALID_PARAMETER, "Weight should not be negative!");
  return x;
}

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

  // Every record yields two entries, (i -> j) then (j -> i), at 2k and 2k + 1 for the k-th record
  // in (node, row) order: the loading order, which is what the chains of each node follow. Records
  // to an empty node record are left out, so deleted ids stay communities of their own.
  const adjacency_view_ref ref = g.view();
  const adjacency_view& v = *ref;
  const uint32_t n = v.node_count();
  const uint32_t* others = v.others(side_out);
  const uint8_t* types = v.edge_types(side_out);
  const auto usable = [&](uint64_t e) { return types[e] < EMPTY_TYPE && v.is_live(others[e]); };
  std::vector<uint64_t> base(size_t{n} + 1, 0);
  tbb::parallel_for(tbb::blocked_range<uint32_t>(0, n, 4096), [&](const tbb::blocked_range<uint32_t>& r) {
    for (uint32_t i = r.begin(); i != r.end(); ++i) {
      uint64_t c = 0;
      for (uint64_t e = v.begin(side_out, i), end = v.end(side_out, i); e < end; ++e) c += usable(e);
      base[i + 1] = c;
    }
  });
  for (uint32_t i = 0; i < n; ++i) base[i + 1] += base[i];
  louvain_entries entries;
  entries.from.resize(2 * base[n]);
  entries.to.resize(2 * base[n]);
  entries.w.resize(2 * base[n]);
  tbb::parallel_for(tbb::blocked_range<uint32_t>(0, n, 1024), [&](const tbb::blocked_range<uint32_t>& r) {
    for (uint32_t i = r.begin(); i != r.end(); ++i) {
      uint64_t at = 2 * base[i];
      for (uint64_t e = v.begin(side_out, i), end = v.end(side_out, i); e < end; ++e) {
        if (!usable(e)) continue;
        const uint32_t j = others[e];
        double x = 1.0;
        if (prop) x = types[e] == schema.type_i ? weight_of(g, v.record(side_out, i, e), *prop, i) : 0.0;
        entries.from[at] = i;
        entries.to[at] = j;
        entries.w[at] = x;
        entries.from[at + 1] = j;
        entries.to[at + 1] = i;
        entries.w[at + 1] = x;
        at += 2;
      }
    }
  });
  VORN_LOG(0, 2, kSource) << "edge num is: " << entries.size();

  std::vector<uint32_t> labels;
  const uint32_t count = run(n, std::move(entries), max_iter, max_levels, thread_num, labels);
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
  louvain_entries entries;
  entries.from.reserve(2 * node_pairs.size());
  entries.to.reserve(2 * node_pairs.size());
  entries.w.reserve(2 * node_pairs.size());
  std::vector<std::pair<uint32_t, uint32_t>> pair_pos;
  pair_pos.reserve(node_pairs.size());
  for (const edge_id_adj& p : node_pairs) {
    const uint32_t a = position(p.start_id), b = position(p.end_id);
    if (a == NONE || b == NONE) {
      result.clear();
      community_nodes.clear();
      community_edges.clear();
      throw vorn_exception(S_INVALID_PARAMETER,
                           std::to_string(p.start_id) + " or " + std::to_string(p.end_id) + " not in node_list");
    }
    entries.push(a, b, 1.0);
    entries.push(b, a, 1.0);
    pair_pos.emplace_back(a, b);
  }

  std::vector<uint32_t> labels;
  const uint32_t count = run(n, std::move(entries), max_iter, max_levels, thread_num, labels);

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

// Groups the entry indexes by their from-node, each group in index order (a stable counting sort).
void louvain::index_entries() {
  const size_t n = community_.size();
  offsets_.assign(n + 1, 0);
  for (uint32_t f : entries_.from) ++offsets_[f + 1];
  for (size_t i = 0; i < n; ++i) offsets_[i + 1] += offsets_[i];
  by_node_.resize(entries_.size());
  std::vector<uint64_t> fill(offsets_.begin(), offsets_.end() - 1);
  for (size_t e = 0; e < entries_.size(); ++e) by_node_[fill[entries_.from[e]]++] = e;
}

uint32_t louvain::run(uint32_t n, louvain_entries entries, uint32_t max_iter, uint32_t max_levels,
                      uint32_t thread_num, std::vector<uint32_t>& labels, bool parallel_scan) {
  max_iter_ = max_iter;
  thread_num_ = std::max<uint32_t>(thread_num, 1);
  parallel_scan_ = parallel_scan;
  reset(n);
  entries_ = std::move(entries);
  index_entries();
  // Degrees sum each node's entries in index order; W sums every entry.
  degree_.assign(n, 0.0);
  total_weight_ = 0.0;
  for (uint32_t i = 0; i < n; ++i)
    for (uint64_t k = offsets_[i]; k < offsets_[i + 1]; ++k) degree_[i] += entries_.w[by_node_[k]];
  for (double w : entries_.w) total_weight_ += w;
  total_ = degree_;

  for (uint32_t level = 0; level < max_levels; ++level) {
    if (!first_phase()) break;
    second_phase();
    VORN_LOG(0, 2, kSource) << "community count: " << node_list_.size() << "\n";
  }
  label_all(labels);
  return static_cast<uint32_t>(node_list_.size());
}

bool louvain::first_phase() {
  if (max_iter_ == 0) return false;
  bool moved = false;
  for (uint32_t pass = 0; pass < max_iter_; ++pass) {
    size_t moves = 0;
    for (uint32_t i : node_list_) visit(i, moves);
    VORN_LOG(0, 2, kSource) << "one first phase's inner iteration completed, changed nodes :" << moves << "\n";
    if (moves == 0) break;
    moved = true;
  }
  return moved;
}

void louvain::visit(uint32_t i, size_t& moves) {
  const double k = degree_[i];
  const uint32_t own = community_[i];
  candidates_.clear();
  // Newest entry first: the reverse of index order.
  for (uint64_t p = offsets_[i + 1]; p > offsets_[i]; --p) {
    const size_t e = by_node_[p - 1];
    const uint32_t c = community_[entries_.to[e]];
    if (neighbour_weight_[c] == 0.0) candidates_.push_back(c);
    neighbour_weight_[c] += entries_.w[e];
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
  // Fold: keep the heads in list order; each head's member chain joins the end of its child chain.
  std::vector<uint32_t> heads;
  for (uint32_t i : node_list_) {
    if (community_[i] != i) continue;
    heads.push_back(i);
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
  // Entries between communities move down in index order; entries inside one are dropped.
  size_t j = 0;
  for (size_t e = 0; e < entries_.size(); ++e) {
    const uint32_t a = community_[entries_.from[e]], b = community_[entries_.to[e]];
    if (a == b) continue;
    entries_.from[j] = a;
    entries_.to[j] = b;
    entries_.w[j] = entries_.w[e];
    ++j;
  }
  entries_.from.resize(j);
  entries_.to.resize(j);
  entries_.w.resize(j);
  index_entries();
  VORN_LOG(0, 2, kSource) << "second phase completed,  edge_num is: " << j;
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

double modularity(uint32_t n, const louvain_entries& entries, const std::vector<uint32_t>& labels) {
  std::vector<double> inside(n, 0.0), total(n, 0.0);
  double W = 0.0;
  for (size_t e = 0; e < entries.size(); ++e) {
    const uint32_t a = labels[entries.from[e]], b = labels[entries.to[e]];
    W += entries.w[e];
    total[a] += entries.w[e];
    if (a == b) inside[a] += entries.w[e];
  }
  if (W == 0.0) return 0.0;
  double q = 0.0;
  for (uint32_t c = 0; c < n; ++c) q += inside[c] / W - (total[c] / W) * (total[c] / W);
  return q;
}

}  // namespace vorn::graph::algorithms::community
