// The encoder's intra kernels, compiled once per instruction set: the 16x16, chroma, 4x4 and 8x8 predictors, the 8x8
// edge filter and the three- and nine-mode intra costs.
#include "h264_encoder/dsp/simd_kernels.h"

#include <cstring>

#include "h264_common/intra_plane.h"
#include "h264_encoder/dsp/simd_kernel_keep.h"
#include "h264_encoder/dsp/simd_plane_cores.h"
#include "simd/chroma_x3.h"
#include "simd/hadamard.h"
#include "simd/intra_x3.h"
#include "simd/sad.h"
#include "simd/vec.h"

namespace ovx_h264e::OVX_SIMD_NS {

namespace v = ovx::simd::OVX_SIMD_NS;

// Nine-mode 4x4 intra decision. The nine predictions come from one edge vector E (the left column
// bottom-up with l3 doubled, the corner, the eight top samples with t7 doubled) and its two filtered
// forms, A[i] = (E[i] + E[i + 1] + 1) >> 1 and F[i] = (E[i] + 2 E[i + 1] + E[i + 2] + 2) >> 2, by byte
// shuffles; the doubled ends give the standard's special cases at the corners of the edge.
#if defined(__SSSE3__)
namespace x9 {
enum Source : uint8_t { kE, kA, kF };
struct Tap {
  Source src;
  uint8_t index;
};
// The sixteen samples (row-major) of each mode but DC, in terms of E, A and F.
constexpr Tap kTaps[9][16] = {
    // 0 vertical
    {{kE, 6},
     {kE, 7},
     {kE, 8},
     {kE, 9},
     {kE, 6},
     {kE, 7},
     {kE, 8},
     {kE, 9},
     {kE, 6},
     {kE, 7},
     {kE, 8},
     {kE, 9},
     {kE, 6},
     {kE, 7},
     {kE, 8},
     {kE, 9}},
    // 1 horizontal
    {{kE, 4},
     {kE, 4},
     {kE, 4},
     {kE, 4},
     {kE, 3},
     {kE, 3},
     {kE, 3},
     {kE, 3},
     {kE, 2},
     {kE, 2},
     {kE, 2},
     {kE, 2},
     {kE, 1},
     {kE, 1},
     {kE, 1},
     {kE, 1}},
    // 2 DC (formed apart)
    {},
    // 3 diagonal down-left
    {{kF, 6},
     {kF, 7},
     {kF, 8},
     {kF, 9},
     {kF, 7},
     {kF, 8},
     {kF, 9},
     {kF, 10},
     {kF, 8},
     {kF, 9},
     {kF, 10},
     {kF, 11},
     {kF, 9},
     {kF, 10},
     {kF, 11},
     {kF, 12}},
    // 4 diagonal down-right
    {{kF, 4},
     {kF, 5},
     {kF, 6},
     {kF, 7},
     {kF, 3},
     {kF, 4},
     {kF, 5},
     {kF, 6},
     {kF, 2},
     {kF, 3},
     {kF, 4},
     {kF, 5},
     {kF, 1},
     {kF, 2},
     {kF, 3},
     {kF, 4}},
    // 5 vertical-right
    {{kA, 5},
     {kA, 6},
     {kA, 7},
     {kA, 8},
     {kF, 4},
     {kF, 5},
     {kF, 6},
     {kF, 7},
     {kF, 3},
     {kA, 5},
     {kA, 6},
     {kA, 7},
     {kF, 2},
     {kF, 4},
     {kF, 5},
     {kF, 6}},
    // 6 horizontal-down
    {{kA, 4},
     {kF, 4},
     {kF, 5},
     {kF, 6},
     {kA, 3},
     {kF, 3},
     {kA, 4},
     {kF, 4},
     {kA, 2},
     {kF, 2},
     {kA, 3},
     {kF, 3},
     {kA, 1},
     {kF, 1},
     {kA, 2},
     {kF, 2}},
    // 7 vertical-left
    {{kA, 6},
     {kA, 7},
     {kA, 8},
     {kA, 9},
     {kF, 6},
     {kF, 7},
     {kF, 8},
     {kF, 9},
     {kA, 7},
     {kA, 8},
     {kA, 9},
     {kA, 10},
     {kF, 7},
     {kF, 8},
     {kF, 9},
     {kF, 10}},
    // 8 horizontal-up
    {{kA, 3},
     {kF, 2},
     {kA, 2},
     {kF, 1},
     {kA, 2},
     {kF, 1},
     {kA, 1},
     {kF, 0},
     {kA, 1},
     {kF, 0},
     {kA, 0},
     {kA, 0},
     {kA, 0},
     {kA, 0},
     {kA, 0},
     {kA, 0}},
};
// The byte shuffle of one source for one mode: its taps, zero elsewhere.
struct Shuffles {
  alignas(16) int8_t mask[9][3][16];
};
constexpr Shuffles MakeShuffles() {
  Shuffles s{};
  for (int m = 0; m < 9; ++m) {
    for (int src = 0; src < 3; ++src) {
      for (int k = 0; k < 16; ++k)
        s.mask[m][src][k] = m != 2 && kTaps[m][k].src == src ? static_cast<int8_t>(kTaps[m][k].index) : int8_t{-128};
    }
  }
  return s;
}
inline constexpr Shuffles kShuffles = MakeShuffles();

inline __m128i Shuffle(__m128i x, int mode, Source src) {
  return _mm_shuffle_epi8(x, _mm_load_si128(reinterpret_cast<const __m128i*>(kShuffles.mask[mode][src])));
}
}  // namespace x9

// The edge gather, over l3 l2 l1 l0, three ignored bytes, C, t0..t7: l3 doubled, the corner, t7 tripled.
alignas(16) constexpr uint8_t AvcEncIntraX9EdgeGather4x4[16] = {0x00, 0x00, 0x01, 0x02, 0x03, 0x07, 0x08, 0x09,
                                                                0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x0F, 0x0F};
#if !defined(__SSE4_1__)
// Keys of the minimum search before SSE4.1: lane k carries mode k + 1, biased so that totals * 8 + key
// compare as signed words and the lowest lane wins a tie.
alignas(16) constexpr uint16_t AvcEncIntraSadX9LaneKeys4x4[8] = {0x8000, 0x8001, 0x8002, 0x8003,
                                                                 0x8004, 0x8005, 0x8006, 0x8007};
#endif

namespace {
// Four difference rows that carry two modes side by side (row r of mode a in lanes 0-3 of its vector, of
// mode b in lanes 4-7) through the rest of the shared butterfly; the SATDs of mode a and mode b.
inline void IntraSatdX9Finish(v::V128 r0, v::V128 r1, v::V128 r2, v::V128 r3, int32_t satd[2]) {
  // Lanes 0-3 sum to mode a's SATD, lanes 4-7 to mode b's.
  const __m128i sums = _mm_madd_epi16(v::Hadamard4x4HalfAbs(r0, r1, r2, r3).v, _mm_set1_epi16(1));
  const __m128i pair = _mm_add_epi32(sums, _mm_srli_epi64(sums, 32));  // dwords 0 and 2
  _mm_storel_epi64(reinterpret_cast<__m128i*>(satd), _mm_shuffle_epi32(pair, 0x08));
}
}  // namespace

void IntraSatdX9CoreFinish4x4(const int16_t diff[32], int32_t satd[2]) {
  const auto row = [diff](int r) { return v::V128{_mm_loadu_si128(reinterpret_cast<const __m128i*>(diff + 8 * r))}; };
  IntraSatdX9Finish(row(0), row(1), row(2), row(3), satd);
}

// Two modes side by side on the shared butterfly: the source rows twice, minus the rows of both
// predictions (16 bytes each, row r at 4 r); the SATDs of mode a and mode b.
void IntraSatdX9Core4x4(const uint8_t pred_a[16], const uint8_t pred_b[16], const uint8_t* enc, int32_t satd[2]) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i src = v::Load32x4(enc, kEncStride).v;
  const __m128i s01 = _mm_unpacklo_epi32(src, src), s23 = _mm_unpackhi_epi32(src, src);
  const __m128i pa = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pred_a));
  const __m128i pb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pred_b));
  const __m128i p01 = _mm_unpacklo_epi32(pa, pb), p23 = _mm_unpackhi_epi32(pa, pb);
  const v::V128 r0{_mm_sub_epi16(_mm_unpacklo_epi8(s01, zero), _mm_unpacklo_epi8(p01, zero))};
  const v::V128 r1{_mm_sub_epi16(_mm_unpackhi_epi8(s01, zero), _mm_unpackhi_epi8(p01, zero))};
  const v::V128 r2{_mm_sub_epi16(_mm_unpacklo_epi8(s23, zero), _mm_unpacklo_epi8(p23, zero))};
  const v::V128 r3{_mm_sub_epi16(_mm_unpackhi_epi8(s23, zero), _mm_unpackhi_epi8(p23, zero))};
  IntraSatdX9Finish(r0, r1, r2, r3, satd);
}

