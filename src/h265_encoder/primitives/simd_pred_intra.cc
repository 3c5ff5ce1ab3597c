// Intra prediction in vector form (H.265 8.4.4.2.4-8.4.4.2.6) from the block's neighbour array: corner,
// 2N above, 2N left. Angular prediction is one template over the block size and the mode, whose angle,
// inverse angle and side are constants: vertical modes project the above row, horizontal ones (below 18)
// predict as their vertical twin on the left column into a scratch block that is then transposed. Every
// read lies in refs[0..4N], and the scratch bytes read are written first. Three adapters feed the same
// cores: the neighbour array, the split references and separate above and left arrays.
//
// Each row is ((32 - f) a + f b + 16) >> 5 of two neighbouring reference samples: pixel pairs multiplied
// by a weight pair with SSSE3, widened words multiplied with baseline SSE2; no lane overflows (at most
// 32 * 255 + 16). Planar sums stay below 2 * 32 * 255 + 32 and fit 16-bit lanes.
#include <immintrin.h>

#include <cstring>
#include <utility>

#include "h265_common/intra_tables.h"
#include "h265_encoder/primitives/intra_split_ref.h"
#include "h265_encoder/primitives/intra_weights.h"
#include "h265_encoder/primitives/simd_keep.h"
#include "h265_encoder/primitives/simd_kernels.h"

namespace ovx_h265e::OVX_SIMD_NS {

namespace {

#if defined(__SSSE3__)
constexpr bool kBytePairs = true;
#else
constexpr bool kBytePairs = false;
#endif

// The same weights as 16-bit pairs, four to a row, for the 16-bit multiply-add of the baseline set.
[[maybe_unused]] constexpr IntraWeightRows<int16_t> g_IntraAngularWordWeights;
// The rounding multiply-high by 1024 is (s + 16) >> 5 of a weighted pair sum s.
alignas(32) [[maybe_unused]] constexpr int16_t RoundWords1024[16] = {1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024,
                                                                     1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024};

template <const IntraWeightPairTable& kWeights>
[[maybe_unused]] inline __m128i WeightPairs(int f) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(kWeights.row[f]));
}

[[maybe_unused]] inline uint8_t Clip255(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

[[maybe_unused]] constexpr int Log2(int n) { return n == 4 ? 2 : n == 8 ? 3 : n == 16 ? 4 : 5; }

template <int kBytes>
inline __m128i Load(const uint8_t* p) {
  if constexpr (kBytes == 16) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  } else if constexpr (kBytes == 8) {
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
  } else {
    static_assert(kBytes == 4);
    int32_t x;
    std::memcpy(&x, p, 4);
    return _mm_cvtsi32_si128(x);
  }
}
template <int kBytes>
inline void Store(uint8_t* p, __m128i v) {
  if constexpr (kBytes == 16) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
  } else if constexpr (kBytes == 8) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
  } else {
    static_assert(kBytes == 4);
    const int32_t x = _mm_cvtsi128_si32(v);
    std::memcpy(p, &x, 4);
  }
}

// Transposes 4x4 and 8x8 byte tiles; larger blocks tile by tile.
[[maybe_unused]] inline void Transpose4x4(const uint8_t* s, ptrdiff_t ss, uint8_t* d, ptrdiff_t ds) {
  const __m128i a0 = _mm_unpacklo_epi8(Load<4>(s), Load<4>(s + ss));
  const __m128i a1 = _mm_unpacklo_epi8(Load<4>(s + 2 * ss), Load<4>(s + 3 * ss));
  __m128i cols = _mm_unpacklo_epi16(a0, a1);  // column x of the source in bytes 4x..4x+3
  for (int x = 0; x < 4; ++x, cols = _mm_srli_si128(cols, 4)) Store<4>(d + x * ds, cols);
}
[[maybe_unused]] inline void Transpose8x8(const uint8_t* s, ptrdiff_t ss, uint8_t* d, ptrdiff_t ds) {
  const __m128i a0 = _mm_unpacklo_epi8(Load<8>(s), Load<8>(s + ss));
  const __m128i a1 = _mm_unpacklo_epi8(Load<8>(s + 2 * ss), Load<8>(s + 3 * ss));
  const __m128i a2 = _mm_unpacklo_epi8(Load<8>(s + 4 * ss), Load<8>(s + 5 * ss));
  const __m128i a3 = _mm_unpacklo_epi8(Load<8>(s + 6 * ss), Load<8>(s + 7 * ss));
  const __m128i b0 = _mm_unpacklo_epi16(a0, a1), b1 = _mm_unpackhi_epi16(a0, a1);
  const __m128i b2 = _mm_unpacklo_epi16(a2, a3), b3 = _mm_unpackhi_epi16(a2, a3);
  const __m128i c[4] = {_mm_unpacklo_epi32(b0, b2), _mm_unpackhi_epi32(b0, b2), _mm_unpacklo_epi32(b1, b3),
                        _mm_unpackhi_epi32(b1, b3)};
  for (int i = 0; i < 4; ++i) {
    Store<8>(d + (2 * i) * ds, c[i]);
    Store<8>(d + (2 * i + 1) * ds, _mm_unpackhi_epi64(c[i], c[i]));
  }
}
template <int N>
inline void Transpose(const uint8_t* s, ptrdiff_t ss, uint8_t* d, ptrdiff_t ds) {
  if constexpr (N == 4) {
    Transpose4x4(s, ss, d, ds);
  } else {
    for (int ty = 0; ty < N; ty += 8)
      for (int tx = 0; tx < N; tx += 8) Transpose8x8(s + ty * ss + tx, ss, d + tx * ds + ty, ds);
  }
}

