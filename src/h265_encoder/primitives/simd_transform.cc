// The core transforms and transform skip in vector form, compiled once per instruction set. Every pass is
// a matrix product in 32-bit pair multiply-adds, shifted and packed to 16 bits with signed saturation,
// which is the inverse transform's clip; the forward passes never saturate for residuals of 8-bit
// samples. No pass transposes: the first forward pass writes its rows in the order the second one reads
// them, and so does the inverse pair. Loads and stores are unaligned, so no block needs more than the
// caller gives.
#include <emmintrin.h>

#include <cstring>

#include "h265_common/transform_tables.h"
#include "h265_encoder/primitives/simd_keep.h"
#include "h265_encoder/primitives/simd_kernels.h"
#include "simd/vec.h"

namespace ovx_h265e::OVX_SIMD_NS {

namespace {

// The N-point matrix M[k][n] (DCT rows of the 32-point matrix, or the DST for N = 4 with kDst).
template <int N, bool kDst>
constexpr int16_t Matrix(int k, int n) {
  if constexpr (kDst) {
    return ovx_h265::kDstMatrix[k][n];
  } else {
    return ovx_h265::kTransMatrix[k * (32 / N)][n];
  }
}

// Coefficient pairs for the row-broadcast pass: pair[p][j] = (T[2p][j], T[2p + 1][j]) with T = M
// (kTransposed false) or its transpose.
template <int N, bool kDst, bool kTransposed>
struct PairTable {
  alignas(16) int16_t v[N / 2][N][2];
  constexpr PairTable() : v{} {
    for (int p = 0; p < N / 2; ++p) {
      for (int j = 0; j < N; ++j) {
        for (int e = 0; e < 2; ++e)
          v[p][j][e] = kTransposed ? Matrix<N, kDst>(j, 2 * p + e) : Matrix<N, kDst>(2 * p + e, j);
      }
    }
  }
};
// The same matrices as 32-bit words of two neighbouring entries of a row of S: word[i][p] =
// (S[i][2p], S[i][2p + 1]), with S = M or its transpose.
template <int N, bool kDst, bool kTransposed>
struct WordTable {
  int32_t v[N][N / 2];
  constexpr WordTable() : v{} {
    for (int i = 0; i < N; ++i) {
      for (int p = 0; p < N / 2; ++p) {
        const int a = kTransposed ? Matrix<N, kDst>(2 * p, i) : Matrix<N, kDst>(i, 2 * p);
        const int b = kTransposed ? Matrix<N, kDst>(2 * p + 1, i) : Matrix<N, kDst>(i, 2 * p + 1);
        v[i][p] = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(a)) |
                                       (static_cast<uint32_t>(static_cast<uint16_t>(b)) << 16));
      }
    }
  }
};
// The forward DCT's rows split into even and odd frequencies: half[p][m][e] = M[2m + kOdd][2p + e] for
// the first N / 2 samples, which is all the butterfly needs.
template <int N, bool kOdd>
struct HalfPairTable {
  alignas(16) int16_t v[N / 4][N / 2][2];
  constexpr HalfPairTable() : v{} {
    for (int p = 0; p < N / 4; ++p) {
      for (int m = 0; m < N / 2; ++m) {
        for (int e = 0; e < 2; ++e) v[p][m][e] = Matrix<N, false>(2 * m + (kOdd ? 1 : 0), 2 * p + e);
      }
    }
  }
};
template <int N, bool kDst, bool kTransposed>
inline constexpr PairTable<N, kDst, kTransposed> kPairs{};
template <int N, bool kOdd>
[[maybe_unused]] inline constexpr HalfPairTable<N, kOdd> kHalfPairs{};
template <int N, bool kDst, bool kTransposed>
inline constexpr WordTable<N, kDst, kTransposed> kWords{};

