// The intra predictors that no table installs, compiled once per instruction set: the plane cores on
// given parameters, the 8x16 (4:2:2) chroma predictors and the nine-mode 8x8 decision by SAD.
#include "h264_encoder/dsp/simd_plane_cores.h"
#include "h264_encoder/spare/simd_extra_keep.h"
#include "h264_encoder/spare/simd_extra_rows.h"
#include "simd/hadamard.h"
#include "simd/sad.h"
#include "simd/vec.h"

namespace ovx_h264e::OVX_SIMD_NS {

namespace v = ovx::simd::OVX_SIMD_NS;

namespace {
constexpr int kS = kRecStride;
using v::Splat8;
inline void FillRows8(uint8_t* rec, int rows, v::V128 value) {
  for (int y = 0; y < rows; ++y) v::Store64(rec + y * kS, value);
}
#if defined(__SSSE3__)
// The left neighbour of a row in all 8 bytes: a byte shuffle of the 4 bytes ending at it.
inline v::V128 SplatLeft(const uint8_t* row) { return {_mm_shuffle_epi8(v::Load32(row - 4).v, _mm_set1_epi8(3))}; }
#endif
// The two 4-sample halves of the top row, each summed by one SAD against zero.
inline void TopHalves(const uint8_t* rec, int& t0, int& t1) {
  const v::V128 sums = v::SadU8(v::V128{_mm_unpacklo_epi32(v::Load64(rec - kS).v, _mm_setzero_si128())}, v::Zero128());
  t0 = _mm_cvtsi128_si32(sums.v);
  t1 = _mm_cvtsi128_si32(_mm_unpackhi_epi64(sums.v, sums.v));
}
inline int Left4(const uint8_t* rec) { return rec[-1] + rec[kS - 1] + rec[2 * kS - 1] + rec[3 * kS - 1]; }
inline v::V128 Halves(int a, int b) { return v::UnpackLo32(Splat8(a), Splat8(b)); }
}  // namespace

// The plane cores on given parameters, on the fills that the installed plane predictors use.
template <int kRows, int kRowsPerStep>
void ChromaPlaneCore(uint8_t* p, int start, int b, int c) {
  plane_cores::Chroma<kRows, kRowsPerStep>(p, start, b, c);
}

template <int kForm>
void IntraPlaneCore16(uint8_t* p, int start, int b, int c) {
  plane_cores::Luma16<kForm>(p, start, b, c);
}

// 8x16 predictors: vertical, horizontal, DC on the eight 4x4 blocks and DC of the top halves.
void IntraChromaVer8x16(uint8_t* rec) { FillRows8(rec, 16, v::Load64(rec - kS)); }
void IntraChromaHor8x16(uint8_t* rec) {
#if defined(__SSSE3__)
  for (int y = 0; y < 16; ++y) v::Store64(rec + y * kS, SplatLeft(rec + y * kS));
#else
  // Without a byte shuffle: the sixteen left samples in one register, spread by three unpacks a pair of rows.
  const auto two = [&](int y) { return static_cast<int16_t>(rec[2 * y * kS - 1] | rec[(2 * y + 1) * kS - 1] << 8); };
  const __m128i left = _mm_setr_epi16(two(0), two(1), two(2), two(3), two(4), two(5), two(6), two(7));
  const __m128i pairs[2] = {_mm_unpacklo_epi8(left, left), _mm_unpackhi_epi8(left, left)};
  for (int h = 0; h < 2; ++h) {
    const __m128i quads[2] = {_mm_unpacklo_epi16(pairs[h], pairs[h]), _mm_unpackhi_epi16(pairs[h], pairs[h])};
    for (int q = 0; q < 2; ++q) {
      const __m128i rows[2] = {_mm_unpacklo_epi32(quads[q], quads[q]), _mm_unpackhi_epi32(quads[q], quads[q])};
      for (int k = 0; k < 2; ++k) {
        uint8_t* p = rec + (8 * h + 4 * q + 2 * k) * kS;
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p), rows[k]);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p + kS), _mm_unpackhi_epi64(rows[k], rows[k]));
      }
    }
  }
