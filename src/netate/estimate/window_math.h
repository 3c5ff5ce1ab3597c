#pragma once
// Small helpers over the estimator's window rings.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>

namespace ovx_v_netate::window_math {

template <class T>
int64_t Sum(const T* list, int from, int to) {  // entries from..to inclusive
  int64_t s = 0;
  for (int i = from; i <= to; ++i) s += static_cast<int64_t>(list[i]);
  return s;
}

// The k-th largest (1-based) of n values.
template <class T, int N>
T KthLargest(const T (&ring)[N], int k) {
  T copy[N];
  std::memcpy(copy, ring, sizeof(copy));
  std::nth_element(copy, copy + (k - 1), copy + N, std::greater<T>());
  return copy[k - 1];
}

}  // namespace ovx_v_netate::window_math
