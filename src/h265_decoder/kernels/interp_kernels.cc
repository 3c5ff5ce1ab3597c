// Interpolation kernels of the decoder: full-sample copies and the horizontal and vertical filters, each
// giving exactly the samples of its C form; columns beyond a multiple of 8 (or 4) fall back to scalar code.
// Compiled for SSE2 (the copies), for SSSE3, where the filters multiply byte pairs in one instruction, and for
// SSE4.1 (the averaging of bi-prediction).
#include "h265_common/interp_tables.h"
#include "h265_decoder/kernels/interpolation.h"

namespace ovx_h265d {
namespace OVX_SIMD_NS {
namespace {

template <int kTaps, typename Out>
void Copy(const uint8_t* src, ptrdiff_t stride, Out* dst, DstStride<Out> dst_stride, int w, int h, const int8_t*,
          const int8_t*) {
  constexpr int kHalf = kTaps / 2 - 1;
  for (int j = 0; j < h; ++j) {
    const uint8_t* s = src + (j + kHalf) * stride + kHalf;
    Out* d = dst + j * dst_stride;
    if constexpr (std::is_same_v<Out, uint8_t>) {
      std::memcpy(d, s, static_cast<size_t>(w));
    } else {
      int i = 0;
      for (; i + 8 <= w; i += 8) Store16x8(d + i, _mm_slli_epi16(Load8(s + i), 6));
      for (; i < w; ++i) d[i] = static_cast<int16_t>(s[i] << 6);
    }
  }
}

#if defined(__SSSE3__)
// Chroma rows of two or six columns, from the first row of the block at `s`. Rows of two are taken two
// at a time from 8-byte loads, as rows of four are below, and rows of six from forward 16-byte loads,
// which read 7 bytes past the row's 9: the two rows of the block's lower margin follow the last row and
// hold them. Out of line, so that the other widths pay nothing for it.
template <typename Out>
[[gnu::noinline]] void HorizontalNarrow(const uint8_t* s, ptrdiff_t stride, Out* dst, DstStride<Out> dst_stride, int w,
                                        int h, const int8_t* cx) {
  const BytePairs<4> pairs(cx);
  int j = 0;
  if (w == 2) {
    for (; j + 2 <= h; j += 2) {
      const __m128i v = pairs.FilterTwoRows4(s + j * stride, s + (j + 1) * stride);
      Put2(dst + j * dst_stride, v);
      Put2(dst + (j + 1) * dst_stride, _mm_unpackhi_epi64(v, v));
    }
    if (j < h) Put2(dst + j * dst_stride, pairs.FilterTwoRows4(s + j * stride, s + j * stride));
    return;
  }
  const auto put = [&](int r, __m128i v) {
    Put4(dst + r * dst_stride, v);
    Put2(dst + r * dst_stride + 4, _mm_srli_si128(v, 8));
  };
  for (; j < h; ++j) put(j, pairs.Filter(s + j * stride));
}
#endif

template <int kTaps, typename Out>
void Horizontal(const uint8_t* src, ptrdiff_t stride, Out* dst, DstStride<Out> dst_stride, int w, int h,
                const int8_t* cx, const int8_t*) {
  constexpr int kHalf = kTaps / 2 - 1;
#if defined(__SSSE3__)
  if constexpr (kTaps == 4)
    if (w == 2 || w == 6) return HorizontalNarrow<Out>(src + kHalf * stride, stride, dst, dst_stride, w, h, cx);
#endif
  const HorizontalRow<kTaps> row(cx, w);
  int j = 0;
#if defined(__SSSE3__)
  // Rows of four two at a time: the rows of the block's lower margin follow the last one, so an 8-byte
  // load of any row stays inside the source.
  if constexpr (kTaps == 4) {
    if (w == 4) {
      for (; j + 2 <= h; j += 2) {
        const uint8_t* s = src + (j + kHalf) * stride;
        const __m128i v = row.pairs.FilterTwoRows4(s, s + stride);
        Put4(dst + j * dst_stride, v);
        Put4(dst + (j + 1) * dst_stride, _mm_unpackhi_epi64(v, v));
      }
    }
  }
  // Luma rows of 4 and 12 columns with the width fixed: the last 4 columns from exactly their bytes, the 8
  // before them from a 16-byte load, which ends within the row.
  if constexpr (kTaps == 8) {
    if (w == 4)
      for (; j < h; ++j) Put4(dst + j * dst_stride, row.pairs.FilterQuad(src + (j + kHalf) * stride));
    if (w == 12) {
      for (; j < h; ++j) {
        const uint8_t* s = src + (j + kHalf) * stride;
        Put8(dst + j * dst_stride, row.pairs.Filter(s));
        Put4(dst + j * dst_stride + 8, row.pairs.FilterQuad(s + 8));
      }
    }
  }
  // Rows of whole groups of 8 from forward 16-byte loads: every row of the block has the rows of its lower
  // margin after it, so the loads stay inside the source once the stride covers the `beyond` bytes the
  // last one reads past the row's own.
  if ((w & 7) == 0 && stride >= 9 - kTaps) {
    for (; j < h; ++j) {
      const uint8_t* s = src + (j + kHalf) * stride;
      Out* d = dst + j * dst_stride;
      int i = 0;
      for (; i < w; i += 8) Put8(d + i, row.pairs.Filter(s + i));
    }
  }
#endif
  for (; j < h; ++j) row(src + (j + kHalf) * stride, dst + j * dst_stride, w);
}

#if defined(__SSSE3__)
// The vertical filter multiplies byte pairs of two rows at a time, as the horizontal one does, and walks
// down each group of columns keeping the rows it has loaded: one load a row.
template <int kTaps>
struct VerticalPairs {
  explicit VerticalPairs(const int8_t* c) { BytePairCoeffs<kTaps>(c, pair); }
  // Columns 0 to 7 of the sums over rows[0 .. kTaps - 1] (the low eight bytes of each), and with kHigh
  // columns 8 to 15 too.
  template <bool kHigh>
  void Sum(const __m128i* rows, __m128i& lo, __m128i& hi) const {
    lo = _mm_maddubs_epi16(_mm_unpacklo_epi8(rows[0], rows[1]), pair[0]);
    if (kHigh) hi = _mm_maddubs_epi16(_mm_unpackhi_epi8(rows[0], rows[1]), pair[0]);
#pragma GCC unroll 4
    for (int k = 2; k < kTaps; k += 2) {
      lo = _mm_add_epi16(lo, _mm_maddubs_epi16(_mm_unpacklo_epi8(rows[k], rows[k + 1]), pair[k / 2]));
      if (kHigh) hi = _mm_add_epi16(hi, _mm_maddubs_epi16(_mm_unpackhi_epi8(rows[k], rows[k + 1]), pair[k / 2]));
    }
  }
  __m128i pair[kTaps / 2];
};

// One group of 16, 8, 4 or 2 columns down the whole block.
template <int kTaps, int kColumns, typename Out>
inline void VerticalColumns(const uint8_t* s, ptrdiff_t stride, Out* d, DstStride<Out> dst_stride, int h,
                            const VerticalPairs<kTaps>& pairs) {
  const auto load = [&](int r) {
    const uint8_t* p = s + r * stride;
    if (kColumns == 16) return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    if (kColumns == 8) return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    if (kColumns == 2) {
      uint16_t v;
      std::memcpy(&v, p, 2);
      return _mm_cvtsi32_si128(v);
    }
    int32_t v;
    std::memcpy(&v, p, 4);
    return _mm_cvtsi32_si128(v);
  };
  // The rows stay in registers only when every loop over them is unrolled.
  __m128i rows[kTaps];
#pragma GCC unroll 8
  for (int k = 0; k < kTaps - 1; ++k) rows[k] = load(k);
  for (int j = 0; j < h; ++j) {
    rows[kTaps - 1] = load(j + kTaps - 1);
    __m128i lo, hi;
    pairs.template Sum<kColumns == 16>(rows, lo, hi);
    Out* out = d + j * dst_stride;
    if (kColumns == 2) {
      Put2(out, lo);
    } else if (kColumns == 4) {
      Put4(out, lo);
    } else if (kColumns == 8 || std::is_same_v<Out, int16_t>) {
      Put8(out, lo);
      if (kColumns == 16) Put8(out + 8, hi);
    } else {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(Round6(lo), Round6(hi)));
    }
#pragma GCC unroll 8
    for (int k = 0; k < kTaps - 1; ++k) rows[k] = rows[k + 1];
  }
}

template <int kTaps, typename Out>
void Vertical(const uint8_t* src, ptrdiff_t stride, Out* dst, DstStride<Out> dst_stride, int w, int h, const int8_t*,
              const int8_t* cy) {
  constexpr int kHalf = kTaps / 2 - 1;
  const VerticalPairs<kTaps> pairs(cy);
  const uint8_t* s = src + kHalf;
  int i = 0;
  for (; i + 16 <= w; i += 16) VerticalColumns<kTaps, 16, Out>(s + i, stride, dst + i, dst_stride, h, pairs);
  for (; i + 8 <= w; i += 8) VerticalColumns<kTaps, 8, Out>(s + i, stride, dst + i, dst_stride, h, pairs);
  for (; i + 4 <= w; i += 4) VerticalColumns<kTaps, 4, Out>(s + i, stride, dst + i, dst_stride, h, pairs);
  for (; i + 2 <= w; i += 2) VerticalColumns<kTaps, 2, Out>(s + i, stride, dst + i, dst_stride, h, pairs);
  if (i < w) {
    __m128i c[kTaps];
    Broadcast<kTaps>(cy, c);
    for (int j = 0; j < h; ++j) FilterRow<kTaps>(s + j * stride + i, stride, dst + j * dst_stride + i, w - i, c, cy);
  }
}
#else
template <int kTaps, typename Out>
void Vertical(const uint8_t* src, ptrdiff_t stride, Out* dst, DstStride<Out> dst_stride, int w, int h, const int8_t*,
              const int8_t* cy) {
  constexpr int kHalf = kTaps / 2 - 1;
  __m128i c[kTaps];
  Broadcast<kTaps>(cy, c);
  for (int j = 0; j < h; ++j) FilterRow<kTaps>(src + j * stride + kHalf, stride, dst + j * dst_stride, w, c, cy);
}
#endif

// Whole-sample uni-prediction: rows of kW samples in 16-byte units, then 8, 4 and 2 bytes.
template <int kW>
void CopyRows(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst, ptrdiff_t dst_stride, int w, int h) {
  const int width = kW != 0 ? kW : w;
  for (int j = 0; j < h; ++j, src += src_stride, dst += dst_stride) {
    int i = 0;
    for (; i + 16 <= width; i += 16)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i)));
    if (i + 8 <= width) {
      _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + i), _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + i)));
      i += 8;
    }
    if (i + 4 <= width) {
      std::memcpy(dst + i, src + i, 4);
      i += 4;
    }
    if (i + 2 <= width) std::memcpy(dst + i, src + i, 2);
  }
}
// The row loop for each common width, with its moves known to the compiler.
inline void CopyUni(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src, ptrdiff_t src_stride, int w, int h) {
  switch (w) {
    case 4:
      return CopyRows<4>(src, src_stride, dst, dst_stride, w, h);
    case 8:
      return CopyRows<8>(src, src_stride, dst, dst_stride, w, h);
    case 16:
      return CopyRows<16>(src, src_stride, dst, dst_stride, w, h);
    case 32:
      return CopyRows<32>(src, src_stride, dst, dst_stride, w, h);
    case 64:
      return CopyRows<64>(src, src_stride, dst, dst_stride, w, h);
    default:
      return CopyRows<0>(src, src_stride, dst, dst_stride, w, h);
  }
}

