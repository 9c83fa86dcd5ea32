// Similarity measures of two value lists, without a graph.
//
// euclidean_distance and pearson_similarity take two equal-length vectors; the overlap coefficient
// and the Jaccard index treat the two lists as multisets (a value present x times in one list and
// y times in the other is shared min(x, y) times): both sort the values and intersect them in one
// merge pass, O(n log n).
//
// NaN is no value of the lists' order: it is kept out of the sort (a comparison sort given NaNs may
// read past the end of the range) and is never shared, though it still counts in a list's length.
//
// Errors: the two vector measures answer S_INVALID_PARAMETER (7) for lengths that differ or an
// empty first vector, Pearson also for a constant vector (its correlation is undefined), and write
// the output only on success. The list measures never fail: an empty list gives 0.
// Thread-safety: pure functions.
#pragma once
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "bedrock/records/status.h"

namespace vorn::graph::algorithms::similarity {

namespace detail {

// Sorts the comparable values ascending in front of the NaNs; returns how many are comparable.
template <class T>
size_t sort_comparable(std::vector<T>& v) {
  auto mid = std::partition(v.begin(), v.end(), [](const T& x) { return !(x != x); });
  std::sort(v.begin(), mid);
  return static_cast<size_t>(mid - v.begin());
}

// Shared count of two ascending runs (multiset intersection).
template <class T>
size_t shared_count(const T* a, size_t na, const T* b, size_t nb) {
  size_t i = 0, j = 0, shared = 0;
  while (i < na && j < nb) {
    if (a[i] < b[j]) ++i;
    else if (b[j] < a[i]) ++j;
    else {
      ++shared;
      ++i;
      ++j;
    }
  }
  return shared;
}

template <class T>
size_t shared_sorting(std::vector<T>& a, std::vector<T>& b) {
  const size_t na = sort_comparable(a), nb = sort_comparable(b);
  return shared_count(a.data(), na, b.data(), nb);
}

}  // namespace detail

struct overlap_similarity {
  // Shared count divided by the shorter list's length; 0 when either list is empty.
  template <class T>
  static double calculate(const std::vector<T>& a, const std::vector<T>& b) {
    if (a.empty() || b.empty()) return 0.0;
    std::vector<T> x(a), y(b);
    const size_t shared = detail::shared_sorting(x, y);
    return static_cast<double>(shared) * (1.0 / static_cast<double>(std::min(a.size(), b.size())));
  }
};

struct jaccard_similarity {
  // Shared count I over (|a| + |b| - I); 0 when either list is empty. The constant form sorts
  // copies, the other sorts the caller's lists in place.
  template <class T>
  static double calculate(const std::vector<T>& a, const std::vector<T>& b) {
    if (a.empty() || b.empty()) return 0.0;
    std::vector<T> x(a), y(b);
    return calculate(x, y);
  }
  template <class T>
  static double calculate(std::vector<T>& a, std::vector<T>& b) {
    if (a.empty() || b.empty()) return 0.0;
    const size_t shared = detail::shared_sorting(a, b);
    const size_t all = a.size() + b.size();
    return static_cast<double>(shared) * (1.0 / static_cast<double>(all - shared));
  }
};

inline STATUS_ENUM euclidean_distance(const std::vector<double>& a, const std::vector<double>& b, double& out) {
  if (a.size() != b.size() || a.empty()) return S_INVALID_PARAMETER;
  double sum = 0.0;
  for (size_t i = 0; i < a.size(); ++i) sum += (a[i] - b[i]) * (a[i] - b[i]);
  out = std::sqrt(sum);
  return S_OK;
}

inline STATUS_ENUM pearson_similarity(const std::vector<double>& a, const std::vector<double>& b, double& out) {
  if (a.size() != b.size() || a.empty()) return S_INVALID_PARAMETER;
  // A constant vector has no spread: the correlation is undefined, not a number to hand out. It is
  // told by its values, not by a zero sum of squares, which rounding of the mean can miss.
  const auto constant = [](const std::vector<double>& v) {
    return std::all_of(v.begin(), v.end(), [&](double x) { return x == v.front(); });
  };
  if (constant(a) || constant(b)) return S_INVALID_PARAMETER;
  const double n = static_cast<double>(a.size());
  double mean_a = 0.0, mean_b = 0.0;
  for (size_t i = 0; i < a.size(); ++i) {
    mean_a += a[i];
    mean_b += b[i];
  }
  mean_a /= n;
  mean_b /= n;
  double sab = 0.0, saa = 0.0, sbb = 0.0;
  for (size_t i = 0; i < a.size(); ++i) {
    const double da = a[i] - mean_a, db = b[i] - mean_b;
    sab += da * db;
    saa += da * da;
    sbb += db * db;
  }
  if (!(saa * sbb > 0.0)) return S_INVALID_PARAMETER;
  out = sab / std::sqrt(saa * sbb);
  return S_OK;
}

}  // namespace vorn::graph::algorithms::similarity
