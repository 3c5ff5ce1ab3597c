// Two-dimensional interpolation: the horizontal stage into 16-bit intermediate rows, then the vertical
// stage over them, for the positions with both fractions. Each gives exactly the samples of its C form.
// Compiled for SSSE3, for SSE4.1 (the averaging of bi-prediction) and for AVX2, where the vertical stage
// takes 16 columns at a time.
#include "h265_common/interp_tables.h"
#include "h265_decoder/kernels/interpolation.h"

namespace ovx_h265d {
namespace OVX_SIMD_NS {
namespace {

// The vertical filter of the intermediate rows with two output rows in one register: `p` holds rows
// r, r + 1, ... of 4 columns each, contiguous, and the result is rows r and r + 1 of the output.
template <int kTaps>
inline __m128i TwoRowsOf4(const int16_t* p, const V128* pairs) {
  return Taps16<kTaps>(p, 4, pairs).v;
}

#if defined(__AVX2__)
// Four output rows of 4 columns, as the wide Taps16 with stride 4 makes them: rows 0 and 1 in the low lane,
// 2 and 3 in the high one.
template <typename Out>
inline void PutFourRowsOf4(Out* d, DstStride<Out> stride, __m256i v) {
  if constexpr (std::is_same_v<Out, uint8_t>) {
    // Rounded once for all four rows: bytes 0-3 and 8-11 of each lane.
    const __m256i r = Round6(v);
    const __m256i bytes = _mm256_packus_epi16(r, r);
    const __m128i b01 = _mm256_castsi256_si128(bytes);
    const __m128i b23 = _mm256_extracti128_si256(bytes, 1);
    Store8x4(d, b01);
    Store8x4(d + stride, _mm_srli_si128(b01, 4));
    Store8x4(d + 2 * stride, b23);
    Store8x4(d + 3 * stride, _mm_srli_si128(b23, 4));
  } else {
    const __m128i v01 = _mm256_castsi256_si128(v);
    const __m128i v23 = _mm256_extracti128_si256(v, 1);
    Put4(d, v01);
    Put4(d + stride, _mm_unpackhi_epi64(v01, v01));
    Put4(d + 2 * stride, v23);
    Put4(d + 3 * stride, _mm_unpackhi_epi64(v23, v23));
  }
}

#endif

template <typename Out>
inline void StoreTail16(Out* d, __m128i v, int n) {
  if (n == 4) {
    Put4(d, v);
  } else if (n == 2) {
    Put2(d, v);
  } else if (n == 6) {
    Put4(d, v);
    Put2(d + 4, _mm_srli_si128(v, 8));
  } else {
    alignas(16) int16_t last[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(last), v);
    if constexpr (std::is_same_v<Out, int16_t>) {
      std::memcpy(d, last, static_cast<size_t>(n) * sizeof(int16_t));
    } else {
      for (int i = 0; i < n; ++i) Put1(d + i, last[i]);
    }
  }
}

#if defined(__AVX2__)
// The coefficients of both stages in 256 bits, made with a few shuffles of the two coefficient rows: the
// byte pairs of the horizontal stage for maddubs and the 16-bit pairs of the vertical stage for madd.
template <int kTaps>
struct WideFilters {
  WideFilters(const int8_t* cx, const int8_t* cy) {
    WideBytePairCoeffs<kTaps>(cx, h);
    Pairs<kTaps>(cy, v);
  }
  __m256i Horizontal(__m256i s, const int8_t (*order)[32]) const {
    const __m256i* o = reinterpret_cast<const __m256i*>(order);
    __m256i sum = _mm256_maddubs_epi16(_mm256_shuffle_epi8(s, o[0]), h[0]);
#pragma GCC unroll 4
    for (int k = 1; k < kTaps / 2; ++k)
      sum = _mm256_add_epi16(sum, _mm256_maddubs_epi16(_mm256_shuffle_epi8(s, o[k]), h[k]));
    return sum;
  }
  // 16 columns of one row from exactly its 16 + kTaps - 1 bytes at `s`: the high 8 from the load that
  // ends at the last of them.
  __m256i Row16(const uint8_t* s) const {
    constexpr int kBack = BytePairs<kTaps>::kBack;
    const __m256i v =
        _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s))),
                                _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 8 - kBack)), 1);
    return Horizontal(v, BytePairs<kTaps>::kOrders.wide_end);
  }
  // 8 columns of the rows at `a` and `b` in the two lanes, from 16-byte loads; with `b_last` the load of
  // `b` ends at the last byte its columns need, so that it reads nothing past them.
  __m256i Rows8(const uint8_t* a, const uint8_t* b, bool b_last) const {
    constexpr int kBack = BytePairs<kTaps>::kBack;
    const __m256i v =
        _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a))),
                                _mm_loadu_si128(reinterpret_cast<const __m128i*>(b_last ? b - kBack : b)), 1);
    return Horizontal(v, b_last ? BytePairs<kTaps>::kOrders.wide_end : BytePairs<kTaps>::kOrders.wide);
  }
  // The same for rows of 6 columns of the 4-tap filter, which need 9 bytes: the last row's load ends 7
  // bytes further on than a forward one would, and its shuffles wrap into columns 6 and 7, which are
  // never stored.
  __m256i Rows6Last(const uint8_t* a, const uint8_t* b) const {
    static_assert(kTaps == 4);
    const __m256i v =
        _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a))),
                                _mm_loadu_si128(reinterpret_cast<const __m128i*>(b - 7)), 1);
    return Horizontal(v, kSixEnd.bytes);
  }
  struct SixEnd {
    alignas(32) int8_t bytes[2][32];
  };
  static constexpr SixEnd MakeSixEnd() {
    SixEnd t{};
    for (int k = 0; k < 2; ++k) {
      for (int x = 0; x < 8; ++x) {
        for (int b = 0; b < 2; ++b) {
          const int sample = x + 2 * k + b;
          t.bytes[k][2 * x + b] = static_cast<int8_t>(sample);
          t.bytes[k][16 + 2 * x + b] = static_cast<int8_t>((sample + 7) & 15);
        }
      }
    }
    return t;
  }
  static constexpr SixEnd kSixEnd = MakeSixEnd();
  // 4 columns of the 8-tap filter for the rows at `a` and `b` in the low halves of the two lanes. A row
  // needs 11 bytes; with `b_last` the load of `b` ends at its last one.
  __m256i Rows4(const uint8_t* a, const uint8_t* b, bool b_last) const {
    static_assert(kTaps == 8);
    const __m256i v =
        _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a))),
                                _mm_loadu_si128(reinterpret_cast<const __m128i*>(b_last ? b - 5 : b)), 1);
    const __m256i* order = reinterpret_cast<const __m256i*>(b_last ? kQuadOrders.end : kQuadOrders.start);
    // Tap pairs 0 and 1 in the two halves of a lane, then pairs 2 and 3; the halves are added last.
    const __m256i sum =
        _mm256_add_epi16(_mm256_maddubs_epi16(_mm256_shuffle_epi8(v, order[0]), _mm256_unpacklo_epi64(h[0], h[1])),
                         _mm256_maddubs_epi16(_mm256_shuffle_epi8(v, order[1]), _mm256_unpacklo_epi64(h[2], h[3])));
    return _mm256_add_epi16(sum, _mm256_srli_si256(sum, 8));
  }
  struct QuadOrders {
    alignas(32) int8_t start[2][32];
    alignas(32) int8_t end[2][32];
  };
  static constexpr QuadOrders MakeQuadOrders() {
    QuadOrders q{};
    for (int n = 0; n < 2; ++n) {
      for (int lane = 0; lane < 2; ++lane) {
        for (int half = 0; half < 2; ++half) {
          for (int x = 0; x < 4; ++x) {
            for (int b = 0; b < 2; ++b) {
              const int i = 16 * lane + 8 * half + 2 * x + b;
              const int sample = x + 2 * (2 * n + half) + b;
              q.start[n][i] = static_cast<int8_t>(sample);
              q.end[n][i] = static_cast<int8_t>(sample + (lane == 1 ? 5 : 0));
            }
          }
        }
      }
    }
    return q;
  }
  static constexpr QuadOrders kQuadOrders = MakeQuadOrders();
  __m256i h[kTaps / 2];
  V256 v[kTaps / 2];
};