template <bool kSatd>
int IntraX9_4x4(const uint8_t* enc, uint8_t* rec, const uint16_t bitcost[9]) {
  const uint8_t* top = rec - kRecStride;
  const int l0 = rec[-1], l1 = rec[kRecStride - 1], l2 = rec[2 * kRecStride - 1], l3 = rec[3 * kRecStride - 1];
  // l3 l2 l1 l0 in bytes 0-3, C in byte 7, t0..t7 in bytes 8-15, gathered into E.
  const __m128i raw = _mm_unpacklo_epi64(_mm_setr_epi32(l3 | l2 << 8 | l1 << 16 | l0 << 24, top[-1] << 24, 0, 0),
                                         _mm_loadl_epi64(reinterpret_cast<const __m128i*>(top)));
  const __m128i e = _mm_shuffle_epi8(raw, _mm_load_si128(reinterpret_cast<const __m128i*>(AvcEncIntraX9EdgeGather4x4)));
  const __m128i e1 = _mm_srli_si128(e, 1), e2 = _mm_srli_si128(e, 2);
  const __m128i a = _mm_avg_epu8(e, e1);
  // (E[i] + E[i + 2]) >> 1 exactly: the rounding mean less the low bit of their XOR.
  const __m128i outer = _mm_sub_epi8(_mm_avg_epu8(e, e2), _mm_and_si128(_mm_xor_si128(e, e2), _mm_set1_epi8(1)));
  const __m128i f = _mm_avg_epu8(e1, outer);
  const int dc = (l0 + l1 + l2 + l3 + top[0] + top[1] + top[2] + top[3] + 4) >> 3;

  alignas(16) uint8_t pred[9][16];
  for (int m = 0; m < 9; ++m) {
    const __m128i p = m == 2 ? _mm_set1_epi8(static_cast<char>(dc))
                             : _mm_or_si128(_mm_or_si128(x9::Shuffle(e, m, x9::kE), x9::Shuffle(a, m, x9::kA)),
                                            x9::Shuffle(f, m, x9::kF));
    _mm_store_si128(reinterpret_cast<__m128i*>(pred[m]), p);
  }
  alignas(16) int32_t dist[12];
  if constexpr (kSatd) {
    for (int m = 0; m < 9; m += 2) IntraSatdX9Core4x4(pred[m], pred[m + 1 < 9 ? m + 1 : m], enc, dist + m);
  } else {
    const __m128i src = v::Load32x4(enc, kEncStride).v;
    for (int m = 0; m < 9; ++m) {
      const __m128i sad = _mm_sad_epu8(src, _mm_load_si128(reinterpret_cast<const __m128i*>(pred[m])));
      dist[m] = _mm_cvtsi128_si32(_mm_add_epi32(sad, _mm_unpackhi_epi64(sad, sad)));
    }
  }
  // Modes 1 to 8 as 16-bit totals; mode 0 apart, winning every tie.
  const int total0 = dist[0] + bitcost[0];
  const __m128i d18 = _mm_packs_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(dist + 1)),
                                      _mm_loadu_si128(reinterpret_cast<const __m128i*>(dist + 5)));
  const __m128i totals = _mm_add_epi16(d18, _mm_loadu_si128(reinterpret_cast<const __m128i*>(bitcost + 1)));
  int mode, best;
