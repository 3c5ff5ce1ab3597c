// All-angle intra prediction on byte multiply-adds. Each stored row interleaves the reference line with
// itself one sample on, so that 16-bit lane c holds (ref[c + i + 1], ref[c + i + 2]); the multiply-add
// with the weight row (32 - f, f) and the rounding multiply by 1024, ((x * 1024 >> 14) + 1) >> 1, give
// (x + 16) >> 5 for every sum up to 32 x 255. Row 0 of the weight table, (32, 0), makes the plain copies
// of fraction 0 the same computation.
#include <immintrin.h>

#include <cstring>

#include "h265_common/intra_tables.h"
#include "h265_encoder/primitives/intra_weights.h"
#include "h265_encoder/spare/intra_all_variants.h"

namespace ovx_h265e::OVX_SIMD_NS {

#if defined(OVX_SIMD_ISA_sse41)

namespace {

inline __m128i Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// Eight interpolated samples from the reference at p: lane c weights p[c] and p[c + 1].
inline __m128i Interpolate8(const uint8_t* p, __m128i weights) {
  const __m128i pairs = _mm_unpacklo_epi8(Load(p), Load(p + 1));
  return _mm_mulhrs_epi16(_mm_maddubs_epi16(pairs, weights), _mm_set1_epi16(1024));
}

// One stored row of N samples from the reference at p (p[0] is ref[c + i + 1] for column 0).
template <int N>
inline void StoreRow(uint8_t* dst, const uint8_t* p, __m128i weights) {
  if constexpr (N == 4) {
    const int32_t v = _mm_cvtsi128_si32(_mm_packus_epi16(Interpolate8(p, weights), _mm_setzero_si128()));
    std::memcpy(dst, &v, 4);
  } else if constexpr (N == 8) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), _mm_packus_epi16(Interpolate8(p, weights), _mm_setzero_si128()));
  } else {
    for (int c = 0; c < N; c += 16)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + c),
                       _mm_packus_epi16(Interpolate8(p + c, weights), Interpolate8(p + c + 8, weights)));
  }
}

// The smoothed first column of modes 10 and 26: clip(M[1] + ((S[r + 1] - S[0]) >> 1)) for every row r.
template <int N>
inline void SmoothFirstColumn(uint8_t* block, const uint8_t* main, const uint8_t* side) {
  const __m128i base = _mm_set1_epi16(main[1]), corner = _mm_set1_epi16(side[0]);
  for (int r = 0; r < N; r += 8) {
    __m128i s;
    if constexpr (N == 4) {
      int32_t v;
      std::memcpy(&v, side + 1, 4);
      s = _mm_cvtsi32_si128(v);
    } else {
      s = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(side + 1 + r));
    }
    const __m128i d = _mm_srai_epi16(_mm_sub_epi16(_mm_cvtepu8_epi16(s), corner), 1);
    alignas(16) uint8_t col[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(col), _mm_packus_epi16(_mm_add_epi16(base, d), _mm_setzero_si128()));
    for (int k = 0; k < (N < 8 ? N : 8); ++k) block[(r + k) * N] = col[k];
  }
}

// Mode m in stored coordinates: main and side are the arrays of the chosen pair for the mode's class.
template <int N, bool kSmooth>
inline void PredictMode(uint8_t* block, int mode, const uint8_t* main, const uint8_t* side) {
  const int angle = ovx_h265::kIntraPredAngle[mode];
  // ref[k] for k = -N .. 2N at line[N + k], then room for the last row's 16-byte loads.
  alignas(16) uint8_t line[3 * N + 1 + 32];
  uint8_t* ref = line + N;
  std::memset(line, 0, sizeof(line));
  // Modes 10 and 26 copy samples 1 to N (and smooth against the side below 32x32); at 32x32 nothing
  // else of their unsmoothed arrays is read.
  if (angle == 0)
    std::memcpy(ref + 1, main + 1, N);
  else
    std::memcpy(ref, main, 2 * N + 1);
  if (angle < 0) {
    const int inv = -ovx_h265::InvAngle(mode);
    for (int k = -1; k > (N * angle) >> 5; --k) ref[k] = side[(-k * inv + 128) >> 8];
  }
  for (int r = 0; r < N; ++r) {
    const int p = (r + 1) * angle;
    const __m128i weights = _mm_load_si128(reinterpret_cast<const __m128i*>(IntraWeightPairs128.row[p & 31]));
    StoreRow<N>(block + r * N, ref + (p >> 5) + 1, weights);
  }
  if constexpr (kSmooth) {
    if (angle == 0) SmoothFirstColumn<N>(block, main, side);
  }
}

template <int N>
void IntraAllAngular(uint8_t* out, const uint8_t* above, const uint8_t* left, const uint8_t* filtered_above,
                     const uint8_t* filtered_left) {
  for (int mode = 2; mode <= 34; ++mode) {
    const bool filtered = IntraAllUsesFiltered(N, mode);
    const uint8_t* a = filtered ? filtered_above : above;
    const uint8_t* l = filtered ? filtered_left : left;
    uint8_t* block = out + (mode - 2) * N * N;
    if (mode < 18)
      PredictMode<N, (N < 32)>(block, mode, l, a);
    else
      PredictMode<N, (N < 32)>(block, mode, a, l);
  }
}

}  // namespace

void IntraAllAngular4x4_Sse4(uint8_t* out, const uint8_t* above, const uint8_t* left, const uint8_t* filtered_above,
                             const uint8_t* filtered_left, int32_t /*unused*/) {
  IntraAllAngular<4>(out, above, left, filtered_above, filtered_left);
}

void IntraAllAngular8x8_Sse4(uint8_t* out, const uint8_t* above, const uint8_t* left, const uint8_t* filtered_above,
                             const uint8_t* filtered_left, int32_t /*unused*/) {
  IntraAllAngular<8>(out, above, left, filtered_above, filtered_left);
}

void IntraAllAngular16x16_Sse4(uint8_t* out, const uint8_t* above, const uint8_t* left, const uint8_t* filtered_above,
                               const uint8_t* filtered_left, int32_t /*unused*/) {
  IntraAllAngular<16>(out, above, left, filtered_above, filtered_left);
}

void IntraAllAngles32x32_Sse4(uint8_t* out, const uint8_t* above, const uint8_t* left, const uint8_t* filtered_above,
                              const uint8_t* filtered_left) {
  IntraAllAngular<32>(out, above, left, filtered_above, filtered_left);
}

#endif

}  // namespace ovx_h265e::OVX_SIMD_NS
