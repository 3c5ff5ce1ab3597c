#pragma once
// The chroma motion compensation of the decoder's MMX-width kernels (H.264 8.4.2.2.2): the bilinear filter on
// 16-bit lanes in the low half of an SSE2 register, with the one-dimensional cases as two-tap blends. One
// body serves the put kernels the table installs and the averaging variants: `Out` writes each row of W
// samples (stores it, or averages it into the destination rounding up), and `bias` is added before the shift
// by 6 (32 in the standard's rounding; any bias below 64 leaves a full-sample copy unchanged, so that path
// takes none). Included only by sources compiled once per instruction set.
#include <emmintrin.h>

#include <cstdint>
#include <cstring>

#include "h264_decoder/kernels/simd_util.h"

namespace ovx_h264d {
namespace OVX_SIMD_NS {

// W samples (2, 4 or 8) from p, in the low bytes.
template <int W>
inline __m128i LoadChromaRow(const uint8_t* p) {
  if constexpr (W == 8) {
    return Load8(p);
  } else if constexpr (W == 4) {
    return Load4(p);
  } else {
    uint16_t two;
    std::memcpy(&two, p, 2);
    return _mm_cvtsi32_si128(two);
  }
}
template <int W>
inline void StoreChromaRow(uint8_t* p, __m128i v) {
  if constexpr (W == 8) {
    Store8(p, v);
  } else if constexpr (W == 4) {
    Store4(p, v);
  } else {
    Store2(p, v);
  }
}

// The put kernels' writer: the prediction is the block.
struct ChromaPut {
  template <int W>
  static void Write(uint8_t* p, __m128i v) {
    StoreChromaRow<W>(p, v);
  }
};

template <int W, class Out>
inline void ChromaMcBody(uint8_t* dst, int ds, const uint8_t* src, int ss, int h, int dx, int dy, int bias) {
  const __m128i a = _mm_set1_epi16(static_cast<int16_t>((8 - dx) * (8 - dy)));
  const __m128i b = _mm_set1_epi16(static_cast<int16_t>(dx * (8 - dy)));
  const __m128i c = _mm_set1_epi16(static_cast<int16_t>((8 - dx) * dy));
  const __m128i d = _mm_set1_epi16(static_cast<int16_t>(dx * dy));
  if (dx == 0 && dy == 0) {
    for (int y = 0; y < h; ++y) Out::template Write<W>(dst + y * ds, LoadChromaRow<W>(src + y * ss));
    return;
  }
  // Two-wide blocks read four samples (the reference border covers the two beyond) and take the right-hand
  // neighbours from the same load, so that no row is read past its fourth sample.
  auto load = [](const uint8_t* p) { return Widen(W == 8 ? Load8(p) : Load4(p)); };
  auto load_right = [](const uint8_t* p, __m128i left) {
    if constexpr (W == 2) {
      return _mm_srli_si128(left, 2);
    } else {
      return Widen(W == 8 ? Load8(p + 1) : Load4(p + 1));
    }
  };
  const __m128i round = _mm_set1_epi16(static_cast<int16_t>(bias));
  auto store = [round](uint8_t* p, __m128i sum) {
    sum = _mm_srli_epi16(_mm_add_epi16(sum, round), 6);
    Out::template Write<W>(p, _mm_packus_epi16(sum, sum));
  };
  // With one offset zero the filter is a two-tap blend: half the loads and multiplies.
  if (dy == 0) {
    for (int y = 0; y < h; ++y) {
      const uint8_t* row = src + y * ss;
      const __m128i left = load(row);
      store(dst + y * ds, _mm_add_epi16(_mm_mullo_epi16(a, left), _mm_mullo_epi16(b, load_right(row, left))));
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
  __m128i top0 = load(src), top1 = load_right(src, top0);
  for (int y = 0; y < h; ++y) {
    const uint8_t* next = src + (y + 1) * ss;
    const __m128i bot0 = load(next), bot1 = load_right(next, bot0);
    __m128i s = _mm_add_epi16(_mm_mullo_epi16(a, top0), _mm_mullo_epi16(b, top1));
    s = _mm_add_epi16(s, _mm_add_epi16(_mm_mullo_epi16(c, bot0), _mm_mullo_epi16(d, bot1)));
    store(dst + y * ds, s);
    top0 = bot0;
    top1 = bot1;
  }
}

// An 8-wide chroma block as two strips of four columns, the extended-MMX width.
template <class Out>
inline void ChromaMc8Strips(uint8_t* dst, int ds, const uint8_t* src, int ss, int h, int dx, int dy, int bias) {
  ChromaMcBody<4, Out>(dst, ds, src, ss, h, dx, dy, bias);
  ChromaMcBody<4, Out>(dst + 4, ds, src + 4, ss, h, dx, dy, bias);
}

}  // namespace OVX_SIMD_NS
}  // namespace ovx_h264d
