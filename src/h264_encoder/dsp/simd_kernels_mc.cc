// The encoder's motion-compensation kernels, compiled once per instruction set: averaging, chroma interpolation, the
// half-sample planes and blocks, block and memory copies, chroma interleaving and the half-resolution downscale.
#include "h264_encoder/dsp/simd_kernels.h"

#include <cstddef>
#include <cstring>

#include "h264_encoder/dsp/simd_hpel_avx2.h"
#include "h264_encoder/dsp/simd_hpel_pieces.h"
#include "h264_encoder/dsp/simd_kernel_keep.h"
#include "simd/average.h"
#include "simd/copy.h"
#include "simd/downscale.h"
#include "simd/sixtap.h"
#include "simd/vec.h"

namespace ovx_h264e::OVX_SIMD_NS {

namespace v = ovx::simd::OVX_SIMD_NS;

template <int W, int H>
void Avg(uint8_t* dst, int dst_stride, const uint8_t* a, int stride_a, const uint8_t* b, int stride_b, int weight) {
  v::Average<W, H>(dst, dst_stride, a, stride_a, b, stride_b, weight);
}

// Chroma interpolation from the interleaved plane, for blocks 8, 4 or 2 wide: both components in one
// pass, U and V alternating in the 16-bit lanes. The bilinear weights factor into a horizontal pass,
// (8 - dx) a + dx b of at most 2040, and a vertical one of at most 16320, so the result is the
// single-formula one exactly; each source row's horizontal pass serves two output rows.
namespace {
// 2W bytes of a row (for width 8 the high half of the pass comes from the upper eight).
template <int W>
v::V128 LoadChromaRow(const uint8_t* p) {
  if constexpr (W == 8) return v::Load128(p);
  if constexpr (W == 4) return v::Load64(p);
  return v::Load32(p);
}
template <int W>
void StoreChromaRow(uint8_t* d, v::V128 x) {
  if constexpr (W == 8) v::Store64(d, x);
  if constexpr (W == 4) v::Store32(d, x);
  if constexpr (W == 2) v::Store16(d, x);
}

template <int W>
void McChromaBlock(uint8_t* du, uint8_t* dv, int ds, const uint8_t* src, int ss, int dx, int dy, int h) {
  const v::V128 tag{};
  const v::V128 wa = v::Splat16(tag, 8 - dx), wb = v::Splat16(tag, dx);
  const v::V128 wc = v::Splat16(tag, 8 - dy), wd = v::Splat16(tag, dy);
  const v::V128 round = v::Splat16(tag, 32), low_bytes = v::Splat16(tag, 0xFF), zero = v::Zero128();
  // Samples 0 .. 2W + 1 of a row: 2W bytes from the first sample and 2W from the next pair.
  auto horizontal = [&](const uint8_t* p, v::V128* lo, v::V128* hi) {
    const v::V128 a = LoadChromaRow<W>(p), b = LoadChromaRow<W>(p + 2);
    *lo = v::Add16(v::MulLo16(v::WidenLoU8(a), wa), v::MulLo16(v::WidenLoU8(b), wb));
    *hi = W == 8 ? v::Add16(v::MulLo16(v::WidenHiU8(a), wa), v::MulLo16(v::WidenHiU8(b), wb)) : zero;
  };
  v::V128 top_lo, top_hi;
  horizontal(src, &top_lo, &top_hi);
  for (int y = 0; y < h; ++y, du += ds, dv += ds) {
    src += ss;
    v::V128 bottom_lo, bottom_hi;
    horizontal(src, &bottom_lo, &bottom_hi);
    const v::V128 lo = v::Srl16(v::Add16(v::Add16(v::MulLo16(top_lo, wc), v::MulLo16(bottom_lo, wd)), round), 6);
    const v::V128 hi = v::Srl16(v::Add16(v::Add16(v::MulLo16(top_hi, wc), v::MulLo16(bottom_hi, wd)), round), 6);
    const v::V128 uv = v::PackU8(lo, hi);  // U V U V ...
    StoreChromaRow<W>(du, v::PackU8(v::And(uv, low_bytes), zero));
    StoreChromaRow<W>(dv, v::PackU8(v::Srl16(uv, 8), zero));
    top_lo = bottom_lo;
    top_hi = bottom_hi;
  }
}
}  // namespace

void McChroma(uint8_t* du, uint8_t* dv, int ds, const uint8_t* src, int ss, int mvx, int mvy, int w, int h) {
  const int dx = mvx & 7, dy = mvy & 7;
  src += (mvy >> 3) * ss + 2 * (mvx >> 3);
  if (w == 8) return McChromaBlock<8>(du, dv, ds, src, ss, dx, dy, h);
  if (w == 4) return McChromaBlock<4>(du, dv, ds, src, ss, dx, dy, h);
  McChromaBlock<2>(du, dv, ds, src, ss, dx, dy, h);
}

// Half-sample planes of a picture row by row: vertical (columns -2 .. width + 2, whose first-pass sums
// the centre filter reuses), centre and horizontal (columns 0 .. width - 1). `buf` holds width + 5 sums.
// Columns go in steps of kMaxStep (32 with AVX2, else 16), then of 8, then one at a time; every form
// gives the C values exactly, so the tiers differ in speed only. The 8-column tier takes 8 a step.
namespace {
inline uint8_t ClipByte(int x) { return static_cast<uint8_t>(x < 0 ? 0 : (x > 255 ? 255 : x)); }
inline int TapC(const uint8_t* s, int t) {
  return s[-2 * t] - 5 * s[-t] + 20 * s[0] + 20 * s[t] - 5 * s[2 * t] + s[3 * t];
}

template <int kMaxStep>
void HpelPlanes(uint8_t* dh, uint8_t* dv, uint8_t* dc, const uint8_t* src, int stride, int w, int h, int16_t* buf) {
  for (int y = 0; y < h; ++y, dh += stride, dv += stride, dc += stride, src += stride) {
    int x = -2;
#if defined(__AVX2__)
    if constexpr (kMaxStep >= 32) {
      for (; x + 32 <= w + 3; x += 32) {
        v::V256 lo, hi;
        v::SixTapU8(src + x, stride, lo, hi);
        // Sums in position order: each 128-bit half holds 8 low and 8 high samples of its 16.
        v::Store256(buf + x + 2, {_mm256_permute2x128_si256(lo.v, hi.v, 0x20)});
        v::Store256(buf + x + 18, {_mm256_permute2x128_si256(lo.v, hi.v, 0x31)});
        v::Store256(dv + x, v::RoundPass1(lo, hi));
      }
    }
#endif
    if constexpr (kMaxStep >= 16) {
      for (; x + 16 <= w + 3; x += 16) {
        v::V128 lo, hi;
        v::SixTapU8(src + x, stride, lo, hi);
        v::Store128(buf + x + 2, lo);
        v::Store128(buf + x + 10, hi);
        v::Store128(dv + x, v::RoundPass1(lo, hi));
      }
    }
    for (; x + 8 <= w + 3; x += 8) {
      const v::V128 t = v::SixTapU8x8(src + x, stride);
      v::Store128(buf + x + 2, t);
      v::Store64(dv + x, v::RoundPass1x8(t));
    }
    for (; x < w + 3; ++x) {
      const int t = TapC(src + x, stride);
      buf[x + 2] = static_cast<int16_t>(t);
      dv[x] = ClipByte((t + 16) >> 5);
    }
    x = 0;
#if defined(__AVX2__)
    if constexpr (kMaxStep >= 32) {
      for (; x + 32 <= w; x += 32) {
        const v::V256 c = v::PackU8(v::CentreFrom16<v::V256>(buf + x), v::CentreFrom16<v::V256>(buf + x + 16));
        v::Store256(dc + x, {_mm256_permute4x64_epi64(c.v, 0xD8)});
        v::V256 lo, hi;
        v::SixTapU8(src + x, 1, lo, hi);
        v::Store256(dh + x, v::RoundPass1(lo, hi));
      }
    }
#endif
    if constexpr (kMaxStep >= 16) {
      for (; x + 16 <= w; x += 16) {
        v::Store128(dc + x, v::PackU8(v::CentreFrom16<v::V128>(buf + x), v::CentreFrom16<v::V128>(buf + x + 8)));
        v::V128 lo, hi;
        v::SixTapU8(src + x, 1, lo, hi);
        v::Store128(dh + x, v::RoundPass1(lo, hi));
      }
    }
    for (; x + 8 <= w; x += 8) {
      const v::V128 c = v::CentreFrom16<v::V128>(buf + x);
      v::Store64(dc + x, v::PackU8(c, c));
      v::Store64(dh + x, v::RoundPass1x8(v::SixTapU8x8(src + x, 1)));
    }
    for (; x < w; ++x) {
      const int16_t* b = buf + x;
      dc[x] = ClipByte((b[0] - 5 * b[1] + 20 * b[2] + 20 * b[3] - 5 * b[4] + b[5] + 512) >> 10);
      dh[x] = ClipByte((TapC(src + x, 1) + 16) >> 5);
    }
  }
}
}  // namespace

void HpelFilter(uint8_t* dh, uint8_t* dv, uint8_t* dc, const uint8_t* src, int stride, int w, int h, int16_t* buf) {
  HpelPlanes<32>(dh, dv, dc, src, stride, w, h, buf);
}
void HpelFilter8(uint8_t* dh, uint8_t* dv, uint8_t* dc, const uint8_t* src, int stride, int w, int h, int16_t* buf) {
  HpelPlanes<8>(dh, dv, dc, src, stride, w, h, buf);
}

// Half-sample values around one block. Each output row is formed in pieces of 8 (or 4) samples; a width
// that is not a multiple of the piece ends in a piece that overlaps the one before, whose shared samples
// get equal values. Loads cover the taps only, and every store holds final values.
namespace {
using namespace hpel_pieces;
// Centre samples of one column piece at a time: the raw horizontal sums of the six rows around an output
// row stay in vectors, one new row is summed per output row, and the pass down the columns runs in 32-bit
// lanes, exact for every input. Nothing is buffered, so any width and height fit.
template <int N>
void HpelC(const uint8_t* src, int ss, uint8_t* dst, int ds, int width, int height) {
  if (height < 1) return;
  Pieces<N>(width, [&](int x) {
    CentreColumn<N>(
        src + x - 2 * ss, ss, [](const uint8_t* p) { return Taps<N>(p, 1); }, dst + x, ds, height);
  });
}
// Blocks narrower than the smallest piece, one sample at a time.
template <class Sample>
void Narrow(uint8_t* dst, int ds, int width, int height, Sample sample) {
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) dst[y * ds + x] = sample(x, y);
}
inline uint8_t CentreSample(const uint8_t* p, int ss) {
  const int a = TapC(p - 2 * ss, 1) + TapC(p + 3 * ss, 1), b = TapC(p - ss, 1) + TapC(p + 2 * ss, 1),
            c = TapC(p, 1) + TapC(p + ss, 1);
  return ClipByte((a - 5 * b + 20 * c + 512) >> 10);
}
}  // namespace

