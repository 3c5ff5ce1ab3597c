#include "common_video/resize/plane_resize.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common_video/buffer/work_buffer.h"

namespace ovx_engine {
namespace {

constexpr uint32_t kMaxSide = 0xFFFF;

// Box average of the f x f block at (f x, f y), truncated.
template <int F, int Shift>
void BoxReduce(const uint8_t* src, uint32_t sw, uint8_t* dst, uint32_t dw, uint32_t dh) {
  for (uint32_t y = 0; y < dh; ++y) {
    const uint8_t* block_row = src + size_t{y} * F * sw;
    uint8_t* out = dst + size_t{y} * dw;
    uint32_t x = 0;
#if defined(__SSE2__)
    if constexpr (F == 4) {
      // Four blocks a step: the four rows summed as 16-bit columns, then columns added in pairs twice.
      const __m128i zero = _mm_setzero_si128(), ones = _mm_set1_epi16(1);
      for (; x + 4 <= dw; x += 4) {
        __m128i lo = zero, hi = zero;
        for (int r = 0; r < 4; ++r) {
          const __m128i v =
              _mm_loadu_si128(reinterpret_cast<const __m128i*>(block_row + size_t(r) * sw + size_t{x} * 4));
          lo = _mm_add_epi16(lo, _mm_unpacklo_epi8(v, zero));
          hi = _mm_add_epi16(hi, _mm_unpackhi_epi8(v, zero));
        }
        const __m128i pairs = _mm_packs_epi32(_mm_madd_epi16(lo, ones), _mm_madd_epi16(hi, ones));
        const __m128i sums = _mm_srli_epi32(_mm_madd_epi16(pairs, ones), Shift);
        const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(sums, zero), zero);
        const int32_t four = _mm_cvtsi128_si32(bytes);
        std::memcpy(out + x, &four, 4);
      }
    }
#endif
    for (; x < dw; ++x) {
      uint32_t sum = 0;
      for (int r = 0; r < F; ++r) {
        const uint8_t* p = block_row + size_t(r) * sw + size_t{x} * F;
        for (int c = 0; c < F; ++c) sum += p[c];
      }
      out[x] = static_cast<uint8_t>(sum >> Shift);
    }
  }
}

// The interior of an enlargement by F: destination d = F s + F/2 + k lies between source samples s and s + 1
// with weights (2F - 1 - 2k) and (1 + 2k) in units of 1/(2F); the 2 x 2 weighted sum is truncated.
template <int F, int Shift>
void EnlargeInterior(const uint8_t* src, uint32_t sw, uint32_t sh, uint8_t* dst, uint32_t dw) {
  for (uint32_t sy = 0; sy + 1 < sh; ++sy) {
    const uint8_t* a = src + size_t{sy} * sw;
    const uint8_t* b = a + sw;
    for (int ky = 0; ky < F; ++ky) {
      const uint32_t v0 = 2 * F - 1 - 2 * ky, v1 = 1 + 2 * ky;
      uint8_t* out = dst + (size_t{sy} * F + F / 2 + ky) * dw;
      uint32_t sx = 0;
#if defined(__SSE2__)
      if constexpr (F == 4) {
        // Eight source columns a step: the row blend of columns sx and sx + 1 in 16 bits (at most 16320, no
        // overflow), each of the four column weights, then the four results interleaved into 32 bytes.
        const __m128i zero = _mm_setzero_si128();
        const __m128i w0 = _mm_set1_epi16(static_cast<int16_t>(v0)), w1 = _mm_set1_epi16(static_cast<int16_t>(v1));
        auto blend = [&](uint32_t at) {
          const __m128i ra = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a + at)), zero);
          const __m128i rb = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(b + at)), zero);
          return _mm_add_epi16(_mm_mullo_epi16(ra, w0), _mm_mullo_epi16(rb, w1));
        };
        for (; sx + 9 <= sw; sx += 8) {
          const __m128i t0 = blend(sx), t1 = blend(sx + 1);
          __m128i k[4];
          for (int kx = 0; kx < 4; ++kx) {
            const __m128i r =
                _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(t0, _mm_set1_epi16(static_cast<int16_t>(7 - 2 * kx))),
                                             _mm_mullo_epi16(t1, _mm_set1_epi16(static_cast<int16_t>(1 + 2 * kx)))),
                               Shift);
            k[kx] = _mm_packus_epi16(r, zero);
          }
          const __m128i k01 = _mm_unpacklo_epi8(k[0], k[1]), k23 = _mm_unpacklo_epi8(k[2], k[3]);
          auto* o = reinterpret_cast<__m128i*>(out + size_t{sx} * 4 + 2);
          _mm_storeu_si128(o, _mm_unpacklo_epi16(k01, k23));
          _mm_storeu_si128(o + 1, _mm_unpackhi_epi16(k01, k23));
        }
      }