// Two-dimensional filtering of blocks 8 or a multiple of 16 columns wide and an even number of rows high,
// 6 wide with 4 taps, or 4 columns wide and a multiple of 4 high with 8 taps, with the set-up of both stages made once
// from the coefficients and no scalar tail.
// A pointer the optimiser may not follow from one loop step to the next: it would keep the operands that
// the next step shares in registers, which then spill, instead of reading them again from memory.
template <typename T>
inline T* Unfollowed(T* p) {
  __asm__("" : "+r"(p));
  return p;
}

// The block shapes that the wide filters take whole, each in a function of its own, so that each
// keeps only its own loop's values in registers and sets up only its own stack.
enum class WideShape {
  kRows8,    // 8 columns, or 6 with 4 taps
  kRows4,    // 4 columns with 8 taps, a multiple of 4 rows
  kGroups16  // a multiple of 16 columns
};

template <int kTaps, typename Out, WideShape kShape>
[[gnu::noinline]] void BothWide(const uint8_t* src, ptrdiff_t stride, Out* dst, DstStride<Out> dst_stride, int w, int h,
                                const int8_t* cx, const int8_t* cy) {
  const WideFilters<kTaps> f(cx, cy);
  const int rows = h + kTaps - 1;
  if constexpr (kShape == WideShape::kRows8) {
    // The horizontal stage makes rows of 8 columns two at a time, rows r and r + 1 in the two lanes. The
    // vertical sum of output rows j and j + 1 (j even) multiplies the interleaved rows (j + 2m, j + 2m + 1)
    // and (j + 2m + 1, j + 2m + 2), m < kTaps / 2: entry m of `pairs` holds them, the low unpacks first,
    // so that the vertical stage takes its operands straight from memory and keeps only the coefficients
    // in registers. An entry needs the row pair before and the one after; the forward 16-byte load of a
    // row reads into the next one, and the last row's load ends at its own last sample instead (it has a
    // row before it). Blocks of 6 columns filter 8 and store 6.
    alignas(32) int16_t pairs[(64 + 6) / 2 * 32];
    const auto put = [&](int k, __m256i rows, __m256i next) {
      const __m256i shifted = _mm256_permute2x128_si256(rows, next, 0x21);
      _mm256_store_si256(reinterpret_cast<__m256i*>(pairs + k * 32), _mm256_unpacklo_epi16(rows, shifted));
      _mm256_store_si256(reinterpret_cast<__m256i*>(pairs + k * 32 + 16), _mm256_unpackhi_epi16(rows, shifted));
    };
    // rows = h + kTaps - 1 is odd: pairs (0, 1) to (rows - 3, rows - 2), then (rows - 2, rows - 1).
    __m256i prev = f.Rows8(src, src + stride, false);
    int k = 1;
    for (; 2 * k + 2 < rows; ++k) {
      const __m256i cur = f.Rows8(src + 2 * k * stride, src + (2 * k + 1) * stride, false);
      put(k - 1, prev, cur);
      prev = cur;
    }
    const uint8_t* a = src + (rows - 2) * stride;
    __m256i last;
    if constexpr (kTaps == 4) {
      last = w == 6 ? f.Rows6Last(a, a + stride) : f.Rows8(a, a + stride, true);
    } else {
      last = f.Rows8(a, a + stride, true);
    }
    // `last` is already the shifted pair of the final entry.
    _mm256_store_si256(reinterpret_cast<__m256i*>(pairs + (k - 1) * 32), _mm256_unpacklo_epi16(prev, last));
    _mm256_store_si256(reinterpret_cast<__m256i*>(pairs + (k - 1) * 32 + 16), _mm256_unpackhi_epi16(prev, last));
    const int16_t* e = pairs;
    Out* d = dst;
    for (int j = 0; j < h; j += 2, e += 32, d += 2 * dst_stride) {
      e = Unfollowed(e);
      __m256i sum_lo = _mm256_madd_epi16(_mm256_load_si256(reinterpret_cast<const __m256i*>(e)), f.v[0].v);
      __m256i sum_hi = _mm256_madd_epi16(_mm256_load_si256(reinterpret_cast<const __m256i*>(e + 16)), f.v[0].v);
#pragma GCC unroll 4
      for (int m = 1; m < kTaps / 2; ++m) {
        const __m256i* em = reinterpret_cast<const __m256i*>(e + m * 32);
        sum_lo = _mm256_add_epi32(sum_lo, _mm256_madd_epi16(_mm256_load_si256(em), f.v[m].v));
        sum_hi = _mm256_add_epi32(sum_hi, _mm256_madd_epi16(_mm256_load_si256(em + 1), f.v[m].v));
      }
      if constexpr (kBothBias<kTaps, Out> != 0) {
        sum_lo = _mm256_sub_epi32(sum_lo, _mm256_set1_epi32(kBothBias<kTaps, Out> << 6));
        sum_hi = _mm256_sub_epi32(sum_hi, _mm256_set1_epi32(kBothBias<kTaps, Out> << 6));
      }
      const __m256i v = _mm256_packs_epi32(_mm256_srai_epi32(sum_lo, 6), _mm256_srai_epi32(sum_hi, 6));
      if (w == 8) {
        PutTwoRowsOf8(d, dst_stride, v);
      } else {
        StoreTail16(d, _mm256_castsi256_si128(v), 6);
        StoreTail16(d + dst_stride, _mm256_extracti128_si256(v, 1), 6);
      }
    }
  } else if constexpr (kShape == WideShape::kRows4) {
    static_assert(kTaps == 8);
    {
      // Rows of 4 columns packed two to a vector: 16 columns of `temp` from row m are rows m to m + 3,
      // and each vertical sum makes four output rows.
      alignas(32) int16_t temp[(64 + 7) * 4 + 8];
      const auto put = [&](int r, __m256i v) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(temp + r * 4),
                         _mm256_castsi256_si128(_mm256_permute4x64_epi64(v, 0x08)));
      };
      int r = 0;
      for (; r + 2 < rows; r += 2) put(r, f.Rows4(src + r * stride, src + (r + 1) * stride, false));
      if (r + 2 > rows) --r;
      put(r, f.Rows4(src + r * stride, src + (r + 1) * stride, true));
      for (int j = 0; j < h; j += 4) {
        PutFourRowsOf4(dst + j * dst_stride, dst_stride, Taps16<kTaps, kBothBias<kTaps, Out>>(temp + j * 4, 4, f.v).v);
      }
    }
  } else {
    // Wider blocks keep each intermediate row interleaved with the next, as the vertical stage multiplies
    // them: entry r of a group of 16 columns is the low and high unpacks of rows r and r + 1, so that each
    // tap pair of an output row is one madd of a stored vector, and each row is unpacked once, not once
    // for every output row it serves.
    alignas(32) int16_t pairs[(64 + 6) * 64 * 2];
    const int entry = 2 * w;  // int16 values an entry holds over all the groups
    for (int i = 0; i < w; i += 16) {
      const auto put = [&](int r, __m256i prev, __m256i cur) {
        int16_t* e = pairs + (r - 1) * entry + 2 * i;
        _mm256_store_si256(reinterpret_cast<__m256i*>(e), _mm256_unpacklo_epi16(prev, cur));
        _mm256_store_si256(reinterpret_cast<__m256i*>(e + 16), _mm256_unpackhi_epi16(prev, cur));
      };
      // Two rows a step, so that no row is copied between registers.
      __m256i prev = f.Row16(src + i);
      int r = 1;
      for (; r + 1 < rows; r += 2) {
        const __m256i a = f.Row16(src + r * stride + i);
        const __m256i b = f.Row16(src + (r + 1) * stride + i);
        put(r, prev, a);
        put(r + 1, a, b);
        prev = b;
      }
      if (r < rows) put(r, prev, f.Row16(src + r * stride + i));
    }
    // Column group by column group, so that the row loop only steps its two pointers.
    const auto vertical = [&](const int16_t* e) {
      __m256i lo = _mm256_madd_epi16(_mm256_load_si256(reinterpret_cast<const __m256i*>(e)), f.v[0].v);
      __m256i hi = _mm256_madd_epi16(_mm256_load_si256(reinterpret_cast<const __m256i*>(e + 16)), f.v[0].v);
#pragma GCC unroll 4
      for (int k = 1; k < kTaps / 2; ++k) {
        const int16_t* ek = e + 2 * k * entry;
        lo = _mm256_add_epi32(lo, _mm256_madd_epi16(_mm256_load_si256(reinterpret_cast<const __m256i*>(ek)), f.v[k].v));
        hi = _mm256_add_epi32(
            hi, _mm256_madd_epi16(_mm256_load_si256(reinterpret_cast<const __m256i*>(ek + 16)), f.v[k].v));
      }
      if constexpr (kBothBias<kTaps, Out> != 0) {
        lo = _mm256_sub_epi32(lo, _mm256_set1_epi32(kBothBias<kTaps, Out> << 6));
        hi = _mm256_sub_epi32(hi, _mm256_set1_epi32(kBothBias<kTaps, Out> << 6));
      }
      return _mm256_packs_epi32(_mm256_srai_epi32(lo, 6), _mm256_srai_epi32(hi, 6));
    };
    for (int i = 0; i < w; i += 16) {
      const int16_t* e = pairs + 2 * i;
      Out* d = dst + i;
      if constexpr (std::is_same_v<Out, uint8_t>) {
        // Two rows a step (the height is even), packed to bytes together: quads a0-7, b0-7, a8-15, b8-15 put
        // in row order.
        for (int j = 0; j < h; j += 2, e += 2 * entry, d += 2 * dst_stride) {
          const __m256i a = Round6(vertical(e));
          const __m256i b = Round6(vertical(e + entry));
          const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xd8);
          _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm256_castsi256_si128(bytes));
          _mm_storeu_si128(reinterpret_cast<__m128i*>(d + dst_stride), _mm256_extracti128_si256(bytes, 1));
        }
      } else {
        for (int j = 0; j < h; ++j, e += entry, d += dst_stride) Put16(d, vertical(e));
      }
    }
  }
}
#endif