// With AVX2 the blocks of the callers' widths take the 256-bit bodies, several rows a vector; the
// centre goes through its buffer of row sums for 17, 9 and 5 columns.
void HpelFilterH(const uint8_t* src, int ss, uint8_t* dst, int ds, int width, int height) {
  if (width < 4) {
    return Narrow(dst, ds, width, height,
                  [&](int x, int y) { return ClipByte((TapC(src + y * ss + x, 1) + 16) >> 5); });
  }
#if defined(__AVX2__)
  if (width >= 16) return hpel_avx2::OnePass<16>(src, ss, 1, dst, ds, width, height);
  if (width >= 8) return hpel_avx2::OnePass<8>(src, ss, 1, dst, ds, width, height);
  hpel_avx2::OnePass<4>(src, ss, 1, dst, ds, width, height);
#else
  if (width < 8) return HpelH<4>(src, ss, dst, ds, width, height);
  HpelH<8>(src, ss, dst, ds, width, height);
#endif
}
void HpelFilterV(const uint8_t* src, int ss, uint8_t* dst, int ds, int width, int height) {
  if (width < 4) {
    return Narrow(dst, ds, width, height,
                  [&](int x, int y) { return ClipByte((TapC(src + y * ss + x, ss) + 16) >> 5); });
  }
#if defined(__AVX2__)
  if (width >= 16) return hpel_avx2::OnePass<16>(src, ss, ss, dst, ds, width, height);
  if (width >= 8) return hpel_avx2::OnePass<8>(src, ss, ss, dst, ds, width, height);
  hpel_avx2::OnePass<4>(src, ss, ss, dst, ds, width, height);
#else
  if (width < 8) return HpelV<4>(src, ss, dst, ds, width, height);
  HpelV<8>(src, ss, dst, ds, width, height);
#endif
}
void HpelFilterC(const uint8_t* src, int ss, uint8_t* dst, int ds, int width, int height) {
  if (width < 4)
    return Narrow(dst, ds, width, height, [&](int x, int y) { return CentreSample(src + y * ss + x, ss); });
#if defined(__AVX2__)
  if (width == 17) return hpel_avx2::Centre<17>(src, ss, dst, ds, height);
  if (width == 9) return hpel_avx2::Centre<9>(src, ss, dst, ds, height);
  if (width == 5) return hpel_avx2::Centre<5>(src, ss, dst, ds, height);
#endif
  if (width < 8) return HpelC<4>(src, ss, dst, ds, width, height);
  HpelC<8>(src, ss, dst, ds, width, height);
}

