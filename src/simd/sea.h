#pragma once
// Successive elimination, for any codec's kernel set: the absolute difference of two 8-wide blocks' pixel
// sums, and the candidate screen that compares sub-block sums plus a cost with a threshold and lists the
// candidates below it. Only for sources compiled by ovx_simd_sources.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace ovx::simd::OVX_SIMD_NS {
namespace sea {

// ---- Pixel-sum difference ----------------------------------------------------------------------------------

// |sum a - sum b| over `height` rows of 8 pixels. Rows in pairs, each pair's two row sums from one SAD against
// zero; an odd last row alone. The differences gather in 32-bit lanes, so no height wraps them.
template <bool kAbsInstruction>
inline uint32_t PixelSumDiffW8(const uint8_t* a, ptrdiff_t sa, const uint8_t* b, ptrdiff_t sb, int32_t height) {
  const auto l64 = [](const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); };
  const __m128i zero = _mm_setzero_si128();
  __m128i acc = zero;
  int y = 0;
  for (; y + 1 < height; y += 2) {
    const __m128i ra = _mm_unpacklo_epi64(l64(a + y * sa), l64(a + (y + 1) * sa));
    const __m128i rb = _mm_unpacklo_epi64(l64(b + y * sb), l64(b + (y + 1) * sb));
    acc = _mm_add_epi32(acc, _mm_sub_epi32(_mm_sad_epu8(ra, zero), _mm_sad_epu8(rb, zero)));
  }
  if (y < height)
    acc = _mm_add_epi32(acc, _mm_sub_epi32(_mm_sad_epu8(l64(a + y * sa), zero), _mm_sad_epu8(l64(b + y * sb), zero)));
  acc = _mm_add_epi32(acc, _mm_unpackhi_epi64(acc, acc));
#if defined(__SSSE3__)
  if constexpr (kAbsInstruction) {
    acc = _mm_abs_epi32(acc);
  } else
#endif
  {
    const __m128i sign = _mm_srai_epi32(acc, 31);
    acc = _mm_sub_epi32(_mm_xor_si128(acc, sign), sign);
  }
  return static_cast<uint32_t>(_mm_cvtsi128_si32(acc));
}

// ---- Candidate screen ----------------------------------------------------------------------------------------

// The encoded sub-block sums and the threshold, each in every 16-bit lane.
struct Spread {
  __m128i e[4];
  __m128i limit;
};

template <int kSums>
inline Spread SpreadSums(const int32_t* block_sums, int32_t threshold) {
  Spread k{};
  for (int j = 0; j < kSums; ++j) k.e[j] = _mm_set1_epi16(static_cast<int16_t>(block_sums[j]));
  k.limit = _mm_set1_epi16(static_cast<int16_t>(threshold));
  return k;
}

// The smaller of d and 65536 - d: the absolute value of d read as signed, -32768 giving 32768.
template <bool kAbsInstruction>
inline __m128i Distance(__m128i s, __m128i e) {
  const __m128i d = _mm_sub_epi16(s, e);
#if defined(__SSSE3__)
  if constexpr (kAbsInstruction) return _mm_abs_epi16(d);
#endif
  return _mm_max_epi16(d, _mm_sub_epi16(_mm_setzero_si128(), d));
}

// Margins T - total of the candidates i onwards, kLanes (4 or 8) of them, saturating: non-zero exactly where
// the candidate passes.
template <int kSums, bool kAbs, int kLanes>
inline __m128i Margins(const Spread& k, const uint16_t* sums, int32_t delta, const uint16_t* costs, int i) {
  const auto load = [](const uint16_t* p) {
    if constexpr (kLanes == 8)
      return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    else
      return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
  };
  __m128i ads = Distance<kAbs>(load(sums + i), k.e[0]);
  if constexpr (kSums == 4) ads = _mm_add_epi16(ads, Distance<kAbs>(load(sums + i + 8), k.e[1]));
  if constexpr (kSums >= 2) ads = _mm_add_epi16(ads, Distance<kAbs>(load(sums + i + delta), k.e[kSums == 4 ? 2 : 1]));
  if constexpr (kSums == 4) ads = _mm_add_epi16(ads, Distance<kAbs>(load(sums + i + delta + 8), k.e[3]));
  return _mm_subs_epu16(k.limit, _mm_adds_epu16(ads, load(costs + i)));
}

// The margins narrowed with signed saturation to one pass byte a candidate.
template <int kLanes>
inline void StorePass(int8_t* p, __m128i margins) {
  const __m128i bytes = _mm_packs_epi16(margins, margins);
  if constexpr (kLanes == 8) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), bytes);
  } else {
    const int32_t v = _mm_cvtsi128_si32(bytes);
    std::memcpy(p, &v, 4);
  }
}

// The scratch area for the pass bytes: width bytes into the list buffer, rounded up to kAlign. The list's
// entries never overtake pass bytes still to be read.
template <int kAlign, typename Entry>
inline int8_t* PassBytes(Entry* list, int32_t width) {
  const auto at = reinterpret_cast<uintptr_t>(list) + static_cast<uintptr_t>(width);
  return reinterpret_cast<int8_t*>((at + kAlign - 1) & ~static_cast<uintptr_t>(kAlign - 1));
}

