#pragma once
// The 8x8 coefficient scans over an order table, shared by the installed zig-zag scan and the field scan
// that no table installs. Only for sources compiled by ovx_simd_sources.
#include <array>
#include <cstdint>
#include <utility>

#include "simd/vec.h"

namespace ovx_h264e::OVX_SIMD_NS {

// The 8x8 scans (zig-zag and field), from their order tables. Without byte shuffles every output word
// is inserted on its own; with them each output vector gathers its words from the few input vectors
// that hold them; AVX-512 takes all 64 words through two two-table word permutes.
using ScanOrder = std::array<uint8_t, 64>;
#if defined(__AVX512BW__)
namespace scan_pieces {
template <const ScanOrder& kOrder>
struct ScanIndex {
  alignas(64) uint16_t word[64];
};
template <const ScanOrder& kOrder>
constexpr ScanIndex<kOrder> MakeScanIndex() {
  ScanIndex<kOrder> x{};
  for (int i = 0; i < 64; ++i) x.word[i] = kOrder[i];
  return x;
}
template <const ScanOrder& kOrder>
inline constexpr ScanIndex<kOrder> kScanIndex = MakeScanIndex<kOrder>();
template <const ScanOrder& kOrder>
inline void Scan8x8(int16_t* out, const int16_t* in) {
  const __m512i a = _mm512_loadu_si512(in), b = _mm512_loadu_si512(in + 32);
  _mm512_storeu_si512(out, _mm512_permutex2var_epi16(a, _mm512_load_si512(kScanIndex<kOrder>.word), b));
  _mm512_storeu_si512(out + 32, _mm512_permutex2var_epi16(a, _mm512_load_si512(kScanIndex<kOrder>.word + 32), b));
}
}  // namespace scan_pieces
#elif defined(__SSSE3__)
namespace scan_pieces {
struct ScanMasks {
  int8_t select[8][8][16];  // [output vector][input vector]: byte shuffle, -1 where another input supplies
  bool used[8][8];
};
template <const ScanOrder& kOrder>
constexpr ScanMasks MakeScanMasks() {
  ScanMasks m{};
  for (int j = 0; j < 8; ++j) {
    for (int i = 0; i < 8; ++i) {
      for (int k = 0; k < 8; ++k) {
        const int from = kOrder[8 * j + k];
        const bool here = from / 8 == i;
        m.select[j][i][2 * k] = static_cast<int8_t>(here ? 2 * (from % 8) : -1);
        m.select[j][i][2 * k + 1] = static_cast<int8_t>(here ? 2 * (from % 8) + 1 : -1);
        m.used[j][i] = m.used[j][i] || here;
      }
    }
  }
  return m;
}
template <const ScanOrder& kOrder>
inline constexpr ScanMasks kScanMasks = MakeScanMasks<kOrder>();
template <const ScanOrder& kOrder, int J, int... I>
inline __m128i ScanVector(const __m128i (&in)[8], std::integer_sequence<int, I...>) {
  __m128i out = _mm_setzero_si128();
  (
      [&] {
        if constexpr (kScanMasks<kOrder>.used[J][I]) {
          out = _mm_or_si128(
              out, _mm_shuffle_epi8(
                       in[I], _mm_loadu_si128(reinterpret_cast<const __m128i*>(kScanMasks<kOrder>.select[J][I]))));
        }
      }(),
      ...);
  return out;
}
template <const ScanOrder& kOrder, int... J>
inline void ScanAll(int16_t* out, const __m128i (&in)[8], std::integer_sequence<int, J...>) {
  (_mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8 * J),
                    ScanVector<kOrder, J>(in, std::make_integer_sequence<int, 8>())),
   ...);
}
template <const ScanOrder& kOrder>
inline void Scan8x8(int16_t* out, const int16_t* in) {
  __m128i rows[8];
  for (int i = 0; i < 8; ++i) rows[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 8 * i));
  ScanAll<kOrder>(out, rows, std::make_integer_sequence<int, 8>());
}
}  // namespace scan_pieces
#else
namespace scan_pieces {
// Read as a constant, so that no call to the table's operator[] is emitted.
template <const ScanOrder& kOrder, int I>
inline constexpr int kScanAt = kOrder[I];
template <const ScanOrder& kOrder, int J, int... K>
inline __m128i ScanVector(const int16_t* in, std::integer_sequence<int, K...>) {
  __m128i out = _mm_setzero_si128();
  ((out = _mm_insert_epi16(out, in[(kScanAt<kOrder, 8 * J + K>)], K)), ...);
  return out;
}
template <const ScanOrder& kOrder, int... J>
inline void ScanAll(int16_t* out, const int16_t* in, std::integer_sequence<int, J...>) {
  (_mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8 * J),
                    ScanVector<kOrder, J>(in, std::make_integer_sequence<int, 8>())),
   ...);
}
template <const ScanOrder& kOrder>
inline void Scan8x8(int16_t* out, const int16_t* in) {
  ScanAll<kOrder>(out, in, std::make_integer_sequence<int, 8>());
}
}  // namespace scan_pieces
#endif

}  // namespace ovx_h264e::OVX_SIMD_NS