#if defined(__SSE4_1__)
  const int pos = _mm_cvtsi128_si32(_mm_minpos_epu16(totals));
  best = pos & 0xFFFF;
  mode = (pos >> 16) + 1;
#else
  // Keys total * 8 + lane, compared as signed words after a bias, so the lowest lane wins a tie.
  const __m128i bias = _mm_set1_epi16(static_cast<int16_t>(0x8000));
  __m128i key = _mm_add_epi16(_mm_slli_epi16(totals, 3),
                              _mm_load_si128(reinterpret_cast<const __m128i*>(AvcEncIntraSadX9LaneKeys4x4)));
  key = _mm_min_epi16(key, _mm_shuffle_epi32(key, 0x4E));
  key = _mm_min_epi16(key, _mm_shuffle_epi32(key, 0xB1));
  key = _mm_min_epi16(key, _mm_shufflelo_epi16(key, 0xB1));
  const int k = (_mm_cvtsi128_si32(_mm_xor_si128(key, bias)) & 0xFFFF);
  best = k >> 3;
  mode = (k & 7) + 1;
#endif
  if (best >= total0) {
    mode = 0;
    best = total0;
  }
  for (int r = 0; r < 4; ++r) std::memcpy(rec + r * kRecStride, pred[mode] + 4 * r, 4);
  return (mode << 16) | best;
}
#endif

// Intra predictors in the reconstruction buffer, from the row above, the column to the left and the
// corner. The plane predictors form their parameters here and fill on the shared plane cores: with AVX2
// two rows (16x16) or four (8x8) a step in 256-bit registers, before it one row a step.
namespace {
constexpr int kS = kRecStride;
#if defined(__AVX2__)
constexpr int kPlaneForm16 = 4, kPlaneRowsPerStep8 = 4;
#else
constexpr int kPlaneForm16 = 2, kPlaneRowsPerStep8 = 1;
#endif
template <int W>
inline void FillRows(uint8_t* rec, int rows, v::V128 value) {
  OVX_SIMD_UNROLL
  for (int y = 0; y < rows; ++y) {
    if constexpr (W == 16) {
      v::Store128(rec + y * kS, value);
    } else {
      v::Store64(rec + y * kS, value);
    }
  }
}
using v::Splat8;
// The left neighbour of a row in every byte: one byte shuffle of the 4 bytes ending at it with SSSE3,
// a doubled byte spread by a word shuffle and a doubleword shuffle before it.
inline v::V128 SplatLeft(const uint8_t* row) {
#if defined(__SSSE3__)
  return {_mm_shuffle_epi8(v::Load32(row - 4).v, _mm_set1_epi8(3))};
#else
  const __m128i pair = _mm_cvtsi32_si128(row[-1] * 0x0101);
  return {_mm_shuffle_epi32(_mm_shufflelo_epi16(pair, 0), 0)};
#endif
}
}  // namespace

