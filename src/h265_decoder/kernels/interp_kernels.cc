// Interpolation kernels of the decoder: full-sample copies and the horizontal and vertical filters, each
// giving exactly the samples of its C form; columns beyond a multiple of 8 (or 4) fall back to scalar code.
// Compiled for SSE2, for SSSE3, where the filters multiply byte pairs in one instruction, and for AVX2,
// where they take 16 columns or two rows at a time.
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
#if defined(__AVX2__)
  for (; j + 2 <= h; j += 2) {
    const __m256i v = pairs.Filter2(s + j * stride, s + (j + 1) * stride, false);
    put(j, _mm256_castsi256_si128(v));
    put(j + 1, _mm256_extracti128_si256(v, 1));
  }
#endif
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
#if defined(__AVX2__)
    if (w == 8) {
      for (; j + 2 <= h; j += 2) {
        const uint8_t* s = src + (j + kHalf) * stride;
        const __m256i v = row.pairs.Filter2(s, s + stride, false);
        PutTwoRowsOf8(dst + j * dst_stride, dst_stride, v);
      }
    }
    // Whole groups of 16 only: no per-row test for a group of 8.
    if ((w & 15) == 0) {
      for (; j < h; ++j) {
        const uint8_t* s = src + (j + kHalf) * stride;
        Out* d = dst + j * dst_stride;
        for (int i = 0; i < w; i += 16) Put16(d + i, row.pairs.Filter2(s + i, s + i + 8, false));
      }
    }
#endif
    for (; j < h; ++j) {
      const uint8_t* s = src + (j + kHalf) * stride;
      Out* d = dst + j * dst_stride;
      int i = 0;
#if defined(__AVX2__)
      for (; i + 16 <= w; i += 16) Put16(d + i, row.pairs.Filter2(s + i, s + i + 8, false));
#endif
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

#if defined(__AVX2__)
// One group of 16, 8 or 4 columns down the whole block, two output rows at a time: every register holds
// source rows m and m + 1 in its two lanes, so that the byte pairs of lane 0 make row j and those of
// lane 1 row j + 1. Each group reads its own columns of the source rows only.
template <int kTaps, int kColumns, typename Out>
inline void VerticalTwoRows(const uint8_t* s, ptrdiff_t stride, Out* d, DstStride<Out> dst_stride, int h,
                            const __m256i* pair) {
  const auto load = [&](int r) {
    const uint8_t* p = s + r * stride;
    if (kColumns == 16) return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    if (kColumns == 8) return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    int32_t v;
    std::memcpy(&v, p, 4);
    return _mm_cvtsi32_si128(v);
  };
  const auto rows = [&](int r) { return _mm256_inserti128_si256(_mm256_castsi128_si256(load(r)), load(r + 1), 1); };
  // Pair m interleaves the byte rows of rows(j + 2m) and rows(j + 2m + 1), the tap pair m of output rows j
  // and j + 1; for rows j + 2 and j + 3 it is pair m + 1 of these, so each step makes only its last pair.
  // The loops over the pairs are unrolled, so that they stay in registers.
  constexpr int kPairs = kTaps / 2;
  __m256i lo_pairs[kPairs];
  __m256i hi_pairs[kPairs];
  const auto make = [&](int r, int m) {
    const __m256i a = rows(r);
    const __m256i b = rows(r + 1);
    lo_pairs[m] = _mm256_unpacklo_epi8(a, b);
    if (kColumns == 16) hi_pairs[m] = _mm256_unpackhi_epi8(a, b);
  };
#pragma GCC unroll 4
  for (int m = 0; m + 1 < kPairs; ++m) make(2 * m, m);
  for (int j = 0; j < h; j += 2) {
    make(j + kTaps - 2, kPairs - 1);
    __m256i lo = _mm256_maddubs_epi16(lo_pairs[0], pair[0]);
    __m256i hi = kColumns == 16 ? _mm256_maddubs_epi16(hi_pairs[0], pair[0]) : lo;
#pragma GCC unroll 4
    for (int m = 1; m < kPairs; ++m) {
      lo = _mm256_add_epi16(lo, _mm256_maddubs_epi16(lo_pairs[m], pair[m]));
      if (kColumns == 16) hi = _mm256_add_epi16(hi, _mm256_maddubs_epi16(hi_pairs[m], pair[m]));
    }
    Out* row0 = d + j * dst_stride;
    Out* row1 = row0 + dst_stride;
    if constexpr (std::is_same_v<Out, uint8_t>) {
      const __m256i a = Round6(lo);
      const __m256i b = kColumns == 16 ? Round6(hi) : a;
      const __m256i bytes = _mm256_packus_epi16(a, b);
      if (kColumns == 16) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(row0), _mm256_castsi256_si128(bytes));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(row1), _mm256_extracti128_si256(bytes, 1));
      } else if (kColumns == 8) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(row0), _mm256_castsi256_si128(bytes));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(row1), _mm256_extracti128_si256(bytes, 1));
      } else {
        Store8x4(row0, _mm256_castsi256_si128(bytes));
        Store8x4(row1, _mm256_extracti128_si256(bytes, 1));
      }
    } else if (kColumns == 16) {
      Put16(row0, _mm256_permute2x128_si256(lo, hi, 0x20));
      Put16(row1, _mm256_permute2x128_si256(lo, hi, 0x31));
    } else if (kColumns == 8) {
      Put8(row0, _mm256_castsi256_si128(lo));
      Put8(row1, _mm256_extracti128_si256(lo, 1));
    } else {
      Put4(row0, _mm256_castsi256_si128(lo));
      Put4(row1, _mm256_extracti128_si256(lo, 1));
    }
