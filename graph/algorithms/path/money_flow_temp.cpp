#include "graph/algorithms/path/money_flow_temp.h"

#include <algorithm>
#include <bit>
#include <ctime>
#include <limits>
#include <map>
#include <tuple>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/enumerable_thread_specific.h>
#include <oneapi/tbb/parallel_for.h>

#include "bedrock/log.h"
#include "graph/algorithms/base/graph_access.h"

namespace vorn::graph::algorithms::path {

namespace {

constexpr const char* kMoneyFlowTempLog = "graph/algorithms/path/money_flow_temp";
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

struct edge_iter {
  uint32_t from = 0;
  uint32_t to = 0;
  uint16_t rel = 0;
  int64_t time = 0;
  double amount = 0.0;

  auto key() const { return std::tuple(time, from, to, rel); }
  friend bool operator<(const edge_iter& a, const edge_iter& b) { return a.key() < b.key(); }
  friend bool operator==(const edge_iter& a, const edge_iter& b) { return a.key() == b.key(); }
};

int64_t sat_add(int64_t a, int64_t b) {
  if (b > 0 && a > kMax - b) return kMax;
  if (b < 0 && a < kMin - b) return kMin;
  return a + b;
}

// Days since 1970-01-01 of a civil date, and back (Howard Hinnant's algorithms).
int64_t days_from_civil(int64_t y, int64_t m, int64_t d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void civil_from_days(int64_t z, int64_t& y, int64_t& m, int64_t& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = yoe + era * 400;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp + (mp < 10 ? 3 : -9);
  y += m <= 2;
}

bool leap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int64_t date_number(int64_t ms) {
  const time_t secs = static_cast<time_t>(ms / 1000);
  std::tm tm{};
  if (!localtime_r(&secs, &tm)) return ms / 1000;
  return (int64_t{tm.tm_year} + 1900) * 10000 + (tm.tm_mon + 1) * 100 + tm.tm_mday;
}

}  // namespace

int64_t add_days(int64_t date_number, int64_t days) {
  if (date_number <= 0 || date_number > 99999999 || days > 365LL * 10000) return sat_add(date_number, days);
  const int64_t y = date_number / 10000, m = date_number / 100 % 100, d = date_number % 100;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m < 1 || m > 12 || d < 1 || d > kDays[m - 1] + (m == 2 && leap(y))) return sat_add(date_number, days);
  int64_t ny, nm, nd;
  civil_from_days(days_from_civil(y, m, d) + days, ny, nm, nd);
  return ny * 10000 + nm * 100 + nd;
}

STATUS_ENUM money_flow_temp::compute(memdb::graph_data_interface2* graph, uint32_t start_id, int64_t begin_time,
                                     int64_t end_time, int percent, int64_t window, const std::string& edge_type,
                                     const std::string& time_prop, const std::string& amount_prop, int mode,
                                     std::vector<edge_id_basic>& out_edges, std::vector<uint32_t>& out_nodes,
                                     std::vector<node_score<double>>& out_scores) {
  if (!graph) return S_INTERNAL_SERVER_ERROR;
  const graph_access g(graph);
  if (start_id >= g.node_count() || end_time < begin_time || percent < 0 || percent > 100) return S_INVALID_PARAMETER;
  entity_schema_s schema;
  if (STATUS_ENUM s = g.edge_schema(edge_type, schema, false)) return s;
  const entity_property_i* time_p = schema.find_prop(time_prop);
  const entity_property_i* amount_p = schema.find_prop(amount_prop);
  for (const entity_property_i* p : {time_p, amount_p})
    if (!p || !p->is_valid() || !is_numeric_type(p->type)) return S_INVALID_PARAMETER;

  const bool dates = time_p->type != Timestamp;
  const int64_t span = window == kMin ? kMax : (window < 0 ? -window : window);
  if (dates) {
    begin_time = date_number(begin_time);
    end_time = date_number(end_time);
  }
  const int64_t step = dates ? span / 86400000 : span;
  const auto window_end = [&](int64_t t) { return dates ? add_days(t, step) : sat_add(t, step); };
  if (mode < 0 || mode > 2) return S_INVALID_PARAMETER;

  const adjacency_view_ref ref = g.view();
  const adjacency_view& v = *ref;
  const uint8_t traced = schema.type_i;
  // The time and amount of one out-entry of node u; false when either cannot be read.
  const auto read = [&](uint32_t u, uint64_t e, int64_t& t, double& a) {
    const uint8_t* rec = v.record(side_out, u, e);
    int64_t raw_t = 0, raw_a = 0;
    if (!g.edge_value(rec, *time_p, u, raw_t) || !g.edge_value(rec, *amount_p, u, raw_a)) return false;
    if (is_float_type(time_p->type)) {
      const double d = std::bit_cast<double>(raw_t);
      if (!(d >= -9.2e18 && d <= 9.2e18)) return false;
      raw_t = static_cast<int64_t>(d);
    }
    t = raw_t;
    a = is_float_type(amount_p->type) ? std::bit_cast<double>(raw_a) : static_cast<double>(raw_a);
    return true;
  };

  std::map<uint32_t, double> money;
  std::vector<edge_iter> found, frontier;
  std::vector<uint32_t> node_set{start_id};
  std::vector<edge_id_basic> flow;
  double total = 0.0;
  for (uint64_t e = v.begin(side_out, start_id); e < v.end(side_out, start_id); ++e) {
    if (v.edge_types(side_out)[e] != traced) continue;
    int64_t t;
    double a;
    if (!read(start_id, e, t, a) || t < begin_time || t > end_time) continue;
    const edge_iter it{start_id, v.others(side_out)[e], v.rel_ids(side_out)[e], t, a};
    found.push_back(it);
    frontier.push_back(it);
    money[it.to] += a;
    total += a;
    node_set.push_back(it.to);
    flow.push_back({it.from, it.to, it.rel});
  }
  const double threshold = percent * total / 100.0;

  for (int level = 0; !frontier.empty(); ++level) {
    tbb::enumerable_thread_specific<std::vector<edge_iter>> local;
    tbb::parallel_for(tbb::blocked_range<size_t>(0, frontier.size(), 1), [&](const tbb::blocked_range<size_t>& r) {
      std::vector<edge_iter>& out = local.local();
      for (size_t i = r.begin(); i != r.end(); ++i) {
        const edge_iter& f = frontier[i];
        const int64_t last = window_end(f.time);
        for (uint64_t e = v.begin(side_out, f.to); e < v.end(side_out, f.to); ++e) {
          if (v.edge_types(side_out)[e] != traced) continue;
          int64_t t;
          double a;
          if (!read(f.to, e, t, a) || t < f.time || t > last || a < threshold) continue;
          out.push_back({f.to, v.others(side_out)[e], v.rel_ids(side_out)[e], t, a});
        }
      }
    });
    std::vector<edge_iter> next;
    for (const auto& part : local) next.insert(next.end(), part.begin(), part.end());
    std::stable_sort(next.begin(), next.end());
    next.erase(std::unique(next.begin(), next.end()), next.end());
    for (const edge_iter& it : next) node_set.push_back(it.to);
    found.insert(found.end(), frontier.begin(), frontier.end());
    frontier = std::move(next);
    if (!frontier.empty() && level >= kMaxLevel) {
      VORN_LOG(1, 2, kMoneyFlowTempLog) << "money flow from node " << start_id << " stopped after " << kMaxLevel + 1
                                        << " levels, " << frontier.size() << " edges not followed";
      break;
    }
  }
  std::stable_sort(found.begin(), found.end());
  found.erase(std::unique(found.begin(), found.end()), found.end());
  std::sort(node_set.begin(), node_set.end());
  node_set.erase(std::unique(node_set.begin(), node_set.end()), node_set.end());

  if (mode == 0) {
    out_nodes = std::move(node_set);
    out_edges.clear();
    for (const edge_iter& it : found) out_edges.push_back({it.from, it.to, it.rel});
    return S_OK;
  }
  for (const edge_iter& it : found) {
    auto held = money.find(it.from);
    if (held == money.end() || held->second == 0.0) continue;
    const double x = std::min(held->second, it.amount);
    held->second -= x;
    money[it.to] += x;
    flow.push_back({it.from, it.to, it.rel});
  }
  if (mode == 1) {
    out_nodes = std::move(node_set);
    out_edges = std::move(flow);
  }
  for (const auto& [node, held] : money)
    if (held != 0.0) out_scores.push_back({node, held});
  return S_OK;
}

}  // namespace vorn::graph::algorithms::path
