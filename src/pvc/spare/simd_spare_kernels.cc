// The PVC variants that no table installs, compiled once per instruction set; each set's build holds only the
// members written for it. Where a variant computes what a shared family does (SAD against one to four
// candidates, the chroma three-mode score) it instantiates that family; what is its own is the way its results
// leave, its cache-line handling, and the AVX2 and AVX-512 bodies.
#include <immintrin.h>

#include <cstddef>
#include <cstring>
#include <utility>

#include "pvc/kernels/simd_kernels.h"
#include "pvc/spare/spare_kernels.h"
#include "simd/chroma_x3.h"
#include "simd/copy.h"
#include "simd/intra_x3.h"
#include "simd/line_join.h"
#include "simd/line_split.h"
#include "simd/sad.h"

namespace ovx_pvc::OVX_SIMD_NS {
namespace {

namespace simd = ovx::simd::OVX_SIMD_NS;

[[maybe_unused]] inline int32_t Load32(const uint8_t* p) {
  int32_t x;
  std::memcpy(&x, p, sizeof x);
  return x;
}

[[maybe_unused]] inline __m128i Load64(const uint8_t* p) {
  return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}

// Multi-candidate SAD against a source block at a 16-byte pitch, on the shared family. The forms differ only
// in how the sums leave: one 4-byte store per candidate (or two 8-byte pairs), or one aligned 16-byte store
// of four values in which a three-candidate form repeats its third sum.
template <int W, int H, int N, PvcSadXForm kForm>
[[maybe_unused]] void SadX(const uint8_t* src, const uint8_t* const* refs, int stride, int32_t* out) {
  if constexpr (kForm == kPackedRows || kForm == kPackedPairs || kForm == kPackedWide) {
    alignas(16) int32_t sums[4];
    simd::SadN<W, H, N>(src, kPvcBlockStride, refs, stride, sums);
    if constexpr (N == 3) sums[3] = sums[2];
    _mm_store_si128(reinterpret_cast<__m128i*>(out), _mm_load_si128(reinterpret_cast<const __m128i*>(sums)));
  } else {
    simd::SadN<W, H, N>(src, kPvcBlockStride, refs, stride, out);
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

namespace lines = ovx::simd::line_split;
namespace join = simd::line_split;

template <int W, int kLine>
inline bool Crosses(const uint8_t* p) {
  return lines::Crosses<lines::kMask<W, kLine>, lines::kBound<W, kLine>>(p);
}

template <int H, int... K>
[[maybe_unused]] int32_t SplitSse(const uint8_t* a, int stride_a, const uint8_t* base, int stride_b, int k,
                                  std::integer_sequence<int, K...>) {
  int32_t sad = 0;
  // One row loop per misalignment, the shift counts fixed in each.
  (void)((k == K + 1 ? (sad = join::SadJoined16<K + 1>(a, stride_a, base, stride_b, H), true) : false) || ...);
  return sad;
}

// A crossing candidate rebuilt from aligned loads, any other handed to the plain kernel. The SSE2 and
// SSSE3 forms differ only in the set their source is compiled for (byte shifts or byte alignment).
template <int W, int H, int kLine, PvcSadSplit kSplit>
[[maybe_unused]] int32_t SadCache(const uint8_t* a, int stride_a, const uint8_t* b, int stride_b, PvcSadFn plain) {
  if (!Crosses<W, kLine>(b)) return plain(a, stride_a, b, stride_b);
  if constexpr (kSplit == kMmxSplit) {
    const int k = static_cast<int>(reinterpret_cast<uintptr_t>(b) & 7);
    const join::Shift64 shift(k);
    const uint8_t* base = b - k;
    // Two 8-byte pieces a step, one in each half of the register: the halves of a 16-wide row, or two 8-wide
    // rows; the sums in 32-bit lanes.
    simd::V128 acc = simd::Zero128();
    if constexpr (W == 16) {
      for (int r = 0; r < H; ++r, a += stride_a, base += stride_b) {
        const simd::V128 w1 = simd::Load64(base + 8);
        const simd::V128 row =
            shift.Join(simd::UnpackLo64(simd::Load64(base), w1), simd::UnpackLo64(w1, simd::Load64(base + 16)));
        acc = simd::AddSad(acc, row, simd::Load128(a));
      }
    } else {
      for (int r = 0; r < H; r += 2, a += 2 * stride_a, base += 2 * stride_b) {
        const simd::V128 lo = simd::Load64x2(base, base + stride_b), hi = simd::Load64x2(base + 8, base + stride_b + 8);
        acc = simd::AddSad(acc, shift.Join(lo, hi), simd::Load64x2(a, a + stride_a));
      }
    }
    return simd::HSumSad(acc);
  } else {
    static_assert(W == 16, "the 16-byte split forms are 16 wide");
    const int k = static_cast<int>(reinterpret_cast<uintptr_t>(b) & 15);
    return SplitSse<H>(a, stride_a, b - k, stride_b, k, std::make_integer_sequence<int, 15>{});
  }
}

}  // namespace

#define PVC_DEFINE_SPARE_SAD_CACHE(name, w, h, line, isa, split, plain)                       \
  PVC_IN_##isa(int32_t name(const uint8_t* a, int stride_a, const uint8_t* b, int stride_b) { \
    return SadCache<w, h, line, split>(a, stride_a, b, stride_b, &plain);                     \
  })
PVC_SPARE_SAD_CACHE_ROWS(PVC_DEFINE_SPARE_SAD_CACHE)
#undef PVC_DEFINE_SPARE_SAD_CACHE

// The multi-candidate wrappers: the plain multi-candidate kernel when no candidate crosses, else the
// one-candidate split kernel for each.
#define PVC_DEFINE_SPARE_SADX_CACHE3(name, w, h, line, isa, split, plain)                                         \
  PVC_IN_##isa(void name(const uint8_t* enc, const uint8_t* r0, const uint8_t* r1, const uint8_t* r2, int stride, \
                         int32_t scores[4]) {                                                                     \
    ovx::simd::line_split::SadX3<ovx::simd::line_split::kMask<w, line>, ovx::simd::line_split::kBound<w, line>,   \
                                 &plain, &split, kPvcBlockStride>(enc, r0, r1, r2, stride, scores);               \
  })
