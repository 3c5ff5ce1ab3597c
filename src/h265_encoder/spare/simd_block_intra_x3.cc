// The spare three-mode intra costs: the SAD of the vertical, horizontal and single-value DC predictions of
// a 4x4 or 16x16 block (and of an 8x8 block whose neighbours come from an edge array), the four-quadrant
// 8x8 SAD two rows a 256-bit register, and the SATD of the 4x4 and 16x16 predictions on one transform of each
// source quarter. The neighbours are read one sample each, so nothing outside the row above and the column
// to the left is touched.
#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "h265_encoder/primitives/simd_keep.h"
#include "h265_encoder/spare/spare_rows.h"
#include "simd/chroma_x3.h"
#include "simd/hadamard.h"
#include "simd/vec.h"

namespace ovx_h265e::OVX_SIMD_NS {

namespace {

constexpr ptrdiff_t kSrc = 64;   // the encoder's source-block stride
constexpr ptrdiff_t kEdge = 32;  // the reconstruction stride of the neighbourhood

// The neighbours of an N x N block: from the neighbourhood, or from an edge array (left column bottom up
// in e[7..14], the row above in e[16..23]).
template <int N, bool kEdgeArray>
struct Neighbours {
  alignas(16) uint8_t above[16] = {};
  uint8_t left[16] = {};
  int sum = 0;
  explicit Neighbours(const uint8_t* p) {
    for (int i = 0; i < N; ++i) {
      above[i] = kEdgeArray ? p[16 + i] : p[i - kEdge];
      left[i] = kEdgeArray ? p[14 - i] : p[i * kEdge - 1];
      sum += above[i] + left[i];
    }
  }
};

// One row of N source samples against the vertical, horizontal and DC rows, added to three SAD sums.
template <int N>
inline void AddRowSads(const uint8_t* src, __m128i above, int left, __m128i dc, __m128i sums[3]) {
  const __m128i s = N == 16 ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(src))
                            : (N == 8 ? _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src))
                                      : ovx::simd::OVX_SIMD_NS::Load32(src).v);
  sums[0] = _mm_add_epi64(sums[0], _mm_sad_epu8(s, above));
  const __m128i l = _mm_set1_epi8(static_cast<char>(left));
  sums[1] = _mm_add_epi64(
      sums[1],
      _mm_sad_epu8(s, N == 16  ? l
                      : N == 8 ? _mm_move_epi64(l)
                               : _mm_cvtsi32_si128(static_cast<int>(0x01010101u * static_cast<uint32_t>(left)))));
  sums[2] = _mm_add_epi64(sums[2], _mm_sad_epu8(s, dc));
}

inline uint32_t Total(__m128i s) {
  return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_add_epi64(s, _mm_unpackhi_epi64(s, s))));
}

}  // namespace

// Vertical, horizontal and DC SAD with one DC value: (sum of the 2N neighbours + N) / 2N. Lanes past N
// of the 4- and 8-wide rows are zero in both operands.
template <int N, bool kEdgeArray>
void IntraSadX3Single(const uint8_t* src, uint8_t* edge, uint32_t res[3]) {
  const Neighbours<N, kEdgeArray> nb(edge);
  constexpr int kShift = N == 4 ? 3 : N == 8 ? 4 : 5;
  const int dc = (nb.sum + N) >> kShift;
  const __m128i above = N == 16 ? _mm_load_si128(reinterpret_cast<const __m128i*>(nb.above))
                                : _mm_loadl_epi64(reinterpret_cast<const __m128i*>(nb.above));
  const __m128i dc_row = N == 16  ? _mm_set1_epi8(static_cast<char>(dc))
                         : N == 8 ? _mm_move_epi64(_mm_set1_epi8(static_cast<char>(dc)))
                                  : _mm_cvtsi32_si128(static_cast<int>(0x01010101u * static_cast<uint32_t>(dc)));
#if defined(__AVX2__)
  if constexpr (N == 16) {
    // Two rows a register: the vertical and DC rows in both halves, each half's own left neighbour.
    const __m256i above2 = _mm256_broadcastsi128_si256(above), dc2 = _mm256_set1_epi8(static_cast<char>(dc));
    __m256i v = _mm256_setzero_si256(), h = v, d = v;
    for (int r = 0; r < 16; r += 2) {
      const __m256i s = _mm256_inserti128_si256(
          _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + r * kSrc))),
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + (r + 1) * kSrc)), 1);
      const __m256i l = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_set1_epi8(static_cast<char>(nb.left[r]))),
                                                _mm_set1_epi8(static_cast<char>(nb.left[r + 1])), 1);
      v = _mm256_add_epi64(v, _mm256_sad_epu8(s, above2));
      h = _mm256_add_epi64(h, _mm256_sad_epu8(s, l));
      d = _mm256_add_epi64(d, _mm256_sad_epu8(s, dc2));
    }
    const auto fold = [](__m256i x) {
      return _mm_add_epi64(_mm256_castsi256_si128(x), _mm256_extracti128_si256(x, 1));
    };
    res[0] = Total(fold(v));
    res[1] = Total(fold(h));
    res[2] = Total(fold(d));
    return;
  }
