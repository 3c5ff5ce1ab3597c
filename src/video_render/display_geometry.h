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

// Edges of a rectangle in pixels.
struct PixelEdges {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
  bool operator==(const PixelEdges&) const = default;
};

// How a 32-bit picture is stretched from its surface onto the back buffer: the part of the picture, the part
// of the client area, and, in fit mode, where the picture's top left corner landed and at which scale.
struct SurfaceStretch {
  PixelEdges source;
  PixelEdges destination;
  int32_t draw_x = 0, draw_y = 0;
  float draw_scale = 1.0f;
  bool fitted = false;  // draw_* were set
};
SurfaceStretch PlanSurfaceStretch(int32_t mode, int32_t window_width, int32_t window_height, int32_t picture_width,
                                  int32_t picture_height, int32_t region_x, int32_t region_y);

// What a textured quad shows: the part of the picture in texture coordinates and the part of the client area
// it covers, as fractions; with, in fit mode, the scale and where the picture starts in the window.
struct TextureArea {
  DisplayRect texture;
  DisplayRect display;
  float scale = 1.0f;
  int16_t origin_x = 0, origin_y = 0;
};
TextureArea ComputeTextureArea(int32_t mode, int32_t window_width, int32_t window_height, int32_t picture_width,
                               int32_t picture_height, int16_t region_x, int16_t region_y);

// Decides when a resized window needs a device reset: once its size has moved by more than 20 pixels from
// the size last recorded, and more than 500 ms after that record. The first size seen is only recorded.
class ResizeWatch {
 public:
  static constexpr int32_t kSlackPixels = 20;
  static constexpr int64_t kSettleMs = 500;
  // True when a reset is due.
  bool Check(int64_t now_ms, int32_t width, int32_t height);

 private:
  int64_t recorded_ms_ = 0;
  int32_t width_ = 0, height_ = 0;
};

}  // namespace ovx_engine
