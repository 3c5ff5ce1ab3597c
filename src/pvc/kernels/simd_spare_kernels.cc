// The single-block SAD variants that no PVC table installs, compiled once per instruction set; each set's
// build holds only the members written for it. Block 1 rows that the SSE forms use straight as the memory
// operand of the absolute-difference sum must be 16-byte aligned; block 2 is always loaded separately.
#include <immintrin.h>

#include <cstddef>
#include <cstring>
#include <utility>

#include "pvc/kernels/simd_kernels.h"
#include "pvc/kernels/spare_kernels.h"
#include "simd/copy.h"

namespace ovx_pvc::OVX_SIMD_NS {
namespace {

enum class Load { kUnaligned, kAligned, kLddqu };

[[maybe_unused]] inline int32_t Load32(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// 16 wide, two 16-bit partial sums a row added in 16-bit lanes; no lane passes 16 rows of 2,040.
template <int H, Load kLoad>
[[maybe_unused]] int32_t Sad16Rows(const uint8_t* a, int stride_a, const uint8_t* b, int stride_b) {
  __m128i acc = _mm_setzero_si128();
  for (int r = 0; r < H; ++r, a += stride_a, b += stride_b) {
    const auto* bp = reinterpret_cast<const __m128i*>(b);
    __m128i rb;
    if constexpr (kLoad == Load::kAligned) {
      rb = _mm_load_si128(bp);
    } else if constexpr (kLoad == Load::kLddqu) {
#if defined(__SSE3__)
      rb = _mm_lddqu_si128(bp);
#else
      rb = _mm_loadu_si128(bp);
#endif
    } else {
      rb = _mm_loadu_si128(bp);
    }
    acc = _mm_add_epi16(acc, _mm_sad_epu8(_mm_load_si128(reinterpret_cast<const __m128i*>(a)), rb));
  }
  acc = _mm_add_epi16(acc, _mm_unpackhi_epi64(acc, acc));
  return _mm_cvtsi128_si32(acc);
}

[[maybe_unused]] inline __m128i Load64(const uint8_t* p) {
  return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}

// Row y of a block in the low eight bytes, row y + 1 in the high eight.
[[maybe_unused]] inline __m128i RowPair8(const uint8_t* p, ptrdiff_t stride) {
  return _mm_unpacklo_epi64(Load64(p), Load64(p + stride));
}

// Multi-candidate SAD against a source block at a 16-byte pitch. Every source group is loaded once and
// compared with all candidates; the sums stay in 16-bit lanes, which never pass 65,280.
template <int W, int H, int N, PvcSadXForm kForm>
[[maybe_unused]] void SadX(const uint8_t* src, const uint8_t* const* refs, int stride, int32_t* out) {
  __m128i acc[N];
  for (auto& a : acc) a = _mm_setzero_si128();
  if constexpr (kForm == kMmxGroups) {
    // 64-bit groups: an 8-byte piece of a row, or two 4-byte rows joined.
    for (int y = 0; y < H; y += W == 4 ? 2 : 1) {
      const ptrdiff_t at = static_cast<ptrdiff_t>(y) * stride;
      if constexpr (W == 4) {
        const __m128i s =
            _mm_unpacklo_epi32(_mm_cvtsi32_si128(Load32(src + 16 * y)), _mm_cvtsi32_si128(Load32(src + 16 * y + 16)));
        for (int k = 0; k < N; ++k) {
          const __m128i c = _mm_unpacklo_epi32(_mm_cvtsi32_si128(Load32(refs[k] + at)),
                                               _mm_cvtsi32_si128(Load32(refs[k] + at + stride)));
          acc[k] = _mm_add_epi16(acc[k], _mm_sad_epu8(s, c));
        }
      } else {
        for (int g = 0; g < W; g += 8) {
          const __m128i s = Load64(src + 16 * y + g);
          for (int k = 0; k < N; ++k) acc[k] = _mm_add_epi16(acc[k], _mm_sad_epu8(s, Load64(refs[k] + at + g)));
        }
      }
    }
    for (int k = 0; k < N; ++k) out[k] = _mm_cvtsi128_si32(acc[k]);
    return;
  } else if constexpr (kForm == kPackedWide) {
#if defined(__AVX2__)
    // Lanes (L0, R0, L1, R1 | L2, R2, L3, R3) after the pack; the two halves added pairwise give 0, 1, 2, 3.
    __m256i a02 = _mm256_setzero_si256(), a13 = _mm256_setzero_si256();
    const auto pair = [](const uint8_t* lo, const uint8_t* hi) {
      return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(lo))),
                                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(hi)), 1);
    };
    for (int y = 0; y < H; ++y) {
      const ptrdiff_t at = static_cast<ptrdiff_t>(y) * stride;
      const __m256i s = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 16 * y)));
      a02 = _mm256_add_epi16(a02, _mm256_sad_epu8(s, pair(refs[0] + at, refs[2] + at)));
      a13 = _mm256_add_epi16(a13, _mm256_sad_epu8(s, pair(refs[1] + at, refs[3] + at)));
    }
    const __m256i p = _mm256_packs_epi32(a02, a13);
    _mm_store_si128(reinterpret_cast<__m128i*>(out),
                    _mm_hadd_epi32(_mm256_castsi256_si128(p), _mm256_extracti128_si256(p, 1)));