template <int kTaps, typename Out>
void Both(const uint8_t* src, ptrdiff_t stride, Out* dst, DstStride<Out> dst_stride, int w, int h, const int8_t* cx,
          const int8_t* cy);

#if defined(__AVX2__)
// Blocks of 12 or 24 columns (the asymmetric partitions) as a block of 8 or 16 columns and one of the
// rest, each in its own part of the window: the filters work column by column. Kept out of line, so that
// the blocks the wide filters take whole pay nothing for it.
template <int kTaps, typename Out>
[[gnu::noinline]] void BothSplit(const uint8_t* src, ptrdiff_t stride, Out* dst, DstStride<Out> dst_stride, int w,
                                 int h, const int8_t* cx, const int8_t* cy) {
  const int left = w == 12 ? 8 : 16;
  Both<kTaps, Out>(src, stride, dst, dst_stride, left, h, cx, cy);
  Both<kTaps, Out>(src + left, stride, dst + left, dst_stride, w - left, h, cx, cy);
}
#endif

template <int kTaps, typename Out>
[[gnu::noinline]] void BothAny(const uint8_t* src, ptrdiff_t stride, Out* dst, DstStride<Out> dst_stride, int w, int h,
                               const int8_t* cx, const int8_t* cy);

// The block's shape picks its filter; the call is the last step, so nothing is kept across it.
template <int kTaps, typename Out>
void Both(const uint8_t* src, ptrdiff_t stride, Out* dst, DstStride<Out> dst_stride, int w, int h, const int8_t* cx,
          const int8_t* cy) {
#if defined(__AVX2__)
  if ((h & 1) == 0) {
    if (w == 8 || (kTaps == 4 && w == 6))
      return BothWide<kTaps, Out, WideShape::kRows8>(src, stride, dst, dst_stride, w, h, cx, cy);
    if ((w & 15) == 0) return BothWide<kTaps, Out, WideShape::kGroups16>(src, stride, dst, dst_stride, w, h, cx, cy);
    if constexpr (kTaps == 8) {
      if (w == 4 && (h & 3) == 0)
        return BothWide<kTaps, Out, WideShape::kRows4>(src, stride, dst, dst_stride, w, h, cx, cy);
    }
    if (w == 12 || w == 24) return BothSplit<kTaps, Out>(src, stride, dst, dst_stride, w, h, cx, cy);
  }
#endif
  BothAny<kTaps, Out>(src, stride, dst, dst_stride, w, h, cx, cy);
}