void StoreInterleaveChroma(uint8_t* duv, int ds, const uint8_t* u, const uint8_t* vv, int height) {
  for (int y = 0; y < height; ++y, duv += ds, u += kRecStride, vv += kRecStride)
    v::Store128(duv, v::Interleave8(u, vv));
}
void LoadDeinterleaveChromaRec(uint8_t* dst, const uint8_t* suv, int ss) {
  for (int r = 0; r < 8; ++r) v::Deinterleave8(suv + r * ss, dst + kRecStride * r, dst + kRecStride * r + 16);
}

// Aligned copies and clears of working memory in fixed steps, so sizes that are multiples of the step
// need no tail. Copies: n a multiple of 16 (of 4 with AVX-512, whose last block is masked), the odd
// steps taken off the end first; clears: n a multiple of 128. The buffers never overlap.
void* MemcpyAligned(void* dst, const void* src, int n) {
  auto* d = static_cast<uint8_t*>(dst);
  const auto* s = static_cast<const uint8_t*>(src);
#if defined(__AVX512F__)
  if (n <= 0) return dst;
  const int last = (n - 1) & ~63;
  const __mmask16 tail = static_cast<__mmask16>((1u << ((((n - 1) >> 2) & 15) + 1)) - 1);
  _mm512_mask_store_epi32(d + last, tail, _mm512_maskz_load_epi32(tail, s + last));
  for (int off = last - 64; off >= 0; off -= 64) _mm512_store_si512(d + off, _mm512_load_si512(s + off));
#else
  const auto copy16 = [&](int off) {
    _mm_store_ps(reinterpret_cast<float*>(d + off), _mm_load_ps(reinterpret_cast<const float*>(s + off)));
  };
#if defined(__AVX__)
  constexpr int kMove = 32;
  const auto move = [&](int off) {
    _mm256_store_ps(reinterpret_cast<float*>(d + off), _mm256_load_ps(reinterpret_cast<const float*>(s + off)));
  };
#else
  constexpr int kMove = 16;
  const auto move = copy16;
#endif
  if (n & 16) {
    n -= 16;
    copy16(n);
  }
  if (kMove == 32 && n > 0 && (n & 32)) {
    n -= 32;
    move(n);
  }
  // Then two moves a step (32 or 64 bytes), two steps to a loop pass, in rising address order. Each
  // load goes straight to its store: grouping the loads of a pass before its stores, or going
  // downwards, was measurably slower, and only this form of the AVX copy is faster than the library's
  // copy at 512 bytes.
  if (n > 0 && (n & (2 * kMove))) {
    n -= 2 * kMove;
    move(n + kMove);
    move(n);
  }
  for (int off = 0; off < n; off += 4 * kMove) {
    move(off);
    move(off + kMove);
    move(off + 2 * kMove);
    move(off + 3 * kMove);
  }
#endif
  return dst;
}
void MemzeroAligned(void* dst, int n) {
  auto* d = static_cast<uint8_t*>(dst);
  // The zero register is hidden from the optimiser, which would otherwise turn the loop into a call of
  // the library's fill: the C form.
#if defined(__AVX512F__)
  const __m512i zero = v::Opaque(_mm512_setzero_si512());
#elif defined(__AVX__)
  const __m256 zero = v::Opaque(_mm256_setzero_ps());
#else
  const __m128 zero = v::Opaque(_mm_setzero_ps());
#endif
  // 128 bytes a step, in rising address order (measured faster than falling, as for the copy).
  for (int off = 0; off < n; off += 128) {
#if defined(__AVX512F__)
    _mm512_store_si512(d + off, zero);
    _mm512_store_si512(d + off + 64, zero);
#elif defined(__AVX__)
    OVX_SIMD_UNROLL
    for (int k = 0; k < 128; k += 32) _mm256_store_ps(reinterpret_cast<float*>(d + off + k), zero);
#else
    OVX_SIMD_UNROLL
    for (int k = 0; k < 128; k += 16) _mm_store_ps(reinterpret_cast<float*>(d + off + k), zero);
#endif
  }
}