#endif
    return;
  } else if constexpr (kForm == kPackedPairs) {
    // One source row in both halves, candidates 0 and 1 in one operand, 2 and 3 in another.
    for (int y = 0; y < H; ++y) {
      const ptrdiff_t at = static_cast<ptrdiff_t>(y) * stride;
#if defined(__SSE3__)
      const __m128i s = _mm_castpd_si128(_mm_movedup_pd(_mm_castsi128_pd(Load64(src + 16 * y))));
#else
      const __m128i s = _mm_unpacklo_epi64(Load64(src + 16 * y), Load64(src + 16 * y));
#endif
      acc[0] = _mm_add_epi16(acc[0], _mm_sad_epu8(s, _mm_unpacklo_epi64(Load64(refs[0] + at), Load64(refs[1] + at))));
      acc[1] = _mm_add_epi16(acc[1], _mm_sad_epu8(s, _mm_unpacklo_epi64(Load64(refs[2] + at), Load64(refs[3] + at))));
    }
    _mm_store_si128(reinterpret_cast<__m128i*>(out), _mm_packs_epi32(acc[0], acc[1]));
    return;
  } else {
    if constexpr (W == 16) {
      for (int y = 0; y < H; ++y) {
        const ptrdiff_t at = static_cast<ptrdiff_t>(y) * stride;
        const __m128i s = _mm_load_si128(reinterpret_cast<const __m128i*>(src + 16 * y));
        for (int k = 0; k < N; ++k) {
          const auto* c = reinterpret_cast<const __m128i*>(refs[k] + at);
#if defined(__SSE3__)
          const __m128i row = kForm == kSse3Rows ? _mm_lddqu_si128(c) : _mm_loadu_si128(c);
#else
          const __m128i row = _mm_loadu_si128(c);
#endif
          acc[k] = _mm_add_epi16(acc[k], _mm_sad_epu8(s, row));
        }
      }
    } else {
      // Rows 2k and 2k + 1 in one operand: the even rows sum in the low half, the odd rows in the high.
      for (int y = 0; y < H; y += 2) {
        const ptrdiff_t at = static_cast<ptrdiff_t>(y) * stride;
        const __m128i s = RowPair8(src + 16 * y, 16);
        for (int k = 0; k < N; ++k) acc[k] = _mm_add_epi16(acc[k], _mm_sad_epu8(s, RowPair8(refs[k] + at, stride)));
      }
    }
    if constexpr (kForm == kPackedRows) {
#if defined(__SSSE3__)
      // 32-bit lanes (L0, R0, L1, R1) and (L2, R2, L3, R3), then the halves of each candidate added.
      const __m128i p01 = _mm_packs_epi32(acc[0], acc[1]), p23 = _mm_packs_epi32(acc[2], acc[N - 1]);
      _mm_store_si128(reinterpret_cast<__m128i*>(out), _mm_hadd_epi32(p01, p23));
#endif
    } else if constexpr (N == 3) {
      for (int k = 0; k < N; ++k) out[k] = _mm_cvtsi128_si32(_mm_add_epi16(acc[k], _mm_unpackhi_epi64(acc[k], acc[k])));
    } else {
      // Candidates 1 and 3 in the upper words of each half, then one fold per pair.
      for (int k = 0; k < N; k += 2) {
        const __m128i t = _mm_or_si128(acc[k], _mm_slli_epi64(acc[k + 1], 32));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + k), _mm_add_epi16(t, _mm_unpackhi_epi64(t, t)));
      }
    }
  }
}