void IntraHor16x16(uint8_t* rec) {
  OVX_SIMD_UNROLL
  for (int y = 0; y < 16; ++y) v::Store128(rec + y * kS, SplatLeft(rec + y * kS));
}
void IntraPlane16x16(uint8_t* rec) {
  const auto [a, b, c] = ovx_h264::PlaneParameters<16>(rec, kS);
  plane_cores::Luma16<kPlaneForm16>(rec, a + 16 - 7 * (b + c), b, c);
}
void IntraVer16x16(uint8_t* rec) { FillRows<16>(rec, 16, v::Load128(rec - kS)); }
namespace {
inline int SumTop16(const uint8_t* rec) { return v::HSumSad(v::SadU8(v::Load128(rec - kS), v::Zero128())); }
// The left column of the DC and DC-left forms: the even and the odd rows in two running sums, so that the
// sixteen byte loads do not wait on one another; the caller adds them.
struct LeftSums {
  int even, odd;
};
inline LeftSums AvcEncIntraDcCoreLeft16x16(const uint8_t* rec) {
  LeftSums s{0, 0};
  OVX_SIMD_UNROLL
  for (int y = 0; y < 16; y += 2) {
    s.even += rec[y * kS - 1];
    s.odd += rec[(y + 1) * kS - 1];
  }
  return s;
}
inline int SumLeft16(const uint8_t* rec) {
  const LeftSums s = AvcEncIntraDcCoreLeft16x16(rec);
  return s.even + s.odd;
}
}  // namespace
void IntraDc16x16(uint8_t* rec) { FillRows<16>(rec, 16, Splat8((SumTop16(rec) + SumLeft16(rec) + 16) >> 5)); }
void IntraDcLeft16x16(uint8_t* rec) { FillRows<16>(rec, 16, Splat8((SumLeft16(rec) + 8) >> 4)); }
void IntraDcTop16x16(uint8_t* rec) { FillRows<16>(rec, 16, Splat8((SumTop16(rec) + 8) >> 4)); }
void IntraChromaHor8x8(uint8_t* rec) {
  OVX_SIMD_UNROLL
  for (int y = 0; y < 8; ++y) v::Store64(rec + y * kS, SplatLeft(rec + y * kS));
}
void IntraChromaVer8x8(uint8_t* rec) { FillRows<8>(rec, 8, v::Load64(rec - kS)); }
void IntraChromaDcTop8x8(uint8_t* rec) {
  // The two 4-sample halves of the top row, summed in one SAD each.
  const v::V128 top{_mm_unpacklo_epi32(v::Load64(rec - kS).v, _mm_setzero_si128())};
  const v::V128 sums = v::SadU8(top, v::Zero128());
  const int t0 = _mm_cvtsi128_si32(sums.v), t1 = _mm_cvtsi128_si32(_mm_unpackhi_epi64(sums.v, sums.v));
  FillRows<8>(rec, 8, v::UnpackLo32(Splat8((t0 + 2) >> 2), Splat8((t1 + 2) >> 2)));
}
namespace {
// The chroma DC prediction's upper and lower rows: its four quadrant values in 4-byte runs.
inline void ChromaDcRows(const uint8_t* rec, v::V128& upper, v::V128& lower) {
  int t0 = 0, t1 = 0, l0 = 0, l1 = 0;
  for (int i = 0; i < 4; ++i) {
    t0 += rec[i - kS];
    t1 += rec[4 + i - kS];
    l0 += rec[i * kS - 1];
    l1 += rec[(4 + i) * kS - 1];
  }
  upper = v::UnpackLo32(Splat8((t0 + l0 + 4) >> 3), Splat8((t1 + 2) >> 2));
  lower = v::UnpackLo32(Splat8((l1 + 2) >> 2), Splat8((t1 + l1 + 4) >> 3));
}
}  // namespace
void IntraChromaDc8x8(uint8_t* rec) {
  v::V128 upper, lower;
  ChromaDcRows(rec, upper, lower);
  FillRows<8>(rec, 4, upper);
  FillRows<8>(rec + 4 * kS, 4, lower);
}
void IntraChromaPlane8x8(uint8_t* rec) {
  const auto [a, b, c] = ovx_h264::PlaneParameters<8>(rec, kS);
  plane_cores::Chroma<8, kPlaneRowsPerStep8>(rec, a + 16 - 3 * (b + c), b, c);
}