// Half-resolution plane: each output the rounded mean of the rounded vertical means of a 2x2 group;
// 16 outputs a step where the byte align is there, then 8 a step, then one at a time.
void DownscaleHalf(const uint8_t* src, uint8_t* dst, int ss, int ds, int w, int h) {
  for (int y = 0; y < h; ++y, src += 2 * ss, dst += ds) {
    int x = 0;
#if defined(__SSSE3__)
    for (; x + 16 <= w; x += 16) v::Store128(dst + x, v::HalfRow16<true>(src + 2 * x, ss));
#endif
    for (; x + 8 <= w; x += 8) {
      const v::V128 m = v::AvgU8(v::Load128(src + 2 * x), v::Load128(src + ss + 2 * x));
      const v::V128 even = v::And(m, v::Splat16(m, 0xFF)), odd = v::Srl16(m, 8);
      const v::V128 r = v::Srl16(v::Add16(v::Add16(even, odd), v::Splat16(m, 1)), 1);
      v::Store64(dst + x, v::PackU8(r, r));
    }
    for (; x < w; ++x) {
      const int p = (src[2 * x] + src[ss + 2 * x] + 1) >> 1, q = (src[2 * x + 1] + src[ss + 2 * x + 1] + 1) >> 1;
      dst[x] = static_cast<uint8_t>((p + q + 1) >> 1);
    }
  }
}

// Block copies of W samples a row, on the shared copy loop.
template <int W>
void Copy(uint8_t* dst, int dst_stride, const uint8_t* src, int src_stride, int rows) {
  v::CopyRows<W>(dst, dst_stride, src, src_stride, rows);
}

}  // namespace ovx_h264e::OVX_SIMD_NS

H264E_KEEP_ROW_KERNELS(kMcRowKernels)