#define PVC_EMIT(...) __VA_ARGS__
#define PVC_DROP(...)
#if defined(OVX_SIMD_ISA_sse2)
#define PVC_IN_sse2 PVC_EMIT
#else
#define PVC_IN_sse2 PVC_DROP
#endif
#if defined(OVX_SIMD_ISA_sse3)
#define PVC_IN_sse3 PVC_EMIT
#else
#define PVC_IN_sse3 PVC_DROP
#endif
#if defined(OVX_SIMD_ISA_ssse3)
#define PVC_IN_ssse3 PVC_EMIT
#else
#define PVC_IN_ssse3 PVC_DROP
#endif
#if defined(OVX_SIMD_ISA_avx)
#define PVC_IN_avx PVC_EMIT
#else
#define PVC_IN_avx PVC_DROP
#endif
#if defined(OVX_SIMD_ISA_avx2)
#define PVC_IN_avx2 PVC_EMIT
#else
#define PVC_IN_avx2 PVC_DROP
#endif

// Whether an 8-byte piece of a row starting at `p` straddles a line: the 16-wide test leaves out bit 3, so
// only offsets where one of the two halves crosses count.
template <int W, int kLine>
inline bool Crosses(const uint8_t* p) {
  const uintptr_t mask = W == 16 ? (kLine - 1) & ~uintptr_t{8} : kLine - 1;
  const uintptr_t bound = kLine - (W == 16 ? 16 : 8);
  return (reinterpret_cast<uintptr_t>(p) & mask) > bound;
}

// The 16 candidate bytes at byte K of the aligned pair (lo, hi).
template <int K, PvcSadSplit kSplit>
[[maybe_unused]] inline __m128i Join16(__m128i lo, __m128i hi) {
#if defined(__SSSE3__)
  if constexpr (kSplit == kSsse3Split) return _mm_alignr_epi8(hi, lo, K);
#endif
  return _mm_or_si128(_mm_srli_si128(lo, K), _mm_slli_si128(hi, 16 - K));
}

template <int H, int K, PvcSadSplit kSplit>
[[maybe_unused]] int32_t SplitRows16(const uint8_t* a, int stride_a, const uint8_t* base, int stride_b) {
  __m128i acc = _mm_setzero_si128();
  for (int r = 0; r < H; ++r, a += stride_a, base += stride_b) {
    const auto* p = reinterpret_cast<const __m128i*>(base);
    const __m128i row = Join16<K, kSplit>(_mm_load_si128(p), _mm_load_si128(p + 1));
    acc = _mm_add_epi16(acc, _mm_sad_epu8(row, _mm_load_si128(reinterpret_cast<const __m128i*>(a))));
  }
  return _mm_cvtsi128_si32(_mm_add_epi16(acc, _mm_unpackhi_epi64(acc, acc)));
}

template <int H, PvcSadSplit kSplit, int... K>
[[maybe_unused]] int32_t SplitSse(const uint8_t* a, int stride_a, const uint8_t* base, int stride_b, int k,
                                  std::integer_sequence<int, K...>) {
  int32_t sad = 0;
  // One row loop per misalignment, the shift counts fixed in each.
  (void)((k == K + 1 ? (sad = SplitRows16<H, K + 1, kSplit>(a, stride_a, base, stride_b), true) : false) || ...);
  return sad;
}