// Every other block: both stages through one intermediate block.
template <int kTaps, typename Out>
void BothAny(const uint8_t* src, ptrdiff_t stride, Out* dst, DstStride<Out> dst_stride, int w, int h, const int8_t* cx,
             const int8_t* cy) {
  // The intermediate rows are a multiple of 8 columns wide, so that the second stage can always load 8;
  // rows of 4 columns are packed, two to a vector. The columns beyond w are never stored: the filters
  // work column by column.
  alignas(32) int16_t temp[(64 + 7) * 72];
  const int tw = kTaps == 4 && w == 4 ? 4 : (w + 7) & ~7;
  const int rows = h + kTaps - 1;
  const HorizontalRow<kTaps> row(cx, w);
  int r = 0;
#if defined(__SSSE3__)
  if (tw >= 8) {
    // Whole intermediate rows, groups of 8 columns from forward 16-byte loads, for the rows after which
    // the source goes on far enough for the last load: `beyond` bytes past the row's own.
    const int beyond = tw + 8 - (w + kTaps - 1);
    int whole = rows;
    if (beyond > 0) whole -= stride >= beyond ? 1 : static_cast<int>((beyond + stride - 1) / stride);
#if defined(__AVX2__)
    if (tw == 8) {
      for (; r + 2 <= whole; r += 2) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(temp + r * 8),
                            row.pairs.Filter2(src + r * stride, src + (r + 1) * stride, false));
      }
    }