// One row of G samples: ((32 - f) a + f b + 16) >> 5 of a = r[0..G-1] and b = r[1..G].
template <int G, const IntraWeightPairTable& kWeights>
inline __m128i Interpolate(const uint8_t* r, int f) {
  const __m128i a = Load<G>(r), b = Load<G>(r + 1);
  const __m128i round = _mm_set1_epi16(16);
  if constexpr (kBytePairs) {
    const __m128i w = WeightPairs<kWeights>(f);
    const __m128i lo = _mm_srli_epi16(_mm_add_epi16(_mm_maddubs_epi16(_mm_unpacklo_epi8(a, b), w), round), 5);
    const __m128i hi =
        G == 16 ? _mm_srli_epi16(_mm_add_epi16(_mm_maddubs_epi16(_mm_unpackhi_epi8(a, b), w), round), 5) : lo;
    return _mm_packus_epi16(lo, hi);
  } else {
    // Widened samples beside their right neighbours, multiplied and added with the word pair of f; the
    // sums (at most 32 * 255) narrow to 16 bits unchanged.
    const __m128i zero = _mm_setzero_si128();
    const __m128i w = _mm_load_si128(reinterpret_cast<const __m128i*>(g_IntraAngularWordWeights.row[f]));
    const auto half = [&](__m128i x, __m128i y) {
      const __m128i s =
          _mm_packs_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(x, y), w), _mm_madd_epi16(_mm_unpackhi_epi16(x, y), w));
      return _mm_srli_epi16(_mm_add_epi16(s, round), 5);
    };
    const __m128i lo = half(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero));
    const __m128i hi = G == 16 ? half(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero)) : lo;
    return _mm_packus_epi16(lo, hi);
  }
}

// The vertical prediction of an N x N block from a main side (the row it projects onto), the other side
// and the corner, into dst. A row at a whole-sample position is a copy; the others read the main side up to
// its sample 2N - 1 at most, so a non-negative angle reads it in place. A negative angle extends it below
// its start with projected samples of the other side, in a reference row on the stack.
#if defined(__AVX2__)
// The lines of PredictVertical in 256-bit steps: two 8- or 16-sample lines a step (one in each half), or one
// 32-sample line. A step whose lines are all at whole-sample positions is a copy; any other reads the same
// reference samples as the 128-bit form.
template <int N, int kAngle, const IntraWeightPairTable& kWeights>
inline void PredictVerticalWide(const uint8_t* r, uint8_t* dst, ptrdiff_t stride) {
  const __m256i round = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(RoundWords1024));
  const auto weights = [](int f0, int f1) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(WeightPairs<kWeights>(f0)), WeightPairs<kWeights>(f1), 1);
  };
  const auto filter = [&](__m256i pairs, __m256i w) {
    return _mm256_mulhrs_epi16(_mm256_maddubs_epi16(pairs, w), round);
  };
  if constexpr (N == 32) {
    for (int y = 0; y < N; ++y) {
      const int pos = (y + 1) * kAngle, k = pos >> 5, f = pos & 31;
      uint8_t* out = dst + y * stride;
      const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r + k));
      if (f == 0) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), a);
        continue;
      }
      const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r + k + 1));
      const __m256i w = weights(f, f);
      const __m256i lo = filter(_mm256_unpacklo_epi8(a, b), w), hi = filter(_mm256_unpackhi_epi8(a, b), w);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_packus_epi16(lo, hi));
    }
  } else {
    const auto two = [](__m128i x0, __m128i x1) { return _mm256_inserti128_si256(_mm256_castsi128_si256(x0), x1, 1); };
    for (int y = 0; y < N; y += 2) {
      const int p0 = (y + 1) * kAngle, k0 = p0 >> 5, f0 = p0 & 31;
      const int p1 = (y + 2) * kAngle, k1 = p1 >> 5, f1 = p1 & 31;
      uint8_t* out0 = dst + y * stride;
      uint8_t* out1 = out0 + stride;
      if (f0 == 0 && f1 == 0) {
        Store<N>(out0, Load<N>(r + k0));
        Store<N>(out1, Load<N>(r + k1));
        continue;
      }
      const __m256i a = two(Load<N>(r + k0), Load<N>(r + k1)), b = two(Load<N>(r + k0 + 1), Load<N>(r + k1 + 1));
      const __m256i w = weights(f0, f1);
      const __m256i lo = filter(_mm256_unpacklo_epi8(a, b), w);
      const __m256i v = _mm256_packus_epi16(lo, N == 16 ? filter(_mm256_unpackhi_epi8(a, b), w) : lo);
      Store<N>(out0, _mm256_castsi256_si128(v));
      Store<N>(out1, _mm256_extracti128_si256(v, 1));
    }
  }
}