// A crossing candidate rebuilt from aligned loads, any other handed to the plain kernel.
template <int W, int H, int kLine, PvcSadSplit kSplit>
[[maybe_unused]] int32_t SadCache(const uint8_t* a, int stride_a, const uint8_t* b, int stride_b, PvcSadFn plain) {
  if (!Crosses<W, kLine>(b)) return plain(a, stride_a, b, stride_b);
  if constexpr (kSplit == kMmxSplit) {
    const int k = static_cast<int>(reinterpret_cast<uintptr_t>(b) & 7);
    const __m128i right = _mm_cvtsi32_si128(8 * k), left = _mm_cvtsi32_si128(64 - 8 * k);
    const uint8_t* base = b - k;
    // Two 8-byte pieces a step, one in each half of the register: the halves of a 16-wide row, or two 8-wide
    // rows. Each 16-bit lane covers at most 8 columns of 16 rows, 32,640; the two lanes add up to 65,280.
    __m128i acc = _mm_setzero_si128();
    if constexpr (W == 16) {
      for (int r = 0; r < H; ++r, a += stride_a, base += stride_b) {
        const __m128i w1 = Load64(base + 8);
        const __m128i lo = _mm_unpacklo_epi64(Load64(base), w1), hi = _mm_unpacklo_epi64(w1, Load64(base + 16));
        const __m128i row = _mm_or_si128(_mm_srl_epi64(lo, right), _mm_sll_epi64(hi, left));
        acc = _mm_add_epi16(acc, _mm_sad_epu8(row, _mm_loadu_si128(reinterpret_cast<const __m128i*>(a))));
      }
    } else {
      for (int r = 0; r < H; r += 2, a += 2 * stride_a, base += 2 * stride_b) {
        const __m128i lo = _mm_unpacklo_epi64(Load64(base), Load64(base + stride_b));
        const __m128i hi = _mm_unpacklo_epi64(Load64(base + 8), Load64(base + stride_b + 8));
        const __m128i rows = _mm_or_si128(_mm_srl_epi64(lo, right), _mm_sll_epi64(hi, left));
        acc = _mm_add_epi16(acc, _mm_sad_epu8(rows, _mm_unpacklo_epi64(Load64(a), Load64(a + stride_a))));
      }
    }
    return _mm_cvtsi128_si32(_mm_add_epi16(acc, _mm_unpackhi_epi64(acc, acc)));
  } else {
    const int k = static_cast<int>(reinterpret_cast<uintptr_t>(b) & 15);
    return SplitSse<H, kSplit>(a, stride_a, b - k, stride_b, k, std::make_integer_sequence<int, 15>{});
  }
}

}  // namespace

#define PVC_DEFINE_SPARE_SAD_CACHE(name, w, h, line, isa, split, plain)                       \
  PVC_IN_##isa(int32_t name(const uint8_t* a, int stride_a, const uint8_t* b, int stride_b) { \
    return SadCache<w, h, line, split>(a, stride_a, b, stride_b, &plain);                     \
  })
PVC_SPARE_SAD_CACHE_ROWS(PVC_DEFINE_SPARE_SAD_CACHE)
#undef PVC_DEFINE_SPARE_SAD_CACHE

#define PVC_DEFINE_SPARE_SADX_CACHE3(name, w, h, line, isa, split, plain)                                         \
  PVC_IN_##isa(void name(const uint8_t* enc, const uint8_t* r0, const uint8_t* r1, const uint8_t* r2, int stride, \
                         int32_t scores[4]) {                                                                     \
    if (!Crosses<w, line>(r0) && !Crosses<w, line>(r1) && !Crosses<w, line>(r2))                                  \
      return plain(enc, r0, r1, r2, stride, scores);                                                              \
    scores[0] = split(enc, kPvcBlockStride, r0, stride);                                                          \
    scores[1] = split(enc, kPvcBlockStride, r1, stride);                                                          \
    scores[2] = split(enc, kPvcBlockStride, r2, stride);                                                          \
  })