#endif
    for (; r < whole; ++r) {
      const uint8_t* s = src + r * stride;
      int16_t* t = temp + r * tw;
      int i = 0;
#if defined(__AVX2__)
      for (; i + 16 <= tw; i += 16)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(t + i), row.pairs.Filter2(s + i, s + i + 8, false));
#endif
      for (; i < tw; i += 8) Store16x8(t + i, row.pairs.Filter(s + i));
    }
  }
#endif
#if defined(__SSSE3__)
  // Rows of four likewise, into consecutive rows of the packed intermediate.
  if constexpr (kTaps == 4) {
    if (w == 4) {
      for (; r + 2 < rows; r += 2) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(temp + r * 4),
                         row.pairs.FilterTwoRows4(src + r * stride, src + (r + 1) * stride));
      }
    }
  }
#endif
  for (; r < rows; ++r) {
    row(src + r * stride, temp + r * tw, w);
    // Zero the unused columns; the store may run into the next row, which is written after it.
    if (w < tw) _mm_storeu_si128(reinterpret_cast<__m128i*>(temp + r * tw + w), _mm_setzero_si128());
  }
  V128 pairs[kTaps / 2];
  Pairs<kTaps>(cy, pairs);
#if defined(__AVX2__)
  V256 wide_pairs[kTaps / 2];
  for (int k = 0; k < kTaps / 2; ++k) wide_pairs[k] = {_mm256_broadcastsi128_si256(pairs[k].v)};
