// Successive-elimination screens on the shared screen body: the totals of 4, 8 or 16 candidates a step in
// 16-bit lanes, their margins below the threshold packed into pass bytes with signed saturation (non-zero
// exactly when the candidate passes), then one collection of the pass bytes into the list.
#include <immintrin.h>

#include <cstring>

#include "h265_encoder/spare/sea_variants.h"
#include "simd/sea.h"

namespace ovx_h265e::OVX_SIMD_NS {

namespace sea = ovx::simd::OVX_SIMD_NS::sea;

#define H265E_SEA_DEFINE(NAME, SUMS, ABS, LANES, ALIGN, COLLECT)                                                     \
  int32_t NAME(const int32_t* block_sums, const uint16_t* sums, int32_t delta, const uint16_t* costs, int16_t* list, \
               int32_t width, int32_t threshold) {                                                                   \
    return sea::SeaFilter<SUMS, ABS, LANES, ALIGN>(block_sums, sums, delta, costs, list, width, threshold, COLLECT); \
  }

#if defined(OVX_SIMD_ISA_sse2)

int32_t SeaCollect_X86(int16_t* list, int8_t* pass, int32_t width) { return sea::CollectScalar(list, pass, width); }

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

int32_t SeaCollect_Ssse3(int16_t* list, int8_t* pass, int32_t width) {
  return sea::CollectShuffle(list, pass, width, kCollectTables.SeaCollectShuffle, kCollectTables.SeaCollectCount);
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