#define PVC_DEFINE_SPARE_SADX_CACHE4(name, w, h, line, isa, split, plain)                                 \
  PVC_IN_##isa(void name(const uint8_t* enc, const uint8_t* r0, const uint8_t* r1, const uint8_t* r2,     \
                         const uint8_t* r3, int stride, int32_t scores[4]) {                              \
    if (!Crosses<w, line>(r0) && !Crosses<w, line>(r1) && !Crosses<w, line>(r2) && !Crosses<w, line>(r3)) \
      return plain(enc, r0, r1, r2, r3, stride, scores);                                                  \
    scores[0] = split(enc, kPvcBlockStride, r0, stride);                                                  \
    scores[1] = split(enc, kPvcBlockStride, r1, stride);                                                  \
    scores[2] = split(enc, kPvcBlockStride, r2, stride);                                                  \
    scores[3] = split(enc, kPvcBlockStride, r3, stride);                                                  \
  })
#define PVC_DEFINE_SPARE_SADX_CACHE(name, w, h, n, line, isa, split, plain) \
  PVC_DEFINE_SPARE_SADX_CACHE##n(name, w, h, line, isa, split, plain)

#define PVC_DEFINE_SPARE_SADX3(name, w, h, isa, form)                                                             \
  PVC_IN_##isa(void name(const uint8_t* enc, const uint8_t* r0, const uint8_t* r1, const uint8_t* r2, int stride, \
                         int32_t scores[4]) {                                                                     \
    const uint8_t* const refs[3] = {r0, r1, r2};                                                                  \
    SadX<w, h, 3, form>(enc, refs, stride, scores);                                                               \
  })
#define PVC_DEFINE_SPARE_SADX4(name, w, h, isa, form)                                                 \
  PVC_IN_##isa(void name(const uint8_t* enc, const uint8_t* r0, const uint8_t* r1, const uint8_t* r2, \
                         const uint8_t* r3, int stride, int32_t scores[4]) {                          \
    const uint8_t* const refs[4] = {r0, r1, r2, r3};                                                  \
    SadX<w, h, 4, form>(enc, refs, stride, scores);                                                   \
  })
#define PVC_DEFINE_SPARE_SADX(name, w, h, n, isa, form) PVC_DEFINE_SPARE_SADX##n(name, w, h, isa, form)
PVC_SPARE_SADX_ROWS(PVC_DEFINE_SPARE_SADX)
#undef PVC_DEFINE_SPARE_SADX
#undef PVC_DEFINE_SPARE_SADX3
#undef PVC_DEFINE_SPARE_SADX4
PVC_SPARE_SADX_CACHE_ROWS(PVC_DEFINE_SPARE_SADX_CACHE)
#undef PVC_DEFINE_SPARE_SADX_CACHE
#undef PVC_DEFINE_SPARE_SADX_CACHE3
#undef PVC_DEFINE_SPARE_SADX_CACHE4

#if defined(OVX_SIMD_ISA_sse2)

namespace {

// The last byte of the `n` bytes that end just before row y of a reconstruction: the left neighbour.
template <int kN>
inline int LeftOf(const uint8_t* rec, int y) {
  const uint8_t* p = rec + y * kPvcEdgeStride - kN;
  if constexpr (kN == 4) return static_cast<int>(static_cast<uint32_t>(Load32(p)) >> 24);
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return static_cast<int>(v >> 56);
}

// Four copies of a, then four of b, in the low eight bytes.
inline __m128i Quads(int a, int b) {
  return _mm_unpacklo_epi32(_mm_set1_epi8(static_cast<char>(a)), _mm_set1_epi8(static_cast<char>(b)));
}

}  // namespace

