#pragma once
// Fractional-sample interpolation in vector form: one filter over the number of taps (8 luma, 4 chroma),
// the direction, the input and output form (pixels or intermediates), the block size and the instruction
// set. A group of output columns is the sum over the taps of the source samples one step apart (a column
// horizontally, a row vertically), so both directions share every step but the step itself.
//
// Pixel input: the sum of eight products of pixels and taps lies in -6120..22440 and fits 16-bit lanes.
// Baseline code widens the pixels and multiplies word by word; with SSSE3 two taps' pixels are interleaved
// byte by byte and multiplied in one unsigned-by-signed pair multiply, which cannot saturate here (a pair
// sum lies in -2805..16320). Intermediate input: pairs of rows interleaved word by word and multiplied
// into 32-bit sums, exact for every 16-bit input.
//
// Outputs: pixels (s + 32) >> 6 clipped; intermediates s - 8192; from intermediates to pixels
// (s + 526336) >> 12 clipped (exact for every input); between intermediates s >> 6 narrowed with
// saturation, which equals the portable kernel's wrap for every intermediate the filters produce.
//
// Reads are exactly the filter support (columns -3..W + 3 or rows -3..H + 3 for luma, -1..W + 1 or
// -1..H + 1 for chroma) and writes exactly the block; loads and stores are unaligned.
//
// Included by the source of each instruction set that holds interpolation rows.
#include <immintrin.h>

#include <cstring>
#include <utility>

#include "h265_encoder/primitives/interp_constants.h"
#include "h265_encoder/primitives/simd_kernels.h"

namespace ovx_h265e::OVX_SIMD_NS {

namespace interp {

// The constant vectors, loaded from the shared tables.
[[maybe_unused]] inline __m128i Const128(const void* table) {
  return _mm_loadu_si128(static_cast<const __m128i*>(table));
}
#if defined(__AVX2__)
[[maybe_unused]] inline __m256i Const256(const void* table) {
  return _mm256_loadu_si256(static_cast<const __m256i*>(table));
}
#endif

#if defined(__AVX2__)
constexpr bool kWide = true;
#else
constexpr bool kWide = false;
#endif
#if defined(__SSSE3__)
constexpr bool kByteMultiply = true;
#else
constexpr bool kByteMultiply = false;
#endif

// The low kBytes of a vector from memory, the rest zero; and their store.
template <int kBytes>
inline __m128i LoadLow(const void* p) {
  if constexpr (kBytes == 16) {
    return _mm_loadu_si128(static_cast<const __m128i*>(p));
  } else if constexpr (kBytes == 8) {
    return _mm_loadl_epi64(static_cast<const __m128i*>(p));
  } else if constexpr (kBytes == 4) {
    int32_t x;
    std::memcpy(&x, p, 4);
    return _mm_cvtsi32_si128(x);
  } else {
    static_assert(kBytes == 2);
    uint16_t x;
    std::memcpy(&x, p, 2);
    return _mm_cvtsi32_si128(x);
  }
}
template <int kBytes>
inline void StoreLow(void* p, __m128i v) {
  if constexpr (kBytes == 16) {
    _mm_storeu_si128(static_cast<__m128i*>(p), v);
  } else if constexpr (kBytes == 8) {
    _mm_storel_epi64(static_cast<__m128i*>(p), v);
  } else if constexpr (kBytes == 4) {
    const int32_t x = _mm_cvtsi128_si32(v);
    std::memcpy(p, &x, 4);
  } else {
    static_assert(kBytes == 2);
    const uint16_t x = static_cast<uint16_t>(_mm_cvtsi128_si32(v));
    std::memcpy(p, &x, 2);
  }
}

// Vectors of kBytes each, side by side in the low bytes of one vector (at most 16 bytes in all).
template <int kBytes>
inline __m128i Join2(__m128i a, __m128i b) {
  if constexpr (kBytes == 2) {
    return _mm_unpacklo_epi16(a, b);
  } else if constexpr (kBytes == 4) {
    return _mm_unpacklo_epi32(a, b);
  } else {
    static_assert(kBytes == 8);
    return _mm_unpacklo_epi64(a, b);
  }
}
template <int kBytes, int kCount>
inline __m128i Join(const __m128i* v) {
  if constexpr (kCount == 1) {
    return v[0];
  } else {
    return Join2<kBytes * kCount / 2>(Join<kBytes, kCount / 2>(v), Join<kBytes, kCount / 2>(v + kCount / 2));
  }
}

// The kBytes groups of a vector stored one per row, `row_bytes` apart.
template <int kBytes, int... kRow>
inline void StoreRows(void* d, ptrdiff_t row_bytes, __m128i v, std::integer_sequence<int, kRow...>) {
  (StoreLow<kBytes>(static_cast<char*>(d) + kRow * row_bytes, _mm_srli_si128(v, kRow * kBytes)), ...);
}

// The register that holds the taps.
template <bool k256>
struct RegisterOf {
  using Type = __m128i;
};
#if defined(__AVX2__)
template <>
struct RegisterOf<true> {
  using Type = __m256i;
};
#endif

template <class In>
constexpr bool kPixelInput = sizeof(In) == 1;

// (s + 32) >> 6 of 16-bit pixel sums.
inline __m128i RoundToPixel(__m128i sum) {
  if constexpr (kByteMultiply) {
    return _mm_mulhrs_epi16(sum, Const128(g_RoundMul512Words));
  } else {
    return _mm_srai_epi16(_mm_add_epi16(sum, Const128(g_InterpRound)), 6);
  }
}

#if defined(__AVX2__)
// Byte pairs for sixteen horizontal outputs from two 16-byte loads: the low lane holds row bytes 0..15,
// the high lane bytes taps - 1 .. taps + 14. Pair j of output column c (c = 0..7 in the low lane, 8..15 in
// the high one) takes the bytes c + 2j and c + 2j + 1 of the row.
template <int kTaps>
struct HorzPairShuffles {
  alignas(32) int8_t bytes[kTaps / 2][32];
  constexpr HorzPairShuffles() : bytes{} {
    for (int j = 0; j < kTaps / 2; ++j) {
      for (int lane = 0; lane < 2; ++lane) {
        for (int i = 0; i < 8; ++i) {
          const int first = i + 8 * lane + 2 * j - lane * (kTaps - 1);
          bytes[j][16 * lane + 2 * i] = static_cast<int8_t>(first);
          bytes[j][16 * lane + 2 * i + 1] = static_cast<int8_t>(first + 1);
        }
      }
    }
  }
};
template <int kTaps>
inline constexpr HorzPairShuffles<kTaps> kHorzPairShuffles{};
#endif

// The taps of one filter index in registers, and the filter of a group of G output columns of one row.
// k256 holds the taps in 256-bit registers, for blocks that use 256-bit groups; narrower blocks keep them
// in 128-bit registers (wider ones would only cost loads and a realigned stack).
template <int kTaps, class In, class Out, bool k256 = kWide>
class Filter {
 public:
  static constexpr int kPairs = kTaps / 2;