#pragma GCC unroll 4
    for (int m = 0; m + 1 < kPairs; ++m) {
      lo_pairs[m] = lo_pairs[m + 1];
      if (kColumns == 16) hi_pairs[m] = hi_pairs[m + 1];
    }
  }
}
#endif

template <int kTaps, typename Out>
void Vertical(const uint8_t* src, ptrdiff_t stride, Out* dst, DstStride<Out> dst_stride, int w, int h, const int8_t*,
              const int8_t* cy) {
  constexpr int kHalf = kTaps / 2 - 1;
  const VerticalPairs<kTaps> pairs(cy);
  const uint8_t* s = src + kHalf;
  int i = 0;
#if defined(__AVX2__)
  if ((h & 1) == 0 && w >= 4) {
    __m256i wide[kTaps / 2];
    WideBytePairCoeffs<kTaps>(cy, wide);
    for (; i + 16 <= w; i += 16) VerticalTwoRows<kTaps, 16, Out>(s + i, stride, dst + i, dst_stride, h, wide);
    for (; i + 8 <= w; i += 8) VerticalTwoRows<kTaps, 8, Out>(s + i, stride, dst + i, dst_stride, h, wide);
    if (i + 4 <= w) {
      VerticalTwoRows<kTaps, 4, Out>(s + i, stride, dst + i, dst_stride, h, wide);
      i += 4;
    }
  }
#endif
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

// Both chroma planes' blocks in one call. Under AVX2 blocks of 2 to 8 columns put the rows of both planes
// side by side in each vector; other blocks take the planes one after the other.
#if defined(__AVX2__)
// The low kW bytes of v.
template <int kW>
inline void StoreLow(uint8_t* p, __m128i v) {
  if constexpr (kW == 8) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
  } else if constexpr (kW == 2) {
    const uint16_t two = static_cast<uint16_t>(_mm_cvtsi128_si32(v));
    std::memcpy(p, &two, 2);
  } else {
    Store8x4(p, v);
    if constexpr (kW == 6) StoreLow<2>(p + 4, _mm_srli_si128(v, 4));
  }
}

// One output row of both planes from its bytes: Cb's kW samples, then Cr's from byte kEach on.
template <int kEach, int kW>
inline void StoreRowPair(uint8_t* cb, uint8_t* cr, __m128i bytes) {
  StoreLow<kW>(cb, bytes);
  StoreLow<kW>(cr, _mm_srli_si128(bytes, kEach));
}