// A 4x4 block from one 16-byte window of the neighbour array: each sample's pair of reference samples is a
// fixed pair of array positions (projected ones included), so one byte gather gives all sixteen pairs,
// rows 0 and 1 in the low half, 2 and 3 in the high half; horizontal modes transpose the result in a
// register. For the modes whose lines all lie between whole samples.
struct Gather4x4 {
  int8_t pairs[32];
  int8_t weights[32];
  int base;
  bool fits;  // every pair inside the window
};

template <int kMode>
constexpr Gather4x4 MakeGather4x4() {
  constexpr int N = 4;
  constexpr int kAngle = ovx_h265::kIntraPredAngle[kMode];
  constexpr bool kHorizontal = kMode < 18;
  const auto index = [](int o) {  // array position of ref[o]
    const int main = kHorizontal ? 2 * N + 1 : 1, side = kHorizontal ? 0 : 2 * N;
    if (o >= 0) return main + o;
    if (o == -1) return 0;
    return side + ((-1 - o) * -ovx_h265::InvAngle(kMode) + 128) / 256;
  };
  Gather4x4 g{};
  int lowest = 4 * N, highest = 0;
  for (int y = 0; y < N; ++y) {
    const int pos = (y + 1) * kAngle, o = pos >> 5, f = pos & 31;
    for (int x = 0; x < N; ++x) {
      const int at = 16 * (y / 2) + 8 * (y % 2) + 2 * x;
      g.pairs[at] = static_cast<int8_t>(index(o + x));
      g.pairs[at + 1] = static_cast<int8_t>(index(o + x + 1));
      g.weights[at] = static_cast<int8_t>(32 - f);
      g.weights[at + 1] = static_cast<int8_t>(f);
      lowest = g.pairs[at] < lowest ? g.pairs[at] : lowest;
      highest = g.pairs[at + 1] > highest ? g.pairs[at + 1] : highest;
    }
  }
  g.base = lowest + 15 <= 4 * N ? lowest : 4 * N - 15;
  for (int8_t& i : g.pairs) i = static_cast<int8_t>(i - g.base);
  g.fits = highest - g.base <= 15;
  return g;
}

template <int kMode>
inline void Angular4x4Gather(uint8_t* dst, ptrdiff_t stride, const uint8_t* nb) {
  static constexpr Gather4x4 kG = MakeGather4x4<kMode>();
  static_assert(kG.fits, "the mode's samples span more than one window");
  const __m256i window = _mm256_broadcastsi128_si256(Load<16>(nb + kG.base));
  const __m256i pairs = _mm256_shuffle_epi8(window, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kG.pairs)));
  const __m256i sums = _mm256_maddubs_epi16(pairs, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kG.weights)));
  const __m256i v = _mm256_mulhrs_epi16(sums, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(RoundWords1024)));
  const __m256i packed = _mm256_packus_epi16(v, v);
  __m128i rows = _mm256_castsi256_si128(_mm256_permute4x64_epi64(packed, 0x08));  // the four lines, in order
  if constexpr (kMode < 18)
    rows = _mm_shuffle_epi8(rows, _mm_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15));
  for (int y = 0; y < 4; ++y, rows = _mm_srli_si128(rows, 4)) Store<4>(dst + y * stride, rows);
}
#endif

