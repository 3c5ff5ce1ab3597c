#pragma once
// The portable prediction kernels under their names: the forms the portable set-up stores in each entry,
// and the references every vector row of that entry is tested against. A form serves every record of its
// block size (the chroma block of record kPu8x8 is 4x4); one angular form serves all 33 modes of a size.

#include "h265_encoder/primitives/kernels_c.h"

namespace ovx_h265e {

inline constexpr InterpPpFn InterpLumaHorz4x4_C = &InterpHorzPpC<8, 4, 4>;
inline constexpr InterpPpFn InterpLumaHorz8x8_C = &InterpHorzPpC<8, 8, 8>;
inline constexpr InterpPpFn InterpLumaHorz16x16_C = &InterpHorzPpC<8, 16, 16>;
inline constexpr InterpPpFn InterpLumaHorz32x32_C = &InterpHorzPpC<8, 32, 32>;
inline constexpr InterpPpFn InterpLumaHorz64x64_C = &InterpHorzPpC<8, 64, 64>;
inline constexpr InterpPpFn InterpLumaHorz8x4_C = &InterpHorzPpC<8, 8, 4>;
inline constexpr InterpPpFn InterpLumaHorz4x8_C = &InterpHorzPpC<8, 4, 8>;
inline constexpr InterpPpFn InterpLumaHorz16x8_C = &InterpHorzPpC<8, 16, 8>;
inline constexpr InterpPpFn InterpLumaHorz8x16_C = &InterpHorzPpC<8, 8, 16>;
inline constexpr InterpPpFn InterpLumaHorz32x16_C = &InterpHorzPpC<8, 32, 16>;
inline constexpr InterpPpFn InterpLumaHorz16x32_C = &InterpHorzPpC<8, 16, 32>;
inline constexpr InterpPpFn InterpLumaHorz64x32_C = &InterpHorzPpC<8, 64, 32>;
inline constexpr InterpPpFn InterpLumaHorz32x64_C = &InterpHorzPpC<8, 32, 64>;
inline constexpr InterpPsExtFn InterpLumaHorzPs4x4_C = &InterpHorzPsC<8, 4, 4>;
inline constexpr InterpPsExtFn InterpLumaHorzPs8x8_C = &InterpHorzPsC<8, 8, 8>;
inline constexpr InterpPsExtFn InterpLumaHorzPs16x16_C = &InterpHorzPsC<8, 16, 16>;
inline constexpr InterpPsExtFn InterpLumaHorzPs32x32_C = &InterpHorzPsC<8, 32, 32>;
inline constexpr InterpPsExtFn InterpLumaHorzPs64x64_C = &InterpHorzPsC<8, 64, 64>;
inline constexpr InterpPsExtFn InterpLumaHorzPs8x4_C = &InterpHorzPsC<8, 8, 4>;
inline constexpr InterpPsExtFn InterpLumaHorzPs4x8_C = &InterpHorzPsC<8, 4, 8>;
inline constexpr InterpPsExtFn InterpLumaHorzPs16x8_C = &InterpHorzPsC<8, 16, 8>;
inline constexpr InterpPsExtFn InterpLumaHorzPs8x16_C = &InterpHorzPsC<8, 8, 16>;
inline constexpr InterpPsExtFn InterpLumaHorzPs32x16_C = &InterpHorzPsC<8, 32, 16>;
inline constexpr InterpPsExtFn InterpLumaHorzPs16x32_C = &InterpHorzPsC<8, 16, 32>;
inline constexpr InterpPsExtFn InterpLumaHorzPs64x32_C = &InterpHorzPsC<8, 64, 32>;
inline constexpr InterpPsExtFn InterpLumaHorzPs32x64_C = &InterpHorzPsC<8, 32, 64>;
inline constexpr InterpPpFn InterpChromaHorz2x2_C = &InterpHorzPpC<4, 2, 2>;
inline constexpr InterpPpFn InterpChromaHorz4x4_C = &InterpHorzPpC<4, 4, 4>;
inline constexpr InterpPpFn InterpChromaHorz8x8_C = &InterpHorzPpC<4, 8, 8>;
inline constexpr InterpPpFn InterpChromaHorz16x16_C = &InterpHorzPpC<4, 16, 16>;
inline constexpr InterpPpFn InterpChromaHorz32x32_C = &InterpHorzPpC<4, 32, 32>;
inline constexpr InterpPpFn InterpChromaHorz4x2_C = &InterpHorzPpC<4, 4, 2>;
inline constexpr InterpPpFn InterpChromaHorz2x4_C = &InterpHorzPpC<4, 2, 4>;
inline constexpr InterpPpFn InterpChromaHorz8x4_C = &InterpHorzPpC<4, 8, 4>;
inline constexpr InterpPpFn InterpChromaHorz4x8_C = &InterpHorzPpC<4, 4, 8>;
inline constexpr InterpPpFn InterpChromaHorz16x8_C = &InterpHorzPpC<4, 16, 8>;
inline constexpr InterpPpFn InterpChromaHorz8x16_C = &InterpHorzPpC<4, 8, 16>;
inline constexpr InterpPpFn InterpChromaHorz32x16_C = &InterpHorzPpC<4, 32, 16>;
inline constexpr InterpPpFn InterpChromaHorz16x32_C = &InterpHorzPpC<4, 16, 32>;
inline constexpr InterpPsExtFn InterpChromaHorzPs2x2_C = &InterpHorzPsC<4, 2, 2>;
inline constexpr InterpPsExtFn InterpChromaHorzPs4x4_C = &InterpHorzPsC<4, 4, 4>;
inline constexpr InterpPsExtFn InterpChromaHorzPs8x8_C = &InterpHorzPsC<4, 8, 8>;
inline constexpr InterpPsExtFn InterpChromaHorzPs16x16_C = &InterpHorzPsC<4, 16, 16>;
inline constexpr InterpPsExtFn InterpChromaHorzPs32x32_C = &InterpHorzPsC<4, 32, 32>;
inline constexpr InterpPsExtFn InterpChromaHorzPs4x2_C = &InterpHorzPsC<4, 4, 2>;
inline constexpr InterpPsExtFn InterpChromaHorzPs8x4_C = &InterpHorzPsC<4, 8, 4>;
inline constexpr InterpPsExtFn InterpChromaHorzPs4x8_C = &InterpHorzPsC<4, 4, 8>;
inline constexpr InterpPsExtFn InterpChromaHorzPs16x8_C = &InterpHorzPsC<4, 16, 8>;
inline constexpr InterpPsExtFn InterpChromaHorzPs8x16_C = &InterpHorzPsC<4, 8, 16>;
inline constexpr InterpPsExtFn InterpChromaHorzPs32x16_C = &InterpHorzPsC<4, 32, 16>;
inline constexpr InterpPsExtFn InterpChromaHorzPs16x32_C = &InterpHorzPsC<4, 16, 32>;
inline constexpr InterpPpFn InterpChromaVert4x4_C = &InterpVertPpC<4, 4, 4>;
inline constexpr InterpPpFn InterpChromaVert4x2_C = &InterpVertPpC<4, 4, 2>;
inline constexpr InterpPpFn InterpChromaVert2x4_C = &InterpVertPpC<4, 2, 4>;
inline constexpr InterpPpFn InterpChromaVert4x8_C = &InterpVertPpC<4, 4, 8>;
inline constexpr InterpPsFn InterpChromaVertPs4x4_C = &InterpVertPsC<4, 4, 4>;
inline constexpr InterpPsFn InterpChromaVertPs4x2_C = &InterpVertPsC<4, 4, 2>;
inline constexpr InterpPsFn InterpChromaVertPs2x4_C = &InterpVertPsC<4, 2, 4>;
inline constexpr InterpPsFn InterpChromaVertPs4x8_C = &InterpVertPsC<4, 4, 8>;
inline constexpr AddAvgFn AddAvg2x2_C = &AddAvgC<2, 2>;
inline constexpr AddAvgFn AddAvg2x4_C = &AddAvgC<2, 4>;
inline constexpr AddAvgFn AddAvg4x2_C = &AddAvgC<4, 2>;
inline constexpr AddAvgFn AddAvg4x4_C = &AddAvgC<4, 4>;
inline constexpr AddAvgFn AddAvg4x8_C = &AddAvgC<4, 8>;
inline constexpr AddAvgFn AddAvg8x4_C = &AddAvgC<8, 4>;
inline constexpr AddAvgFn AddAvg8x8_C = &AddAvgC<8, 8>;
inline constexpr AddAvgFn AddAvg8x16_C = &AddAvgC<8, 16>;
inline constexpr AddAvgFn AddAvg16x8_C = &AddAvgC<16, 8>;
inline constexpr AddAvgFn AddAvg16x16_C = &AddAvgC<16, 16>;
inline constexpr AddAvgFn AddAvg16x32_C = &AddAvgC<16, 32>;
inline constexpr AddAvgFn AddAvg32x16_C = &AddAvgC<32, 16>;
inline constexpr AddAvgFn AddAvg32x32_C = &AddAvgC<32, 32>;
inline constexpr AddAvgFn AddAvg32x64_C = &AddAvgC<32, 64>;
inline constexpr AddAvgFn AddAvg64x32_C = &AddAvgC<64, 32>;
inline constexpr AddAvgFn AddAvg64x64_C = &AddAvgC<64, 64>;
inline constexpr PixelToShortFn PixelToShort2x2_C = &PixelToShortC<2, 2>;
inline constexpr PixelToShortFn PixelToShort2x4_C = &PixelToShortC<2, 4>;
inline constexpr PixelToShortFn PixelToShort4x2_C = &PixelToShortC<4, 2>;
inline constexpr PixelToShortFn PixelToShort4x4_C = &PixelToShortC<4, 4>;
inline constexpr PixelToShortFn PixelToShort4x8_C = &PixelToShortC<4, 8>;
inline constexpr PixelToShortFn PixelToShort8x4_C = &PixelToShortC<8, 4>;
inline constexpr PixelToShortFn PixelToShort8x8_C = &PixelToShortC<8, 8>;
inline constexpr PixelToShortFn PixelToShort8x16_C = &PixelToShortC<8, 16>;
inline constexpr PixelToShortFn PixelToShort16x8_C = &PixelToShortC<16, 8>;
inline constexpr PixelToShortFn PixelToShort16x16_C = &PixelToShortC<16, 16>;
inline constexpr PixelToShortFn PixelToShort16x32_C = &PixelToShortC<16, 32>;
inline constexpr PixelToShortFn PixelToShort32x16_C = &PixelToShortC<32, 16>;
inline constexpr PixelToShortFn PixelToShort32x32_C = &PixelToShortC<32, 32>;
inline constexpr PixelToShortFn PixelToShort32x64_C = &PixelToShortC<32, 64>;
inline constexpr PixelToShortFn PixelToShort64x32_C = &PixelToShortC<64, 32>;
inline constexpr PixelToShortFn PixelToShort64x64_C = &PixelToShortC<64, 64>;
inline constexpr IntraFilterFn IntraFilter4x4_C = &IntraFilterC<4>;
inline constexpr IntraPredFn IntraPlanar4x4_C = &IntraPlanarC<4>;
inline constexpr IntraPredFn IntraDc4x4_C = &IntraDcC<4>;
inline constexpr IntraFilterFn IntraFilter8x8_C = &IntraFilterC<8>;
inline constexpr IntraPredFn IntraPlanar8x8_C = &IntraPlanarC<8>;
inline constexpr IntraPredFn IntraDc8x8_C = &IntraDcC<8>;
inline constexpr IntraPredFn IntraAngular8x8_C = &IntraAngularC<8>;
inline constexpr IntraFilterFn IntraFilter16x16_C = &IntraFilterC<16>;
inline constexpr IntraPredFn IntraPlanar16x16_C = &IntraPlanarC<16>;
inline constexpr IntraPredFn IntraDc16x16_C = &IntraDcC<16>;
inline constexpr IntraPredFn IntraAngular16x16_C = &IntraAngularC<16>;
inline constexpr IntraFilterFn IntraFilter32x32_C = &IntraFilterC<32>;
inline constexpr IntraPredFn IntraPlanar32x32_C = &IntraPlanarC<32>;
inline constexpr IntraPredFn IntraDc32x32_C = &IntraDcC<32>;
inline constexpr IntraPredFn IntraAngular32x32_C = &IntraAngularC<32>;

// The entries each named form fills in the portable table (the angular modes are IntraPred[2] to [34]).
// clang-format off
#define H265E_PRED_C_ROWS(ROW) \
  ROW(InterpLumaHorz4x4_C, prim.LumaPu[kPu4x4].InterpLumaHorz) \
  ROW(InterpLumaHorz8x8_C, prim.LumaPu[kPu8x8].InterpLumaHorz) \
  ROW(InterpLumaHorz16x16_C, prim.LumaPu[kPu16x16].InterpLumaHorz) \
  ROW(InterpLumaHorz32x32_C, prim.LumaPu[kPu32x32].InterpLumaHorz) \
  ROW(InterpLumaHorz64x64_C, prim.LumaPu[kPu64x64].InterpLumaHorz) \
  ROW(InterpLumaHorz8x4_C, prim.LumaPu[kPu8x4].InterpLumaHorz) \
  ROW(InterpLumaHorz4x8_C, prim.LumaPu[kPu4x8].InterpLumaHorz) \
  ROW(InterpLumaHorz16x8_C, prim.LumaPu[kPu16x8].InterpLumaHorz) \
  ROW(InterpLumaHorz8x16_C, prim.LumaPu[kPu8x16].InterpLumaHorz) \
  ROW(InterpLumaHorz32x16_C, prim.LumaPu[kPu32x16].InterpLumaHorz) \
  ROW(InterpLumaHorz16x32_C, prim.LumaPu[kPu16x32].InterpLumaHorz) \
  ROW(InterpLumaHorz64x32_C, prim.LumaPu[kPu64x32].InterpLumaHorz) \
  ROW(InterpLumaHorz32x64_C, prim.LumaPu[kPu32x64].InterpLumaHorz) \
  ROW(InterpLumaHorzPs4x4_C, prim.LumaPu[kPu4x4].InterpLumaHorzPs) \
  ROW(InterpLumaHorzPs8x8_C, prim.LumaPu[kPu8x8].InterpLumaHorzPs) \
  ROW(InterpLumaHorzPs16x16_C, prim.LumaPu[kPu16x16].InterpLumaHorzPs) \
  ROW(InterpLumaHorzPs32x32_C, prim.LumaPu[kPu32x32].InterpLumaHorzPs) \
  ROW(InterpLumaHorzPs64x64_C, prim.LumaPu[kPu64x64].InterpLumaHorzPs) \
  ROW(InterpLumaHorzPs8x4_C, prim.LumaPu[kPu8x4].InterpLumaHorzPs) \
  ROW(InterpLumaHorzPs4x8_C, prim.LumaPu[kPu4x8].InterpLumaHorzPs) \
  ROW(InterpLumaHorzPs16x8_C, prim.LumaPu[kPu16x8].InterpLumaHorzPs) \
  ROW(InterpLumaHorzPs8x16_C, prim.LumaPu[kPu8x16].InterpLumaHorzPs) \
  ROW(InterpLumaHorzPs32x16_C, prim.LumaPu[kPu32x16].InterpLumaHorzPs) \
  ROW(InterpLumaHorzPs16x32_C, prim.LumaPu[kPu16x32].InterpLumaHorzPs) \
  ROW(InterpLumaHorzPs64x32_C, prim.LumaPu[kPu64x32].InterpLumaHorzPs) \
  ROW(InterpLumaHorzPs32x64_C, prim.LumaPu[kPu32x64].InterpLumaHorzPs) \
  ROW(InterpChromaHorz2x2_C, prim.ChromaPu[kPu4x4].InterpChromaHorz) \
  ROW(InterpChromaHorz4x4_C, prim.ChromaPu[kPu8x8].InterpChromaHorz) \
  ROW(InterpChromaHorz8x8_C, prim.ChromaPu[kPu16x16].InterpChromaHorz) \
  ROW(InterpChromaHorz16x16_C, prim.ChromaPu[kPu32x32].InterpChromaHorz) \
  ROW(InterpChromaHorz32x32_C, prim.ChromaPu[kPu64x64].InterpChromaHorz) \
  ROW(InterpChromaHorz4x2_C, prim.ChromaPu[kPu8x4].InterpChromaHorz) \
  ROW(InterpChromaHorz2x4_C, prim.ChromaPu[kPu4x8].InterpChromaHorz) \
  ROW(InterpChromaHorz8x4_C, prim.ChromaPu[kPu16x8].InterpChromaHorz) \
  ROW(InterpChromaHorz4x8_C, prim.ChromaPu[kPu8x16].InterpChromaHorz) \
  ROW(InterpChromaHorz16x8_C, prim.ChromaPu[kPu32x16].InterpChromaHorz) \
  ROW(InterpChromaHorz8x16_C, prim.ChromaPu[kPu16x32].InterpChromaHorz) \
  ROW(InterpChromaHorz32x16_C, prim.ChromaPu[kPu64x32].InterpChromaHorz) \
  ROW(InterpChromaHorz16x32_C, prim.ChromaPu[kPu32x64].InterpChromaHorz) \
  ROW(InterpChromaHorzPs2x2_C, prim.ChromaPu[kPu4x4].InterpChromaHorzPs) \
  ROW(InterpChromaHorzPs4x4_C, prim.ChromaPu[kPu8x8].InterpChromaHorzPs) \
  ROW(InterpChromaHorzPs8x8_C, prim.ChromaPu[kPu16x16].InterpChromaHorzPs) \
  ROW(InterpChromaHorzPs16x16_C, prim.ChromaPu[kPu32x32].InterpChromaHorzPs) \
  ROW(InterpChromaHorzPs32x32_C, prim.ChromaPu[kPu64x64].InterpChromaHorzPs) \
  ROW(InterpChromaHorzPs4x2_C, prim.ChromaPu[kPu8x4].InterpChromaHorzPs) \
  ROW(InterpChromaHorzPs2x4_C, prim.ChromaPu[kPu4x8].InterpChromaHorzPs) \
  ROW(InterpChromaHorzPs8x4_C, prim.ChromaPu[kPu16x8].InterpChromaHorzPs) \
  ROW(InterpChromaHorzPs4x8_C, prim.ChromaPu[kPu8x16].InterpChromaHorzPs) \
  ROW(InterpChromaHorzPs16x8_C, prim.ChromaPu[kPu32x16].InterpChromaHorzPs) \
  ROW(InterpChromaHorzPs8x16_C, prim.ChromaPu[kPu16x32].InterpChromaHorzPs) \
  ROW(InterpChromaHorzPs32x16_C, prim.ChromaPu[kPu64x32].InterpChromaHorzPs) \
  ROW(InterpChromaHorzPs16x32_C, prim.ChromaPu[kPu32x64].InterpChromaHorzPs) \
  ROW(InterpChromaVert4x4_C, prim.ChromaPu[kPu8x8].InterpChromaVert) \
  ROW(InterpChromaVert4x2_C, prim.ChromaPu[kPu8x4].InterpChromaVert) \
  ROW(InterpChromaVert2x4_C, prim.ChromaPu[kPu4x8].InterpChromaVert) \
  ROW(InterpChromaVert4x8_C, prim.ChromaPu[kPu8x16].InterpChromaVert) \
  ROW(InterpChromaVertPs4x4_C, prim.ChromaPu[kPu8x8].InterpChromaVertPs) \
  ROW(InterpChromaVertPs4x2_C, prim.ChromaPu[kPu8x4].InterpChromaVertPs) \
  ROW(InterpChromaVertPs2x4_C, prim.ChromaPu[kPu4x8].InterpChromaVertPs) \
  ROW(InterpChromaVertPs4x8_C, prim.ChromaPu[kPu8x16].InterpChromaVertPs) \
  ROW(AddAvg4x4_C, prim.LumaPu[kPu4x4].AddAvg) \
  ROW(AddAvg8x8_C, prim.LumaPu[kPu8x8].AddAvg) \
  ROW(AddAvg16x16_C, prim.LumaPu[kPu16x16].AddAvg) \
  ROW(AddAvg32x32_C, prim.LumaPu[kPu32x32].AddAvg) \
  ROW(AddAvg64x64_C, prim.LumaPu[kPu64x64].AddAvg) \
  ROW(AddAvg8x4_C, prim.LumaPu[kPu8x4].AddAvg) \
  ROW(AddAvg4x8_C, prim.LumaPu[kPu4x8].AddAvg) \
  ROW(AddAvg16x8_C, prim.LumaPu[kPu16x8].AddAvg) \
  ROW(AddAvg8x16_C, prim.LumaPu[kPu8x16].AddAvg) \
  ROW(AddAvg32x16_C, prim.LumaPu[kPu32x16].AddAvg) \
  ROW(AddAvg16x32_C, prim.LumaPu[kPu16x32].AddAvg) \
  ROW(AddAvg64x32_C, prim.LumaPu[kPu64x32].AddAvg) \
  ROW(AddAvg32x64_C, prim.LumaPu[kPu32x64].AddAvg) \
  ROW(AddAvg2x2_C, prim.ChromaPu[kPu4x4].AddAvg) \
  ROW(AddAvg4x4_C, prim.ChromaPu[kPu8x8].AddAvg) \
  ROW(AddAvg8x8_C, prim.ChromaPu[kPu16x16].AddAvg) \
  ROW(AddAvg16x16_C, prim.ChromaPu[kPu32x32].AddAvg) \
  ROW(AddAvg32x32_C, prim.ChromaPu[kPu64x64].AddAvg) \
  ROW(AddAvg4x2_C, prim.ChromaPu[kPu8x4].AddAvg) \
  ROW(AddAvg2x4_C, prim.ChromaPu[kPu4x8].AddAvg) \
  ROW(AddAvg8x4_C, prim.ChromaPu[kPu16x8].AddAvg) \
  ROW(AddAvg4x8_C, prim.ChromaPu[kPu8x16].AddAvg) \
  ROW(AddAvg16x8_C, prim.ChromaPu[kPu32x16].AddAvg) \
  ROW(AddAvg8x16_C, prim.ChromaPu[kPu16x32].AddAvg) \
  ROW(AddAvg32x16_C, prim.ChromaPu[kPu64x32].AddAvg) \
  ROW(AddAvg16x32_C, prim.ChromaPu[kPu32x64].AddAvg) \
  ROW(PixelToShort4x4_C, prim.LumaPu[kPu4x4].PixelToShort) \
  ROW(PixelToShort8x8_C, prim.LumaPu[kPu8x8].PixelToShort) \
  ROW(PixelToShort16x16_C, prim.LumaPu[kPu16x16].PixelToShort) \
  ROW(PixelToShort32x32_C, prim.LumaPu[kPu32x32].PixelToShort) \
  ROW(PixelToShort64x64_C, prim.LumaPu[kPu64x64].PixelToShort) \
  ROW(PixelToShort8x4_C, prim.LumaPu[kPu8x4].PixelToShort) \
  ROW(PixelToShort4x8_C, prim.LumaPu[kPu4x8].PixelToShort) \
  ROW(PixelToShort16x8_C, prim.LumaPu[kPu16x8].PixelToShort) \
  ROW(PixelToShort8x16_C, prim.LumaPu[kPu8x16].PixelToShort) \
  ROW(PixelToShort32x16_C, prim.LumaPu[kPu32x16].PixelToShort) \
  ROW(PixelToShort16x32_C, prim.LumaPu[kPu16x32].PixelToShort) \
  ROW(PixelToShort64x32_C, prim.LumaPu[kPu64x32].PixelToShort) \
  ROW(PixelToShort32x64_C, prim.LumaPu[kPu32x64].PixelToShort) \
  ROW(PixelToShort2x2_C, prim.ChromaPu[kPu4x4].PixelToShort) \
  ROW(PixelToShort4x4_C, prim.ChromaPu[kPu8x8].PixelToShort) \
  ROW(PixelToShort8x8_C, prim.ChromaPu[kPu16x16].PixelToShort) \
  ROW(PixelToShort16x16_C, prim.ChromaPu[kPu32x32].PixelToShort) \
  ROW(PixelToShort32x32_C, prim.ChromaPu[kPu64x64].PixelToShort) \
  ROW(PixelToShort4x2_C, prim.ChromaPu[kPu8x4].PixelToShort) \
  ROW(PixelToShort2x4_C, prim.ChromaPu[kPu4x8].PixelToShort) \
  ROW(PixelToShort8x4_C, prim.ChromaPu[kPu16x8].PixelToShort) \
  ROW(PixelToShort4x8_C, prim.ChromaPu[kPu8x16].PixelToShort) \
  ROW(PixelToShort16x8_C, prim.ChromaPu[kPu32x16].PixelToShort) \
  ROW(PixelToShort8x16_C, prim.ChromaPu[kPu16x32].PixelToShort) \
  ROW(PixelToShort32x16_C, prim.ChromaPu[kPu64x32].PixelToShort) \
  ROW(PixelToShort16x32_C, prim.ChromaPu[kPu32x64].PixelToShort) \
  ROW(IntraFilter4x4_C, prim.LumaCu[kCu4x4].IntraFilter) \
  ROW(IntraPlanar4x4_C, prim.LumaCu[kCu4x4].IntraPred[0]) \
  ROW(IntraDc4x4_C, prim.LumaCu[kCu4x4].IntraPred[1]) \
  ROW(IntraFilter8x8_C, prim.LumaCu[kCu8x8].IntraFilter) \
  ROW(IntraPlanar8x8_C, prim.LumaCu[kCu8x8].IntraPred[0]) \
  ROW(IntraDc8x8_C, prim.LumaCu[kCu8x8].IntraPred[1]) \
  ROW(IntraFilter16x16_C, prim.LumaCu[kCu16x16].IntraFilter) \
  ROW(IntraPlanar16x16_C, prim.LumaCu[kCu16x16].IntraPred[0]) \
  ROW(IntraDc16x16_C, prim.LumaCu[kCu16x16].IntraPred[1]) \
  ROW(IntraFilter32x32_C, prim.LumaCu[kCu32x32].IntraFilter) \
  ROW(IntraPlanar32x32_C, prim.LumaCu[kCu32x32].IntraPred[0]) \
  ROW(IntraDc32x32_C, prim.LumaCu[kCu32x32].IntraPred[1])
// clang-format on

}  // namespace ovx_h265e