inline __m128i LoadU(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
inline void StoreU(void* p, __m128i v) { _mm_storeu_si128(static_cast<__m128i*>(p), v); }
inline __m128i Broadcast32(const int16_t* p) {
  int32_t x;
  std::memcpy(&x, p, 4);
  return _mm_set1_epi32(x);
}

// out[i][j] = (sum over p of in[i][p] * T[p][j] + round) >> shift: each input pair is broadcast and
// multiplied with four columns of coefficient pairs at a time.
template <int N, bool kDst, bool kTransposed>
[[gnu::always_inline]] inline void RowBroadcastPass(const int16_t* in, int16_t* out, int shift) {
  const auto& t = kPairs<N, kDst, kTransposed>.v;
  const __m128i round = _mm_set1_epi32(1 << (shift - 1));
  const __m128i count = _mm_cvtsi32_si128(shift);
  for (int i = 0; i < N; ++i) {
    __m128i sums[N / 4];
    OVX_SIMD_UNROLL
    for (int g = 0; g < N / 4; ++g) sums[g] = round;
    OVX_SIMD_UNROLL
    for (int p = 0; p < N / 2; ++p) {
      const __m128i x = Broadcast32(in + i * N + 2 * p);
      OVX_SIMD_UNROLL
      for (int g = 0; g < N / 4; ++g) sums[g] = _mm_add_epi32(sums[g], _mm_madd_epi16(x, LoadU(&t[p][4 * g][0])));
    }
    if constexpr (N == 4) {
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i * N),
                       _mm_packs_epi32(_mm_sra_epi32(sums[0], count), _mm_sra_epi32(sums[0], count)));
    } else {
      OVX_SIMD_UNROLL
      for (int g = 0; g < N / 4; g += 2)
        StoreU(out + i * N + 4 * g, _mm_packs_epi32(_mm_sra_epi32(sums[g], count), _mm_sra_epi32(sums[g + 1], count)));
    }
  }
}

// out[i][j] = (sum over p of S[i][p] * in[p][j] + round) >> shift: two input rows are interleaved and
// multiplied with one broadcast pair of matrix entries, eight columns at a time.
template <int N, bool kDst, bool kTransposed>
[[gnu::always_inline]] inline void MatrixBroadcastPass(const int16_t* in, int16_t* out, int shift) {
  const auto& s = kWords<N, kDst, kTransposed>.v;
  const __m128i round = _mm_set1_epi32(1 << (shift - 1));
  const __m128i count = _mm_cvtsi32_si128(shift);
  for (int i = 0; i < N; ++i) {
    if constexpr (N == 4) {
      __m128i sum = round;
      OVX_SIMD_UNROLL
      for (int p = 0; p < 2; ++p) {
        const __m128i rows =
            _mm_unpacklo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + 2 * p * N)),
                               _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + (2 * p + 1) * N)));
        sum = _mm_add_epi32(sum, _mm_madd_epi16(rows, _mm_set1_epi32(s[i][p])));
      }
      sum = _mm_sra_epi32(sum, count);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i * N), _mm_packs_epi32(sum, sum));
    } else {
      OVX_SIMD_UNROLL
      for (int j = 0; j < N; j += 8) {
        __m128i lo = round, hi = round;
        OVX_SIMD_UNROLL
        for (int p = 0; p < N / 2; ++p) {
          const __m128i a = LoadU(in + 2 * p * N + j), b = LoadU(in + (2 * p + 1) * N + j);
          const __m128i m = _mm_set1_epi32(s[i][p]);
          lo = _mm_add_epi32(lo, _mm_madd_epi16(_mm_unpacklo_epi16(a, b), m));
          hi = _mm_add_epi32(hi, _mm_madd_epi16(_mm_unpackhi_epi16(a, b), m));
        }
        StoreU(out + i * N + j, _mm_packs_epi32(_mm_sra_epi32(lo, count), _mm_sra_epi32(hi, count)));
      }
    }
  }
}

// The eight 16-bit lanes in reverse order.
[[maybe_unused]] inline __m128i Reverse16(__m128i x) {
  x = _mm_shuffle_epi32(x, _MM_SHUFFLE(1, 0, 3, 2));
  return _mm_shufflehi_epi16(_mm_shufflelo_epi16(x, _MM_SHUFFLE(0, 1, 2, 3)), _MM_SHUFFLE(0, 1, 2, 3));
}