#if defined(__SSSE3__)
// The side samples that a negative angle projects in front of the corner: ref[-k] is side array sample
// (k * |invAngle| + 128) >> 8, counted from the corner (index 0), for k = 1 to K = -((N * angle) >> 5) - 1.
// One table per mode class m (m and 36 - m, m = 11 to 18), byte shuffles of the side array's first 16 or
// 32 samples whose result holds ref[-k] at byte 16 - k (and, for 32x32, ref[-k] for k = 17 to 32 at byte
// 32 - k of a second result). Bytes beyond K pick defined samples that no line reads.
constexpr int SideIndex(int mode_class, int k) { return (k * -ovx_h265::InvAngle(mode_class) + 128) >> 8; }
constexpr int Projected(int n, int mode_class) { return -((n * ovx_h265::kIntraPredAngle[mode_class]) >> 5) - 1; }

// Blocks up to 16x16: every projected sample lies among the side array's first 16 (K <= 15, index <= 15).
struct SideGather16Table {
  alignas(16) uint8_t row[8][16];
  constexpr SideGather16Table() : row{} {
    for (int m = 11; m <= 18; ++m)
      for (int k = 1; k <= 15 && k <= Projected(16, m); ++k)
        row[m - 11][16 - k] = static_cast<uint8_t>(SideIndex(m, k));
  }
};
constexpr SideGather16Table IntraAngularSideGather16;
static_assert([] {
  for (int m = 11; m <= 18; ++m)
    if (Projected(16, m) > 15 || (Projected(16, m) > 0 && SideIndex(m, Projected(16, m)) > 15)) return false;
  return true;
}());

// 32x32: two results (k = 1 to 16 and 17 to 32), each the union of a shuffle of side samples 0-15 and one of
// samples 16-31; 0x80 clears a byte that the other half fills.
struct SideGather32Table {
  alignas(16) uint8_t row[8][2][2][16];
  constexpr SideGather32Table() : row{} {
    for (int m = 11; m <= 18; ++m) {
      for (int part = 0; part < 2; ++part) {
        for (int byte = 0; byte < 16; ++byte) {
          const int k = 16 * (part + 1) - byte;
          const int at = k <= Projected(32, m) ? SideIndex(m, k) : 0;
          row[m - 11][part][0][byte] = static_cast<uint8_t>(at < 16 ? at : 0x80);
          row[m - 11][part][1][byte] = static_cast<uint8_t>(at < 16 ? 0x80 : at - 16);
        }
      }
    }
  }
};
constexpr SideGather32Table IntraAngularSideGather32;

[[maybe_unused]] inline __m128i Shuffle(__m128i v, const uint8_t* row) {
  return _mm_shuffle_epi8(v, _mm_load_si128(reinterpret_cast<const __m128i*>(row)));
}
#endif

template <int N, int kAngle, int kInvAngle, const IntraWeightPairTable& kWeights>
inline void PredictVertical(const uint8_t* main, const uint8_t* side, uint8_t corner, uint8_t* dst, ptrdiff_t stride) {
  constexpr int G = N < 16 ? N : 16;
  // Room for whole gathered results in front of the corner.
  constexpr int kFront = N <= 16 ? 17 : 33;
  alignas(16) uint8_t ref[kAngle < 0 ? kFront + N : 1];
  const uint8_t* r = main;
  if constexpr (kAngle < 0) {
    uint8_t* e = ref + kFront;
    std::memcpy(e, main, N);
    constexpr int kProjected = -((N * kAngle) >> 5) - 1;
    if constexpr (kProjected > 0) {
#if defined(__SSSE3__)
      constexpr int kClass = [] {
        int m = 11;
        while (ovx_h265::kIntraPredAngle[m] != kAngle) ++m;
        return m;
      }();
      static_assert(-ovx_h265::InvAngle(kClass) == kInvAngle);
      // side[-1] is the corner's place in either array layout, so the loads start there.
      if constexpr (N <= 16) {
        const __m128i s = N == 4 ? Load<8>(side - 1) : Load<16>(side - 1);
        Store<16>(e - 17, Shuffle(s, IntraAngularSideGather16.row[kClass - 11]));
      } else {
        const __m128i lo = Load<16>(side - 1), hi = Load<16>(side + 15);
        const auto& rows = IntraAngularSideGather32.row[kClass - 11];
        Store<16>(e - 17, _mm_or_si128(Shuffle(lo, rows[0][0]), Shuffle(hi, rows[0][1])));
        if constexpr (kProjected > 16)
          Store<16>(e - 33, _mm_or_si128(Shuffle(lo, rows[1][0]), Shuffle(hi, rows[1][1])));
      }
#else
      for (int i = 0; i < kProjected; ++i) e[-2 - i] = side[((128 + (i + 1) * kInvAngle) >> 8) - 1];
#endif
    }
    e[-1] = corner;
    r = e;
  }
#if defined(__AVX2__)
  if constexpr (N >= 8) {
    PredictVerticalWide<N, kAngle, kWeights>(r, dst, stride);
    return;
  }
#elif defined(__AVX__)
  // Whole-sample lines of 32 samples: one 256-bit load and store each.
  if constexpr (N == 32 && kAngle % 32 == 0) {
    for (int y = 0; y < N; ++y) {
      const __m256i line = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r + (y + 1) * kAngle / 32));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + y * stride), line);
    }
    return;
  }
