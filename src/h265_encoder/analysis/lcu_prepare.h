#pragma once
// The level-4 pre-analysis of an LCU: it looks at the LCU as 64 8x8 blocks, 16 groups of 16x16 and four of
// 32x32 and, from the screen-content classes, the edge pre-analysis and the lowres intra estimate, decides
// which regions the coding tree splits, what kind each region is and which blocks are worth which
// candidates. The level-4 analyses read the result to prune their recursion.
#include <array>
#include <cstdint>

namespace ovx_h265e {

struct CodingCore;
struct CoreRowState;

// Region kinds of type16/type32.
inline constexpr uint8_t kRegionMixed = 0;
inline constexpr uint8_t kRegionNatural = 1;  // class-1 blocks (with flat ones)
inline constexpr uint8_t kRegionText = 2;     // classes 2 and 3 mixed
inline constexpr uint8_t kRegionFlat = 3;     // all class 3
inline constexpr uint8_t kRegionUnset = 0xFF;

// The pre-analysis of one LCU. Arrays are in z-order of their grid.
struct LcuPrepareResult {
  std::array<uint8_t, 4> split32{};  // 1: analyse the 32x32 region's children
  std::array<uint8_t, 16> split16{};
  std::array<uint8_t, 64> value8{};
  std::array<uint8_t, 64> c8{};  // the 8x8 content classes, possibly refined
  std::array<uint8_t, 64> u8{};
  std::array<uint8_t, 64> g8{};
  std::array<uint8_t, 16> type16{};
  std::array<uint8_t, 4> type32{};
  std::array<uint8_t, 16> rep16{};
  std::array<uint8_t, 256> eval_map{};     // per 4x4 unit; 0 steers a block towards the screen candidates
  std::array<int32_t, 64> f8{};            // text-or-edge flag of the edge pre-analysis
  std::array<int32_t, 64> v8{};            // gradient activity of the edge pre-analysis
  std::array<uint32_t, 256> edge_class{};  // the edge-direction classes of the LCU's units
};

// What the post-processing reads of the picture beside the LCU's own tables.
// Every region unset, every unit open to every candidate: the state of an LCU without pre-analysis.
void ResetLcuPrepareResult(LcuPrepareResult& pre);

struct LcuPrepareFacts {
  int content_class = 0;
  const uint8_t* lowres_mode = nullptr;   // per 16x16 block of the picture (10 or 26); null: 0
  const uint16_t* lowres_cost = nullptr;  // per 16x16 block; null: 0
  int blocks16_stride = 0;
  int blocks16_w = 0;
  int blocks16_h = 0;
  int block_col = 0;  // the LCU's first 16x16 block
  int block_row = 0;
};

void PreAnalyseGroupsNatural(LcuPrepareResult& pre, const LcuPrepareFacts& facts);
void PreAnalyseGroupsScreen(LcuPrepareResult& pre, const LcuPrepareFacts& facts);

// The whole pre-analysis of the row's current LCU; lowers QP-map entries of flat block pairs under rate
// control in screen pictures.
void LcuPrepare(CodingCore& core, CoreRowState& row);

}  // namespace ovx_h265e