// The forward DCT's first pass, out[i][k] = (sum over n of in[i][n] * M[k][n] + round) >> shift, through
// the butterfly: the even frequencies see only E[n] = x[n] + x[N - 1 - n], the odd ones only
// O[n] = x[n] - x[N - 1 - n], which halves the products. For residuals of 8-bit samples E and O stay
// within +-510, so they are exact in 16-bit lanes.
template <int N>
[[gnu::always_inline]] inline void ButterflyRowPass(const int16_t* in, int16_t* out, int shift) {
  static_assert(N >= 8);
  constexpr int kHalfRegs = N / 16 > 0 ? N / 16 : 1;  // registers of E (and of O)
  constexpr int kGroups = N / 8;                      // four-frequency groups of each half
  const auto& te = kHalfPairs<N, false>.v;
  const auto& to = kHalfPairs<N, true>.v;
  const __m128i round = _mm_set1_epi32(1 << (shift - 1));
  const __m128i count = _mm_cvtsi32_si128(shift);
  for (int i = 0; i < N; ++i) {
    const int16_t* x = in + i * N;
    alignas(16) int16_t e[kHalfRegs * 8], o[kHalfRegs * 8];
    OVX_SIMD_UNROLL
    for (int q = 0; q < kHalfRegs; ++q) {
      const __m128i front = LoadU(x + 8 * q);
      const __m128i back = Reverse16(N == 8 ? front : LoadU(x + N - 8 * (q + 1)));
      _mm_store_si128(reinterpret_cast<__m128i*>(e + 8 * q), _mm_add_epi16(front, back));
      _mm_store_si128(reinterpret_cast<__m128i*>(o + 8 * q), _mm_sub_epi16(front, back));
    }
    __m128i even[kGroups], odd[kGroups];
    OVX_SIMD_UNROLL
    for (int g = 0; g < kGroups; ++g) even[g] = odd[g] = round;
    OVX_SIMD_UNROLL
    for (int p = 0; p < N / 4; ++p) {
      const __m128i ep = Broadcast32(e + 2 * p), op = Broadcast32(o + 2 * p);
      OVX_SIMD_UNROLL
      for (int g = 0; g < kGroups; ++g) {
        even[g] = _mm_add_epi32(even[g], _mm_madd_epi16(ep, LoadU(&te[p][4 * g][0])));
        odd[g] = _mm_add_epi32(odd[g], _mm_madd_epi16(op, LoadU(&to[p][4 * g][0])));
      }
    }
    // Frequencies 2m and 2m + 1 side by side again.
    if constexpr (N == 8) {
      const __m128i ev = _mm_sra_epi32(even[0], count), od = _mm_sra_epi32(odd[0], count);
      StoreU(out + i * N, _mm_unpacklo_epi16(_mm_packs_epi32(ev, ev), _mm_packs_epi32(od, od)));
    } else {
      OVX_SIMD_UNROLL
      for (int g = 0; g < kGroups; g += 2) {
        const __m128i ev = _mm_packs_epi32(_mm_sra_epi32(even[g], count), _mm_sra_epi32(even[g + 1], count));
        const __m128i od = _mm_packs_epi32(_mm_sra_epi32(odd[g], count), _mm_sra_epi32(odd[g + 1], count));
        StoreU(out + i * N + 8 * g, _mm_unpacklo_epi16(ev, od));
        StoreU(out + i * N + 8 * g + 8, _mm_unpackhi_epi16(ev, od));
      }
    }
  }
}

constexpr int Log2(int n) { return n == 4 ? 2 : n == 8 ? 3 : n == 16 ? 4 : 5; }

// Forward: the first pass writes Y'[r][k] = frequency k of residual row r, the second reads those rows.
template <int N, bool kDst>
void Forward(const int16_t* residual, int16_t* coeffs) {
  if constexpr (!kDst && N >= 8) {
    // Screen content leaves many blocks without any residual: their coefficients are all zero.
    __m128i any = _mm_setzero_si128();
    for (int i = 0; i < N * N; i += 8) any = _mm_or_si128(any, LoadU(residual + i));
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(any, _mm_setzero_si128())) == 0xFFFF) {
      for (int i = 0; i < N * N; i += 8) StoreU(coeffs + i, _mm_setzero_si128());
      return;
    }
  }
  alignas(16) int16_t tmp[N * N];
  if constexpr (!kDst && N >= 16) {
    ButterflyRowPass<N>(residual, tmp, Log2(N) - 1);
  } else {
    RowBroadcastPass<N, kDst, true>(residual, tmp, Log2(N) - 1);
  }
  MatrixBroadcastPass<N, kDst, false>(tmp, coeffs, Log2(N) + 6);
}