#endif
      for (; sx + 1 < sw; ++sx) {
        const uint32_t top0 = a[sx] * v0 + b[sx] * v1, top1 = a[sx + 1] * v0 + b[sx + 1] * v1;
        for (int kx = 0; kx < F; ++kx) {
          const uint32_t h0 = 2 * F - 1 - 2 * kx, h1 = 1 + 2 * kx;
          out[sx * F + F / 2 + kx] = static_cast<uint8_t>((top0 * h0 + top1 * h1) >> Shift);
        }
      }
    }
  }
}

bool Fits(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  return a != 0 && b != 0 && c != 0 && d != 0 && a <= kMaxSide && b <= kMaxSide && c <= kMaxSide && d <= kMaxSide;
}

// The vector form of the general kernel: eight columns of one row, combined weights and result truncated.
void GeneralGroupVector(const uint8_t* a, const uint8_t* b, const BilinearTap* taps, uint32_t wy0, uint32_t wy1,
                        uint8_t* out) {
#if defined(__SSE2__)
  alignas(16) uint16_t a0[8], a1[8], b0[8], b1[8], w0[8], w1[8];
  for (int k = 0; k < 8; ++k) {
    a0[k] = a[taps[k].i0];
    a1[k] = a[taps[k].i1];
    b0[k] = b[taps[k].i0];
    b1[k] = b[taps[k].i1];
    w0[k] = taps[k].w0;
    w1[k] = taps[k].w1;
  }
  const __m128i vw0 = _mm_load_si128(reinterpret_cast<const __m128i*>(w0));
  const __m128i vw1 = _mm_load_si128(reinterpret_cast<const __m128i*>(w1));
  const __m128i y0 = _mm_set1_epi16(static_cast<int16_t>(wy0)), y1 = _mm_set1_epi16(static_cast<int16_t>(wy1));
  const __m128i qa0 = _mm_srli_epi16(_mm_mullo_epi16(vw0, y0), 8);
  const __m128i qa1 = _mm_srli_epi16(_mm_mullo_epi16(vw1, y0), 8);
  const __m128i qb0 = _mm_srli_epi16(_mm_mullo_epi16(vw0, y1), 8);
  const __m128i qb1 = _mm_srli_epi16(_mm_mullo_epi16(vw1, y1), 8);
  __m128i sum = _mm_mullo_epi16(qa0, _mm_load_si128(reinterpret_cast<const __m128i*>(a0)));
  sum = _mm_adds_epu16(sum, _mm_mullo_epi16(qa1, _mm_load_si128(reinterpret_cast<const __m128i*>(a1))));
  sum = _mm_adds_epu16(sum, _mm_mullo_epi16(qb0, _mm_load_si128(reinterpret_cast<const __m128i*>(b0))));
  sum = _mm_adds_epu16(sum, _mm_mullo_epi16(qb1, _mm_load_si128(reinterpret_cast<const __m128i*>(b1))));
  const __m128i packed = _mm_packus_epi16(_mm_srli_epi16(sum, 8), _mm_setzero_si128());
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), packed);
#else
  for (int k = 0; k < 8; ++k) {
    const uint32_t qa0 = (taps[k].w0 * wy0) >> 8, qa1 = (taps[k].w1 * wy0) >> 8;
    const uint32_t qb0 = (taps[k].w0 * wy1) >> 8, qb1 = (taps[k].w1 * wy1) >> 8;
    const uint32_t v = (qa0 * a[taps[k].i0] + qa1 * a[taps[k].i1] + qb0 * b[taps[k].i0] + qb1 * b[taps[k].i1]) >> 8;
    out[k] = static_cast<uint8_t>(std::min<uint32_t>(v, 255));
  }
