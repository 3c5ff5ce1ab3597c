/*
 * Fits a least-squares line through a newest-first history, working on a local copy that can be
 * rescaled; since x falls as the index grows, a series that rises over time gives a positive
 * slope.
 */
#include "netate/estimate/slope.h"

#include <cmath>

namespace ovx_v_netate {

int CalcSlope(const double* values, int n, bool normalise, float* slope) {
  if (values == nullptr || slope == nullptr || n < 1 || n > kHistoryWindows) return -1;
  double y[kHistoryWindows];
  double mean = 0;
  for (int i = 0; i < n; ++i) {
    y[i] = values[i];
    mean += y[i];
  }
  mean /= n;
  if (normalise && mean < 1200 && mean != 0) {
    double m2 = 0;
    for (int i = 0; i < n; ++i) {
      y[i] = std::trunc((y[i] - mean) * 1000 / mean);
      m2 += y[i];
    }
    // Truncation to whole per-mille can move the mean off zero, so it is taken again for the sums
    // below.
    mean = m2 / n;
  }
  double x_mean = 0;
  for (int i = 0; i < n; ++i) x_mean += kHistoryWindows - i;
  x_mean /= n;
  double sxx = 0, syy = 0, sxy = 0;
  for (int i = 0; i < n; ++i) {
    const double dx = (kHistoryWindows - i) - x_mean;
    const double dy = y[i] - mean;
    sxx += dx * dx;
    syy += dy * dy;
    sxy += dx * dy;
  }
  if (sxx == 0 || syy == 0) return -1;
  *slope = static_cast<float>(sxy / sxx);
  return 0;
}

}  // namespace ovx_v_netate