#endif
  for (int y = 0; y < N; ++y) {
    const int pos = (y + 1) * kAngle;
    const int k = pos >> 5, f = pos & 31;
    if (f == 0) {
      for (int x = 0; x < N; x += G) Store<G>(dst + y * stride + x, Load<G>(r + k + x));
    } else {
      for (int x = 0; x < N; x += G) Store<G>(dst + y * stride + x, Interpolate<G, kWeights>(r + k + x, f));
    }
  }
}

// The angular prediction of one mode from the first sample above the block, the first one left of it and
// the corner.
template <int N, int kMode, const IntraWeightPairTable& kWeights>
inline void Angular(uint8_t* dst, ptrdiff_t stride, const uint8_t* above, const uint8_t* left, uint8_t corner,
                    int32_t filter) {
  static_assert(kMode >= 2 && kMode <= 34);
  constexpr bool kHorizontal = kMode < 18;
  constexpr int kAngle = ovx_h265::kIntraPredAngle[kMode];
  constexpr int kInv = kAngle < 0 ? -ovx_h265::InvAngle(kMode) : 0;
  if constexpr (kAngle == 32) {
    // Both diagonals: sample (x, y) is main side sample x + y + 1 either way, so no transpose.
    PredictVertical<N, kAngle, kInv, kWeights>(kHorizontal ? left : above, nullptr, corner, dst, stride);
  } else if constexpr (kHorizontal) {
    alignas(16) uint8_t block[N * N];
    PredictVertical<N, kAngle, kInv, kWeights>(left, above, corner, block, N);
    if constexpr (kAngle == 0) {
      if (filter) {
        for (int y = 0; y < N; ++y) block[y * N] = Clip255(left[0] + ((above[y] - corner) >> 1));
      }
    }
    Transpose<N>(block, N, dst, stride);
  } else {
    PredictVertical<N, kAngle, kInv, kWeights>(above, left, corner, dst, stride);
    if constexpr (kAngle == 0) {
      if (filter) {
        for (int y = 0; y < N; ++y) dst[y * stride] = Clip255(above[0] + ((left[y] - corner) >> 1));
      }
    }
  }
}

// The standard never filters a 32x32 DC block; callers ask only for smaller ones.
template <int N>
inline void Dc(uint8_t* dst, ptrdiff_t stride, const uint8_t* above, const uint8_t* left, int32_t filter) {
  constexpr int G = N < 16 ? N : 16;
  const __m128i zero = _mm_setzero_si128();
  __m128i sums = zero;
  for (int i = 0; i < N; i += G) {
    sums = _mm_add_epi64(sums, _mm_sad_epu8(Load<G>(above + i), zero));
    sums = _mm_add_epi64(sums, _mm_sad_epu8(Load<G>(left + i), zero));
  }
  const int sum = _mm_cvtsi128_si32(sums) + _mm_cvtsi128_si32(_mm_unpackhi_epi64(sums, sums));
  const int dc = (sum + N) >> (Log2(N) + 1);
  const __m128i fill = _mm_set1_epi8(static_cast<char>(dc));
  for (int y = 0; y < N; ++y)
    for (int x = 0; x < N; x += G) Store<G>(dst + y * stride + x, fill);
  if constexpr (N < 32) {
    if (filter) {
      const __m128i three_dc = _mm_set1_epi16(static_cast<int16_t>(3 * dc + 2));
      for (int x = 0; x < N; x += 8 < G ? 8 : G) {
        constexpr int kStep = 8 < G ? 8 : G;
        const __m128i a = _mm_unpacklo_epi8(Load<kStep>(above + x), zero);
        const __m128i v = _mm_srli_epi16(_mm_add_epi16(a, three_dc), 2);
        Store<kStep>(dst + x, _mm_packus_epi16(v, v));
      }
      dst[0] = static_cast<uint8_t>((above[0] + 2 * dc + left[0] + 2) >> 2);
      for (int y = 1; y < N; ++y) dst[y * stride] = static_cast<uint8_t>((left[y] + 3 * dc + 2) >> 2);
    }
  }
}

