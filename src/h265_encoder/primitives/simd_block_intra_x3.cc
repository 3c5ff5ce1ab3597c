// The spare three-mode intra costs: the SAD of the vertical, horizontal and single-value DC predictions of
// a 4x4 or 16x16 block (and of an 8x8 block whose neighbours come from an edge array), the four-quadrant
// 8x8 SAD two rows a 256-bit register, and the SATD of the 4x4 and 16x16 predictions. The neighbours are
// read one sample each, so nothing outside the row above and the column to the left is touched.
#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "h265_encoder/primitives/simd_keep.h"
#include "h265_encoder/primitives/spare_rows.h"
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

// Vertical, horizontal and DC SATD with one DC value, on predictions built in a local block.
template <int N>
void IntraSatdX3Single(const uint8_t* src, uint8_t* edge, uint32_t res[3]) {
  const Neighbours<N, false> nb(edge);
  const int dc = (nb.sum + N) >> (N == 4 ? 3 : 5);
  alignas(16) uint8_t pred[3][N * N];
  for (int r = 0; r < N; ++r) {
    std::memcpy(pred[0] + r * N, nb.above, N);
    std::memset(pred[1] + r * N, nb.left[r], N);
    std::memset(pred[2] + r * N, dc, N);
  }
  for (int m = 0; m < 3; ++m) res[m] = static_cast<uint32_t>(ovx::simd::OVX_SIMD_NS::Satd<N, N>(src, kSrc, pred[m], N));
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
