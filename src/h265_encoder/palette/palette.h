#pragma once
// Palette candidates of square CUs of 8, 16 and 32 samples: a short table of colours (clustered, or
// inherited from the enclosing palette CU), entries of the palette predictor reused first, the index map
// split into index and copy-above runs along the serpentine scan, escape samples quantised one by one.
#include <array>
#include <cstdint>

#include "h265_encoder/records/lcu_records.h"
#include "h265_encoder/records/palette_cu.h"

namespace ovx_h265e {

void PackPaletteInfo(const PaletteInfo& info, std::array<uint8_t, 18>& out);
PaletteInfo UnpackPaletteInfo(const std::array<uint8_t, 18>& in);

// Picture facts the evaluation reads.
struct PalettePicture {
  int quality_level = 3;
  int content_class = 0;
  bool intra_picture = false;  // I or IDR
  bool p_picture = false;      // P or GPB
  uint64_t rd_lambda = 0;      // 16.16
  uint32_t chroma_weight = 1 << 16;
  int cb_qp_offset = 0;  // the picture's chroma QP offsets (escape samples are quantised at the chroma QP)
  int cr_qp_offset = 0;
  // The rate of a palette CU at quality level 3 from the depth's RD coding state; null: level 3 pricing
  // is not available and the candidate stays unpriced.
  uint32_t (*palette_bits)(CuRecord& cu, void* user) = nullptr;
  void* palette_bits_user = nullptr;
};

PaletteCuData& PaletteDataOf(CuRecord& cu);
// The serpentine scan of a palette CU of 8, 16 or 32 samples (index-map positions in coding order; rows
// left to right and right to left in turn); null for any other size.
const uint16_t* PaletteScan(int size);

void CheckPaletteCuQuality3(LcuAnalysis& lcu, int depth, int unused, int z, int child);
void CheckPaletteCuQuality4(LcuAnalysis& lcu, int depth, int unused, int z, int child);
int PreparePalette(CuRecord& cu);
int DerivePalette(CuRecord& cu);
void InheritPalette(CuRecord& cu, int reference_depth);
void ReorderPalette(CuRecord& cu, bool remap);
int ChoosePaletteTranspose(CuRecord& cu);
int CodePaletteRuns(CuRecord& cu);
void IndexRunLength(const CuRecord& cu, const uint16_t* scan, const int16_t* map, int u, int total, int* count);
void CopyAboveRunLength(const CuRecord& cu, const uint16_t* scan, const int16_t* map, int width, int u, int total,
                        int* count);
void EscapeQuantRecon(CuRecord& cu, int position);
uint32_t EscapeCost(const CuRecord& cu, int position);
void PaletteCostQuality3(CuRecord& cu);
void PaletteCostQuality4(CuRecord& cu);

// Escape quantisation of one sample value at `qp` (0..51): the level, saturated to 8 bits, and its
// reconstruction.
struct EscapeLevel {
  uint8_t level;
  uint8_t recon;
};
EscapeLevel QuantiseEscape(int value, int qp);
int ChromaQpOf(int qp);

}  // namespace ovx_h265e
