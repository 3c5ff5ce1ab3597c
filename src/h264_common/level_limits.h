#pragma once
#include <cstdint>

namespace ovx_h264 {

// Level limits (H.264 Table A-1). level_idc is ten times the level number; level 1b is 11 with
// constraint_set3_flag in Baseline and Main, and is listed here as level_idc 9.
struct LevelLimits {
  int level_idc;
  int64_t max_mbps;      // macroblocks per second
  int max_frame_mbs;     // MaxFS
  int max_dpb_mbs;       // MaxDpbMbs
  int max_bitrate_kbps;  // MaxBR in 1000 bit/s for Baseline, Main and Extended (cpbBrVclFactor 1000)
  int max_cpb_kbits;     // MaxCPB in 1000 bits
  int max_vertical_mv;   // MaxVmvR in quarter samples: the range is [-max, max - 1]
  int min_compression_ratio;
  int max_mvs_per_2mb;  // 0 = no limit
};

inline constexpr LevelLimits kLevelLimits[] = {
    {10, 1485, 99, 396, 64, 175, 256, 2, 0},
    {9, 1485, 99, 396, 128, 350, 256, 2, 0},
    {11, 3000, 396, 900, 192, 500, 512, 2, 0},
    {12, 6000, 396, 2376, 384, 1000, 512, 2, 0},
    {13, 11880, 396, 2376, 768, 2000, 512, 2, 0},
    {20, 11880, 396, 2376, 2000, 2000, 512, 2, 0},
    {21, 19800, 792, 4752, 4000, 4000, 1024, 2, 0},
    {22, 20250, 1620, 8100, 4000, 4000, 1024, 2, 0},
    {30, 40500, 1620, 8100, 10000, 10000, 1024, 2, 32},
    {31, 108000, 3600, 18000, 14000, 14000, 2048, 4, 16},
    {32, 216000, 5120, 20480, 20000, 20000, 2048, 4, 16},
    {40, 245760, 8192, 32768, 20000, 25000, 2048, 4, 16},
    {41, 245760, 8192, 32768, 50000, 62500, 2048, 2, 16},
    {42, 522240, 8704, 34816, 50000, 62500, 2048, 2, 16},
    {50, 589824, 22080, 110400, 135000, 135000, 2048, 2, 16},
    {51, 983040, 36864, 184320, 240000, 240000, 2048, 2, 16},
    {52, 2073600, 36864, 184320, 240000, 240000, 2048, 2, 16},
};

// The limits of a level_idc, or nullptr when it names no level.
constexpr const LevelLimits* FindLevelLimits(int level_idc) {
  for (const auto& limits : kLevelLimits)
    if (limits.level_idc == level_idc) return &limits;
  return nullptr;
}

// MaxDpbFrames (A.3.1): min(MaxDpbMbs / (width * height), 16).
constexpr int MaxDpbFrames(const LevelLimits& limits, int width_mbs, int height_mbs) {
  const int frame = width_mbs * height_mbs;
  if (frame <= 0) return 0;
  const int frames = limits.max_dpb_mbs / frame;
  return frames < 16 ? frames : 16;
}

}  // namespace ovx_h264
