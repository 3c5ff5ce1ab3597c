#pragma once
// Least-squares slope over a short history whose entry 0 is the newest value.
#include <cstdint>

namespace ovx_v_netate {

constexpr int kHistoryWindows = 24;

// Fits y against x = 24 - i for the n newest values (1..24). With `normalise` set and a mean below 1200,
// the values are first turned into per-mille deviations from their mean. Returns 0 and the slope, or -1
// (the output untouched) when n is out of range or the values or abscissae do not vary.
int CalcSlope(const double* values, int n, bool normalise, float* slope);

template <class T>
int CalcSlopeOf(const T* values, int n, bool normalise, float* slope) {
  if (n < 1 || n > kHistoryWindows) return -1;
  double v[kHistoryWindows];
  for (int i = 0; i < n; ++i) v[i] = static_cast<double>(values[i]);
  return CalcSlope(v, n, normalise, slope);
}

// Moves every entry of a newest-first history one place older; entry 0 keeps its value.
template <class T, int N>
void ShiftHistory(T (&list)[N]) {
  for (int i = N - 1; i > 0; --i) list[i] = list[i - 1];
}

}  // namespace ovx_v_netate
