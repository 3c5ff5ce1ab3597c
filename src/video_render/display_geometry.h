#pragma once
// Where a picture goes in a window for each display mode. All geometry is worked out in 32-bit floats and
// truncated toward zero when it becomes a pixel count, so every renderer places a picture identically.
#include <cstdint>

namespace ovx_engine {

enum class DisplayMode : int32_t {
  kStretch = 0,  // the whole client area
  kFit = 1,      // all of the picture, black bars on two sides
  kFill = 2,     // all of the window, the picture's overhang cut off
  kRegion = 3,   // the picture at its own size, centred or shifted by the region offsets
};

// Where the picture lies as fractions of the client area; values outside 0 to 1 lie outside the window.
struct DisplayRect {
  float left = 0, top = 0, right = 1, bottom = 1;
};

// Pixel rectangles as (x, y, width, height).
struct PixelRect {
  int32_t x = 0, y = 0, width = 0, height = 0;
  bool operator==(const PixelRect&) const = default;
};

// What a blit-based renderer draws: the source part of the picture into the destination part of the client
// area, and up to four black bars around it.
struct BlitPlan {
  PixelRect source;
  PixelRect destination;
  PixelRect bars[4];
  int bar_count = 0;
};

// region_x and region_y (mode 3) become their absolute values, as the caller keeps them.
DisplayRect ComputeDisplayRect(int32_t mode, int32_t window_width, int32_t window_height, int32_t picture_width,
                               int32_t picture_height, int32_t& region_x, int32_t& region_y);

// The plan for a window of W x H and a picture of w x h; source rows are counted from the picture's top.
// Mode 2 takes the centred part of the picture that has the window's shape. False for other modes.
bool PlanBlit(int32_t mode, int32_t window_width, int32_t window_height, int32_t picture_width, int32_t picture_height,
              int32_t& region_x, int32_t& region_y, BlitPlan& plan);

}  // namespace ovx_engine
