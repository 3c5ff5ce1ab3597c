#pragma once
#include <cstddef>
#include <cstring>
#include <type_traits>

namespace ovx_h265d {

namespace block_fill_detail {

template <int kCols, typename T>
inline void FillRows(T* first, size_t stride, int rows, const T& value) {
  for (int c = 0; c < kCols; ++c) std::memcpy(first + c, &value, sizeof(T));
  for (int r = 1; r < rows; ++r) std::memcpy(first + static_cast<size_t>(r) * stride, first, kCols * sizeof(T));
}

}  // namespace block_fill_detail

// Sets a rectangle of `rows` x `cols` records, rows `stride` records apart, to `value`: the first row is
// copied into the others, which beats assigning the small odd-sized records one by one. The widths of
// the coding and prediction blocks get copies of a fixed size, which need no call.
template <typename T>
inline void FillRecordRect(T* first, size_t stride, int cols, int rows, const T& value) {
  static_assert(std::is_trivially_copyable_v<T>);
  switch (cols) {
    case 1:
      return block_fill_detail::FillRows<1>(first, stride, rows, value);
    case 2:
      return block_fill_detail::FillRows<2>(first, stride, rows, value);
    case 4:
      return block_fill_detail::FillRows<4>(first, stride, rows, value);
    case 8:
      return block_fill_detail::FillRows<8>(first, stride, rows, value);
    case 16:
      return block_fill_detail::FillRows<16>(first, stride, rows, value);
    default:
      break;
  }
  if (cols <= 0) return;
  const size_t bytes = static_cast<size_t>(cols) * sizeof(T);
  // The first row is set record by record and is the pattern of the others.
  for (int c = 0; c < cols; ++c) std::memcpy(first + c, &value, sizeof(T));
  for (int r = 1; r < rows; ++r) std::memcpy(first + static_cast<size_t>(r) * stride, first, bytes);
}

}  // namespace ovx_h265d
