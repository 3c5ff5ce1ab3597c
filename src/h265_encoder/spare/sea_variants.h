#pragma once
// Successive-elimination screens of a run of motion-search candidates, which no table of the encoder holds.
// For candidate i the absolute differences between the block's sub-block sums and the candidate's stored
// sums are added (modulo 65536), the candidate's cost is added with saturation at 65535, and the candidate
// passes when that total is below the threshold's low 16 bits. The passing indices come back in ascending
// order at the start of `list`, and their count is the result.
//
// Sums compared for candidate i: four-sum form, entry i with block sum 0, i + 8 with 1, i + delta with 2 and
// i + delta + 8 with 3; two-sum form, i with 0 and i + delta with 1; one-sum form, i with 0. Only the low
// 16 bits of the block sums and the threshold take part. `width` is a positive multiple of 4.
//
// The list buffer doubles as scratch: each candidate's pass byte is kept in it behind the first `width`
// bytes, at an address aligned for the form's stores, and the list buffer holds 2 x width bytes plus the
// form's margin (kSeaListMargin*) for a list that starts at an even address.
#include <cstddef>
#include <cstdint>

#include "simd/kernel_rows.h"

namespace ovx_h265e {

using SeaFilterFn = int32_t (*)(const int32_t* block_sums, const uint16_t* sums, int32_t delta, const uint16_t* costs,
                                int16_t* list, int32_t width, int32_t threshold);

// Bytes past 2 x width that a form's list buffer needs, by form and by the number of sums (index 0: one sum).
inline constexpr int kSeaListMarginMmx2 = 10;
inline constexpr int kSeaListMargin128[2] = {26, 18};
inline constexpr int kSeaListMarginAvx2[2] = {58, 42};

#define H265E_SEA_DECL(NAME) OVX_DECLARE_KERNEL(NAME, SeaFilterFn)

// The two collections that end every screen: the pass bytes at `pass` into the list, eight at a time. They
// first clear the four pass bytes after the last candidate, so that a last group of four counts no more.
namespace sse2 {
int32_t SeaCollect_X86(int16_t* list, int8_t* pass, int32_t width);
H265E_SEA_DECL(SeaFilter4_Mmx2)
H265E_SEA_DECL(SeaFilter2_Mmx2)
H265E_SEA_DECL(SeaFilter1_Mmx2)
H265E_SEA_DECL(SeaFilter4_Sse2)
H265E_SEA_DECL(SeaFilter2_Sse2)
H265E_SEA_DECL(SeaFilter1_Sse2)
}  // namespace sse2
namespace ssse3 {
int32_t SeaCollect_Ssse3(int16_t* list, int8_t* pass, int32_t width);
H265E_SEA_DECL(SeaFilter4_Ssse3)
H265E_SEA_DECL(SeaFilter2_Ssse3)
H265E_SEA_DECL(SeaFilter1_Ssse3)
}  // namespace ssse3
namespace avx {
H265E_SEA_DECL(SeaFilter4_Avx)
H265E_SEA_DECL(SeaFilter2_Avx)
H265E_SEA_DECL(SeaFilter1_Avx)
}  // namespace avx
namespace avx2 {
H265E_SEA_DECL(SeaFilter4_Avx2)
H265E_SEA_DECL(SeaFilter2_Avx2)
H265E_SEA_DECL(SeaFilter1_Avx2)
}  // namespace avx2

// Portable form; it writes only the list entries it returns.
template <int kSums>
int32_t SeaFilterC(const int32_t* block_sums, const uint16_t* sums, int32_t delta, const uint16_t* costs, int16_t* list,
                   int32_t width, int32_t threshold);

// Rows: ROW(name, namespace, flags, portable form, sums, list margin).
// clang-format off
#define H265E_VARIANT_SEA_ROWS(ROW) \
  ROW(SeaFilter4_Mmx2, sse2, kFlagMmx2 | kFlagSse2, SeaFilterC<4>, 4, kSeaListMarginMmx2) \
  ROW(SeaFilter2_Mmx2, sse2, kFlagMmx2 | kFlagSse2, SeaFilterC<2>, 2, kSeaListMarginMmx2) \
  ROW(SeaFilter1_Mmx2, sse2, kFlagMmx2 | kFlagSse2, SeaFilterC<1>, 1, kSeaListMarginMmx2) \
  ROW(SeaFilter4_Sse2, sse2, kFlagSse2, SeaFilterC<4>, 4, kSeaListMargin128[1]) \
  ROW(SeaFilter2_Sse2, sse2, kFlagSse2, SeaFilterC<2>, 2, kSeaListMargin128[1]) \
  ROW(SeaFilter1_Sse2, sse2, kFlagSse2, SeaFilterC<1>, 1, kSeaListMargin128[0]) \
  ROW(SeaFilter4_Ssse3, ssse3, kFlagSsse3, SeaFilterC<4>, 4, kSeaListMargin128[1]) \
  ROW(SeaFilter2_Ssse3, ssse3, kFlagSsse3, SeaFilterC<2>, 2, kSeaListMargin128[1]) \
  ROW(SeaFilter1_Ssse3, ssse3, kFlagSsse3, SeaFilterC<1>, 1, kSeaListMargin128[0]) \
  ROW(SeaFilter4_Avx, avx, kFlagAvx, SeaFilterC<4>, 4, kSeaListMargin128[1]) \
  ROW(SeaFilter2_Avx, avx, kFlagAvx, SeaFilterC<2>, 2, kSeaListMargin128[1]) \
  ROW(SeaFilter1_Avx, avx, kFlagAvx, SeaFilterC<1>, 1, kSeaListMargin128[0]) \
  ROW(SeaFilter4_Avx2, avx2, kFlagAvx2, SeaFilterC<4>, 4, kSeaListMarginAvx2[1]) \
  ROW(SeaFilter2_Avx2, avx2, kFlagAvx2, SeaFilterC<2>, 2, kSeaListMarginAvx2[1]) \
  ROW(SeaFilter1_Avx2, avx2, kFlagAvx2, SeaFilterC<1>, 1, kSeaListMarginAvx2[0])
// clang-format on

}  // namespace ovx_h265e