#endif
}

}  // namespace

BilinearTap GeneralTap(uint32_t d, uint32_t src, float scale) {
  const float f = (static_cast<float>(d) + 0.5f) * scale - 0.5f;
  const int32_t i = static_cast<int32_t>(std::floor(f));
  const float frac = (f - static_cast<float>(i)) * 256.0f + 0.5f;
  const int32_t w1 = std::clamp(static_cast<int32_t>(std::floor(frac)), 1, 255);
  const int32_t last = static_cast<int32_t>(src) - 1;
  BilinearTap tap;
  tap.i0 = static_cast<uint16_t>(std::clamp(i, 0, last));
  tap.i1 = static_cast<uint16_t>(std::clamp(i + 1, 0, last));
  tap.w1 = static_cast<uint16_t>(w1);
  tap.w0 = static_cast<uint16_t>(256 - w1);
  return tap;
}

int32_t ResizeBilinearGeneral(const uint8_t* src, uint32_t sw, uint32_t sh, uint8_t* dst, uint32_t dw, uint32_t dh,
                              const CpuInfo& cpu) {
  if (src == nullptr || dst == nullptr || !Fits(sw, sh, dw, dh)) return -1;
  const float sx = static_cast<float>(sw) / static_cast<float>(dw);
  const float sy = static_cast<float>(sh) / static_cast<float>(dh);
  WorkBuffer<BilinearTap> columns(dw);
  if (!columns.ok()) return -1;
  for (uint32_t x = 0; x < dw; ++x) columns[x] = GeneralTap(x, sw, sx);
  const bool vector_form = cpu.sse2;
  for (uint32_t y = 0; y < dh; ++y) {
    const BilinearTap row = GeneralTap(y, sh, sy);
    const uint8_t* a = src + size_t{row.i0} * sw;
    const uint8_t* b = src + size_t{row.i1} * sw;
    uint8_t* out = dst + size_t{y} * dw;
    uint32_t x = 0;
    if (vector_form) {
      // Groups of eight whose base lies 16 samples before the row's end; a group whose columns spread over
      // more than 255 samples (reductions beyond about 36:1) ends the vector form for the row.
      for (;
           x + 8 <= dw && columns[x].i0 + 15u < sw && static_cast<uint32_t>(columns[x + 7].i0 - columns[x].i0) <= 255u;
           x += 8) {
        GeneralGroupVector(a, b, &columns[x], row.w0, row.w1, out + x);
      }
    }
    for (; x < dw; ++x) {
      const BilinearTap& c = columns[x];
      const uint32_t qa0 = (c.w0 * row.w0 + 128) >> 8, qa1 = (c.w1 * row.w0 + 128) >> 8;
      const uint32_t qb0 = (c.w0 * row.w1 + 128) >> 8, qb1 = (c.w1 * row.w1 + 128) >> 8;
      const uint32_t v = (qa0 * a[c.i0] + qa1 * a[c.i1] + qb0 * b[c.i0] + qb1 * b[c.i1] + 128) >> 8;
      out[x] = static_cast<uint8_t>(std::min<uint32_t>(v, 255));
    }
  }
  return 0;
}

int32_t ResizeBilinearLower2x2(const uint8_t* src, uint32_t sw, uint32_t, uint8_t* dst, uint32_t dw, uint32_t dh) {
  BoxReduce<2, 2>(src, sw, dst, dw, dh);
  return 0;
}

int32_t ResizeBilinearLower4x4(const uint8_t* src, uint32_t sw, uint32_t, uint8_t* dst, uint32_t dw, uint32_t dh) {
  BoxReduce<4, 4>(src, sw, dst, dw, dh);
  return 0;
}

int32_t ResizeBilinearLower8x8(const uint8_t* src, uint32_t sw, uint32_t, uint8_t* dst, uint32_t dw, uint32_t dh) {
  BoxReduce<8, 6>(src, sw, dst, dw, dh);
  return 0;
}