// The MMX-level intra scores work on the low 64-bit lane only; the high lane is never read back.
void PvcIntraSadX34x4_Mmx2(const uint8_t* enc, const uint8_t* rec, int32_t scores[3]) {
  const __m128i top = _mm_cvtsi32_si128(Load32(rec - kPvcEdgeStride));
  const __m128i top2 = _mm_unpacklo_epi32(top, top);
  const __m128i s01 = _mm_unpacklo_epi32(_mm_cvtsi32_si128(Load32(enc)), _mm_cvtsi32_si128(Load32(enc + 16)));
  const __m128i s23 = _mm_unpacklo_epi32(_mm_cvtsi32_si128(Load32(enc + 32)), _mm_cvtsi32_si128(Load32(enc + 48)));
  const int l0 = LeftOf<4>(rec, 0), l1 = LeftOf<4>(rec, 1), l2 = LeftOf<4>(rec, 2), l3 = LeftOf<4>(rec, 3);
  const __m128i v = _mm_add_epi16(_mm_sad_epu8(s01, top2), _mm_sad_epu8(s23, top2));
  const __m128i h = _mm_add_epi16(_mm_sad_epu8(s01, Quads(l0, l1)), _mm_sad_epu8(s23, Quads(l2, l3)));
  const __m128i edge = _mm_unpacklo_epi32(_mm_cvtsi32_si128(l0 | l1 << 8 | l2 << 16 | l3 << 24), top);
  const int dc = (_mm_cvtsi128_si32(_mm_sad_epu8(edge, _mm_setzero_si128())) + 4) >> 3;
  const __m128i dcs = _mm_set1_epi8(static_cast<char>(dc));
  scores[0] = _mm_cvtsi128_si32(v);
  scores[1] = _mm_cvtsi128_si32(h);
  scores[2] = _mm_cvtsi128_si32(_mm_add_epi16(_mm_sad_epu8(s01, dcs), _mm_sad_epu8(s23, dcs)));
}

// Edge positions 7..14 hold the left neighbours bottom to top, 16..23 the top neighbours.
void PvcIntraSadX38x8_Mmx2(const uint8_t* enc, const uint8_t* edge, int32_t scores[3]) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i top = Load64(edge + 16);
  __m128i sum = _mm_add_epi16(_mm_sad_epu8(Load64(edge + 7), zero), _mm_sad_epu8(top, zero));
  sum = _mm_srli_epi16(_mm_add_epi16(sum, _mm_set1_epi16(8)), 4);
  const __m128i dc = _mm_set1_epi8(static_cast<char>(_mm_cvtsi128_si32(sum)));
  __m128i v = zero, h = zero, d = zero;
  for (int y = 0; y < 8; ++y) {
    const __m128i s = Load64(enc + 16 * y);
    v = _mm_add_epi16(v, _mm_sad_epu8(s, top));
    h = _mm_add_epi16(h, _mm_sad_epu8(s, _mm_set1_epi8(static_cast<char>(edge[14 - y]))));
    d = _mm_add_epi16(d, _mm_sad_epu8(s, dc));
  }
  scores[0] = _mm_cvtsi128_si32(v);
  scores[1] = _mm_cvtsi128_si32(h);
  scores[2] = _mm_cvtsi128_si32(d);
}

// Results in the order DC, H, V; a DC value per 4x4 quadrant.
void PvcIntraSadX3Chroma8x8_Mmx2(const uint8_t* enc, const uint8_t* rec, int32_t scores[3]) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i top = Load64(rec - kPvcEdgeStride);
  __m128i v = zero, h = zero;
  uint8_t left[8];
  for (int y = 0; y < 8; ++y) {
    left[y] = static_cast<uint8_t>(LeftOf<8>(rec, y));
    const __m128i s = Load64(enc + 16 * y);
    h = _mm_add_epi16(h, _mm_sad_epu8(s, _mm_set1_epi8(static_cast<char>(left[y]))));
    v = _mm_add_epi16(v, _mm_sad_epu8(s, top));
  }
  scores[1] = _mm_cvtsi128_si32(h);
  scores[2] = _mm_cvtsi128_si32(v);
  const int l0 = _mm_cvtsi128_si32(_mm_sad_epu8(_mm_cvtsi32_si128(Load32(left)), zero));
  const int l1 = _mm_cvtsi128_si32(_mm_sad_epu8(_mm_cvtsi32_si128(Load32(left + 4)), zero));
  const int t0 = _mm_cvtsi128_si32(_mm_sad_epu8(_mm_cvtsi32_si128(Load32(rec - kPvcEdgeStride)), zero));
  const int t1 = _mm_cvtsi128_si32(_mm_sad_epu8(_mm_cvtsi32_si128(Load32(rec - kPvcEdgeStride + 4)), zero));
  const __m128i upper = Quads((t0 + l0 + 4) >> 3, (t1 + 2) >> 2), lower = Quads((l1 + 2) >> 2, (t1 + l1 + 4) >> 3);
  __m128i d = zero;
  for (int y = 0; y < 8; ++y) d = _mm_add_epi16(d, _mm_sad_epu8(Load64(enc + 16 * y), y < 4 ? upper : lower));
  scores[0] = _mm_cvtsi128_si32(d);
}

