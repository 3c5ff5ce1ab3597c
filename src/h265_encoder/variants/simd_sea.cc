// Successive-elimination screens: the totals of 4, 8 or 16 candidates a step in 16-bit lanes, their margins
// below the threshold packed into pass bytes with signed saturation (non-zero exactly when the candidate
// passes), then one collection of the pass bytes into the list.
#include <immintrin.h>

#include <cstring>

#include "h265_encoder/variants/sea_variants.h"

namespace ovx_h265e::OVX_SIMD_NS {

namespace {

using SeaCollect = int32_t (*)(int16_t* list, int8_t* pass, int32_t width);

struct Spread {
  __m128i e[4];
  __m128i limit;
};

template <int kSums>
[[maybe_unused]] Spread SpreadSums(const int32_t* block_sums, int32_t threshold) {
  Spread k{};
  for (int j = 0; j < kSums; ++j) k.e[j] = _mm_set1_epi16(static_cast<int16_t>(block_sums[j]));
  k.limit = _mm_set1_epi16(static_cast<int16_t>(threshold));
  return k;
}

// The smaller of d and 65536 - d: the absolute value of d read as signed, -32768 giving 32768.
template <bool kAbsInstruction>
[[maybe_unused]] inline __m128i Distance(__m128i s, __m128i e) {
  const __m128i d = _mm_sub_epi16(s, e);
#if defined(__SSSE3__)
  if constexpr (kAbsInstruction) return _mm_abs_epi16(d);
#endif
  return _mm_max_epi16(d, _mm_sub_epi16(_mm_setzero_si128(), d));
}

// Margins of the candidates i onwards, kLanes (4 or 8) of them.
template <int kSums, bool kAbs, int kLanes>
[[maybe_unused]] inline __m128i Margins(const Spread& k, const uint16_t* sums, int32_t delta, const uint16_t* costs,
                                        int i) {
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

template <int kLanes>
[[maybe_unused]] inline void StorePass(int8_t* p, __m128i margins) {
  const __m128i bytes = _mm_packs_epi16(margins, margins);
  if constexpr (kLanes == 8) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), bytes);
  } else {
    const int32_t v = _mm_cvtsi128_si32(bytes);
    std::memcpy(p, &v, 4);
  }
}

// The scratch area: width bytes into the list buffer, rounded up to kAlign.
template <int kAlign>
[[maybe_unused]] inline int8_t* PassBytes(int16_t* list, int32_t width) {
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

// kLanes candidates a step: 4 in the MMX2 forms' low halves, 8 in the 128-bit forms, 16 under AVX2, whose
// last 8 or 4 modulo 16 take 128-bit steps. A width of 4 modulo 8 ends in a step of four.
template <int kSums, bool kAbs, int kLanes, int kAlign, SeaCollect kCollect>
[[maybe_unused]] int32_t SeaFilter(const int32_t* block_sums, const uint16_t* sums, int32_t delta,
                                   const uint16_t* costs, int16_t* list, int32_t width, int32_t threshold) {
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
  if (i < width) StorePass<4>(pass + i, Margins<kSums, kAbs, 4>(k, sums, delta, costs, i));
#if defined(OVX_SIMD_ISA_avx2)
  if constexpr (kLanes == 16) _mm256_zeroupper();
#endif
  return kCollect(list, pass, width);
}

}  // namespace

#define H265E_SEA_DEFINE(NAME, SUMS, ABS, LANES, ALIGN, COLLECT)                                                     \
  int32_t NAME(const int32_t* block_sums, const uint16_t* sums, int32_t delta, const uint16_t* costs, int16_t* list, \
               int32_t width, int32_t threshold) {                                                                   \
    return SeaFilter<SUMS, ABS, LANES, ALIGN, &COLLECT>(block_sums, sums, delta, costs, list, width, threshold);     \
  }

#if defined(OVX_SIMD_ISA_sse2)

int32_t SeaCollect_X86(int16_t* list, int8_t* pass, int32_t width) {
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
      list[count] = static_cast<int16_t>(g + j);
      count += group[j] != 0;
    }
  }
  return count;
}