// Inverse: the first pass writes Y[n][h] = position n of coefficient column h, the second turns each
// row of it into a residual row.
#if defined(OVX_SIMD_ISA_ssse3)
// The two passes of the SSSE3 8x8 inverse DCT: the coefficient columns into the intermediate rows, then
// each intermediate row into a residual row.
[[gnu::always_inline]] inline void IdctCore8x8Pass1_Ssse3(const int16_t* coeffs, int16_t* tmp) {
  MatrixBroadcastPass<8, false, true>(coeffs, tmp, 7);
}
[[gnu::always_inline]] inline void IdctCore8x8Pass2_Ssse3(const int16_t* tmp, int16_t* residual) {
  RowBroadcastPass<8, false, false>(tmp, residual, 12);
}
#endif

template <int N, bool kDst>
void Inverse(const int16_t* coeffs, int16_t* residual) {
  alignas(16) int16_t tmp[N * N];
#if defined(OVX_SIMD_ISA_ssse3)
  if constexpr (N == 8 && !kDst) {
    IdctCore8x8Pass1_Ssse3(coeffs, tmp);
    IdctCore8x8Pass2_Ssse3(tmp, residual);
    return;
  }
#endif
  MatrixBroadcastPass<N, kDst, true>(coeffs, tmp, 7);
  RowBroadcastPass<N, kDst, false>(tmp, residual, 12);
}

}  // namespace

template <int N>
void Dct(const int16_t* residual, int16_t* coeffs, ptrdiff_t /*stride*/) {
  Forward<N, false>(residual, coeffs);
}
// The DST forms of the AVX2 build are rows of the spare kernels (the table takes the SSE2 and SSSE3 ones):
// compiled for that set only where the spare kernels compile this source again.
#if !defined(OVX_SIMD_ISA_avx2) || defined(H265E_SPARE_KERNELS_ONLY)
void Dst4x4(const int16_t* residual, int16_t* coeffs, ptrdiff_t /*stride*/) { Forward<4, true>(residual, coeffs); }
#endif
template <int N>
void Idct(const int16_t* coeffs, int16_t* residual, ptrdiff_t /*stride*/) {
  Inverse<N, false>(coeffs, residual);
}
#if !defined(OVX_SIMD_ISA_avx2) || defined(H265E_SPARE_KERNELS_ONLY)
void Idst4x4(const int16_t* coeffs, int16_t* residual, ptrdiff_t /*stride*/) { Inverse<4, true>(coeffs, residual); }
#endif

#if !defined(H265E_SPARE_KERNELS_ONLY)
// in << (7 - log2 n), keeping the low 16 bits as the portable kernel does.
void TransformSkip(const int16_t* residual, int32_t n, int16_t* coeffs) {
  const __m128i count = _mm_cvtsi32_si128(5 - TransformSizeIndex[n]);
  for (int i = 0; i < n * n; i += 8) StoreU(coeffs + i, _mm_sll_epi16(LoadU(residual + i), count));
}

// (in + half) >> (7 - log2 n) in 32 bits: no saturation, so every input gives the portable result.
void InvTransformSkip(const int16_t* coeffs, int32_t n, int16_t* residual) {
  const int shift = 5 - TransformSizeIndex[n];
  const __m128i count = _mm_cvtsi32_si128(shift), round = _mm_set1_epi32(1 << (shift - 1));
  for (int i = 0; i < n * n; i += 8) {
    const __m128i x = LoadU(coeffs + i);
    const __m128i lo = _mm_sra_epi32(_mm_add_epi32(_mm_srai_epi32(_mm_unpacklo_epi16(x, x), 16), round), count);
    const __m128i hi = _mm_sra_epi32(_mm_add_epi32(_mm_srai_epi32(_mm_unpackhi_epi16(x, x), 16), round), count);
    StoreU(residual + i, _mm_packs_epi32(lo, hi));
  }
}
#endif

}  // namespace ovx_h265e::OVX_SIMD_NS

H265E_KEEP_ROW_KERNELS(kTransformKernels)