// 4x4 intra predictors. The diagonal modes filter one edge sequence at once, L3 L2 L1 L0 C T0..T7 T7,
// and take each row as a 4-byte window of the results (or of the averages and filter outputs
// interleaved). Only samples that the C predictors read are loaded.
namespace {
// (a + 2b + c + 2) >> 2 on bytes, exactly: the floor of (a + c) / 2 first, then a rounding mean with b.
inline v::V128 Filter3(v::V128 a, v::V128 b, v::V128 c) {
  const __m128i floor_ac =
      _mm_sub_epi8(_mm_avg_epu8(a.v, c.v), _mm_and_si128(_mm_xor_si128(a.v, c.v), _mm_set1_epi8(1)));
  return {_mm_avg_epu8(b.v, floor_ac)};
}
inline v::V128 Next(v::V128 a, int) { return {_mm_srli_si128(a.v, 1)}; }
inline v::V128 Next2(v::V128 a) { return {_mm_srli_si128(a.v, 2)}; }
inline uint32_t Left4(const uint8_t* rec) {
  return rec[-1] | rec[kS - 1] << 8 | rec[2 * kS - 1] << 16 | static_cast<uint32_t>(rec[3 * kS - 1]) << 24;
}
// Bytes 0..13: L3 L2 L1 L0 C T0..T7 T7.
inline v::V128 EdgeSequence(const uint8_t* rec) {
  const uint32_t left = Left4(rec);
  const uint32_t reversed = (left >> 24) | ((left >> 8) & 0xFF00u) | ((left << 8) & 0xFF0000u) | (left << 24);
  const __m128i top = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(rec - kS));
  const __m128i corner = _mm_slli_si128(_mm_cvtsi32_si128(rec[-kS - 1]), 4);
  const __m128i last = _mm_slli_si128(_mm_srli_epi64(top, 56), 13);
  return {_mm_or_si128(_mm_or_si128(_mm_cvtsi32_si128(static_cast<int>(reversed)), corner),
                       _mm_or_si128(_mm_slli_si128(top, 5), last))};
}
struct Bytes16 {
  explicit Bytes16(v::V128 x) { _mm_storeu_si128(reinterpret_cast<__m128i*>(b), x.v); }
  uint32_t At(int i) const {
    uint32_t w;
    std::memcpy(&w, b + i, 4);
    return w;
  }
  uint8_t b[16];
};
inline void StoreRow(uint8_t* rec, int y, uint32_t row) { std::memcpy(rec + y * kS, &row, 4); }
// f[i] = F(e[i], e[i + 1], e[i + 2]) and a[i] = A(e[i], e[i + 1]) of the edge sequence.
struct EdgeFilters {
  explicit EdgeFilters(v::V128 e) : f(Filter3(e, Next(e, 1), Next2(e))), a(v::AvgU8(e, Next(e, 1))) {}
  Bytes16 f, a;
};
}  // namespace

void IntraDc4x4(uint8_t* rec) {
  const int top = _mm_cvtsi128_si32(_mm_sad_epu8(v::Load32(rec - kS).v, _mm_setzero_si128()));
  const int left = rec[-1] + rec[kS - 1] + rec[2 * kS - 1] + rec[3 * kS - 1];
  const uint32_t row = static_cast<uint32_t>((top + left + 4) >> 3) * 0x01010101u;
  for (int y = 0; y < 4; ++y) StoreRow(rec, y, row);
}
void IntraDiagDownLeft4x4(uint8_t* rec) {
  const EdgeFilters e(EdgeSequence(rec));
  for (int y = 0; y < 4; ++y) StoreRow(rec, y, e.f.At(5 + y));
}
void IntraDiagDownRight4x4(uint8_t* rec) {
  const EdgeFilters e(EdgeSequence(rec));
  for (int y = 0; y < 4; ++y) StoreRow(rec, y, e.f.At(3 - y));
}
void IntraVerRight4x4(uint8_t* rec) {
  const EdgeFilters e(EdgeSequence(rec));
  const uint32_t r0 = e.a.At(4), r1 = e.f.At(3);
  StoreRow(rec, 0, r0);
  StoreRow(rec, 1, r1);
  StoreRow(rec, 2, r0 << 8 | e.f.b[2]);
  StoreRow(rec, 3, r1 << 8 | e.f.b[1]);
}
void IntraHorDown4x4(uint8_t* rec) {
  const EdgeFilters e(EdgeSequence(rec));
  const Bytes16 mixed(v::V128{_mm_unpacklo_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(e.a.b)),
                                                _mm_loadu_si128(reinterpret_cast<const __m128i*>(e.f.b)))});
  StoreRow(rec, 0, e.f.At(3) << 8 | e.a.b[3]);
  for (int y = 1; y < 4; ++y) StoreRow(rec, y, mixed.At(6 - 2 * y));
}
void IntraVerLeft4x4(uint8_t* rec) {
  const EdgeFilters e(EdgeSequence(rec));
  StoreRow(rec, 0, e.a.At(5));
  StoreRow(rec, 1, e.f.At(5));
  StoreRow(rec, 2, e.a.At(6));
  StoreRow(rec, 3, e.f.At(6));
}
void IntraHorUp4x4(uint8_t* rec) {
  // L0 L1 L2 L3 followed by copies of L3.
  const uint32_t left = Left4(rec);
  const __m128i l3 = _mm_set1_epi8(static_cast<char>(left >> 24));
  const __m128i seq = _mm_or_si128(_mm_cvtsi32_si128(static_cast<int>(left)), _mm_slli_si128(l3, 4));
  const v::V128 h{seq};
  const v::V128 avg = v::AvgU8(h, Next(h, 1)), filt = Filter3(h, Next(h, 1), Next2(h));
  const Bytes16 mixed(v::V128{_mm_unpacklo_epi8(avg.v, filt.v)});
  for (int y = 0; y < 4; ++y) StoreRow(rec, y, mixed.At(2 * y));
}