#endif
  int j = 0;
  if (tw == 4) {
#if defined(__AVX2__)
    for (; j + 4 <= h; j += 4) {
      PutFourRowsOf4(dst + j * dst_stride, dst_stride,
                     Taps16<kTaps, kBothBias<kTaps, Out>>(temp + j * 4, 4, wide_pairs).v);
    }
#endif
    for (; j + 2 <= h; j += 2) {
      const __m128i v = TwoRowsOf4<kTaps>(temp + j * 4, pairs);
      Put4(dst + j * dst_stride, v);
      Put4(dst + (j + 1) * dst_stride, _mm_unpackhi_epi64(v, v));
    }
    for (; j < h; ++j) {
      for (int i = 0; i < 4; ++i) {
        int sum = 0;
        for (int k = 0; k < kTaps; ++k) sum += cy[k] * temp[(j + k) * 4 + i];
        Put1(dst + j * dst_stride + i, sum >> 6);
      }
    }
    return;
  }
#if defined(__AVX2__)
  if (tw == 8) {
    for (; j + 2 <= h; j += 2) {
      const __m256i v = Taps16<kTaps, kBothBias<kTaps, Out>>(temp + j * 8, 8, wide_pairs).v;
      if (w == 8) {
        PutTwoRowsOf8(dst + j * dst_stride, dst_stride, v);
      } else {
        StoreTail16(dst + j * dst_stride, _mm256_castsi256_si128(v), w);
        StoreTail16(dst + (j + 1) * dst_stride, _mm256_extracti128_si256(v, 1), w);
      }
    }
  }