#define PVC_DEFINE_SPARE_SADX_CACHE4(name, w, h, line, isa, split, plain)                                       \
  PVC_IN_##isa(void name(const uint8_t* enc, const uint8_t* r0, const uint8_t* r1, const uint8_t* r2,           \
                         const uint8_t* r3, int stride, int32_t scores[4]) {                                    \
    ovx::simd::line_split::SadX4<ovx::simd::line_split::kMask<w, line>, ovx::simd::line_split::kBound<w, line>, \
                                 &plain, &split, kPvcBlockStride>(enc, r0, r1, r2, r3, stride, scores);         \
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

// The luma three-mode scores are the shared family's, in the order V, H, DC.
void PvcIntraSadX34x4_Mmx2(const uint8_t* enc, const uint8_t* rec, int32_t scores[3]) {
  simd::LumaSadX3_4x4<kPvcBlockStride>(enc, rec, scores);
}

void PvcIntraSadX38x8_Mmx2(const uint8_t* enc, const uint8_t* edge, int32_t scores[3]) {
  simd::LumaSadX3_8x8<kPvcBlockStride>(enc, edge, scores);
}

// Results in the order DC, H, V: the shared chroma family, a DC value per 4x4 quadrant.
void PvcIntraSadX3Chroma8x8_Mmx2(const uint8_t* enc, const uint8_t* rec, int32_t scores[3]) {
  simd::ChromaSadX3<kPvcBlockStride>(enc, rec, scores);
}

// The encoder's 4-wide motion-compensation copy under this family's name.
void PvcCopy4xN_Mmx(uint8_t* dst, int dst_stride, const uint8_t* src, int src_stride, int height) {
  ovx::simd::OVX_SIMD_NS::CopyRows<4>(dst, dst_stride, src, src_stride, height);
}

// The plain, aligned and SSE3 16-wide forms and the 8x16 form are the shared family's: the alignment
// forms share the unaligned-load body.
int32_t PvcSad16x8_Sse2(const uint8_t* a, int stride_a, const uint8_t* b, int stride_b) {
  return simd::Sad<16, 8>(a, stride_a, b, stride_b);
}
int32_t PvcSadAligned16x16_Sse2(const uint8_t* a, int stride_a, const uint8_t* b, int stride_b) {
  return simd::Sad<16, 16>(a, stride_a, b, stride_b);
}
int32_t PvcSadAligned16x8_Sse2(const uint8_t* a, int stride_a, const uint8_t* b, int stride_b) {
  return simd::Sad<16, 8>(a, stride_a, b, stride_b);
}
int32_t PvcSad8x16_Sse2(const uint8_t* a, int stride_a, const uint8_t* b, int stride_b) {
  return simd::Sad<8, 16>(a, stride_a, b, stride_b);
}

#elif defined(OVX_SIMD_ISA_sse3)

int32_t PvcSad16x16_Sse3(const uint8_t* a, int stride_a, const uint8_t* b, int stride_b) {
  return simd::Sad<16, 16>(a, stride_a, b, stride_b);
}
int32_t PvcSad16x8_Sse3(const uint8_t* a, int stride_a, const uint8_t* b, int stride_b) {
  return simd::Sad<16, 8>(a, stride_a, b, stride_b);
}

#elif defined(OVX_SIMD_ISA_avx2)

// Two rows of each block in one 256-bit register: the shared family's AVX2 body, whatever the strides.
int32_t PvcSad16x8_Avx2(const uint8_t* a, int stride_a, const uint8_t* b, int stride_b) {
  return simd::Sad<16, 8>(a, stride_a, b, stride_b);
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
