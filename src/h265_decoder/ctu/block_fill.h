#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <numeric>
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
};

namespace block_fill_detail {

// 16 bytes as four 32-bit lanes. SSE2 is the floor of every build, so each store of one is one vector
// store; built from the record's words in registers, never from memory.
using Chunk = uint32_t __attribute__((vector_size(16)));

// A row of kCols records is a pattern of 16-byte chunks that repeats every lcm(record, 16) bytes, and a
// rest of 8 and 4 bytes where the row ends inside a chunk. The chunks are built in registers and each
// row takes plain vector and word stores; no row is read back.
template <typename T>
constexpr size_t kPeriod = std::lcm(sizeof(T), size_t{16}) / 16;

template <typename T>
[[gnu::always_inline]] inline Chunk ChunkOf(const RecordWords<T>& rec, size_t j) {
  constexpr size_t n = RecordWords<T>::kWords;
  return Chunk{rec.w[(4 * j) % n], rec.w[(4 * j + 1) % n], rec.w[(4 * j + 2) % n], rec.w[(4 * j + 3) % n]};
}

template <int kCols, typename T, size_t... kK>
[[gnu::always_inline]] inline void FillRow(unsigned char* row, [[maybe_unused]] const Chunk* chunks, uint64_t rest8,
                                           uint32_t rest4, std::index_sequence<kK...>) {
  constexpr size_t kBytes = kCols * sizeof(T);
  constexpr size_t kFull = kBytes / 16 * 16;
  (std::memcpy(row + 16 * kK, &chunks[kK % kPeriod<T>], 16), ...);
  if constexpr (kBytes % 16 >= 8) std::memcpy(row + kFull, &rest8, 8);
  if constexpr (kBytes % 8 != 0) std::memcpy(row + kBytes - 4, &rest4, 4);
}

template <int kCols, typename T>
[[gnu::always_inline]] inline void FillRows(T* first, size_t stride, int rows, const RecordWords<T>& rec) {
  constexpr size_t kBytes = kCols * sizeof(T);
  constexpr size_t kWords = RecordWords<T>::kWords;
  Chunk chunks[kPeriod<T>];
  for (size_t j = 0; j < kPeriod<T>; ++j) chunks[j] = ChunkOf(rec, j);
  // The words after the last whole chunk: two of them, then one.
  constexpr size_t kRestWord = kBytes / 16 * 4;
  const uint64_t rest8 = rec.w[kRestWord % kWords] | (static_cast<uint64_t>(rec.w[(kRestWord + 1) % kWords]) << 32);
  const uint32_t rest4 = rec.w[(kBytes / 4 - 1) % kWords];
  for (int r = 0; r < rows; ++r)
    FillRow<kCols, T>(reinterpret_cast<unsigned char*>(first + static_cast<size_t>(r) * stride), chunks, rest8, rest4,
                      std::make_index_sequence<kBytes / 16>{});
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