#endif
}
void IntraChromaDc8x16(uint8_t* rec) {
  int t0, t1;
  TopHalves(rec, t0, t1);
  const int l0 = Left4(rec);
  FillRows8(rec, 4, Halves((t0 + l0 + 4) >> 3, (t1 + 2) >> 2));
  for (int k = 1; k < 4; ++k) {
    const int l = Left4(rec + 4 * k * kS);
    FillRows8(rec + 4 * k * kS, 4, Halves((l + 2) >> 2, (t1 + l + 4) >> 3));
  }
}
void IntraChromaDcTop8x16(uint8_t* rec) {
  int t0, t1;
  TopHalves(rec, t0, t1);
  FillRows8(rec, 16, Halves((t0 + 2) >> 2, (t1 + 2) >> 2));
}

// Nine-mode 8x8 decision on the edge array: each mode predicted by this set's 8x8 predictors into a
// local block and measured by SAD; the totals stored in 16 bits.
int IntraSadX9_8x8(const uint8_t* enc, uint8_t* rec, const IntraEdge8x8* edge, const uint16_t bitcost[9],
                   uint16_t totals[9]) {
  using Pred = void (*)(uint8_t*, const IntraEdge8x8*);
  static constexpr Pred kPred[9] = {IntraVer8x8,          IntraHor8x8,           IntraDc8x8,
                                    IntraDiagDownLeft8x8, IntraDiagDownRight8x8, IntraVerRight8x8,
                                    IntraHorDown8x8,      IntraVerLeft8x8,       IntraHorUp8x8};
  alignas(32) uint8_t pred[9][8 * kRecStride];
  int32_t total[9];
  for (int m = 0; m < 9; ++m) {
    kPred[m](pred[m], edge);
    total[m] = v::Sad<8, 8>(enc, kEncStride, pred[m], kRecStride) + bitcost[m];
    totals[m] = static_cast<uint16_t>(total[m]);
  }
  // The lowest mode wins a tie.
  int mode = 0;
  for (int m = 1; m < 9; ++m) mode = total[m] < total[mode] ? m : mode;
  for (int y = 0; y < 8; ++y) std::memcpy(rec + y * kRecStride, pred[mode] + y * kRecStride, 8);
  return (mode << 16) | total[mode];
}

// The source block's 4x4 Hadamard transform on the low halves of four registers: the vertical butterflies
// over the rows, a transpose, and the horizontal butterflies, each leaving its outputs in frequency order.
void IntraSatdX3Core4x4(const uint8_t* enc, int16_t coef[16]) {
  const auto row = [enc](int y) { return v::UnpackLo8(v::Load32(enc + y * kEncStride), v::Zero128()); };
  const auto transform = [](v::V128& t0, v::V128& t1, v::V128& t2, v::V128& t3) {
    v::Butterfly(t0, t1);
    v::Butterfly(t2, t3);
    v::Butterfly(t0, t2);
    v::Butterfly(t1, t3);
    // Frequencies 0, 1, 2, 3 are now in t0, t2, t3, t1.
    const v::V128 f1 = t2, f2 = t3, f3 = t1;
    t1 = f1;
    t2 = f2;
    t3 = f3;
  };
  v::V128 r0 = row(0), r1 = row(1), r2 = row(2), r3 = row(3);
  transform(r0, r1, r2, r3);
  // Rows of vertical frequency with lanes over x, to columns over x with lanes over v.
  const v::V128 a = v::UnpackLo16(r0, r1), b = v::UnpackLo16(r2, r3);
  const v::V128 lo = v::UnpackLo32(a, b), hi = v::UnpackHi32(a, b);
  v::V128 c0 = lo, c1 = v::UnpackHi64(lo, lo), c2 = hi, c3 = v::UnpackHi64(hi, hi);
  transform(c0, c1, c2, c3);
  v::Store64(coef, c0);
  v::Store64(coef + 4, c1);
  v::Store64(coef + 8, c2);
  v::Store64(coef + 12, c3);
}

}  // namespace ovx_h264e::OVX_SIMD_NS

H264E_KEEP_EXTRA_ROW_KERNELS(kExtraIntraRowKernels, H264E_SIMD_EXTRA_INTRA_ROWS)
