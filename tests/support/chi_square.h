// Pearson's chi-square statistic and its critical value, for tests of random draws.
#pragma once
#include <cmath>
#include <cstddef>
#include <vector>

namespace vorn::test {

// Pearson's statistic of observed counts against expected probabilities (one per count).
inline double chi_square(const std::vector<double>& observed, const std::vector<double>& probs) {
  double n = 0, x2 = 0;
  for (double o : observed) n += o;
  for (size_t i = 0; i < observed.size(); ++i) {
    const double e = n * probs[i];
    x2 += (observed[i] - e) * (observed[i] - e) / e;
  }
  return x2;
}

// The statistic's value that a true hypothesis exceeds with probability 0.001, for dof degrees of
// freedom (the Wilson-Hilferty approximation, within 2% of the table from 3 degrees on).
inline double chi_square_critical(size_t dof) {
  const double k = static_cast<double>(dof), z = 3.0902;  // the normal's 0.999 quantile
  const double a = 2.0 / (9.0 * k);
  return k * std::pow(1.0 - a + z * std::sqrt(a), 3.0);
}

}  // namespace vorn::test