  // Horizontal filters spread each tap pair of the index's entry across the register; vertical ones load
  // the pairs already spread. Baseline pixel filters spread single taps of the 16-bit entry instead.
  Filter(int coeffIdx, bool vertical) {
    if constexpr (kPixelInput<In> && !kByteMultiply) {
      __m128i taps;
      if constexpr (kTaps == 8) {
        taps = Const128(g_LumaFilterWords[coeffIdx]);
      } else {
        taps = LoadLow<8>(g_ChromaFilterWords[coeffIdx]);
      }
      const __m128i lo = _mm_unpacklo_epi16(taps, taps), hi = _mm_unpackhi_epi16(taps, taps);
      words_[0] = Spread(_mm_shuffle_epi32(lo, 0x00));
      words_[1] = Spread(_mm_shuffle_epi32(lo, 0x55));
      words_[2] = Spread(_mm_shuffle_epi32(lo, 0xaa));
      words_[3] = Spread(_mm_shuffle_epi32(lo, 0xff));
      if constexpr (kTaps == 8) {
        words_[4] = Spread(_mm_shuffle_epi32(hi, 0x00));
        words_[5] = Spread(_mm_shuffle_epi32(hi, 0x55));
        words_[6] = Spread(_mm_shuffle_epi32(hi, 0xaa));
        words_[7] = Spread(_mm_shuffle_epi32(hi, 0xff));
      }
    } else if (kPixelInput<In> && !vertical) {
#pragma GCC unroll 8
      for (int j = 0; j < kPairs; ++j) {
        int16_t pair;
        std::memcpy(&pair, &ByTaps<kTaps>(g_LumaFilterBytes, g_ChromaFilterBytes)[coeffIdx][2 * j], 2);
        pairs_[j] = Spread(_mm_set1_epi16(pair));
      }
    } else {
#pragma GCC unroll 8
      for (int j = 0; j < kPairs; ++j) {
        if constexpr (kPixelInput<In>) {
          pairs_[j] = Load(ByTaps<kTaps>(g_LumaFilterBytePairs, g_ChromaFilterBytePairs)[coeffIdx][j],
                           ByTaps<kTaps>(g_LumaFilterBytePairs256, g_ChromaFilterBytePairs256)[coeffIdx][j]);
        } else {
          pairs_[j] = Load(ByTaps<kTaps>(g_LumaFilterWordPairs, g_ChromaFilterWordPairs)[coeffIdx][j],
                           ByTaps<kTaps>(g_LumaFilterWordPairs256, g_ChromaFilterWordPairs256)[coeffIdx][j]);
        }
      }
    }
  }