H265E_SEA_DEFINE(SeaFilter4_Mmx2, 4, false, 4, 8, SeaCollect_X86)
H265E_SEA_DEFINE(SeaFilter2_Mmx2, 2, false, 4, 8, SeaCollect_X86)
H265E_SEA_DEFINE(SeaFilter1_Mmx2, 1, false, 4, 8, SeaCollect_X86)
H265E_SEA_DEFINE(SeaFilter4_Sse2, 4, false, 8, 16, SeaCollect_X86)
H265E_SEA_DEFINE(SeaFilter2_Sse2, 2, false, 8, 16, SeaCollect_X86)
H265E_SEA_DEFINE(SeaFilter1_Sse2, 1, false, 8, 16, SeaCollect_X86)

#endif

#if defined(OVX_SIMD_ISA_ssse3)

namespace {

// The collection's two tables, by the mask m of the lanes that pass.
struct CollectTables {
  // Row m: the 16-bit lanes whose bits are set in m, ascending, the last repeated (lane 7 for m = 0).
  alignas(16) uint8_t SeaCollectShuffle[256][16];
  // Entry m: the number of bits set in m.
  uint8_t SeaCollectCount[256];
};

constexpr CollectTables MakeCollectTables() {
  CollectTables t{};
  for (int m = 0; m < 256; ++m) {
    int lanes[8], n = 0;
    for (int j = 0; j < 8; ++j)
      if (m >> j & 1) lanes[n++] = j;
    t.SeaCollectCount[m] = static_cast<uint8_t>(n);
    for (int k = 0; k < 8; ++k) {
      const int lane = n == 0 ? 7 : lanes[k < n ? k : n - 1];
      t.SeaCollectShuffle[m][2 * k] = static_cast<uint8_t>(2 * lane);
      t.SeaCollectShuffle[m][2 * k + 1] = static_cast<uint8_t>(2 * lane + 1);
    }
  }
  return t;
}

constexpr CollectTables kCollectTables = MakeCollectTables();

}  // namespace

// Per group: one comparison mask, one shuffle of the eight indices, one store of eight entries.
int32_t SeaCollect_Ssse3(int16_t* list, int8_t* pass, int32_t width) {
  std::memset(pass + width, 0, 4);
  const auto& shuffle = kCollectTables.SeaCollectShuffle;
  const auto& bits = kCollectTables.SeaCollectCount;
  __m128i index = _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7);
  const __m128i step = _mm_set1_epi16(8);
  int32_t count = 0;
  for (int g = 0; g < width; g += 8) {
    const __m128i p = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(pass + g));
    const int m = ~_mm_movemask_epi8(_mm_cmpeq_epi8(p, _mm_setzero_si128())) & 0xFF;
    const __m128i order = _mm_load_si128(reinterpret_cast<const __m128i*>(shuffle[m]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(list + count), _mm_shuffle_epi8(index, order));
    count += bits[m];
    index = _mm_add_epi16(index, step);
  }
  return count;
}

H265E_SEA_DEFINE(SeaFilter4_Ssse3, 4, true, 8, 16, SeaCollect_Ssse3)
H265E_SEA_DEFINE(SeaFilter2_Ssse3, 2, true, 8, 16, SeaCollect_Ssse3)
H265E_SEA_DEFINE(SeaFilter1_Ssse3, 1, true, 8, 16, SeaCollect_Ssse3)

#endif

#if defined(OVX_SIMD_ISA_avx)
H265E_SEA_DEFINE(SeaFilter4_Avx, 4, true, 8, 16, ssse3::SeaCollect_Ssse3)
H265E_SEA_DEFINE(SeaFilter2_Avx, 2, true, 8, 16, ssse3::SeaCollect_Ssse3)
H265E_SEA_DEFINE(SeaFilter1_Avx, 1, true, 8, 16, ssse3::SeaCollect_Ssse3)
#endif

#if defined(OVX_SIMD_ISA_avx2)
H265E_SEA_DEFINE(SeaFilter4_Avx2, 4, true, 16, 32, ssse3::SeaCollect_Ssse3)
H265E_SEA_DEFINE(SeaFilter2_Avx2, 2, true, 16, 32, ssse3::SeaCollect_Ssse3)
H265E_SEA_DEFINE(SeaFilter1_Avx2, 1, true, 16, 32, ssse3::SeaCollect_Ssse3)
#endif

}  // namespace ovx_h265e::OVX_SIMD_NS
