#pragma once
#include <cstddef>
#include <cstring>
#include <type_traits>

namespace ovx_h265d {

namespace block_fill_detail {

// Rows of kCols records from a pattern of four: the pattern is a local that nothing else can write, so
// it stays in registers and each row takes wide stores; no row is read back.
template <int kCols, typename T>
inline void FillRows(T* first, size_t stride, int rows, const unsigned char (&four)[4 * sizeof(T)]) {
  for (int r = 0; r < rows; ++r) {
    unsigned char* row = reinterpret_cast<unsigned char*>(first + static_cast<size_t>(r) * stride);
    for (int c = 0; c + 4 <= kCols; c += 4) std::memcpy(row + static_cast<size_t>(c) * sizeof(T), four, sizeof(four));
    if constexpr (kCols % 4 != 0) std::memcpy(row + (kCols & ~3) * sizeof(T), four, (kCols % 4) * sizeof(T));
  }
}

// Records of whole words (motion) build their pattern per width, and only as many copies as a row of
// fewer than four holds: word copies are cheap, and most prediction blocks are one or two records wide.
// Records of odd sizes share one pattern of four across the widths, which is cheaper for them.
template <int kCols, typename T>
[[gnu::always_inline]] inline void FillRowsOf(T* first, size_t stride, int rows, const T& value,
                                              const unsigned char (&four)[4 * sizeof(T)]) {
  if constexpr (sizeof(T) % 4 != 0) {
    FillRows<kCols>(first, stride, rows, four);
  } else if constexpr (kCols < 4) {
    unsigned char pattern[kCols * sizeof(T)];
    for (int k = 0; k < kCols; ++k) std::memcpy(pattern + static_cast<size_t>(k) * sizeof(T), &value, sizeof(T));
    for (int r = 0; r < rows; ++r) std::memcpy(first + static_cast<size_t>(r) * stride, pattern, sizeof(pattern));
  } else {
    unsigned char own[4 * sizeof(T)];
    for (int k = 0; k < 4; ++k) std::memcpy(own + static_cast<size_t>(k) * sizeof(T), &value, sizeof(T));
    FillRows<kCols>(first, stride, rows, own);
  }
}

}  // namespace block_fill_detail

// Sets a rectangle of `rows` x `cols` records, rows `stride` records apart, to `value`. Every width a
// coding or prediction block can have gets copies of a fixed size, which need no call; other widths
// (blocks cut by the picture's right edge) are set record by record. Inlined: most blocks are one or
// two records wide, and a call costs more than their rows.
template <typename T>
[[gnu::always_inline]] inline void FillRecordRect(T* first, size_t stride, int cols, int rows, const T& value) {
  static_assert(std::is_trivially_copyable_v<T>);
  using block_fill_detail::FillRowsOf;
  unsigned char four[4 * sizeof(T)];  // set for records of odd sizes only
  if constexpr (sizeof(T) % 4 != 0) {
    std::memcpy(four, &value, sizeof(T));
    std::memcpy(four + sizeof(T), &value, sizeof(T));
    std::memcpy(four + 2 * sizeof(T), &value, sizeof(T));
    std::memcpy(four + 3 * sizeof(T), &value, sizeof(T));
  }
  switch (cols) {
    case 1:
      return FillRowsOf<1>(first, stride, rows, value, four);
    case 2:
      return FillRowsOf<2>(first, stride, rows, value, four);
    case 3:
      return FillRowsOf<3>(first, stride, rows, value, four);
    case 4:
      return FillRowsOf<4>(first, stride, rows, value, four);
    case 6:
      return FillRowsOf<6>(first, stride, rows, value, four);
    case 8:
      return FillRowsOf<8>(first, stride, rows, value, four);
    case 12:
      return FillRowsOf<12>(first, stride, rows, value, four);
    case 16:
      return FillRowsOf<16>(first, stride, rows, value, four);
    default:
      break;
  }
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) std::memcpy(first + static_cast<size_t>(r) * stride + c, &value, sizeof(T));
}

}  // namespace ovx_h265d
