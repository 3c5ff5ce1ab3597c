#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

namespace ovx_h265d {

// A record as its 32-bit words, held in registers. A caller that builds the record's fields in registers
// hands them over this way: a record read back from memory right after its fields were written one by one
// waits for those narrower writes to reach the cache.
template <typename T>
struct RecordWords {
  static_assert(std::is_trivially_copyable_v<T>);
  static_assert(sizeof(T) % 4 == 0, "records of odd sizes make every copy a byte-wise one");
  static constexpr size_t kWords = sizeof(T) / 4;
  uint32_t w[kWords];
  // Each word read on its own.
  static RecordWords Of(const T& value) {
    RecordWords r;
    for (size_t i = 0; i < kWords; ++i) std::memcpy(&r.w[i], reinterpret_cast<const unsigned char*>(&value) + 4 * i, 4);
    return r;
  }
  T Value() const {
    T value;
    std::memcpy(&value, w, sizeof(T));
    return value;
  }
  // The k-th 64-bit word of a row of these records.
  [[gnu::always_inline]] uint64_t Word(size_t k) const {
    return w[(2 * k) % kWords] | (static_cast<uint64_t>(w[(2 * k + 1) % kWords]) << 32);
  }
};

namespace block_fill_detail {

// A row of kCols records is a pattern of 64-bit words that repeats every record (records of an even
// number of 32-bit words) or every two, and a last 32-bit word where the row ends halfway into one. The
// words are built in registers and each row takes plain word stores; no row is read back.
template <typename T>
constexpr size_t kPeriod = sizeof(T) % 8 == 0 ? sizeof(T) / 8 : sizeof(T) / 4;

template <int kCols, typename T, size_t... kK>
[[gnu::always_inline]] inline void FillRow(unsigned char* row, const uint64_t* words, uint32_t tail,
                                           std::index_sequence<kK...>) {
  constexpr size_t kBytes = kCols * sizeof(T);
  (std::memcpy(row + 8 * kK, &words[kK % kPeriod<T>], 8), ...);
  if constexpr (kBytes % 8 != 0) std::memcpy(row + kBytes - 4, &tail, 4);
}

template <int kCols, typename T>
[[gnu::always_inline]] inline void FillRows(T* first, size_t stride, int rows, const RecordWords<T>& rec) {
  constexpr size_t kBytes = kCols * sizeof(T);
  uint64_t words[kPeriod<T>];
  for (size_t k = 0; k < kPeriod<T>; ++k) words[k] = rec.Word(k);
  const uint32_t tail = rec.w[(kBytes / 4 - 1) % RecordWords<T>::kWords];
  for (int r = 0; r < rows; ++r)
    FillRow<kCols, T>(reinterpret_cast<unsigned char*>(first + static_cast<size_t>(r) * stride), words, tail,
                      std::make_index_sequence<kBytes / 8>{});
}

}  // namespace block_fill_detail

// Sets a rectangle of `rows` x `cols` records, rows `stride` records apart, to `rec`. Every width a
// coding or prediction block can have gets stores of a fixed size, which need no call; other widths
// (blocks cut by the picture's right edge) are set record by record. Inlined: most blocks are one or
// two records wide, and a call costs more than their rows.
template <typename T>
[[gnu::always_inline]] inline void FillRecordRect(T* first, size_t stride, int cols, int rows,
                                                  const RecordWords<T>& rec) {
  using block_fill_detail::FillRows;
  switch (cols) {
    case 1:
      return FillRows<1>(first, stride, rows, rec);
    case 2:
      return FillRows<2>(first, stride, rows, rec);
    case 3:
      return FillRows<3>(first, stride, rows, rec);
    case 4:
      return FillRows<4>(first, stride, rows, rec);
    case 6:
      return FillRows<6>(first, stride, rows, rec);
    case 8:
      return FillRows<8>(first, stride, rows, rec);
    case 12:
      return FillRows<12>(first, stride, rows, rec);
    case 16:
      return FillRows<16>(first, stride, rows, rec);
    default:
      break;
  }
  const T value = rec.Value();
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) std::memcpy(first + static_cast<size_t>(r) * stride + c, &value, sizeof(T));
}

template <typename T>
[[gnu::always_inline]] inline void FillRecordRect(T* first, size_t stride, int cols, int rows, const T& value) {
  FillRecordRect(first, stride, cols, rows, RecordWords<T>::Of(value));
}

}  // namespace ovx_h265d