  // Output columns 0..G-1 of the row whose first tap sample is at s; taps `step` elements apart.
  template <int G>
  void Group(const In* s, ptrdiff_t step, Out* d) const {
    if constexpr (G == 16) {
      Group16(s, step, d);
    } else if constexpr (kPixelInput<In>) {
      __m128i sum = _mm_setzero_si128();
      if constexpr (kByteMultiply) {
#pragma GCC unroll 8
        for (int j = 0; j < kPairs; ++j) {
          const __m128i a = LoadLow<G>(s + 2 * j * step), b = LoadLow<G>(s + (2 * j + 1) * step);
          sum = _mm_add_epi16(sum, _mm_maddubs_epi16(_mm_unpacklo_epi8(a, b), Low(pairs_[j])));
        }
      } else {
        const __m128i zero = _mm_setzero_si128();
#pragma GCC unroll 8
        for (int k = 0; k < kTaps; ++k) {
          const __m128i p = _mm_unpacklo_epi8(LoadLow<G>(s + k * step), zero);
          sum = _mm_add_epi16(sum, _mm_mullo_epi16(p, Low(words_[k])));
        }
      }
      if constexpr (sizeof(Out) == 1) {
        const __m128i v = RoundToPixel(sum);
        StoreLow<G>(d, _mm_packus_epi16(v, v));
      } else {
        StoreLow<2 * G>(d, _mm_sub_epi16(sum, Const128(g_InterpOffset)));
      }
    } else {
      __m128i lo = _mm_setzero_si128(), hi = _mm_setzero_si128();
#pragma GCC unroll 8
      for (int j = 0; j < kPairs; ++j) {
        const __m128i a = LoadLow<2 * G>(s + 2 * j * step), b = LoadLow<2 * G>(s + (2 * j + 1) * step);
        lo = _mm_add_epi32(lo, _mm_madd_epi16(_mm_unpacklo_epi16(a, b), Low(pairs_[j])));
        if constexpr (G == 8) hi = _mm_add_epi32(hi, _mm_madd_epi16(_mm_unpackhi_epi16(a, b), Low(pairs_[j])));
      }
      if constexpr (sizeof(Out) == 1) {
        const __m128i r = Const128(g_SpRoundDwords);
        lo = _mm_srai_epi32(_mm_add_epi32(lo, r), 12);
        hi = _mm_srai_epi32(_mm_add_epi32(hi, r), 12);
        const __m128i w = _mm_packs_epi32(lo, hi);
        StoreLow<G>(d, _mm_packus_epi16(w, w));
      } else {
        StoreLow<2 * G>(d, _mm_packs_epi32(_mm_srai_epi32(lo, 6), _mm_srai_epi32(hi, 6)));
      }
    }
  }

