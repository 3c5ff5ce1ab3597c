// The predictions of the fixed split-reference table in vector form. Planar: every sample in 16-bit lanes,
// eight a step (the 4x4 block takes the low half and stores four bytes a row); the largest weighted sum,
// 126 * 255 + 32 for a 32x32 block, stays below 32768. Angular (SSSE3): each line of the block is the
// two-tap interpolation of the reference, eight samples a step by byte-pair multiply-adds with the
// weights (32 - f, f), whose sums stay below 8192; lines of the horizontal modes are columns, so they are
// formed as rows and transposed on the store.
#include <cstring>

#include "h265_encoder/primitives/simd_keep.h"
#include "h265_encoder/primitives/simd_kernels.h"
#include "simd/vec.h"

namespace ovx_h265e::OVX_SIMD_NS {

namespace {
constexpr int Log2(int n) { return n <= 1 ? 0 : 1 + Log2(n / 2); }
}  // namespace

template <int N>
void IntraPlanarAboveLeft(const uint8_t* above, const uint8_t* left, ptrdiff_t dst_stride, uint8_t* dst) {
  constexpr int kShift = Log2(N) + 1;
  constexpr int kGroups = (N + 7) / 8;
  const __m128i zero = _mm_setzero_si128();
  const __m128i bottom_left = _mm_set1_epi16(left[N]);
  __m128i top[kGroups], left_weight[kGroups], base[kGroups];
  for (int g = 0; g < kGroups; ++g) {
    uint8_t row[8] = {};
    std::memcpy(row, above + 8 * g, N < 8 ? N : 8);
    alignas(16) int16_t lw[8], rw[8];
    for (int i = 0; i < 8; ++i) {
      const int x = 8 * g + i;
      lw[i] = static_cast<int16_t>(N - 1 - x);
      rw[i] = static_cast<int16_t>((x + 1) * above[N] + N);
    }
    top[g] = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row)), zero);
    left_weight[g] = _mm_load_si128(reinterpret_cast<const __m128i*>(lw));
    base[g] = _mm_load_si128(reinterpret_cast<const __m128i*>(rw));
  }
  for (int y = 0; y < N; ++y) {
    const __m128i l = _mm_set1_epi16(left[y]);
    const __m128i below = _mm_mullo_epi16(bottom_left, _mm_set1_epi16(static_cast<int16_t>(y + 1)));
    const __m128i up_weight = _mm_set1_epi16(static_cast<int16_t>(N - 1 - y));
    uint8_t* out = dst + y * dst_stride;
    for (int g = 0; g < kGroups; ++g) {
      __m128i v = _mm_add_epi16(base[g], _mm_mullo_epi16(left_weight[g], l));
      v = _mm_add_epi16(v, _mm_add_epi16(_mm_mullo_epi16(up_weight, top[g]), below));
      const __m128i p = _mm_packus_epi16(_mm_srli_epi16(v, kShift), zero);
      if constexpr (N == 4) {
        const int32_t word = _mm_cvtsi128_si32(p);
        std::memcpy(out, &word, 4);
      } else {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 8 * g), p);
      }
    }
  }
}

#if defined(__SSSE3__)

namespace {
// intraPredAngle by mode (H.265 8.4.4.2.6), and the inverse angles of modes 11 to 25.
constexpr int8_t kAngle[35] = {0,   0,   32,  26,  21,  17, 13, 9,  5, 2, 0, -2, -5, -9, -13, -17, -21, -26,
                               -32, -26, -21, -17, -13, -9, -5, -2, 0, 2, 5, 9,  13, 17, 21,  26,  32};
constexpr int16_t kInvAngle[15] = {-4096, -1638, -910, -630, -482, -390,  -315, -256,
                                   -315,  -390,  -482, -630, -910, -1638, -4096};
inline uint8_t Clip(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }
}  // namespace

template <int N>
void IntraAngularAboveLeft(int32_t edge_filter_off, int32_t mode, const uint8_t* above, const uint8_t* left,
                           ptrdiff_t dst_stride, uint8_t* dst) {
  const bool vertical = mode >= 18;
  const uint8_t* main_ref = vertical ? above : left;
  const uint8_t* side_ref = vertical ? left : above;
  const int angle = kAngle[mode];
  // ref[-N .. 2N], padded so that every eight-byte load stays inside.
  uint8_t buffer[N + 2 * N + 1 + 16] = {};
  uint8_t* ref = buffer + N;
  ref[0] = above[-1];
  std::memcpy(ref + 1, main_ref, 2 * N);
  const int last = (N * angle) >> 5;
  if (angle < 0 && last < -1) {
    const int inv = kInvAngle[mode - 11];
    for (int x = last; x <= -1; ++x) ref[x] = side_ref[-1 + ((x * inv + 128) >> 8)];
  }
  alignas(16) uint8_t lines[N][N < 8 ? 8 : N];
  const __m128i round = _mm_set1_epi16(16), zero = _mm_setzero_si128();
  for (int j = 0; j < N; ++j) {
    const int p = (j + 1) * angle, i = p >> 5, f = p & 31;
    const __m128i weights = _mm_set1_epi16(static_cast<int16_t>((32 - f) | (f << 8)));
    for (int k = 0; k < N; k += 8) {
      const __m128i a = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(ref + k + i + 1));
      const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(ref + k + i + 2));
      const __m128i sums = _mm_maddubs_epi16(_mm_unpacklo_epi8(a, b), weights);
      const __m128i v = _mm_packus_epi16(_mm_srli_epi16(_mm_add_epi16(sums, round), 5), zero);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(&lines[j][k]), v);
    }
  }
  for (int y = 0; y < N; ++y)
    for (int x = 0; x < N; ++x) dst[y * dst_stride + x] = vertical ? lines[y][x] : lines[x][y];
  if (edge_filter_off == 0 && N < 32) {
    if (mode == 26) {
      for (int y = 0; y < N; ++y) dst[y * dst_stride] = Clip(above[0] + ((left[y] - left[-1]) >> 1));
    } else if (mode == 10) {
      for (int x = 0; x < N; ++x) dst[x] = Clip(left[0] + ((above[x] - above[-1]) >> 1));
    }
  }
}

template void IntraAngularAboveLeft<4>(int32_t, int32_t, const uint8_t*, const uint8_t*, ptrdiff_t, uint8_t*);
template void IntraAngularAboveLeft<8>(int32_t, int32_t, const uint8_t*, const uint8_t*, ptrdiff_t, uint8_t*);
template void IntraAngularAboveLeft<16>(int32_t, int32_t, const uint8_t*, const uint8_t*, ptrdiff_t, uint8_t*);
template void IntraAngularAboveLeft<32>(int32_t, int32_t, const uint8_t*, const uint8_t*, ptrdiff_t, uint8_t*);

#endif

template void IntraPlanarAboveLeft<4>(const uint8_t*, const uint8_t*, ptrdiff_t, uint8_t*);
template void IntraPlanarAboveLeft<8>(const uint8_t*, const uint8_t*, ptrdiff_t, uint8_t*);
template void IntraPlanarAboveLeft<16>(const uint8_t*, const uint8_t*, ptrdiff_t, uint8_t*);
template void IntraPlanarAboveLeft<32>(const uint8_t*, const uint8_t*, ptrdiff_t, uint8_t*);

}  // namespace ovx_h265e::OVX_SIMD_NS