#endif
  __m128i sums[3] = {_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128()};
  for (int r = 0; r < N; ++r) AddRowSads<N>(src + r * kSrc, above, nb.left[r], dc_row, sums);
  res[0] = Total(sums[0]);
  res[1] = Total(sums[1]);
  res[2] = Total(sums[2]);
}

#if defined(__AVX2__)
// The four-quadrant 8x8 SAD (DC, horizontal, vertical) of the shared family, which takes four rows a
// register under AVX2.
void IntraSadX3Quad8x8(const uint8_t* src, uint8_t* edge, uint32_t res[3]) {
  int32_t c[3];
  ovx::simd::OVX_SIMD_NS::ChromaSadX3<kSrc>(src, edge, c);
  for (int m = 0; m < 3; ++m) res[m] = static_cast<uint32_t>(c[m]);
}
#endif

namespace {
// The four-point Hadamard butterfly in the row order of the transform: (1, 1, 1, 1), (1, 1, -1, -1),
// (1, -1, -1, 1), (1, -1, 1, -1).
inline void Butterfly4(__m128i& x0, __m128i& x1, __m128i& x2, __m128i& x3) {
  const __m128i a0 = _mm_add_epi16(x0, x1), a1 = _mm_sub_epi16(x0, x1);
  const __m128i a2 = _mm_add_epi16(x2, x3), a3 = _mm_sub_epi16(x2, x3);
  x0 = _mm_add_epi16(a0, a2), x1 = _mm_sub_epi16(a0, a2), x2 = _mm_sub_epi16(a1, a3), x3 = _mm_add_epi16(a1, a3);
}
// The one-dimensional transform of four samples, in the order of the rows of the 2-D one.
[[maybe_unused]] inline void Hadamard1d(const uint8_t* v, ptrdiff_t step, int16_t out[4]) {
  const int a0 = v[0] + v[step], a1 = v[0] - v[step], a2 = v[2 * step] + v[3 * step], a3 = v[2 * step] - v[3 * step];
  out[0] = static_cast<int16_t>(a0 + a2), out[1] = static_cast<int16_t>(a0 - a2);
  out[2] = static_cast<int16_t>(a1 - a3), out[3] = static_cast<int16_t>(a1 + a3);
}

// The 2-D transform of one 4x4 quarter (kTwo false: columns 0-3, the high lanes zero) or of two side by
// side (columns 0-7): rows widened to 16 bits, the vertical butterfly, a transpose of each quarter, the
// horizontal butterfly. u[k] holds coefficient column k, lanes 0-3 rows 0-3 of the left quarter and lanes
// 4-7 those of the right one. Every value stays within 16 x 255.
template <bool kTwo>
[[gnu::always_inline]] inline void TransformQuarters(const uint8_t* src, __m128i u[4]) {
  namespace v = ovx::simd::OVX_SIMD_NS;
  const __m128i zero = _mm_setzero_si128();
  __m128i r[4];
  for (int y = 0; y < 4; ++y)
    r[y] = _mm_unpacklo_epi8(
        kTwo ? _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + y * kSrc)) : v::Load32(src + y * kSrc).v, zero);
  Butterfly4(r[0], r[1], r[2], r[3]);
  const __m128i l01 = _mm_unpacklo_epi16(r[0], r[1]), l23 = _mm_unpacklo_epi16(r[2], r[3]);
  const __m128i h01 = _mm_unpackhi_epi16(r[0], r[1]), h23 = _mm_unpackhi_epi16(r[2], r[3]);
  const __m128i l_lo = _mm_unpacklo_epi32(l01, l23), l_hi = _mm_unpackhi_epi32(l01, l23);
  const __m128i h_lo = _mm_unpacklo_epi32(h01, h23), h_hi = _mm_unpackhi_epi32(h01, h23);
  u[0] = _mm_unpacklo_epi64(l_lo, h_lo), u[1] = _mm_unpackhi_epi64(l_lo, h_lo);
  u[2] = _mm_unpacklo_epi64(l_hi, h_hi), u[3] = _mm_unpackhi_epi64(l_hi, h_hi);
  Butterfly4(u[0], u[1], u[2], u[3]);
}

[[maybe_unused]] inline __m128i Abs16(__m128i x) {
#if defined(__SSSE3__)
  return _mm_abs_epi16(x);
#else
  return _mm_max_epi16(x, _mm_sub_epi16(_mm_setzero_si128(), x));
#endif
}
}  // namespace

// Coefficient (v, u) at 4v + u: the columns of one quarter's transform, transposed.
void IntraSatdX3Core4x4(const uint8_t* src, int16_t coeffs[16]) {
  __m128i u[4];
  TransformQuarters<false>(src, u);
  const __m128i t01 = _mm_unpacklo_epi16(u[0], u[1]), t23 = _mm_unpacklo_epi16(u[2], u[3]);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(coeffs), _mm_unpacklo_epi32(t01, t23));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(coeffs + 8), _mm_unpackhi_epi32(t01, t23));
}

