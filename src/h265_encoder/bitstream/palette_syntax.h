#pragma once
// A palette CU as the syntax writer and the bit estimator see it: the writer's view of its palette data,
// and the coded elements in order (predictor reuse runs, indices, runs and escapes) for pricing.
#include <array>
#include <cstdint>

#include "h265_encoder/bitstream/ctu_syntax.h"
#include "h265_encoder/palette/palette.h"
#include "h265_encoder/rdcost/rd_estimate.h"

namespace ovx_h265e {

// The writer's view of a palette CU's data (pointers into `data`).
H265E_PALETTE_CU PaletteCuView(const PaletteCuData& data);

// Room for the coded elements of one palette CU of up to 32x32, escapes at every position included.
struct PaletteSyntaxStore {
  std::array<uint16_t, kPalettePredictorMax + 1> predictor_runs{};
  std::array<PaletteIndexCode, 1024> indices{};
  std::array<PaletteRun, 1024> runs{};
  std::array<uint16_t, 1024 + 2 * 256> escapes{};  // luma of every position, chroma of every fourth
  // False when the CU's runs do not tile it, its size has no palette scan, or it has more escape samples
  // than a palette CU may hold: such a CU cannot be written.
  bool complete = true;
};

// The elements the writer codes for the CU of size `size` whose data is `data`, laid out as the estimator
// and the writer read them; the spans point into `store`. `escape_slots` is the room of `cu`'s escape
// arrays.
PaletteSyntax BuildPaletteSyntax(const H265E_PALETTE_CU& cu, int size, int escape_slots, PaletteSyntaxStore& store);
PaletteSyntax BuildPaletteSyntax(const PaletteCuData& data, int size, PaletteSyntaxStore& store);

}  // namespace ovx_h265e