// The smoothed neighbours of an 8x8 luma block. The left column is gathered bottom to top behind a
// copy of its last sample, so one filter pass gives e[7..14]; the top row (with its top-right part,
// or eight copies of T[7] in its place) is filtered 16 samples at once. The corner C' without the
// corner sample is (3 L[0] + T[0] + 2) >> 2, and e[6] repeats e[7]; e[33..35] are 0. With kTopRightAlways
// the top-right part is built whenever the top part is.
template <bool kTopRightAlways>
void EdgeFilter8x8(const uint8_t* rec, IntraEdge8x8* edge, int neighbours, int parts) {
  uint8_t* e = edge->b;
  const uint8_t* top = rec - kS;
  const bool have_tl = (neighbours & 8) != 0, have_tr = (neighbours & 4) != 0;
  if (parts & 1) {
    const int l0 = rec[-1];
    const int cl = have_tl ? rec[-kS - 1] : l0;
    uint8_t seq[16] = {};
    seq[0] = rec[7 * kS - 1];
    for (int k = 0; k < 8; ++k) seq[1 + k] = rec[(7 - k) * kS - 1];
    seq[9] = static_cast<uint8_t>(cl);
    const v::V128 x = v::Load128(seq);
    v::Store64(e + 7, Filter3(x, Next(x, 1), Next2(x)));
    e[6] = e[7];
    e[15] = static_cast<uint8_t>(have_tl ? (l0 + 2 * cl + top[0] + 2) >> 2 : (3 * l0 + top[0] + 2) >> 2);
  }
  if (parts & 2) {
    const int ct = have_tl ? rec[-kS - 1] : top[0];
    __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(top));
    if (!have_tr) {
      // T[8..15] become copies of T[7].
      const __m128i t7 = _mm_set1_epi8(static_cast<char>(top[7]));
      const __m128i high = _mm_slli_si128(_mm_set1_epi32(-1), 8);
      t = _mm_or_si128(_mm_andnot_si128(high, t), _mm_and_si128(high, t7));
    }
    const __m128i last = _mm_srli_si128(t, 15);
    const v::V128 before{_mm_or_si128(_mm_slli_si128(t, 1), _mm_cvtsi32_si128(ct))};
    const v::V128 after{_mm_or_si128(_mm_srli_si128(t, 1), _mm_slli_si128(last, 15))};
    const v::V128 f = Filter3(before, v::V128{t}, after);
    if (kTopRightAlways || (parts & 4)) {
      v::Store128(e + 16, f);
      const uint32_t tail = static_cast<uint8_t>(_mm_extract_epi16(f.v, 7) >> 8);
      std::memcpy(e + 32, &tail, 4);
    } else {
      v::Store64(e + 16, f);
    }
  }
}

// 8x8 luma intra predictors of the plain modes, from the filtered edge array.
namespace {
inline void Fill8x8(uint8_t* dst, v::V128 row) {
  OVX_SIMD_UNROLL
  for (int y = 0; y < 8; ++y) v::Store64(dst + y * kS, row);
}
inline int EdgeSum8(const IntraEdge8x8* e, int first) {
  return _mm_cvtsi128_si32(_mm_sad_epu8(v::Load64(e->b + first).v, _mm_setzero_si128()));
}
}  // namespace

void IntraVer8x8(uint8_t* dst, const IntraEdge8x8* edge) { Fill8x8(dst, v::Load64(edge->b + 16)); }
void IntraHor8x8(uint8_t* dst, const IntraEdge8x8* edge) {
  // e[7..14] hold the left column bottom to top: doubled twice, each sample fills a doubleword, and
  // row y takes the doubleword of e[14 - y] in both halves of its 8 bytes.
  const __m128i bytes = _mm_unpacklo_epi8(v::Load64(edge->b + 7).v, v::Load64(edge->b + 7).v);
  const __m128i lower = _mm_unpacklo_epi16(bytes, bytes), upper = _mm_unpackhi_epi16(bytes, bytes);
  v::Store64(dst + 0 * kS, v::V128{_mm_shuffle_epi32(upper, 0xFF)});
  v::Store64(dst + 1 * kS, v::V128{_mm_shuffle_epi32(upper, 0xAA)});
  v::Store64(dst + 2 * kS, v::V128{_mm_shuffle_epi32(upper, 0x55)});
  v::Store64(dst + 3 * kS, v::V128{_mm_shuffle_epi32(upper, 0x00)});
  v::Store64(dst + 4 * kS, v::V128{_mm_shuffle_epi32(lower, 0xFF)});
  v::Store64(dst + 5 * kS, v::V128{_mm_shuffle_epi32(lower, 0xAA)});
  v::Store64(dst + 6 * kS, v::V128{_mm_shuffle_epi32(lower, 0x55)});
  v::Store64(dst + 7 * kS, v::V128{_mm_shuffle_epi32(lower, 0x00)});
}
void IntraDc8x8(uint8_t* dst, const IntraEdge8x8* edge) {
  Fill8x8(dst, Splat8((EdgeSum8(edge, 7) + EdgeSum8(edge, 16) + 8) >> 4));
}
void IntraDcLeft8x8(uint8_t* dst, const IntraEdge8x8* edge) { Fill8x8(dst, Splat8((EdgeSum8(edge, 7) + 4) >> 3)); }
void IntraDcTop8x8(uint8_t* dst, const IntraEdge8x8* edge) { Fill8x8(dst, Splat8((EdgeSum8(edge, 16) + 4) >> 3)); }