// Vertical, horizontal and DC SATD with one DC value, transforming each source quarter once, two quarters
// a step: the transform of a prediction is zero but for its first row (vertical: 4 times the transform of
// the quarter's four samples above), its first column (horizontal: likewise of its four left ones) or its
// first coefficient (DC: 16 times the value). So each SATD is half the absolute sum of the source's
// coefficients less those terms, and the columns 1-3, which only the vertical prediction touches, are
// summed once for the other two.
template <int N>
void IntraSatdX3Single(const uint8_t* src, uint8_t* edge, uint32_t res[3]) {
  constexpr bool kTwo = N > 4;
  constexpr int kPairs = kTwo ? N / 8 : 1;
  const uint8_t* top = edge - kEdge;
  const uint8_t* left = edge - 1;
  int dc_sum = 0;
  for (int i = 0; i < N; ++i) dc_sum += top[i] + left[i * kEdge];
  const int dc = (dc_sum + N) >> (N == 4 ? 3 : 5);
  const auto s16 = [](int x) { return static_cast<int16_t>(x); };
  // The prediction terms: of each pair of quarter columns (vertical, one vector per coefficient column)
  // and of each row of quarters (horizontal, coefficient column 0).
  __m128i vert[kPairs][4], horz[N / 4];
  for (int p = 0; p < kPairs; ++p) {
    int16_t hl[4], hr[4] = {};
    Hadamard1d(top + 8 * p, 1, hl);
    if (kTwo) Hadamard1d(top + 8 * p + 4, 1, hr);
    for (int k = 0; k < 4; ++k) vert[p][k] = _mm_set_epi16(0, 0, 0, s16(4 * hr[k]), 0, 0, 0, s16(4 * hl[k]));
  }
  for (int q = 0; q < N / 4; ++q) {
    int16_t h[4];
    Hadamard1d(left + 4 * q * kEdge, kEdge, h);
    const __m128i one = _mm_set_epi16(0, 0, 0, 0, s16(4 * h[3]), s16(4 * h[2]), s16(4 * h[1]), s16(4 * h[0]));
    horz[q] = kTwo ? _mm_unpacklo_epi64(one, one) : one;
  }
  const __m128i dc_term = _mm_set_epi16(0, 0, 0, s16(kTwo ? 16 * dc : 0), 0, 0, 0, s16(16 * dc));
  const __m128i ones = _mm_set1_epi16(1);
  __m128i sums[3] = {_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128()};
  for (int qy = 0; qy < N / 4; ++qy) {
    for (int p = 0; p < kPairs; ++p) {
      __m128i u[4];
      TransformQuarters<kTwo>(src + 4 * qy * kSrc + 8 * p, u);
      // Four terms of at most 2 x 4080 a lane: within 16 bits.
      const __m128i rest = _mm_add_epi16(_mm_add_epi16(Abs16(u[1]), Abs16(u[2])), Abs16(u[3]));
      __m128i ver = Abs16(_mm_sub_epi16(u[0], vert[p][0]));
      for (int k = 1; k < 4; ++k) ver = _mm_add_epi16(ver, Abs16(_mm_sub_epi16(u[k], vert[p][k])));
      sums[0] = _mm_add_epi32(sums[0], _mm_madd_epi16(ver, ones));
      sums[1] = _mm_add_epi32(sums[1], _mm_madd_epi16(_mm_add_epi16(Abs16(_mm_sub_epi16(u[0], horz[qy])), rest), ones));
      sums[2] = _mm_add_epi32(sums[2], _mm_madd_epi16(_mm_add_epi16(Abs16(_mm_sub_epi16(u[0], dc_term)), rest), ones));
    }
  }
  for (int m = 0; m < 3; ++m) {
    __m128i v = _mm_add_epi32(sums[m], _mm_srli_si128(sums[m], 8));
    v = _mm_add_epi32(v, _mm_srli_si128(v, 4));
    res[m] = static_cast<uint32_t>(_mm_cvtsi128_si32(v)) >> 1;
  }
}

}  // namespace ovx_h265e::OVX_SIMD_NS

// Every spare row of the set being compiled, so that the templates above are instantiated (this source
// is compiled for neither SSE4.2 nor XOP).
#define H265E_KEEP_sse42(...)
#define H265E_KEEP_xop(...)
#define H265E_KEEP_INTRA_X3_ROW(name, need, c_form, w, h, isa, ...) H265E_KEEP_##isa(__VA_ARGS__)
namespace ovx_h265e::OVX_SIMD_NS {
extern const AnyKernel kSpareIntraX3Kernels[];
const AnyKernel kSpareIntraX3Kernels[] = {H265E_SPARE_ROWS(H265E_KEEP_INTRA_X3_ROW) nullptr};
}  // namespace ovx_h265e::OVX_SIMD_NS