// The vertical filter over blocks of kW columns, 2, 4, 6 or 8, and an even number of rows: each 128-bit
// lane holds kEach columns of a row of Cb then the same of Cr, lane 1 the row below lane 0's. Blocks of 6
// load 8 columns, which the window's 9 hold.
template <int kEach, int kW>
inline void VerticalPairTwoRows(const uint8_t* cb, const uint8_t* cr, ptrdiff_t stride, uint8_t* dst_cb,
                                uint8_t* dst_cr, ptrdiff_t dst_stride, int h, const __m256i* pair) {
  const auto load = [&](int r) {
    const ptrdiff_t o = r * stride;
    if (kEach == 8) {
      return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(cb + o)),
                                _mm_loadl_epi64(reinterpret_cast<const __m128i*>(cr + o)));
    }
    if (kEach == 2) {
      uint16_t a;
      uint16_t b;
      std::memcpy(&a, cb + o, 2);
      std::memcpy(&b, cr + o, 2);
      return _mm_cvtsi32_si128(static_cast<int>(a | static_cast<uint32_t>(b) << 16));
    }
    int32_t a;
    int32_t b;
    std::memcpy(&a, cb + o, 4);
    std::memcpy(&b, cr + o, 4);
    return _mm_unpacklo_epi32(_mm_cvtsi32_si128(a), _mm_cvtsi32_si128(b));
  };
  const auto rows = [&](int r) { return _mm256_inserti128_si256(_mm256_castsi128_si256(load(r)), load(r + 1), 1); };
  __m256i q0 = rows(0);
  __m256i q1 = rows(1);
  for (int j = 0; j < h; j += 2) {
    const __m256i q2 = rows(j + 2);
    const __m256i q3 = rows(j + 3);
    const __m256i lo = _mm256_add_epi16(_mm256_maddubs_epi16(_mm256_unpacklo_epi8(q0, q1), pair[0]),
                                        _mm256_maddubs_epi16(_mm256_unpacklo_epi8(q2, q3), pair[1]));
    const __m256i a = Round6(lo);
    __m256i bytes;
    if constexpr (kEach == 8) {
      const __m256i hi = _mm256_add_epi16(_mm256_maddubs_epi16(_mm256_unpackhi_epi8(q0, q1), pair[0]),
                                          _mm256_maddubs_epi16(_mm256_unpackhi_epi8(q2, q3), pair[1]));
      bytes = _mm256_packus_epi16(a, Round6(hi));
    } else {
      bytes = _mm256_packus_epi16(a, a);
    }
    uint8_t* row_cb = dst_cb + j * dst_stride;
    uint8_t* row_cr = dst_cr + j * dst_stride;
    StoreRowPair<kEach, kW>(row_cb, row_cr, _mm256_castsi256_si128(bytes));
    StoreRowPair<kEach, kW>(row_cb + dst_stride, row_cr + dst_stride, _mm256_extracti128_si256(bytes, 1));
    q0 = q2;
    q1 = q3;
  }
}

// The horizontal filter over blocks of 2 or 4 columns: rows j and j + 1 of both planes in one vector, four
// columns of each. 8-byte loads of a row stay inside the source, as the rows of the block's lower margin
// follow the last one.
template <int kW>
inline void HorizontalPairNarrow(const uint8_t* cb, const uint8_t* cr, ptrdiff_t stride, uint8_t* dst_cb,
                                 uint8_t* dst_cr, ptrdiff_t dst_stride, int h, const BytePairs<4>& pairs) {
  int j = 0;
  for (; j + 2 <= h; j += 2) {
    const ptrdiff_t o = j * stride;
    const __m256i v = pairs.FilterFourRows4(cb + o, cr + o, cb + o + stride, cr + o + stride);
    const __m256i r = Round6(v);
    const __m256i bytes = _mm256_packus_epi16(r, r);
    uint8_t* row_cb = dst_cb + j * dst_stride;
    uint8_t* row_cr = dst_cr + j * dst_stride;
    StoreRowPair<4, kW>(row_cb, row_cr, _mm256_castsi256_si128(bytes));
    StoreRowPair<4, kW>(row_cb + dst_stride, row_cr + dst_stride, _mm256_extracti128_si256(bytes, 1));
  }
  if (j < h) {
    const __m128i v = pairs.FilterTwoRows4(cb + j * stride, cr + j * stride);
    StoreRowPair<4, kW>(dst_cb + j * dst_stride, dst_cr + j * dst_stride, RoundBytes(v));
  }
}

// And over blocks of 6 or 8 columns: a row of Cb in the low lane, the same row of Cr in the high one, from
// forward 16-byte loads, which the rows of the block's lower margin hold past the last row.
template <int kW>
inline void HorizontalPairWide(const uint8_t* cb, const uint8_t* cr, ptrdiff_t stride, uint8_t* dst_cb, uint8_t* dst_cr,
                               ptrdiff_t dst_stride, int h, const BytePairs<4>& pairs) {
  for (int j = 0; j < h; ++j) {
    const __m256i v = pairs.Filter2(cb + j * stride, cr + j * stride, false);
    const __m256i r = Round6(v);
    const __m256i bytes = _mm256_packus_epi16(r, r);
    StoreLow<kW>(dst_cb + j * dst_stride, _mm256_castsi256_si128(bytes));
    StoreLow<kW>(dst_cr + j * dst_stride, _mm256_extracti128_si256(bytes, 1));
  }
}
#endif

