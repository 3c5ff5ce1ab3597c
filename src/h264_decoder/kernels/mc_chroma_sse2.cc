// The chroma motion compensation of the MMX and extended-MMX tiers (H.264 8.4.2.2.2): the bilinear filter
// on 16-bit lanes in the low half of an SSE2 register, with the one-dimensional cases as two-tap blends.
#include <emmintrin.h>

#include <cstring>

#include "h264_decoder/kernels/simd_kernels.h"
#include "h264_decoder/kernels/simd_util.h"

namespace ovx_h264d {
namespace OVX_SIMD_NS {
namespace {

template <int W>
void ChromaMc(uint8_t* dst, int ds, const uint8_t* src, int ss, int h, int dx, int dy) {
  const __m128i a = _mm_set1_epi16(static_cast<int16_t>((8 - dx) * (8 - dy)));
  const __m128i b = _mm_set1_epi16(static_cast<int16_t>(dx * (8 - dy)));
  const __m128i c = _mm_set1_epi16(static_cast<int16_t>((8 - dx) * dy));
  const __m128i d = _mm_set1_epi16(static_cast<int16_t>(dx * dy));
  if (dx == 0 && dy == 0) {
    for (int y = 0; y < h; ++y) {
      if constexpr (W == 8) {
        Store8(dst + y * ds, Load8(src + y * ss));
      } else if constexpr (W == 4) {
        Store4(dst + y * ds, Load4(src + y * ss));
      } else {
        std::memcpy(dst + y * ds, src + y * ss, 2);
      }
    }
    return;
  }
  // Two-wide blocks read four samples: the reference border covers the two beyond.
  auto load = [](const uint8_t* p) { return Widen(W == 8 ? Load8(p) : Load4(p)); };
  auto store = [](uint8_t* p, __m128i sum) {
    sum = _mm_srli_epi16(_mm_add_epi16(sum, _mm_set1_epi16(32)), 6);
    const __m128i out = _mm_packus_epi16(sum, sum);
    if constexpr (W == 8) {
      Store8(p, out);
    } else if constexpr (W == 4) {
      Store4(p, out);
    } else {
      const uint16_t two = static_cast<uint16_t>(_mm_cvtsi128_si32(out));
      std::memcpy(p, &two, 2);
    }
  };
  // With one offset zero the filter is a two-tap blend: half the loads and multiplies.
  if (dy == 0) {
    for (int y = 0; y < h; ++y) {
      const uint8_t* row = src + y * ss;
      store(dst + y * ds, _mm_add_epi16(_mm_mullo_epi16(a, load(row)), _mm_mullo_epi16(b, load(row + 1))));
    }
    return;
  }
  if (dx == 0) {
    __m128i top = load(src);
    for (int y = 0; y < h; ++y) {
      const __m128i bot = load(src + (y + 1) * ss);
      store(dst + y * ds, _mm_add_epi16(_mm_mullo_epi16(a, top), _mm_mullo_epi16(c, bot)));
      top = bot;
    }
    return;
  }
  __m128i top0 = load(src), top1 = load(src + 1);
  for (int y = 0; y < h; ++y) {
    const uint8_t* next = src + (y + 1) * ss;
    const __m128i bot0 = load(next), bot1 = load(next + 1);
    __m128i s = _mm_add_epi16(_mm_mullo_epi16(a, top0), _mm_mullo_epi16(b, top1));
    s = _mm_add_epi16(s, _mm_add_epi16(_mm_mullo_epi16(c, bot0), _mm_mullo_epi16(d, bot1)));
    store(dst + y * ds, s);
    top0 = bot0;
    top1 = bot1;
  }
}

// An 8-wide chroma block as two strips of four columns, the extended-MMX width.
void ChromaMc8Strips(uint8_t* dst, int ds, const uint8_t* src, int ss, int h, int dx, int dy) {
  ChromaMc<4>(dst, ds, src, ss, h, dx, dy);
  ChromaMc<4>(dst + 4, ds, src + 4, ss, h, dx, dy);
}

// The rows in rising flag order. Where an SSE2 row calls only extended-MMX primitives it is the same

constexpr KernelRow kRows[] = {
    AVCD_ROW(AvcdChromaMc4xN_Mmx, AVCD_CPU_MMX, kMc, chroma_mc[kChroma4], &ChromaMc<4>),
    AVCD_ROW(AvcdChromaMc8xN_Mmx2, AVCD_CPU_MMX2, kMc, chroma_mc[kChroma8], &ChromaMc8Strips),
    AVCD_ROW(AvcdChromaMc2xN_Mmx2, AVCD_CPU_MMX2, kMc, chroma_mc[kChroma2], &ChromaMc<2>),
};

}  // namespace

const KernelRow* ChromaMcRows(size_t* count) {
  *count = sizeof(kRows) / sizeof(kRows[0]);
  return kRows;
}

}  // namespace OVX_SIMD_NS
}  // namespace ovx_h264d