  // G output columns (4 or 2) from pixels of kRows rows, the rows `row` pixels apart, side by side in one 128-bit
  // register, so that a narrow block fills the register. Vertically each source row is loaded once and
  // serves every tap and output row that reads it.
  template <int G, int kRows, bool kVertical>
  void GroupRows(const In* s, ptrdiff_t row, Out* d, ptrdiff_t d_row) const {
    constexpr int kBytes = G * static_cast<int>(sizeof(In));
    static_assert(kPixelInput<In> && kBytes * kRows <= 8);
    constexpr int kLoads = kVertical ? kTaps + kRows - 1 : 1;
    __m128i loaded[kLoads];
    if constexpr (kVertical) {
#pragma GCC unroll 16
      for (int i = 0; i < kLoads; ++i) loaded[i] = LoadLow<kBytes>(s + i * row);
    }
    // The samples under tap k of all kRows output rows.
    const auto tap = [&](int k) {
      __m128i v[kRows];
#pragma GCC unroll 8
      for (int r = 0; r < kRows; ++r) v[r] = kVertical ? loaded[k + r] : LoadLow<kBytes>(s + r * row + k);
      return Join<kBytes, kRows>(v);
    };
    constexpr auto kSeq = std::make_integer_sequence<int, kRows>{};
    __m128i sum = _mm_setzero_si128();
    if constexpr (kByteMultiply) {
#pragma GCC unroll 8
      for (int j = 0; j < kPairs; ++j)
        sum = _mm_add_epi16(sum, _mm_maddubs_epi16(_mm_unpacklo_epi8(tap(2 * j), tap(2 * j + 1)), Low(pairs_[j])));
    } else {
      const __m128i zero = _mm_setzero_si128();
#pragma GCC unroll 8
      for (int k = 0; k < kTaps; ++k)
        sum = _mm_add_epi16(sum, _mm_mullo_epi16(_mm_unpacklo_epi8(tap(k), zero), Low(words_[k])));
    }
    if constexpr (sizeof(Out) == 1) {
      const __m128i v = RoundToPixel(sum);
      StoreRows<G>(d, d_row, _mm_packus_epi16(v, v), kSeq);
    } else {
      StoreRows<2 * G>(d, 2 * d_row, _mm_sub_epi16(sum, Const128(g_InterpOffset)), kSeq);
    }
  }

 private:
#if defined(__AVX2__)
  using Reg = typename RegisterOf<k256>::Type;
  // The 128-bit or the 256-bit layout of the same taps.
  static Reg Load(const void* p128, const void* p256) {
    if constexpr (k256) {
      return _mm256_load_si256(static_cast<const __m256i*>(p256));
    } else {
      return _mm_load_si128(static_cast<const __m128i*>(p128));
    }
  }
  static Reg Spread(__m128i v) {
    if constexpr (k256) {
      return _mm256_broadcastsi128_si256(v);
    } else {
      return v;
    }
  }
  static __m128i Low(Reg r) {
    if constexpr (k256) {
      return _mm256_castsi256_si128(r);
    } else {
      return r;
    }
  }