void CopyPair(const uint8_t* src_cb, const uint8_t* src_cr, ptrdiff_t stride, uint8_t* dst_cb, uint8_t* dst_cr,
              ptrdiff_t dst_stride, int w, int h, const int8_t* cx, const int8_t* cy) {
  Copy<4, uint8_t>(src_cb, stride, dst_cb, dst_stride, w, h, cx, cy);
  Copy<4, uint8_t>(src_cr, stride, dst_cr, dst_stride, w, h, cx, cy);
}

void HorizontalPair(const uint8_t* src_cb, const uint8_t* src_cr, ptrdiff_t stride, uint8_t* dst_cb, uint8_t* dst_cr,
                    ptrdiff_t dst_stride, int w, int h, const int8_t* cx, const int8_t* cy) {
#if defined(__AVX2__)
  if (w <= 8 && (w & 1) == 0) {
    // The filter reads from the block's first row, one below the window's.
    const uint8_t* cb = src_cb + stride;
    const uint8_t* cr = src_cr + stride;
    const BytePairs<4> pairs(cx);
    switch (w) {
      case 2:
        return HorizontalPairNarrow<2>(cb, cr, stride, dst_cb, dst_cr, dst_stride, h, pairs);
      case 4:
        return HorizontalPairNarrow<4>(cb, cr, stride, dst_cb, dst_cr, dst_stride, h, pairs);
      case 6:
        return HorizontalPairWide<6>(cb, cr, stride, dst_cb, dst_cr, dst_stride, h, pairs);
      default:
        return HorizontalPairWide<8>(cb, cr, stride, dst_cb, dst_cr, dst_stride, h, pairs);
    }
  }
#endif
  Horizontal<4, uint8_t>(src_cb, stride, dst_cb, dst_stride, w, h, cx, cy);
  Horizontal<4, uint8_t>(src_cr, stride, dst_cr, dst_stride, w, h, cx, cy);
}

void VerticalPair(const uint8_t* src_cb, const uint8_t* src_cr, ptrdiff_t stride, uint8_t* dst_cb, uint8_t* dst_cr,
                  ptrdiff_t dst_stride, int w, int h, const int8_t* cx, const int8_t* cy) {
#if defined(__AVX2__)
  if (w <= 8 && ((w | h) & 1) == 0) {
    __m256i wide[2];
    WideBytePairCoeffs<4>(cy, wide);
    // The filter reads from the block's first column, one right of the window's.
    const uint8_t* cb = src_cb + 1;
    const uint8_t* cr = src_cr + 1;
    switch (w) {
      case 2:
        return VerticalPairTwoRows<2, 2>(cb, cr, stride, dst_cb, dst_cr, dst_stride, h, wide);
      case 4:
        return VerticalPairTwoRows<4, 4>(cb, cr, stride, dst_cb, dst_cr, dst_stride, h, wide);
      case 6:
        return VerticalPairTwoRows<8, 6>(cb, cr, stride, dst_cb, dst_cr, dst_stride, h, wide);
      default:
        return VerticalPairTwoRows<8, 8>(cb, cr, stride, dst_cb, dst_cr, dst_stride, h, wide);
    }
  }
#endif
  Vertical<4, uint8_t>(src_cb, stride, dst_cb, dst_stride, w, h, cx, cy);
  Vertical<4, uint8_t>(src_cr, stride, dst_cr, dst_stride, w, h, cx, cy);
}

}  // namespace

template <int kTaps>
void InstallMc(InterpolateFn* to14, InterpolateUniFn* to8) {
  to14[kMcCopy] = &Copy<kTaps, int16_t>;
  to14[kMcHorizontal] = &Horizontal<kTaps, int16_t>;
  to14[kMcVertical] = &Vertical<kTaps, int16_t>;
  to8[kMcCopy] = &Copy<kTaps, uint8_t>;
  to8[kMcHorizontal] = &Horizontal<kTaps, uint8_t>;
  to8[kMcVertical] = &Vertical<kTaps, uint8_t>;
}

void InstallLumaMc(H265D_KERNEL_TABLE& t) {
  InstallMc<8>(t.luma, t.luma_uni);
  InstallLumaMcBoth(t);
}

void InstallChromaMc(H265D_KERNEL_TABLE& t) {
  InstallMc<4>(t.chroma, t.chroma_uni);
  t.chroma_uni_pair[kMcCopy] = &CopyPair;
  t.chroma_uni_pair[kMcHorizontal] = &HorizontalPair;
  t.chroma_uni_pair[kMcVertical] = &VerticalPair;
  InstallChromaMcBoth(t);
}

}  // namespace OVX_SIMD_NS
}  // namespace ovx_h265d