// Row y is ((N-1-x) left[y] + (x+1) above[N] + (N-1-y) above[x] + (y+1) left[N] + N) >> (log2 N + 1); the
// terms without left[y] step by left[N] - above[x] from row to row.
template <int N>
inline void Planar(uint8_t* dst, ptrdiff_t stride, const uint8_t* above, const uint8_t* left) {
  constexpr int kGroups = N < 8 ? 1 : N / 8;
  constexpr int G = N < 8 ? N : 8;
  const __m128i zero = _mm_setzero_si128();
  __m128i base[kGroups], step[kGroups], weight[kGroups];
  const __m128i top_right = _mm_set1_epi16(above[N]), bottom_left = _mm_set1_epi16(left[N]);
  for (int g = 0; g < kGroups; ++g) {
    const __m128i a = _mm_unpacklo_epi8(Load < G == 8 ? 8 : 4 > (above + 8 * g), zero);
    alignas(16) int16_t xs[8], ws[8];
    for (int i = 0; i < 8; ++i) {
      xs[i] = static_cast<int16_t>(8 * g + i + 1);
      ws[i] = static_cast<int16_t>(N - 1 - (8 * g + i));
    }
    const __m128i x1 = _mm_load_si128(reinterpret_cast<const __m128i*>(xs));
    weight[g] = _mm_load_si128(reinterpret_cast<const __m128i*>(ws));
    // Row 0: (x+1) above[N] + (N-1) above[x] + left[N] + N.
    base[g] = _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(x1, top_right), _mm_mullo_epi16(a, _mm_set1_epi16(N - 1))),
                            _mm_add_epi16(bottom_left, _mm_set1_epi16(N)));
    step[g] = _mm_sub_epi16(bottom_left, a);
  }
  for (int y = 0; y < N; ++y) {
    const __m128i l = _mm_set1_epi16(left[y]);
    for (int g = 0; g < kGroups; ++g) {
      const __m128i v = _mm_srli_epi16(_mm_add_epi16(base[g], _mm_mullo_epi16(weight[g], l)), Log2(N) + 1);
      Store<G>(dst + y * stride + 8 * g, _mm_packus_epi16(v, v));
      base[g] = _mm_add_epi16(base[g], step[g]);
    }
  }
}

}  // namespace

// The weights of the neighbour-array kernels: the 32x32 and AVX2 kernels know the table by its shared name,
// the paired kernels of the smaller sizes by theirs.
template <int N>
constexpr const IntraWeightPairTable& NeighbourArrayWeights() {
#if defined(__AVX2__)
  return IntraWeightPairs128;
#else
  return N == 32 ? IntraWeightPairs128 : g_IntraAngularWeights;
#endif
}

// The kernels of the neighbour array (corner, 2N above, 2N left), one entry each.
template <int N, int kMode>
void IntraAngular(uint8_t* dst, ptrdiff_t stride, const uint8_t* nb, int32_t /*mode*/, int32_t edgeFilter) {
#if defined(__AVX2__)
  constexpr int kAngle = ovx_h265::kIntraPredAngle[kMode];
  if constexpr (N == 4 && kAngle % 32 != 0) {
    Angular4x4Gather<kMode>(dst, stride, nb);
    return;
  }
#endif
  Angular<N, kMode, NeighbourArrayWeights<N>()>(dst, stride, nb + 1, nb + 2 * N + 1, nb[0], edgeFilter);
}
// A kernel of two modes: the diagonals 2 and 34, or m and 36 - m. The low byte of the mode picks the
// vertical one (34, 36 - m); any other value the horizontal one.
template <int N, int kMode>
void IntraAngularPair(uint8_t* dst, ptrdiff_t stride, const uint8_t* nb, int32_t mode, int32_t edgeFilter) {
  static_assert(kMode >= 2 && kMode < 18 && kMode != 10);
  constexpr int kVertical = kMode == 2 ? 34 : 36 - kMode;
  if constexpr (kMode == 2) {
    // Both diagonals copy their main side shifted by one sample a row: only the side differs.
    const uint8_t* main = (mode & 0xFF) == kVertical ? nb + 1 : nb + 2 * N + 1;
    PredictVertical<N, 32, 0, NeighbourArrayWeights<N>()>(main, nullptr, nb[0], dst, stride);
  } else if ((mode & 0xFF) == kVertical) {
    IntraAngular<N, kVertical>(dst, stride, nb, kVertical, edgeFilter);
  } else {
    IntraAngular<N, kMode>(dst, stride, nb, kMode, edgeFilter);
  }
}
template <int N>
void IntraDc(uint8_t* dst, ptrdiff_t stride, const uint8_t* nb, int32_t /*mode*/, int32_t edgeFilter) {
  Dc<N>(dst, stride, nb + 1, nb + 2 * N + 1, edgeFilter);
}
template <int N>
void IntraPlanar(uint8_t* dst, ptrdiff_t stride, const uint8_t* nb, int32_t /*mode*/, int32_t /*edgeFilter*/) {
  Planar<N>(dst, stride, nb + 1, nb + 2 * N + 1);
}

