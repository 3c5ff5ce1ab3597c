#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

#include "h265_decoder/params/param_sets.h"

namespace ovx_h265d {

// The parsed palette of one coding unit, in scan coordinates: entry [v * kPaletteStride + u] holds scan
// column u of scan row v. Without the transpose flag u is the sample's column and v its row; with it
// the two swap, so that a copy from above in the scan is a copy from the left in the picture.
constexpr int kPaletteStride = 32;
constexpr int kMaxPaletteIndices = kPaletteStride * kPaletteStride;
struct PaletteBlock {
  int log2_size = 3;
  bool transpose = false;
  bool bypass = false;      // cu_transquant_bypass_flag: escapes are the samples
  int escape_index = -1;    // the index that marks an escape sample, -1 for none
  std::array<int, 3> qp{};  // Qp'Y, Qp'Cb, Qp'Cr for scaling the escapes
  std::array<std::array<uint8_t, kMaxPalettePredictor>, 3> entries{};
  std::array<uint8_t, kPaletteStride * kPaletteStride> index{};
  // Quantised escape levels; chroma ones only at even u and v.
  std::array<std::array<uint16_t, kPaletteStride * kPaletteStride>, 3> escape{};
};

// Writes the samples of a palette coding unit of 8x8 (entry 0), 16x16 or 32x32 luma samples; the
// destinations are the unit's top-left samples of the three planes.
using PaletteReconFn = void (*)(const PaletteBlock& block, uint8_t* y, ptrdiff_t y_stride, uint8_t* cb, uint8_t* cr,
                                ptrdiff_t c_stride);

// The reference forms, by log2 size - 3.
extern const PaletteReconFn kPaletteReconC[3];

// An escape level scaled back to a sample value: levelScale[qP % 6] << (qP / 6), rounded and clipped.
uint8_t ScaleEscape(int level, int qp);

}  // namespace ovx_h265d