// The encoder's 4-wide motion-compensation copy under this family's name.
void PvcCopy4xN_Mmx(uint8_t* dst, int dst_stride, const uint8_t* src, int src_stride, int height) {
  ovx::simd::OVX_SIMD_NS::CopyRows<4>(dst, dst_stride, src, src_stride, height);
}

int32_t PvcSad16x8_Sse2(const uint8_t* a, int stride_a, const uint8_t* b, int stride_b) {
  return Sad16Rows<8, Load::kUnaligned>(a, stride_a, b, stride_b);
}
int32_t PvcSadAligned16x16_Sse2(const uint8_t* a, int stride_a, const uint8_t* b, int stride_b) {
  return Sad16Rows<16, Load::kAligned>(a, stride_a, b, stride_b);
}
int32_t PvcSadAligned16x8_Sse2(const uint8_t* a, int stride_a, const uint8_t* b, int stride_b) {
  return Sad16Rows<8, Load::kAligned>(a, stride_a, b, stride_b);
}

// Rows r and r + 2 share one register, rows r + 1 and r + 3 a second: four row SADs per group of four.
int32_t PvcSad8x16_Sse2(const uint8_t* a, int stride_a, const uint8_t* b, int stride_b) {
  const auto row = [](const uint8_t* p, int stride, int r) {
    return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + r * stride)),
                              _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + (r + 2) * stride)));
  };
  __m128i acc = _mm_setzero_si128();
  for (int g = 0; g < 16; g += 4) {
    acc = _mm_add_epi16(acc, _mm_sad_epu8(row(a, stride_a, g), row(b, stride_b, g)));
    acc = _mm_add_epi16(acc, _mm_sad_epu8(row(a, stride_a, g + 1), row(b, stride_b, g + 1)));
  }
  acc = _mm_add_epi16(acc, _mm_unpackhi_epi64(acc, acc));
  return _mm_cvtsi128_si32(acc);
}

#elif defined(OVX_SIMD_ISA_sse3)

int32_t PvcSad16x16_Sse3(const uint8_t* a, int stride_a, const uint8_t* b, int stride_b) {
  return Sad16Rows<16, Load::kLddqu>(a, stride_a, b, stride_b);
}
int32_t PvcSad16x8_Sse3(const uint8_t* a, int stride_a, const uint8_t* b, int stride_b) {
  return Sad16Rows<8, Load::kLddqu>(a, stride_a, b, stride_b);
}

#elif defined(OVX_SIMD_ISA_avx2)

// A block 1 kept at a 16-byte pitch is one run of 128 bytes, compared 32 bytes (two rows of block 2) at a time.
int32_t PvcSad16x8_Avx2(const uint8_t* a, int stride_a, const uint8_t* b, int stride_b) {
  if (stride_a != 16) return sse2::PvcSad16x8_Sse2(a, stride_a, b, stride_b);
  __m256i acc = _mm256_setzero_si256();
  for (int r = 0; r < 8; r += 2) {
    const __m256i rows = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b + r * stride_b))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + (r + 1) * stride_b)), 1);
    acc =
        _mm256_add_epi32(acc, _mm256_sad_epu8(rows, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + 16 * r))));
  }
  __m128i s = _mm_add_epi32(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
  s = _mm_add_epi32(s, _mm_unpackhi_epi64(s, s));
  return _mm_cvtsi128_si32(s);
}

#elif defined(OVX_SIMD_ISA_avx512)

