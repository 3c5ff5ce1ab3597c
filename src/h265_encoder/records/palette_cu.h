#pragma once
// The palette data a CU record carries.
#include <array>
#include <cstdint>

namespace ovx_h265e {

inline constexpr int kPaletteMaxSize = 63;
inline constexpr int kPalettePredictorMax = 128;
inline constexpr int kPaletteEscapeSlots = 128;
inline constexpr int kPaletteMaxClusters = 126;  // this many clusters or more: no palette

// The per-unit palette information the commit copies whole (into CuRecord::palette_info).
struct PaletteInfo {
  int16_t palette_size = 0;
  uint16_t updated_predictor_size = 0;
  uint16_t predictor_size = 0;
  int8_t transpose = -1;
  uint8_t escape_flag = 0;
  uint8_t escape_count = 0;
  uint16_t index_runs = 0;
  uint8_t reused_count = 0;
  uint8_t last_reused = 0;
  uint16_t measure = 0;  // sum of the code lengths of the run values
  uint16_t runs = 0;
};
// The palette data of one CU (CuRecord::palette_data points at one, taken from the LCU arena).
struct PaletteCuData {
  PaletteInfo info;
  std::array<std::array<uint8_t, kPalettePredictorMax>, 3> entries{};  // palette, then the updated predictor
  std::array<std::array<uint8_t, kPalettePredictorMax>, 3> predictor{};
  std::array<uint8_t, kPalettePredictorMax> reuse{};
  std::array<uint16_t, kPaletteEscapeSlots> escape_pos{};
  std::array<std::array<uint8_t, kPaletteEscapeSlots>, 3> escape_val{};
  std::array<int8_t, kPalettePredictorMax> pred_to_entry{};
  std::array<int16_t, 1024> index_map{};  // -1 escape; transposed when info.transpose is 1
  std::array<uint8_t, 1024> run_type{};   // 0 index run, 1 copy-above run
  std::array<int16_t, 1024> run_value{};
};

}  // namespace ovx_h265e