#if defined(OVX_SIMD_ISA_avx2)
inline __m256i Distance256(__m256i s, __m256i e) { return _mm256_abs_epi16(_mm256_sub_epi16(s, e)); }

// Sixteen candidates' pass bytes; the bytes packed within the halves are put back in candidate order.
template <int kSums>
inline void StorePass16(int8_t* p, const int32_t* block_sums, const uint16_t* sums, int32_t delta,
                        const uint16_t* costs, int32_t threshold) {
  __m256i e[4];
  for (int j = 0; j < kSums; ++j) e[j] = _mm256_set1_epi16(static_cast<int16_t>(block_sums[j]));
  const __m256i limit = _mm256_set1_epi16(static_cast<int16_t>(threshold));
  const auto load = [](const uint16_t* q) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q)); };
  __m256i ads = Distance256(load(sums), e[0]);
  if constexpr (kSums == 4) ads = _mm256_add_epi16(ads, Distance256(load(sums + 8), e[1]));
  if constexpr (kSums >= 2) ads = _mm256_add_epi16(ads, Distance256(load(sums + delta), e[kSums == 4 ? 2 : 1]));
  if constexpr (kSums == 4) ads = _mm256_add_epi16(ads, Distance256(load(sums + delta + 8), e[3]));
  const __m256i margins = _mm256_subs_epu16(limit, _mm256_adds_epu16(ads, load(costs)));
  const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packs_epi16(margins, margins), 0x08);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm256_castsi256_si128(bytes));
}
#endif

// Pass bytes into indices, one store an index: a group of eight failing candidates is skipped with one test,
// otherwise every index is written and the count advances past the passing ones. The bytes of candidates
// width to width + 3 are cleared first, since the last step may have passed candidates past the width.
template <typename Entry>
inline int32_t CollectScalar(Entry* list, int8_t* pass, int32_t width) {
  std::memset(pass + width, 0, 4);
  int32_t count = 0;
  for (int g = 0; g < width; g += 8) {
    // The group is read whole before its entries are stored: the last entries may reach its bytes.
    int8_t group[8];
    std::memcpy(group, pass + g, 8);
    uint64_t any;
    std::memcpy(&any, group, 8);
    if (any == 0) continue;
    for (int j = 0; j < 8; ++j) {
      list[count] = static_cast<Entry>(g + j);
      count += group[j] != 0;
    }
  }
  return count;
}

#if defined(__SSSE3__)
// Per group of eight: one comparison mask m, the eight indices shuffled by row m of `shuffle` (the passing
// lanes ascending, the last repeated) and stored whole, the count advanced by counts[m].
template <typename Entry>
inline int32_t CollectShuffle(Entry* list, int8_t* pass, int32_t width, const uint8_t (*shuffle)[16],
                              const uint8_t* counts) {
  std::memset(pass + width, 0, 4);
  __m128i index = _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7);
  const __m128i step = _mm_set1_epi16(8);
  int32_t count = 0;
  for (int g = 0; g < width; g += 8) {
    const __m128i p = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(pass + g));
    const int m = ~_mm_movemask_epi8(_mm_cmpeq_epi8(p, _mm_setzero_si128())) & 0xFF;
    const __m128i order = _mm_load_si128(reinterpret_cast<const __m128i*>(shuffle[m]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(list + count), _mm_shuffle_epi8(index, order));
    count += counts[m];
    index = _mm_add_epi16(index, step);
  }
  return count;
}
#endif

// The screen of one row of candidates: kLanes candidates a step (4 in the MMX2 forms' low halves, 8 in the
// 128-bit forms, 16 under AVX2, whose remainder takes 128-bit steps), a count that is not a multiple of the
// step ending in steps of four; then `collect(list, pass bytes, width)` builds the list.
template <int kSums, bool kAbs, int kLanes, int kAlign, typename Entry, typename Collect>
inline int32_t SeaFilter(const int32_t* block_sums, const uint16_t* sums, int32_t delta, const uint16_t* costs,
                         Entry* list, int32_t width, int32_t threshold, Collect collect) {
  int8_t* pass = PassBytes<kAlign>(list, width);
  int i = 0;
#if defined(OVX_SIMD_ISA_avx2)
  if constexpr (kLanes == 16) {
    for (; i + 16 <= width; i += 16) StorePass16<kSums>(pass + i, block_sums, sums + i, delta, costs + i, threshold);
  }
#endif
  constexpr int kStep = kLanes == 16 ? 8 : kLanes;
  const Spread k = SpreadSums<kSums>(block_sums, threshold);
  for (; i + kStep <= width; i += kStep)
    StorePass<kStep>(pass + i, Margins<kSums, kAbs, kStep>(k, sums, delta, costs, i));
  for (; i < width; i += 4) StorePass<4>(pass + i, Margins<kSums, kAbs, 4>(k, sums, delta, costs, i));
#if defined(OVX_SIMD_ISA_avx2)
  if constexpr (kLanes == 16) _mm256_zeroupper();
#endif
  return collect(list, pass, width);
}

}  // namespace sea
}  // namespace ovx::simd::OVX_SIMD_NS