namespace {

// Every element but element 0: all bits set, added to itself.
inline __mmask8 AllButFirst() { return _kadd_mask8(_cvtu32_mask8(0xFF), _cvtu32_mask8(0xFF)); }

// Row 2k in element 0, row 2k + 1 broadcast over the rest. Four wide: the low lane's SAD is the pair's, the
// high lane holds row 2k + 1 twice and is dropped.
template <int H>
int32_t Sad4Pairs(const uint8_t* a, int stride_a, const uint8_t* b, int stride_b) {
  const __mmask8 k = AllButFirst();
  __m128i acc = _mm_setzero_si128();
  for (int r = 0; r < H; r += 2) {
    const __m128i ra = _mm_mask_broadcastd_epi32(_mm_cvtsi32_si128(Load32(a + r * stride_a)), k,
                                                 _mm_cvtsi32_si128(Load32(a + (r + 1) * stride_a)));
    const __m128i rb = _mm_mask_broadcastd_epi32(_mm_cvtsi32_si128(Load32(b + r * stride_b)), k,
                                                 _mm_cvtsi32_si128(Load32(b + (r + 1) * stride_b)));
    acc = _mm_add_epi32(acc, _mm_sad_epu8(ra, rb));
  }
  return _mm_cvtsi128_si32(acc);
}

template <int H>
int32_t Sad8Pairs(const uint8_t* a, int stride_a, const uint8_t* b, int stride_b) {
  const __mmask8 k = AllButFirst();
  const auto pair = [k](const uint8_t* p, int stride, int r) {
    return _mm_mask_broadcastq_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + r * stride)), k,
                                     _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + (r + 1) * stride)));
  };
  __m128i acc = _mm_setzero_si128();
  for (int r = 0; r < H; r += 2) acc = _mm_add_epi32(acc, _mm_sad_epu8(pair(a, stride_a, r), pair(b, stride_b, r)));
  acc = _mm_add_epi32(acc, _mm_unpackhi_epi64(acc, acc));
  return _mm_cvtsi128_si32(acc);
}

}  // namespace

int32_t PvcSad4x4_Avx512(const uint8_t* a, int sa, const uint8_t* b, int sb) { return Sad4Pairs<4>(a, sa, b, sb); }
int32_t PvcSad4x8_Avx512(const uint8_t* a, int sa, const uint8_t* b, int sb) { return Sad4Pairs<8>(a, sa, b, sb); }
int32_t PvcSad4x16_Avx512(const uint8_t* a, int sa, const uint8_t* b, int sb) { return Sad4Pairs<16>(a, sa, b, sb); }
int32_t PvcSad8x4_Avx512(const uint8_t* a, int sa, const uint8_t* b, int sb) { return Sad8Pairs<4>(a, sa, b, sb); }
int32_t PvcSad8x8_Avx512(const uint8_t* a, int sa, const uint8_t* b, int sb) { return Sad8Pairs<8>(a, sa, b, sb); }
int32_t PvcSad8x16_Avx512(const uint8_t* a, int sa, const uint8_t* b, int sb) { return Sad8Pairs<16>(a, sa, b, sb); }

// A block 1 kept at a 16-byte pitch is one run of 256 bytes; four rows of block 2 fill one 512-bit register.
int32_t PvcSad16x16_Avx512(const uint8_t* a, int stride_a, const uint8_t* b, int stride_b) {
  if (stride_a != 16) return sse2::Sad<16, 16>(a, stride_a, b, stride_b);
  const auto row = [b, stride_b](int r) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + r * stride_b)); };
  __m512i acc = _mm512_setzero_si512();
  for (int r = 0; r < 16; r += 4) {
    __m512i rows = _mm512_castsi128_si512(row(r));
    rows = _mm512_inserti32x4(rows, row(r + 1), 1);
    rows = _mm512_inserti32x4(rows, row(r + 2), 2);
    rows = _mm512_inserti32x4(rows, row(r + 3), 3);
    acc = _mm512_add_epi32(acc, _mm512_sad_epu8(rows, _mm512_loadu_si512(a + 16 * r)));
  }
  const __m256i h = _mm256_add_epi32(_mm512_castsi512_si256(acc), _mm512_extracti64x4_epi64(acc, 1));
  __m128i s = _mm_add_epi32(_mm256_castsi256_si128(h), _mm256_extracti128_si256(h, 1));
  s = _mm_add_epi32(s, _mm_unpackhi_epi64(s, s));
  return _mm_cvtsi128_si32(s);
}

#endif

}  // namespace ovx_pvc::OVX_SIMD_NS
