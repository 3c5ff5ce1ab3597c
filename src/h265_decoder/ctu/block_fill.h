#pragma once
#include <cstddef>
#include <cstring>
#include <type_traits>

namespace ovx_h265d {

// Sets a rectangle of `rows` x `cols` records, rows `stride` records apart, to `value`: the first row is
// copied into the others, which beats assigning the small odd-sized records one by one.
template <typename T>
inline void FillRecordRect(T* first, size_t stride, int cols, int rows, const T& value) {
  static_assert(std::is_trivially_copyable_v<T>);
  if (cols <= 0) return;
  const size_t bytes = static_cast<size_t>(cols) * sizeof(T);
  // The first row is set record by record and is the pattern of the others.
  for (int c = 0; c < cols; ++c) std::memcpy(first + c, &value, sizeof(T));
  for (int r = 1; r < rows; ++r) std::memcpy(first + static_cast<size_t>(r) * stride, first, bytes);
}

}  // namespace ovx_h265d