// The kernels of the split references (each array: the corner, then 2N samples). A kernel of two modes
// tells them apart by the low byte of the mode: the vertical one (36 - m of a pair, 34 of the diagonal)
// or, for any other value, the horizontal one. SplitRefCornerFromLeft says whose corner each reads.
template <int N, int kMode>
void IntraAngularSplitRef(uint8_t* dst, ptrdiff_t stride, const uint8_t* left, const uint8_t* above, int32_t mode,
                          int32_t filter) {
  constexpr int kVertical = kMode == 2 ? 34 : 36 - kMode;
  constexpr bool kPair = kMode == 2 || (N <= 8 && kMode < 18 && kMode != 10);
  if (kPair && (mode & 0xFF) == kVertical) {
    constexpr int kServed = kPair ? kVertical : kMode;
    constexpr bool kLeftCorner = SplitRefCornerFromLeft(N, kServed);
    const uint8_t corner = kLeftCorner ? left[0] : above[0];
    Angular<N, kServed, IntraAngularWeightPairs>(dst, stride, above + 1, left + 1, corner, N < 32 && filter);
  } else {
    constexpr bool kLeftCorner = SplitRefCornerFromLeft(N, kMode);
    const uint8_t corner = kLeftCorner ? left[0] : above[0];
    Angular<N, kMode, IntraAngularWeightPairs>(dst, stride, above + 1, left + 1, corner, N < 32 && filter);
  }
}
template <int N>
void IntraDcSplitRef(uint8_t* dst, ptrdiff_t stride, const uint8_t* left, const uint8_t* above, int32_t /*mode*/,
                     int32_t filter) {
  Dc<N>(dst, stride, above + 1, left + 1, filter);
}
template <int N>
void IntraPlanarSplitRef(uint8_t* dst, ptrdiff_t stride, const uint8_t* left, const uint8_t* above, int32_t /*mode*/,
                         int32_t /*filter*/) {
  Planar<N>(dst, stride, above + 1, left + 1);
}

// The kernels of separate above and left arrays, each preceded by the corner (above[-1], left[-1]): the
// same planar and angular cores, the angular one picked from a table by the run-time mode, with the
// boundary filter below 32x32 only and switched off by a non-zero flag.
template <int N>
void IntraPlanarAboveLeft(const uint8_t* above, const uint8_t* left, ptrdiff_t dst_stride, uint8_t* dst) {
  Planar<N>(dst, dst_stride, above, left);
}

namespace {
using AngularCoreFn = void (*)(uint8_t*, ptrdiff_t, const uint8_t*, const uint8_t*, uint8_t, int32_t);
template <int N, int... kM>
inline AngularCoreFn AngularCoreOf(int mode, std::integer_sequence<int, kM...>) {
  static constexpr AngularCoreFn kModes[] = {&Angular<N, kM + 2, IntraWeightPairs128>...};
  return kModes[mode - 2];
}
}  // namespace

template <int N>
void IntraAngularAboveLeft(int32_t edge_filter_off, int32_t mode, const uint8_t* above, const uint8_t* left,
                           ptrdiff_t dst_stride, uint8_t* dst) {
  AngularCoreOf<N>(mode, std::make_integer_sequence<int, 33>{})(dst, dst_stride, above, left, above[-1],
                                                                N < 32 && edge_filter_off == 0);
}

