// Vector forms of the blur and blend kernels.
#include <immintrin.h>

#include <algorithm>

#include "simd/vec.h"
#include "video_processing/background/blur_kernels.h"

namespace ovx_engine::blur::OVX_SIMD_NS {

namespace {
using namespace ovx::simd::OVX_SIMD_NS;

#if defined(OVX_SIMD_ISA_avx2)
using Vec = V256;
inline Vec Load(const uint8_t* p) { return Load256(p); }
inline void Store(uint8_t* p, Vec v) { Store256(p, v); }
#else
using Vec = V128;
inline Vec Load(const uint8_t* p) { return Load128(p); }
inline void Store(uint8_t* p, Vec v) { Store128(p, v); }
#endif

// The vector blend of a row's whole steps; the tail is the plain blend. Each half of a register is blended
// as 16-bit lanes: ((255 - m) b + m f + ((f + b + 1) >> 1)) >> 8, which stays below 65536.
void Blend(uint8_t* frame, const uint8_t* mask, const uint8_t* background, int stride, int left, int top, int width,
           int height) {
  constexpr int kStep = Vec::kBytes;
  // A 50-pixel row gives 48 vector pixels and a tail of 2 with 16-byte steps, or 32 and a tail of
  // 18 with 32-byte steps.
  const int body = width - width % kStep;
  const Vec zero{}, full = Splat16(Vec{}, 255);
  for (int y = top; y < top + height; ++y) {
    uint8_t* f = frame + static_cast<size_t>(y) * stride + left;
    const uint8_t* m = mask + static_cast<size_t>(y) * stride + left;
    const uint8_t* b = background + static_cast<size_t>(y) * stride + left;
    for (int x = 0; x < body; x += kStep) {
      const Vec fv = Load(f + x), mv = Load(m + x), bv = Load(b + x);
      // This term makes up for dividing by 256: two equal pixels p give 255p + p = 256p and come
      // out unchanged. With m = 255, f = 200 and b = 100 the sum is 51150, which gives 199 where
      // the plain blend gives 200.
      const Vec round = AvgU8(fv, bv);  // (fg + bg + 1) >> 1
      auto half = [&](Vec (*unpack)(Vec, Vec)) {
        const Vec f16 = unpack(fv, zero), m16 = unpack(mv, zero), b16 = unpack(bv, zero), r16 = unpack(round, zero);
        // The shift has to be logical, since an arithmetic one would take lanes above 32767 as
        // negative.
        return Srl16(Add16(Add16(MulLo16(Sub16(full, m16), b16), MulLo16(m16, f16)), r16), 8);
      };
      // Low half first puts the pixels back in their own order, and no lane is above 255 after the
      // shift, so packing clips nothing.
      Store(f + x, PackU8(half(UnpackLo8), half(UnpackHi8)));
    }
  }
  // The tail of all rows goes in one call as a narrow rectangle; a width below one step is left to
  // it whole.
  if (body < width) c::MaskBlend(frame, mask, background, stride, left + body, top, width - body, height);
}
}  // namespace

void MaskBlend(uint8_t* frame, const uint8_t* mask, const uint8_t* background, int stride, int left, int top, int width,
               int height) {
  Blend(frame, mask, background, stride, left, top, width, height);
}

#if !defined(OVX_SIMD_ISA_avx2)

// Eight taps at a time for the horizontal pass and eight pixels at a time for the vertical one; sums wrap
// at 16 bits as the plain form's do.
void GaussianFilter(uint8_t* plane, const uint8_t* taps, int w, int h, uint8_t* work, int r) {
  const int pw = w + 2 * r, n = 2 * r + 1;
  const __m128i zero = _mm_setzero_si128();
  for (int y = 0; y < h; ++y) {
    const uint8_t* row = work + static_cast<size_t>(y + r) * pw;
    for (int x = 0; x < w; ++x) {
      __m128i acc = zero;
      int k = 0;
      // The tap count is odd, so at least one tap is left for the scalar loop below: radius 4 has
      // nine, eight here and one there.
      for (; k + 8 <= n; k += 8) {
        const __m128i px = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + x + k)), zero);
        const __m128i tv = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(taps + k)), zero);
        acc = _mm_add_epi16(acc, _mm_mullo_epi16(px, tv));
      }
      // Three shifted adds fold the eight lane sums into the lowest lane; the other lanes keep
      // partial sums, hence the cut to 16 bits when it is read.
      acc = _mm_add_epi16(acc, _mm_srli_si128(acc, 8));
      acc = _mm_add_epi16(acc, _mm_srli_si128(acc, 4));
      acc = _mm_add_epi16(acc, _mm_srli_si128(acc, 2));
      uint32_t sum = static_cast<uint16_t>(_mm_cvtsi128_si32(acc));
      for (; k < n; ++k) sum += row[x + k] * taps[k];
      plane[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(static_cast<uint16_t>(sum) >> 8);
    }
  }
  PadBorder(plane, work, w, h, r);
  for (int y = 0; y < h; ++y) {
    int x = 0;
    for (; x + 8 <= w; x += 8) {
      __m128i acc = zero;
      // Each tap weights eight neighbouring columns of its row at once, so the lanes stay separate
      // pixels and need no folding.
      for (int k = 0; k < n; ++k) {
        const __m128i px = _mm_unpacklo_epi8(
            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(work + static_cast<size_t>(y + k) * pw + x + r)), zero);
        acc = _mm_add_epi16(acc, _mm_mullo_epi16(px, _mm_set1_epi16(taps[k])));
      }
      // Writes eight bytes only, which x + 8 <= w keeps within the row.
      _mm_storel_epi64(reinterpret_cast<__m128i*>(plane + static_cast<size_t>(y) * w + x),
                       _mm_packus_epi16(_mm_srli_epi16(acc, 8), zero));
    }
    // Finishes the columns past the last group of eight: for w = 20 these are 16 to 19.
    for (; x < w; ++x) {
      uint32_t sum = 0;
      for (int k = 0; k < n; ++k) sum += work[static_cast<size_t>(y + k) * pw + x + r] * taps[k];
      plane[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(static_cast<uint16_t>(sum) >> 8);
    }
  }
}
#endif

}  // namespace ovx_engine::blur::OVX_SIMD_NS