// The 1-D positions, and the whole-sample copies.
template <int kIndex, typename Out>
void LumaAt(Out* dst, DstStride<Out> dst_stride, const uint8_t* src, ptrdiff_t src_stride, int w, int h) {
  constexpr int kX = kIndex / 4;
  constexpr int kY = kIndex % 4;
  const uint8_t* window = src - 3 * src_stride - 3;
  const int8_t* cx = ovx_h265::kLumaInterpFilter[kX];
  const int8_t* cy = ovx_h265::kLumaInterpFilter[kY];
  if constexpr (kX == 0 && kY == 0) {
    if constexpr (std::is_same_v<Out, uint8_t>) {
      CopyUni(dst, dst_stride, src, src_stride, w, h);
    } else {
      Copy<8, Out>(window, src_stride, dst, dst_stride, w, h, cx, cy);
    }
  } else if constexpr (kY == 0) {
    Horizontal<8, Out>(window, src_stride, dst, dst_stride, w, h, cx, cy);
  } else {
    Vertical<8, Out>(window, src_stride, dst, dst_stride, w, h, cx, cy);
  }
}

template <int kKind, typename Out>
void ChromaAt(Out* dst, DstStride<Out> dst_stride, const uint8_t* src, ptrdiff_t src_stride, int w, int h, int x_frac,
              int y_frac) {
  const uint8_t* window = src - src_stride - 1;
  const int8_t* cx = ovx_h265::kChromaInterpFilter[x_frac];
  const int8_t* cy = ovx_h265::kChromaInterpFilter[y_frac];
  if constexpr (kKind == kMcCopy) {
    if constexpr (std::is_same_v<Out, uint8_t>) {
      CopyUni(dst, dst_stride, src, src_stride, w, h);
    } else {
      Copy<4, Out>(window, src_stride, dst, dst_stride, w, h, cx, cy);
    }
  } else if constexpr (kKind == kMcHorizontal) {
    Horizontal<4, Out>(window, src_stride, dst, dst_stride, w, h, cx, cy);
  } else {
    Vertical<4, Out>(window, src_stride, dst, dst_stride, w, h, cx, cy);
  }
}

}  // namespace