// The fixed table's kernels (spare/intra_fixed_table.h), which no entry holds: instantiated only where the
// spare kernels compile this source again.
#if defined(H265E_SPARE_KERNELS_ONLY)
#if defined(OVX_SIMD_ISA_sse2)
template void IntraPlanarAboveLeft<4>(const uint8_t*, const uint8_t*, ptrdiff_t, uint8_t*);
template void IntraPlanarAboveLeft<8>(const uint8_t*, const uint8_t*, ptrdiff_t, uint8_t*);
#endif
#if defined(OVX_SIMD_ISA_sse41)
template void IntraPlanarAboveLeft<16>(const uint8_t*, const uint8_t*, ptrdiff_t, uint8_t*);
template void IntraPlanarAboveLeft<32>(const uint8_t*, const uint8_t*, ptrdiff_t, uint8_t*);
#endif
#if defined(OVX_SIMD_ISA_ssse3)
template void IntraAngularAboveLeft<4>(int32_t, int32_t, const uint8_t*, const uint8_t*, ptrdiff_t, uint8_t*);
template void IntraAngularAboveLeft<8>(int32_t, int32_t, const uint8_t*, const uint8_t*, ptrdiff_t, uint8_t*);
template void IntraAngularAboveLeft<16>(int32_t, int32_t, const uint8_t*, const uint8_t*, ptrdiff_t, uint8_t*);
template void IntraAngularAboveLeft<32>(int32_t, int32_t, const uint8_t*, const uint8_t*, ptrdiff_t, uint8_t*);
#endif
#endif

#if defined(__SSE4_1__)
// The [1 2 1] smoothing along the chain left column bottom-up, corner, above row; both ends kept. Sixteen
// samples a step: the sample before each in one load, the one after in another (the last step's reaches
// sample 4N, never beyond), widened to words, (prev + 2 cur + next + 2) >> 2. The first sample before the
// corner is left 1, and the one before left 1 the corner: two byte inserts. Every load comes before the
// first store, so the output may follow the input directly. The 4x4 array takes one 256-bit step under
// AVX2.
template <int N>
void IntraFilter(const uint8_t* in, uint8_t* out) {
  constexpr int kSteps = 4 * N / 16;
  constexpr int kLeftStep = (2 * N + 1) / 16, kLeftByte = (2 * N + 1) % 16;
  const uint8_t last_above = in[2 * N], last_left = in[4 * N];
  const __m128i two = _mm_set1_epi16(2);
  __m128i rows[kSteps];
  for (int j = 0; j < kSteps; ++j) {
    const __m128i cur = Load<16>(in + 16 * j), next = Load<16>(in + 16 * j + 1);
    __m128i prev = j == 0 ? _mm_insert_epi8(_mm_slli_si128(cur, 1), in[2 * N + 1], 0) : Load<16>(in + 16 * j - 1);
    if (j == kLeftStep) prev = _mm_insert_epi8(prev, in[0], kLeftByte);
#if defined(__AVX2__)
    if constexpr (N == 4) {
      const __m256i p = _mm256_cvtepu8_epi16(prev), c = _mm256_cvtepu8_epi16(cur), n = _mm256_cvtepu8_epi16(next);
      const __m256i sum =
          _mm256_add_epi16(_mm256_add_epi16(p, n), _mm256_add_epi16(_mm256_add_epi16(c, c), _mm256_set1_epi16(2)));
      const __m256i v = _mm256_srli_epi16(sum, 2);
      rows[j] = _mm256_castsi256_si128(_mm256_permute4x64_epi64(_mm256_packus_epi16(v, v), 0x08));
      continue;
    }
#endif
    const auto half = [&](__m128i p, __m128i c, __m128i n) {
      return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(p, n), _mm_add_epi16(_mm_add_epi16(c, c), two)), 2);
    };
    const __m128i zero = _mm_setzero_si128();
    const __m128i lo = half(_mm_cvtepu8_epi16(prev), _mm_cvtepu8_epi16(cur), _mm_cvtepu8_epi16(next));
    const __m128i hi = half(_mm_unpackhi_epi8(prev, zero), _mm_unpackhi_epi8(cur, zero), _mm_unpackhi_epi8(next, zero));
    rows[j] = _mm_packus_epi16(lo, hi);
  }
  for (int j = 0; j < kSteps; ++j) Store<16>(out + 16 * j, rows[j]);
  out[2 * N] = last_above;
  out[4 * N] = last_left;
}
#endif

}  // namespace ovx_h265e::OVX_SIMD_NS

H265E_KEEP_ROW_KERNELS(kPredIntraKernels)

#if !defined(H265E_SPARE_KERNELS_ONLY)
// The split-reference kernels are rows of their own list.
#define H265E_KEEP_SPLIT_REF_ROW(name, need, mode, size, n, isa, ...) H265E_KEEP_##isa(__VA_ARGS__)
namespace ovx_h265e::OVX_SIMD_NS {
extern const AnyKernel kSplitRefKernels[];
const AnyKernel kSplitRefKernels[] = {H265E_SPLIT_REF_ROWS(H265E_KEEP_SPLIT_REF_ROW) nullptr};
}  // namespace ovx_h265e::OVX_SIMD_NS
#undef H265E_KEEP_SPLIT_REF_ROW
#endif
