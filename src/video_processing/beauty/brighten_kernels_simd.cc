// Vector forms of the brightening run, in 16-bit lanes. The tone curve is rebuilt from its level ranges:
// one level more above each rising threshold, one less above each falling one.
#include <immintrin.h>

#include "video_processing/beauty/brighten_kernels.h"

namespace ovx_engine::brighten::OVX_SIMD_NS {
namespace {
// The levels above which the tone curve lifts a pixel by one, and those above which it lowers it by one.
constexpr int kRising[] = {10, 22, 36, 53, 76};
constexpr int kFalling[] = {172, 197, 215, 230, 243};

#if defined(OVX_SIMD_ISA_avx2)
constexpr int kStep = 16;
using T = __m256i;
inline T Widen(const uint8_t* p) { return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))); }
inline T Set(int v) { return _mm256_set1_epi16(static_cast<int16_t>(v)); }
inline T Add(T a, T b) { return _mm256_add_epi16(a, b); }
inline T Sub(T a, T b) { return _mm256_sub_epi16(a, b); }
inline T Max(T a, T b) { return _mm256_max_epi16(a, b); }
inline T Min(T a, T b) { return _mm256_min_epi16(a, b); }
inline T Greater(T a, T b) { return _mm256_cmpgt_epi16(a, b); }
inline T Half(T a) { return _mm256_srli_epi16(a, 1); }
inline T Select(T mask, T yes, T no) {
  return _mm256_or_si256(_mm256_and_si256(mask, yes), _mm256_andnot_si256(mask, no));
}
inline void StoreBytes(uint8_t* p, T v) {
  const T packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(v, v), 0xD8);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm256_castsi256_si128(packed));
}
#else
constexpr int kStep = 8;
using T = __m128i;
inline T Widen(const uint8_t* p) {
  return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), _mm_setzero_si128());
}
inline T Set(int v) { return _mm_set1_epi16(static_cast<int16_t>(v)); }
inline T Add(T a, T b) { return _mm_add_epi16(a, b); }
inline T Sub(T a, T b) { return _mm_sub_epi16(a, b); }
inline T Max(T a, T b) { return _mm_max_epi16(a, b); }
inline T Min(T a, T b) { return _mm_min_epi16(a, b); }
inline T Greater(T a, T b) { return _mm_cmpgt_epi16(a, b); }
inline T Half(T a) { return _mm_srli_epi16(a, 1); }
inline T Select(T mask, T yes, T no) { return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no)); }
inline void StoreBytes(uint8_t* p, T v) { _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(v, v)); }
#endif

}  // namespace

void BrightenRun(uint8_t* luma, const uint8_t* eighth, int width, int count) {
  int i = 0;
  for (; i + kStep <= count; i += kStep) {
    const T p = Widen(luma + i);
    const T around = Add(Add(Widen(eighth + i - width), Widen(eighth + i + width)),
                         Add(Widen(eighth + i - 1), Widen(eighth + i + 1)));
    const T c = Min(Max(Sub(Add(p, Half(p)), around), Set(0)), Set(255));
    const T moved = Greater(Max(Sub(c, p), Sub(p, c)), Set(1));
    const T v = Select(moved, c, p);
    // Each true comparison is -1: subtract the rising ones, add the falling ones.
    T lifted = v;
    for (const int t : kRising) lifted = Sub(lifted, Greater(v, Set(t)));
    for (const int t : kFalling) lifted = Add(lifted, Greater(v, Set(t)));
    StoreBytes(luma + i, lifted);
  }
  c::BrightenRun(luma + i, eighth + i, width, count - i);
}

}  // namespace ovx_engine::brighten::OVX_SIMD_NS