 public:
  // Sixteen horizontal outputs from pixels: two loads cover the row's whole support (columns 0..W + taps
  // - 2 of the group), and one shuffle per tap pair forms its byte pairs in both lanes.
  void Group16Horz(const uint8_t* s, Out* d) const {
    const __m256i row = _mm256_inserti128_si256(_mm256_castsi128_si256(LoadLow<16>(s)), LoadLow<16>(s + kTaps - 1), 1);
    __m256i sum = _mm256_setzero_si256();
#pragma GCC unroll 8
    for (int j = 0; j < kPairs; ++j) {
      const __m256i mask = _mm256_load_si256(reinterpret_cast<const __m256i*>(kHorzPairShuffles<kTaps>.bytes[j]));
      sum = _mm256_add_epi16(sum, _mm256_maddubs_epi16(_mm256_shuffle_epi8(row, mask), pairs_[j]));
    }
    if constexpr (sizeof(Out) == 1) {
      const __m256i v = _mm256_mulhrs_epi16(sum, Const256(g_RoundMul512Words));
      const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(v, v), 0x08);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm256_castsi256_si128(packed));
    } else {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), _mm256_sub_epi16(sum, Const256(g_IntermediateOffsetWords)));
    }
  }

 private:
  // Sixteen columns: each half of a 256-bit register holds eight of them.
  void Group16(const In* s, ptrdiff_t step, Out* d) const {
    if constexpr (kPixelInput<In>) {
      // Columns 0-7 in the low half of each lane pair, 8-15 in the high one, so that the byte interleave
      // of two tap rows holds columns 0-7 in lane 0 and 8-15 in lane 1.
      const auto load = [](const In* p) {
        return _mm256_inserti128_si256(_mm256_castsi128_si256(LoadLow<8>(p)), LoadLow<8>(p + 8), 1);
      };
      __m256i sum = _mm256_setzero_si256();
#pragma GCC unroll 8
      for (int j = 0; j < kPairs; ++j) {
        const __m256i ab = _mm256_unpacklo_epi8(load(s + 2 * j * step), load(s + (2 * j + 1) * step));
        sum = _mm256_add_epi16(sum, _mm256_maddubs_epi16(ab, pairs_[j]));
      }
      if constexpr (sizeof(Out) == 1) {
        const __m256i v = _mm256_mulhrs_epi16(sum, Const256(g_RoundMul512Words));
        const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(v, v), 0x08);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm256_castsi256_si128(packed));
      } else {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), _mm256_sub_epi16(sum, Const256(g_IntermediateOffsetWords)));
      }
    } else {
      __m256i lo = _mm256_setzero_si256(), hi = _mm256_setzero_si256();
#pragma GCC unroll 8
      for (int j = 0; j < kPairs; ++j) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 2 * j * step));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + (2 * j + 1) * step));
        lo = _mm256_add_epi32(lo, _mm256_madd_epi16(_mm256_unpacklo_epi16(a, b), pairs_[j]));
        hi = _mm256_add_epi32(hi, _mm256_madd_epi16(_mm256_unpackhi_epi16(a, b), pairs_[j]));
      }
      // Per lane, lo holds columns 0-3 and hi 4-7 of that lane's eight: the pack restores the order.
      if constexpr (sizeof(Out) == 1) {
        const __m256i r = Const256(g_SpRoundDwords);
        lo = _mm256_srai_epi32(_mm256_add_epi32(lo, r), 12);
        hi = _mm256_srai_epi32(_mm256_add_epi32(hi, r), 12);
        const __m256i w = _mm256_packs_epi32(lo, hi);
        const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(w, w), 0x08);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm256_castsi256_si128(packed));
      } else {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d),
                            _mm256_packs_epi32(_mm256_srai_epi32(lo, 6), _mm256_srai_epi32(hi, 6)));
      }
    }
  }

 public:
  // Four columns of four rows from intermediates, vertically: each lane vector of rows (k, k + 1) is formed
  // once and serves output rows 0 and 1 or 2 and 3, one in each lane.
  void Vert4x4(const In* s, ptrdiff_t row, Out* d, ptrdiff_t d_row) const {
    static_assert(!kPixelInput<In>);
    const auto lanes = [&](int k) {
      return _mm256_inserti128_si256(_mm256_castsi128_si256(LoadLow<8>(s + k * row)), LoadLow<8>(s + (k + 1) * row), 1);
    };
    // Tap pair j: rows 2j and 2j + 1 for output rows 0 and 1, two rows lower for output rows 2 and 3.
    __m256i sum[2] = {_mm256_setzero_si256(), _mm256_setzero_si256()};
    __m256i next = lanes(0);
#pragma GCC unroll 8
    for (int j = 0; j < kPairs; ++j) {
      const __m256i v0 = next, v1 = lanes(2 * j + 1), v2 = lanes(2 * j + 2), v3 = lanes(2 * j + 3);
      sum[0] = _mm256_add_epi32(sum[0], _mm256_madd_epi16(_mm256_unpacklo_epi16(v0, v1), pairs_[j]));
      sum[1] = _mm256_add_epi32(sum[1], _mm256_madd_epi16(_mm256_unpacklo_epi16(v2, v3), pairs_[j]));
      next = v2;
    }
#pragma GCC unroll 2
    for (int m = 0; m < 2; ++m) {
      __m256i out;
      if constexpr (sizeof(Out) == 1) {
        const __m256i w = _mm256_srai_epi32(_mm256_add_epi32(sum[m], Const256(g_SpRoundDwords)), 12);
        const __m256i packed = _mm256_packs_epi32(w, w);
        out = _mm256_packus_epi16(packed, packed);
      } else {
        const __m256i w = _mm256_srai_epi32(sum[m], 6);
        out = _mm256_packs_epi32(w, w);
      }
      constexpr int kBytes = 4 * static_cast<int>(sizeof(Out));
      StoreLow<kBytes>(d + 2 * m * d_row, _mm256_castsi256_si128(out));
      StoreLow<kBytes>(d + (2 * m + 1) * d_row, _mm256_extracti128_si256(out, 1));
    }
  }

  // G columns (eight, or four from intermediates) of two rows, the second `row` elements after the first:
  // one row in each lane.
  template <int G>
  void GroupX2(const In* s, ptrdiff_t step, ptrdiff_t row, Out* d, ptrdiff_t d_row) const {
    static_assert(G == 8 || (G == 4 && !kPixelInput<In>));
    constexpr int kLoad = G * static_cast<int>(sizeof(In));
    const auto load = [&](const In* p) {
      return _mm256_inserti128_si256(_mm256_castsi128_si256(LoadLow<kLoad>(p)), LoadLow<kLoad>(p + row), 1);
    };
    __m256i out;
    if constexpr (kPixelInput<In>) {
      __m256i sum = _mm256_setzero_si256();
#pragma GCC unroll 8
      for (int j = 0; j < kPairs; ++j) {
        const __m256i ab = _mm256_unpacklo_epi8(load(s + 2 * j * step), load(s + (2 * j + 1) * step));
        sum = _mm256_add_epi16(sum, _mm256_maddubs_epi16(ab, pairs_[j]));
      }
      if constexpr (sizeof(Out) == 1) {
        const __m256i v = _mm256_mulhrs_epi16(sum, Const256(g_RoundMul512Words));
        out = _mm256_packus_epi16(v, v);
      } else {
        out = _mm256_sub_epi16(sum, Const256(g_IntermediateOffsetWords));
      }
    } else {
      __m256i lo = _mm256_setzero_si256(), hi = _mm256_setzero_si256();
#pragma GCC unroll 8
      for (int j = 0; j < kPairs; ++j) {
        const __m256i a = load(s + 2 * j * step), b = load(s + (2 * j + 1) * step);
        lo = _mm256_add_epi32(lo, _mm256_madd_epi16(_mm256_unpacklo_epi16(a, b), pairs_[j]));
        // Four columns fill the low interleave alone.
        if constexpr (G == 8) hi = _mm256_add_epi32(hi, _mm256_madd_epi16(_mm256_unpackhi_epi16(a, b), pairs_[j]));
      }
      if constexpr (G == 4) hi = lo;
      if constexpr (sizeof(Out) == 1) {
        const __m256i r = Const256(g_SpRoundDwords);
        lo = _mm256_srai_epi32(_mm256_add_epi32(lo, r), 12);
        hi = _mm256_srai_epi32(_mm256_add_epi32(hi, r), 12);
        const __m256i w = _mm256_packs_epi32(lo, hi);
        out = _mm256_packus_epi16(w, w);
      } else {
        out = _mm256_packs_epi32(_mm256_srai_epi32(lo, 6), _mm256_srai_epi32(hi, 6));
      }
    }
    constexpr int kBytes = G * static_cast<int>(sizeof(Out));
    StoreLow<kBytes>(d, _mm256_castsi256_si128(out));
    StoreLow<kBytes>(d + d_row, _mm256_extracti128_si256(out, 1));
  }

 private:
#else
  using Reg = __m128i;
  static Reg Load(const void* p128, const void*) { return _mm_load_si128(static_cast<const __m128i*>(p128)); }
  static Reg Spread(__m128i v) { return v; }
  static __m128i Low(Reg r) { return r; }
  void Group16(const In*, ptrdiff_t, Out*) const {}

 public:
  template <int G>
  void GroupX2(const In*, ptrdiff_t, ptrdiff_t, Out*, ptrdiff_t) const {}
  void Vert4x4(const In*, ptrdiff_t, Out*, ptrdiff_t) const {}

 private:
#endif

  Reg pairs_[kPairs]{};
  Reg words_[kPixelInput<In> && !kByteMultiply ? kTaps : 1]{};
};

// `rows` rows of a W x H block; the source points at the block's first output sample.
template <int kTaps, bool kVertical, int W, int H, class In, class Out>
inline void FilterRows(const In* src, ptrdiff_t src_stride, Out* dst, ptrdiff_t dst_stride, int coeffIdx, int rows) {
  // Four columns from intermediates take two rows in 256 bits too, from eight rows on (below, setting up
  // the 256-bit taps costs more than it saves).
  constexpr bool kTwoRowLanes = kWide && (W == 8 || (W == 4 && H >= 8 && !kPixelInput<In>));
  const Filter<kTaps, In, Out, kWide && (W >= 8 || kTwoRowLanes)> f(coeffIdx, kVertical);
  const ptrdiff_t step = kVertical ? src_stride : 1;
  const In* s = src - (kTaps / 2 - 1) * step;
  int y = 0;
  // Blocks eight wide (four from intermediates) fill a 256-bit register with two rows; from pixels, blocks
  // four wide fill a 128-bit one with two rows, two wide with four.
  if constexpr (kTwoRowLanes) {
    if constexpr (kVertical && W == 4) {
      for (; y + 4 <= rows; y += 4, s += 4 * src_stride, dst += 4 * dst_stride)
        f.Vert4x4(s, src_stride, dst, dst_stride);
    }
    for (; y + 2 <= rows; y += 2, s += 2 * src_stride, dst += 2 * dst_stride)
      f.template GroupX2<W>(s, step, src_stride, dst, dst_stride);
  } else if constexpr (kPixelInput<In> && (W == 4 || W == 2)) {
    constexpr int kRows = W == 4 ? 2 : 4;
    for (; y + kRows <= rows; y += kRows, s += kRows * src_stride, dst += kRows * dst_stride)
      f.template GroupRows<W, kRows, kVertical>(s, src_stride, dst, dst_stride);
  }
  for (; y < rows; ++y, s += src_stride, dst += dst_stride) {
    int x = 0;
    if constexpr (kWide && W >= 16) {
      for (; x + 16 <= W; x += 16) {
        if constexpr (!kVertical && kPixelInput<In>) {
          f.Group16Horz(s + x, dst + x);
        } else {
          f.template Group<16>(s + x, step, dst + x);
        }
      }
    }
    for (; x + 8 <= W; x += 8) f.template Group<8>(s + x, step, dst + x);
    if constexpr (W % 8 >= 4) {
      f.template Group<4>(s + x, step, dst + x);
      x += 4;
    }
    if constexpr (W % 4 >= 2) f.template Group<2>(s + x, step, dst + x);
  }
}

}  // namespace interp