// 8x8 luma intra predictors of the diagonal modes, from the filtered edge array (b[7..14] the left
// column bottom to top, b[15] the corner, b[16..31] the top row with its right extension, b[32] a copy
// of b[31]). The averages a[i] = A(b[i], b[i + 1]) and filter outputs f[i] = F(b[i], b[i + 1], b[i + 2])
// are formed for i = 7..30 in two overlapping passes; every row is an 8-byte window of them, or the row
// one (two) above moved on by two samples (one) with the new first samples in front.
namespace {
struct EdgeFilters8 {
  explicit EdgeFilters8(const IntraEdge8x8* e) {
    const auto at = [&](int i) { return v::Load128(e->b + i); };
    Store(f + 7, Filter3(at(7), at(8), at(9)));
    Store(a + 7, v::AvgU8(at(7), at(8)));
    Store(f + 16, Filter3(at(16), at(17), at(18)));  // b[16..33]: the edge array holds 36 bytes
    Store(a + 16, v::AvgU8(at(16), at(17)));
  }
  static void Store(uint8_t* p, v::V128 x) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), x.v); }
  uint64_t F(int i) const { return Window(f, i); }
  uint64_t A(int i) const { return Window(a, i); }
  static uint64_t Window(const uint8_t* p, int i) {
    uint64_t w;
    std::memcpy(&w, p + i, 8);
    return w;
  }
  uint8_t f[32] = {}, a[32] = {};  // entries 7..31 are formed; 31 is never used
};
inline void StoreRow8(uint8_t* dst, int y, uint64_t row) { std::memcpy(dst + y * kS, &row, 8); }
}  // namespace

void IntraDiagDownLeft8x8(uint8_t* dst, const IntraEdge8x8* edge) {
  const EdgeFilters8 e(edge);
  for (int y = 0; y < 8; ++y) StoreRow8(dst, y, e.F(16 + y));
}
void IntraDiagDownRight8x8(uint8_t* dst, const IntraEdge8x8* edge) {
  const EdgeFilters8 e(edge);
  for (int y = 0; y < 8; ++y) StoreRow8(dst, y, e.F(14 - y));
}
void IntraVerLeft8x8(uint8_t* dst, const IntraEdge8x8* edge) {
  const EdgeFilters8 e(edge);
  for (int y = 0; y < 8; ++y) StoreRow8(dst, y, (y & 1) ? e.F(16 + (y >> 1)) : e.A(16 + (y >> 1)));
}
void IntraVerRight8x8(uint8_t* dst, const IntraEdge8x8* edge) {
  // Row y (y >= 2) is row y - 2 moved right by one sample, with f[15 - y] in front.
  const EdgeFilters8 e(edge);
  uint64_t even = e.A(15), odd = e.F(14);
  for (int y = 0; y < 8; y += 2) {
    if (y > 0) {
      even = even << 8 | e.f[15 - y];
      odd = odd << 8 | e.f[14 - y];
    }
    StoreRow8(dst, y, even);
    StoreRow8(dst, y + 1, odd);
  }
}
void IntraHorDown8x8(uint8_t* dst, const IntraEdge8x8* edge) {
  // Row 0 is a[14], f[14..20]; row y (y >= 1) is row y - 1 moved right by two samples, with a[14 - y]
  // and f[14 - y] in front.
  const EdgeFilters8 e(edge);
  uint64_t row = e.F(14) << 8 | e.a[14];
  StoreRow8(dst, 0, row);
  for (int y = 1; y < 8; ++y) {
    row = row << 16 | static_cast<uint64_t>(e.f[14 - y]) << 8 | e.a[14 - y];
    StoreRow8(dst, y, row);
  }
}
void IntraHorUp8x8(uint8_t* dst, const IntraEdge8x8* edge) {
  // L0..L7, then copies of L7; the averages and filter outputs interleaved, row y their window at 2y.
  uint8_t seq[16];
  for (int i = 0; i < 8; ++i) seq[i] = edge->b[14 - i];
  std::memset(seq + 8, edge->b[7], 8);
  const v::V128 h = v::Load128(seq), h1 = Next(h, 1), h2 = Next2(h);
  uint8_t mixed[24];
  EdgeFilters8::Store(mixed, v::V128{_mm_unpacklo_epi8(v::AvgU8(h, h1).v, Filter3(h, h1, h2).v)});
  std::memset(mixed + 16, edge->b[7], 8);  // past the first 16 every sample is L7
  for (int y = 0; y < 8; ++y) StoreRow8(dst, y, EdgeFilters8::Window(mixed, 2 * y));
}

// Three-mode intra SADs: the vertical, horizontal and DC predictions are formed in registers and each
// source row is measured against all three, so no prediction is written. The 16x16 form takes one row
// a step; the smaller blocks put two (8 wide) or four (4 wide) rows in one register.
using v::AddSad;

