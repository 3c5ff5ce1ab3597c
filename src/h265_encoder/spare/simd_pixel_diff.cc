// Pixel differences into 16-bit blocks: both sources widened to 16 bits and subtracted, which is exact for
// 8-bit pixels. Four-wide blocks join two rows into one 8-byte group before they widen.
#include <immintrin.h>

#include "h265_encoder/spare/pixel_variants.h"
#include "simd/vec.h"

namespace ovx_h265e::OVX_SIMD_NS {

namespace vec = ovx::simd::OVX_SIMD_NS;

#if defined(OVX_SIMD_ISA_sse41)

namespace {

// Zero extension keeps a pixel of 200 at 200, where a signed widening would turn it into -56.
inline __m128i Widen8(const uint8_t* p) { return _mm_cvtepu8_epi16(vec::Load64(p).v); }

// Four-wide rows in pairs, two rows joined before they are widened; wider rows eight values a step.
template <int W, int H>
void PixelDiff(int16_t* diff, ptrdiff_t ds, const uint8_t* a, const uint8_t* b, ptrdiff_t as, ptrdiff_t bs) {
  // Four-wide blocks need a branch of their own, because the eight-value store below would run
  // four values past each row. A pass handles rows y and y + 1, so H has to be even.
  if constexpr (W == 4) {
    for (int y = 0; y < H; y += 2) {
      // Row y takes the low four bytes and row y + 1 the next four, so after widening each row
      // fills one 64-bit half of the register.
      const __m128i ra =
          _mm_cvtepu8_epi16(_mm_unpacklo_epi32(vec::Load32(a + y * as).v, vec::Load32(a + (y + 1) * as).v));
      const __m128i rb =
          _mm_cvtepu8_epi16(_mm_unpacklo_epi32(vec::Load32(b + y * bs).v, vec::Load32(b + (y + 1) * bs).v));
      // Differences lie between -255 and 255, so the 16-bit subtraction cannot wrap: 3 - 250 gives
      // -247.
      const __m128i d = _mm_sub_epi16(ra, rb);
      vec::Store64(diff + y * ds, {d});
      // The second row sits in the high half of d and is moved down for the 8-byte store. The
      // stride ds counts int16_t values, not bytes, while as and bs step over single-byte pixels.
      vec::Store64(diff + (y + 1) * ds, {_mm_unpackhi_epi64(d, d)});
    }
  } else {
    // W has to be a multiple of 8, as each step writes eight differences; a 32-wide row takes x =
    // 0, 8, 16 and 24.
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; x += 8)
        vec::Store128(diff + y * ds + x, {_mm_sub_epi16(Widen8(a + y * as + x), Widen8(b + y * bs + x))});
  }
}

}  // namespace

void PixelDiff4x4_Sse4(int16_t* diff, ptrdiff_t ds, const uint8_t* a, const uint8_t* b, ptrdiff_t as, ptrdiff_t bs) {
  PixelDiff<4, 4>(diff, ds, a, b, as, bs);
}

void PixelDiff4x8_Sse4(int16_t* diff, ptrdiff_t ds, const uint8_t* a, const uint8_t* b, ptrdiff_t as, ptrdiff_t bs) {
  PixelDiff<4, 8>(diff, ds, a, b, as, bs);
}

void PixelDiff8x8_Sse4(int16_t* diff, ptrdiff_t ds, const uint8_t* a, const uint8_t* b, ptrdiff_t as, ptrdiff_t bs) {
  PixelDiff<8, 8>(diff, ds, a, b, as, bs);
}

void PixelDiff8x16_Sse4(int16_t* diff, ptrdiff_t ds, const uint8_t* a, const uint8_t* b, ptrdiff_t as, ptrdiff_t bs) {
  PixelDiff<8, 16>(diff, ds, a, b, as, bs);
}

void PixelDiff16x16_Sse4(int16_t* diff, ptrdiff_t ds, const uint8_t* a, const uint8_t* b, ptrdiff_t as, ptrdiff_t bs) {
  PixelDiff<16, 16>(diff, ds, a, b, as, bs);
}

void PixelDiff16x32_Sse4(int16_t* diff, ptrdiff_t ds, const uint8_t* a, const uint8_t* b, ptrdiff_t as, ptrdiff_t bs) {
  PixelDiff<16, 32>(diff, ds, a, b, as, bs);
}

void PixelDiff32x32_Sse4(int16_t* diff, ptrdiff_t ds, const uint8_t* a, const uint8_t* b, ptrdiff_t as, ptrdiff_t bs) {
  PixelDiff<32, 32>(diff, ds, a, b, as, bs);
}

void PixelDiff32x64_Sse4(int16_t* diff, ptrdiff_t ds, const uint8_t* a, const uint8_t* b, ptrdiff_t as, ptrdiff_t bs) {
  PixelDiff<32, 64>(diff, ds, a, b, as, bs);
}

#endif

#if defined(OVX_SIMD_ISA_avx2)

namespace {

// Sixteen values a step: a 16-byte load widened in one step, one 32-byte store.
template <int W, int H>
void PixelDiff(int16_t* diff, ptrdiff_t ds, const uint8_t* a, const uint8_t* b, ptrdiff_t as, ptrdiff_t bs) {
  // The load accepts any alignment, and the widening keeps the sixteen pixels in order across both
  // 128-bit halves, so the difference is stored without a permute.
  const auto widen = [](const uint8_t* p) {
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
  };
  // W has to be a multiple of 16: one step a row at width 16, two at width 32.
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; x += 16)
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(diff + y * ds + x),
                          _mm256_sub_epi16(widen(a + y * as + x), widen(b + y * bs + x)));
  // Clearing the upper register halves avoids the transition penalty when legacy SSE code runs
  // next. It comes after the loops, when every difference is already in memory.
  _mm256_zeroupper();
}

}  // namespace

void PixelDiff16x16_Avx2(int16_t* diff, ptrdiff_t ds, const uint8_t* a, const uint8_t* b, ptrdiff_t as, ptrdiff_t bs) {
  PixelDiff<16, 16>(diff, ds, a, b, as, bs);
}

void PixelDiff32x32_Avx2(int16_t* diff, ptrdiff_t ds, const uint8_t* a, const uint8_t* b, ptrdiff_t as, ptrdiff_t bs) {
  PixelDiff<32, 32>(diff, ds, a, b, as, bs);
}

#endif

}  // namespace ovx_h265e::OVX_SIMD_NS