template <int kTaps, int W, int H>
void InterpHorzPp(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst, ptrdiff_t dst_stride, int32_t coeffIdx) {
  interp::FilterRows<kTaps, false, W, H>(src, src_stride, dst, dst_stride, coeffIdx, H);
}

// With the row extension the rows the vertical pass of the same block needs: taps / 2 - 1 above it and
// taps / 2 below, H + taps - 1 in all.
template <int kTaps, int W, int H>
void InterpHorzPs(const uint8_t* src, ptrdiff_t src_stride, int16_t* dst, ptrdiff_t dst_stride, int32_t coeffIdx,
                  int32_t isRowExt) {
  if (isRowExt) {
    interp::FilterRows<kTaps, false, W, H>(src - (kTaps / 2 - 1) * src_stride, src_stride, dst, dst_stride, coeffIdx,
                                           H + kTaps - 1);
  } else {
    interp::FilterRows<kTaps, false, W, H>(src, src_stride, dst, dst_stride, coeffIdx, H);
  }
}

template <int kTaps, int W, int H>
void InterpVertPp(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst, ptrdiff_t dst_stride, int32_t coeffIdx) {
  interp::FilterRows<kTaps, true, W, H>(src, src_stride, dst, dst_stride, coeffIdx, H);
}

template <int kTaps, int W, int H>
void InterpVertPs(const uint8_t* src, ptrdiff_t src_stride, int16_t* dst, ptrdiff_t dst_stride, int32_t coeffIdx) {
  interp::FilterRows<kTaps, true, W, H>(src, src_stride, dst, dst_stride, coeffIdx, H);
}

template <int kTaps, int W, int H>
void InterpVertSp(const int16_t* src, ptrdiff_t src_stride, uint8_t* dst, ptrdiff_t dst_stride, int32_t coeffIdx) {
  interp::FilterRows<kTaps, true, W, H>(src, src_stride, dst, dst_stride, coeffIdx, H);
}

template <int kTaps, int W, int H>
void InterpVertSs(const int16_t* src, ptrdiff_t src_stride, int16_t* dst, ptrdiff_t dst_stride, int32_t coeffIdx) {
  interp::FilterRows<kTaps, true, W, H>(src, src_stride, dst, dst_stride, coeffIdx, H);
}

// Both fractions: the horizontal pass into intermediates with the row extension, then the vertical pass
// from its fourth row.
template <int W, int H>
void InterpLumaHv(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst, ptrdiff_t dst_stride, int32_t idx_x,
                  int32_t idx_y) {
  alignas(32) int16_t buffer[W * (H + 7)];
  interp::FilterRows<8, false, W, H>(src - 3 * src_stride, src_stride, buffer, W, idx_x, H + 7);
  interp::FilterRows<8, true, W, H>(buffer + 3 * W, W, dst, dst_stride, idx_y, H);
}

}  // namespace ovx_h265e::OVX_SIMD_NS