void IntraSadX3_16x16(const uint8_t* enc, uint8_t* rec, int32_t cost[3]) {
  const v::V128 zero{_mm_setzero_si128()};
  const v::V128 top = v::Load128(rec - kS);
  int sum = v::HSumSad(v::SadU8(top, zero)) + 16;
  for (int y = 0; y < 16; ++y) sum += rec[y * kS - 1];
  const v::V128 dc = Splat8(sum >> 5);
#if defined(__AVX2__)
  // The DC prediction in the low half and the top row in the high half: one SAD of the source row,
  // loaded into both halves, measures both.
  const __m256i dc_top = _mm256_inserti128_si256(_mm256_castsi128_si256(dc.v), top.v, 1);
  __m256i sdv = _mm256_setzero_si256();
  v::V128 sh = zero;
  OVX_SIMD_UNROLL
  for (int y = 0; y < 16; ++y) {
    const v::V128 row = v::Load128(enc + y * kEncStride);
    sdv = _mm256_add_epi32(sdv, _mm256_sad_epu8(_mm256_broadcastsi128_si256(row.v), dc_top));
    sh = AddSad(sh, row, Splat8(rec[y * kS - 1]));
  }
  cost[0] = v::HSumSad(v::Hi128(v::V256{sdv}));
  cost[1] = v::HSumSad(sh);
  cost[2] = v::HSumSad(v::Lo128(v::V256{sdv}));
#else
  v::V128 sv = zero, sh = zero, sd = zero;
  OVX_SIMD_UNROLL
  for (int y = 0; y < 16; ++y) {
    const v::V128 row = v::Load128(enc + y * kEncStride);
    sv = AddSad(sv, row, top);
    sh = AddSad(sh, row, Splat8(rec[y * kS - 1]));
    sd = AddSad(sd, row, dc);
  }
  cost[0] = v::HSumSad(sv);
  cost[1] = v::HSumSad(sh);
  cost[2] = v::HSumSad(sd);
#endif
}

void IntraSadX3_4x4(const uint8_t* enc, uint8_t* rec, int32_t cost[3]) { v::LumaSadX3_4x4<kEncStride>(enc, rec, cost); }

void IntraSadX3_8x8(const uint8_t* enc, const IntraEdge8x8* edge, int32_t cost[3]) {
  v::LumaSadX3_8x8<kEncStride>(enc, edge->b, cost);
}

void IntraSadX3Chroma(const uint8_t* enc, uint8_t* rec, int32_t cost[3]) { v::ChromaSadX3<kEncStride>(enc, rec, cost); }

// Three-mode intra SATD and SA8D costs: the three predictions are formed in a local buffer with vector
// stores (the reconstruction is only read) and measured on the shared butterfly.
namespace {
template <int N>
void StorePredictions(uint8_t pred[3][16 * 16], v::V128 top, const int* left, int dc) {
  for (int y = 0; y < N; ++y) {
    uint8_t* rows[3] = {pred[0] + y * N, pred[1] + y * N, pred[2] + y * N};
    const v::V128 fill[3] = {top, Splat8(left[y]), Splat8(dc)};
    for (int m = 0; m < 3; ++m) {
      if (N == 16) {
        v::Store128(rows[m], fill[m]);
      } else if (N == 8) {
        v::Store64(rows[m], fill[m]);
      } else {
        v::Store32(rows[m], fill[m]);
      }
    }
  }
}
// An N x N luma block (16 or 4): vertical, horizontal and DC from the row above and the column to the left.
template <int N>
void LumaSatdX3(const uint8_t* enc, const uint8_t* rec, int32_t cost[3]) {
  constexpr int kLog2Count = N == 16 ? 5 : 3;  // the DC's 2N neighbours
  alignas(16) uint8_t pred[3][16 * 16];
  int left[N], sum = N;
  for (int y = 0; y < N; ++y) sum += left[y] = rec[y * kS - 1];
  const v::V128 top = N == 16 ? v::Load128(rec - kS) : v::Load32(rec - kS);
  sum += v::HSumSad(v::SadU8(top, v::Zero128()));
  StorePredictions<N>(pred, top, left, sum >> kLog2Count);
  for (int m = 0; m < 3; ++m) cost[m] = v::Satd<N, N>(enc, kEncStride, pred[m], N);
}
}  // namespace

void IntraSatdX3_16x16(const uint8_t* enc, uint8_t* rec, int32_t cost[3]) { LumaSatdX3<16>(enc, rec, cost); }
void IntraSatdX3_4x4(const uint8_t* enc, uint8_t* rec, int32_t cost[3]) { LumaSatdX3<4>(enc, rec, cost); }
void IntraSatdX3Chroma(const uint8_t* enc, uint8_t* rec, int32_t cost[3]) {
  v::ChromaSatdX3<kEncStride>(enc, rec, cost);
}
void IntraSa8dX3_8x8(const uint8_t* enc, const IntraEdge8x8* edge, int32_t cost[3]) {
  alignas(16) uint8_t pred[3][16 * 16];
  int left[8];
  for (int y = 0; y < 8; ++y) left[y] = edge->b[14 - y];
  const v::V128 top = v::Load64(edge->b + 16);
  const int sum = v::HSumSad(v::SadU8(v::Load64(edge->b + 7), v::Zero128())) + v::HSumSad(v::SadU8(top, v::Zero128()));
  StorePredictions<8>(pred, top, left, (sum + 8) >> 4);
  for (int m = 0; m < 3; ++m) cost[m] = Sa8d<8, 8>(enc, kEncStride, pred[m], 8);
}

}  // namespace ovx_h264e::OVX_SIMD_NS

H264E_KEEP_ROW_KERNELS(kIntraRowKernels)