#endif
  for (; j < h; ++j) {
    Out* d = dst + j * dst_stride;
    int i = 0;
#if defined(__AVX2__)
    // The in-lane unpacks and packs leave the 16 columns in order; a group that ends beyond w (widths 12
    // and 24) stores only its first columns.
    for (; i + 16 <= tw; i += 16) {
      const __m256i v = Taps16<kTaps, kBothBias<kTaps, Out>>(temp + j * tw + i, tw, wide_pairs).v;
      if (i + 16 <= w) {
        Put16(d + i, v);
      } else {
        Put8(d + i, _mm256_castsi256_si128(v));
        if (i + 8 < w) StoreTail16(d + i + 8, _mm256_extracti128_si256(v, 1), w - i - 8);
        i = w;
        break;
      }
    }
#endif
    for (; i + 8 <= w; i += 8) Put8(d + i, Taps16<kTaps, kBothBias<kTaps, Out>>(temp + j * tw + i, tw, pairs).v);
    if (i < w) StoreTail16(d + i, Taps16<kTaps, kBothBias<kTaps, Out>>(temp + j * tw + i, tw, pairs).v, w - i);
  }
}

// The two-stage positions.
template <int kIndex, typename Out>
void LumaAt(Out* dst, DstStride<Out> dst_stride, const uint8_t* src, ptrdiff_t src_stride, int w, int h) {
  Both<8, Out>(src - 3 * src_stride - 3, src_stride, dst, dst_stride, w, h, ovx_h265::kLumaInterpFilter[kIndex / 4],
               ovx_h265::kLumaInterpFilter[kIndex % 4]);
}

template <int kKind, typename Out>
void ChromaAt(Out* dst, DstStride<Out> dst_stride, const uint8_t* src, ptrdiff_t src_stride, int w, int h, int x_frac,
              int y_frac) {
  Both<4, Out>(src - src_stride - 1, src_stride, dst, dst_stride, w, h, ovx_h265::kChromaInterpFilter[x_frac],
               ovx_h265::kChromaInterpFilter[y_frac]);
}

}  // namespace

OVX_H265D_MC_INSTALLERS

// The positions this source serves.
#define OVX_H265D_TWO_STAGE(group)                          \
  OVX_H265D_DEFINE_POSITION(Install##group, Set##group, 5)  \
  OVX_H265D_DEFINE_POSITION(Install##group, Set##group, 6)  \
  OVX_H265D_DEFINE_POSITION(Install##group, Set##group, 7)  \
  OVX_H265D_DEFINE_POSITION(Install##group, Set##group, 9)  \
  OVX_H265D_DEFINE_POSITION(Install##group, Set##group, 10) \
  OVX_H265D_DEFINE_POSITION(Install##group, Set##group, 11) \
  OVX_H265D_DEFINE_POSITION(Install##group, Set##group, 13) \
  OVX_H265D_DEFINE_POSITION(Install##group, Set##group, 14) \
  OVX_H265D_DEFINE_POSITION(Install##group, Set##group, 15)
OVX_H265D_TWO_STAGE(LumaUni)
OVX_H265D_TWO_STAGE(LumaFirst)
OVX_H265D_DEFINE_POSITION(InstallChromaUni, SetChromaUni, kMcBoth)
OVX_H265D_DEFINE_POSITION(InstallChromaFirst, SetChromaFirst, kMcBoth)
#if defined(__SSE4_1__)
OVX_H265D_TWO_STAGE(LumaBiAvg)
OVX_H265D_DEFINE_POSITION(InstallChromaBiAvg, SetChromaBiAvg, kMcBoth)
#endif
#undef OVX_H265D_TWO_STAGE

}  // namespace OVX_SIMD_NS
}  // namespace ovx_h265d
