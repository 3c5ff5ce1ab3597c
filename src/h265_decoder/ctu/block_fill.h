#pragma once
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <type_traits>

namespace ovx_h265d {

namespace block_fill_detail {

// Rows of kCols records. The pattern is a local that nothing else can write, so it stays in registers
// and each row takes wide stores; no row is read back. Rows of fewer than four records get a pattern
// only as wide as the row: most blocks are one or two records wide.
template <int kCols, typename T>
[[gnu::always_inline]] inline void FillRows(T* first, size_t stride, int rows, const T& value) {
  constexpr int kCopies = std::min(kCols, 4);
  unsigned char pattern[kCopies * sizeof(T)];
  for (int k = 0; k < kCopies; ++k) std::memcpy(pattern + static_cast<size_t>(k) * sizeof(T), &value, sizeof(T));
  for (int r = 0; r < rows; ++r) {
    unsigned char* row = reinterpret_cast<unsigned char*>(first + static_cast<size_t>(r) * stride);
    for (int c = 0; c + kCopies <= kCols; c += kCopies)
      std::memcpy(row + static_cast<size_t>(c) * sizeof(T), pattern, sizeof(pattern));
    if constexpr (kCols % kCopies != 0)
      std::memcpy(row + (kCols & ~3) * sizeof(T), pattern, (kCols % kCopies) * sizeof(T));
  }
}

}  // namespace block_fill_detail

// Sets a rectangle of `rows` x `cols` records, rows `stride` records apart, to `value`. Every width a
// coding or prediction block can have gets copies of a fixed size, which need no call; other widths
// (blocks cut by the picture's right edge) are set record by record. Inlined: most blocks are one or
// two records wide, and a call costs more than their rows. The records are whole words, so that the
// copies are word stores.
template <typename T>
[[gnu::always_inline]] inline void FillRecordRect(T* first, size_t stride, int cols, int rows, const T& value) {
  static_assert(std::is_trivially_copyable_v<T>);
  static_assert(sizeof(T) % 4 == 0, "records of odd sizes make every copy a byte-wise one");
  using block_fill_detail::FillRows;
  switch (cols) {
    case 1:
      return FillRows<1>(first, stride, rows, value);
    case 2:
      return FillRows<2>(first, stride, rows, value);
    case 3:
      return FillRows<3>(first, stride, rows, value);
    case 4:
      return FillRows<4>(first, stride, rows, value);
    case 6:
      return FillRows<6>(first, stride, rows, value);
    case 8:
      return FillRows<8>(first, stride, rows, value);
    case 12:
      return FillRows<12>(first, stride, rows, value);
    case 16:
      return FillRows<16>(first, stride, rows, value);
    default:
      break;
  }
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) std::memcpy(first + static_cast<size_t>(r) * stride + c, &value, sizeof(T));
}

}  // namespace ovx_h265d
