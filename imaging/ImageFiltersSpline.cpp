#include <vector>

#include "imaging/ImageFiltersSteps.h"

namespace kestrune::filters_detail {

void SplineSecondDerivatives(std::span<const double> X, std::span<const double> Y, std::span<double> Z) {
  const size_t n = X.size();
  Z[0] = 0;
  Z[n - 1] = 0;
  if (n < 3) return;
  std::vector<double> h(n - 1), s(n - 1), d(n - 1), q(n - 1);
  for (size_t i = 0; i + 1 < n; ++i) {
    h[i] = X[i + 1] - X[i];
    s[i] = (Y[i + 1] - Y[i]) / h[i];
  }
  // Tridiagonal system without pivoting, in the order of operations the curve is defined by.
  d[1] = 2 * (X[2] - X[0]);
  q[1] = s[1] - s[0] - h[0] * Z[0];
  for (size_t i = 1; i + 3 <= n; ++i) {
    const double f = h[i] / d[i];
    q[i + 1] = s[i + 1] - s[i] - q[i] * f;
    d[i + 1] = 2 * (X[i + 2] - X[i]) - h[i] * f;
  }
  for (size_t i = n - 2; i >= 1; --i) Z[i] = (q[i] - h[i] * Z[i + 1]) / d[i];
}

double SplineValue(double T, std::span<const double> X, std::span<const double> Y, std::span<const double> Z) {
  size_t lo = 0, hi = X.size() - 1;
  while (lo < hi) {
    const size_t mid = (lo + hi) / 2;
    if (T > X[mid]) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  // Beyond either end the cubic of the outer segment goes on.
  const size_t i = lo > 0 ? lo - 1 : 0;
  const double h = X[i + 1] - X[i];
  const double d = T - X[i];
  return ((((Z[i + 1] - Z[i]) * d / h + 3 * Z[i]) * d + ((Y[i + 1] - Y[i]) / h - (2 * Z[i] + Z[i + 1]) * h)) * d) +
         Y[i];
}

}  // namespace kestrune::filters_detail