OVX_H265D_MC_INSTALLERS

// The positions this source serves.
OVX_H265D_DEFINE_POSITION(InstallLumaUni, SetLumaUni, 0)
OVX_H265D_DEFINE_POSITION(InstallLumaFirst, SetLumaFirst, 0)
OVX_H265D_DEFINE_POSITION(InstallChromaUni, SetChromaUni, kMcCopy)
// The luma positions with a fraction in one direction only.
#define OVX_H265D_DEFINE_ONE_DIRECTION(installer, body) \
  OVX_H265D_DEFINE_POSITION(installer, body, 1)         \
  OVX_H265D_DEFINE_POSITION(installer, body, 2)         \
  OVX_H265D_DEFINE_POSITION(installer, body, 3)         \
  OVX_H265D_DEFINE_POSITION(installer, body, 4)         \
  OVX_H265D_DEFINE_POSITION(installer, body, 8)         \
  OVX_H265D_DEFINE_POSITION(installer, body, 12)
#if defined(__SSSE3__)
OVX_H265D_DEFINE_ONE_DIRECTION(InstallLumaUni, SetLumaUni)
OVX_H265D_DEFINE_ONE_DIRECTION(InstallLumaFirst, SetLumaFirst)
OVX_H265D_DEFINE_POSITION(InstallChromaUni, SetChromaUni, kMcHorizontal)
OVX_H265D_DEFINE_POSITION(InstallChromaUni, SetChromaUni, kMcVertical)
OVX_H265D_DEFINE_POSITION(InstallChromaFirst, SetChromaFirst, kMcHorizontal)
OVX_H265D_DEFINE_POSITION(InstallChromaFirst, SetChromaFirst, kMcVertical)
#endif
#if defined(__SSE4_1__)
OVX_H265D_DEFINE_POSITION(InstallLumaBiAvg, SetLumaBiAvg, 0)
OVX_H265D_DEFINE_ONE_DIRECTION(InstallLumaBiAvg, SetLumaBiAvg)
OVX_H265D_DEFINE_POSITION(InstallChromaBiAvg, SetChromaBiAvg, kMcCopy)
OVX_H265D_DEFINE_POSITION(InstallChromaBiAvg, SetChromaBiAvg, kMcHorizontal)
OVX_H265D_DEFINE_POSITION(InstallChromaBiAvg, SetChromaBiAvg, kMcVertical)
#endif

}  // namespace OVX_SIMD_NS
}  // namespace ovx_h265d