int32_t ResizeBilinearUpper2x2(const uint8_t* src, uint32_t sw, uint32_t sh, uint8_t* dst, uint32_t dw, uint32_t dh) {
  EnlargeInterior<2, 4>(src, sw, sh, dst, dw);
  // Edge columns of the interior rows come from the nearer source row, without interpolation.
  for (uint32_t sy = 0; sy + 1 < sh; ++sy) {
    for (uint32_t k = 0; k < 2; ++k) {
      const uint8_t* s = src + size_t{sy + k} * sw;
      uint8_t* out = dst + (size_t{sy} * 2 + 1 + k) * dw;
      out[0] = s[0];
      out[dw - 1] = s[sw - 1];
    }
  }
  // The first and last rows repeat the source's first and last rows, each sample twice.
  for (const auto& [sy, dy] : {std::pair<uint32_t, uint32_t>{0, 0}, {sh - 1, dh - 1}}) {
    const uint8_t* s = src + size_t{sy} * sw;
    uint8_t* out = dst + size_t{dy} * dw;
    for (uint32_t x = 0; x < sw; ++x) out[2 * x] = out[2 * x + 1] = s[x];
  }
  return 0;
}

int32_t ResizeBilinearUpper4x4(const uint8_t* src, uint32_t sw, uint32_t sh, uint8_t* dst, uint32_t dw, uint32_t dh) {
  EnlargeInterior<4, 6>(src, sw, sh, dst, dw);
  for (uint32_t y = 2; y + 2 < dh; ++y) {
    uint8_t* out = dst + size_t{y} * dw;
    out[0] = out[2];
    out[1] = out[3];
    out[dw - 2] = out[dw - 4];
    out[dw - 1] = out[dw - 3];
  }
  std::memcpy(dst, dst + 2 * size_t{dw}, 2 * size_t{dw});
  std::memcpy(dst + (dh - 2) * size_t{dw}, dst + (dh - 4) * size_t{dw}, 2 * size_t{dw});
  return 0;
}

int32_t ResizeBilinearUpper8x8(const uint8_t* src, uint32_t sw, uint32_t sh, uint8_t* dst, uint32_t dw, uint32_t dh) {
  EnlargeInterior<8, 8>(src, sw, sh, dst, dw);
  for (uint32_t y = 4; y + 4 < dh; ++y) {
    uint8_t* out = dst + size_t{y} * dw;
    std::memset(out, out[4], 4);
    std::memset(out + dw - 4, out[dw - 5], 4);
  }
  std::memcpy(dst, dst + 4 * size_t{dw}, 4 * size_t{dw});
  std::memcpy(dst + (dh - 4) * size_t{dw}, dst + (dh - 8) * size_t{dw}, 4 * size_t{dw});
  return 0;
}

int32_t ResizeBilinear(const uint8_t* src, uint32_t sw, uint32_t sh, uint8_t* dst, uint32_t dw, uint32_t dh,
                       const CpuInfo& cpu) {
  if (src == nullptr || dst == nullptr || !Fits(sw, sh, dw, dh)) return -1;
  // The 1:4 and 1:8 edge rules copy rows and columns that exist only from a 2 x 2 source on.
  const bool big_enough = sw >= 2 && sh >= 2;
  if (sw == 4 * dw && sh == 4 * dh) return ResizeBilinearLower4x4(src, sw, sh, dst, dw, dh);
  if (dw == 4 * sw && dh == 4 * sh && big_enough) return ResizeBilinearUpper4x4(src, sw, sh, dst, dw, dh);
  if (sw == 2 * dw && sh == 2 * dh) return ResizeBilinearLower2x2(src, sw, sh, dst, dw, dh);
  if (dw == 2 * sw && dh == 2 * sh) return ResizeBilinearUpper2x2(src, sw, sh, dst, dw, dh);
  if (sw == 8 * dw && sh == 8 * dh) return ResizeBilinearLower8x8(src, sw, sh, dst, dw, dh);
  if (dw == 8 * sw && dh == 8 * sh && big_enough) return ResizeBilinearUpper8x8(src, sw, sh, dst, dw, dh);
  return ResizeBilinearGeneral(src, sw, sh, dst, dw, dh, cpu);
}

}  // namespace ovx_engine
