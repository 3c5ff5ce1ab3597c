/*
 * Works out where a picture lands in a window, as fractions, blit rectangles with bars, pixel
 * edges or texture coordinates. PlanBlit builds on the fractions from ComputeDisplayRect, while
 * PlanSurfaceStretch and ComputeTextureArea do their own arithmetic, so a change to a mode's rule
 * has to be carried into each of them. The planners compare the width-to-height ratio of the
 * window with that of the picture to choose the axis that gets margins or loses its overhang. They
 * keep nothing between calls; ResizeWatch does, as it remembers the last recorded size and time.
 */
#include "video_render/display_geometry.h"

#include <algorithm>
#include <cstdlib>

namespace ovx_engine {

// Starts from the full window and moves the edges of one axis in fit and fill, or of both in
// region mode. Stretch and unknown modes leave the full window. Edges are fractions, so a picture
// twice as wide as the window spans 2.0.
DisplayRect ComputeDisplayRect(int32_t mode, int32_t window_width, int32_t window_height, int32_t picture_width,
                               int32_t picture_height, int32_t& region_x, int32_t& region_y) {
  DisplayRect r;
  // The ratios below divide by these sizes. An empty window or picture gives the full-window
  // default and leaves the region offsets as they were.
  if (window_width <= 0 || window_height <= 0 || picture_width <= 0 || picture_height <= 0) return r;
  const float W = static_cast<float>(window_width), H = static_cast<float>(window_height);
  const float w = static_cast<float>(picture_width), h = static_cast<float>(picture_height);
  const float aw = W / H, ai = w / h;
  switch (static_cast<DisplayMode>(mode)) {
    case DisplayMode::kFit:
      if (ai > aw) {
        // A 800x400 picture in a 400x400 window has ai 2 and aw 1, so it fills half the height: m
        // is 0.25 and the picture lies from 0.25 to 0.75.
        const float m = (1.0f - aw / ai) / 2.0f;
        r.top = m;
        r.bottom = 1.0f - m;
      } else {
        const float m = (1.0f - ai / aw) / 2.0f;
        r.left = m;
        r.right = 1.0f - m;
      }
      break;
    case DisplayMode::kFill:
      if (ai > aw) {
        // The same 800x400 picture now fills the height and is twice as wide as the window: c is
        // 0.5, so it runs from -0.5 to 1.5.
        const float c = (ai / aw - 1.0f) / 2.0f;
        r.left = -c;
        r.right = 1.0f + c;
      } else {
        const float c = (aw / ai - 1.0f) / 2.0f;
        r.top = -c;
        r.bottom = 1.0f + c;
      }
      break;
    case DisplayMode::kRegion: {
      // Written back through the references even when an axis turns out to be centred and its
      // offset is not used.
      region_x = std::abs(region_x);
      region_y = std::abs(region_y);
      // Handles one axis. The offset is held between 0 and picture - window, so the picture's far
      // edge cannot come inside the window: window 400, picture 1000 and offset 700 give px 600,
      // low -1.5 and high 1.0.
      auto across = [](float window, float picture, int32_t region, float& low, float& high) {
        if (picture > window) {
          const float px = std::max(0.0f, std::min(static_cast<float>(region), picture - window));
          low = -px / window;
        } else {
          low = (1.0f - picture / window) / 2.0f;
        }
        high = low + picture / window;
      };
      across(W, w, region_x, r.left, r.right);
      across(H, h, region_y, r.top, r.bottom);
      break;
    }
    default:
      break;
  }
  return r;
}

// The plan is cleared first, so a false return leaves it empty with no bars. The fractions are
// then turned back into pixels, one rule per mode.
bool PlanBlit(int32_t mode, int32_t W, int32_t H, int32_t w, int32_t h, int32_t& region_x, int32_t& region_y,
              BlitPlan& plan) {
  plan = {};
  if (W <= 0 || H <= 0 || w <= 0 || h <= 0) return false;
  const DisplayRect r = ComputeDisplayRect(mode, W, H, w, h, region_x, region_y);
  const float fw = static_cast<float>(W), fh = static_cast<float>(H);
  switch (static_cast<DisplayMode>(mode)) {
    case DisplayMode::kStretch:
      plan.source = {0, 0, w, h};
      plan.destination = {0, 0, W, H};
      return true;
    case DisplayMode::kFit: {
      // Position and size are truncated separately. The second bar takes what is left over, so
      // bars and picture still add up to the whole window.
      const auto dx = static_cast<int32_t>(fw * r.left), dy = static_cast<int32_t>(fh * r.top);
      const auto dw = static_cast<int32_t>((1.0f - 2.0f * r.left) * fw);
      const auto dh = static_cast<int32_t>((1.0f - 2.0f * r.top) * fh);
      plan.source = {0, 0, w, h};
      plan.destination = {dx, dy, dw, dh};
      plan.bar_count = 2;
      // The same comparison as in ComputeDisplayRect, so the bars lie on the axis that got the
      // margins. Equal shapes take the else branch and yield two bars of zero width, still
      // counted.
      if (static_cast<float>(w) / static_cast<float>(h) > fw / fh) {
        plan.bars[0] = {0, 0, W, dy};
        plan.bars[1] = {0, dy + dh, W, H - dh - dy};
      } else {
        plan.bars[0] = {0, 0, dx, H};
        plan.bars[1] = {dx + dw, 0, W - dw - dx, H};
      }
      return true;
    }
    case DisplayMode::kFill: {
      // The centred part of the picture with the window's shape fills the window.
      const float visible_w = static_cast<float>(w) / (r.right - r.left);
      const float visible_h = static_cast<float>(h) / (r.bottom - r.top);
      const auto sw = static_cast<int32_t>(visible_w), sh = static_cast<int32_t>(visible_h);
      // The fractions span ai / aw on the cut axis and 1 on the other. For 800x400 in 400x400, 800
      // / 2 shows 400 columns, starting at column 200.
      plan.source = {(w - sw) / 2, (h - sh) / 2, sw, sh};
      plan.destination = {0, 0, W, H};
      return true;
    }
    case DisplayMode::kRegion: {
      // Each axis adds two bars when the picture is not larger than the window there, so the count
      // is 0, 2 or 4 and fits the array. With four, the corners are covered twice.
      plan.bar_count = 0;
      if (w > W) {
        plan.destination.x = 0;
        plan.destination.width = W;
        // Multiplying the negative left edge by the window width gives back the clamped pan
        // offset: 400 * 1.5 is column 600.
        plan.source.x = static_cast<int32_t>(-(fw * r.left));
        plan.source.width = W;
      } else {
        const auto dx = static_cast<int32_t>(fw * r.left);
        plan.destination.x = dx;
        plan.destination.width = w;
        plan.source.width = w;
        plan.bars[plan.bar_count++] = {0, 0, dx, H};
        plan.bars[plan.bar_count++] = {w + dx, 0, W - w - dx, H};
      }
      if (h > H) {
        plan.destination.y = 0;
        plan.destination.height = H;
        plan.source.y = static_cast<int32_t>(-(fh * r.top));
        plan.source.height = H;
      } else {
        const auto dy = static_cast<int32_t>(fh * r.top);
        plan.destination.y = dy;
        plan.destination.height = h;
        plan.source.height = h;
        plan.bars[plan.bar_count++] = {0, 0, W, dy};
        plan.bars[plan.bar_count++] = {0, h + dy, W, H - h - dy};
      }
      return true;
    }
    default:
      return false;
  }
}

}  // namespace ovx_engine

namespace ovx_engine {

// Begins with the whole picture onto the whole window, and modes then narrow the source, the
// destination or both. Stretch, unknown modes and empty sizes keep that start. Unlike in
// ComputeDisplayRect, the offsets keep their sign, and a negative one pans.
SurfaceStretch PlanSurfaceStretch(int32_t mode, int32_t W, int32_t H, int32_t w, int32_t h, int32_t region_x,
                                  int32_t region_y) {
  SurfaceStretch s;
  s.source = {0, 0, w, h};
  s.destination = {0, 0, W, H};
  if (W <= 0 || H <= 0 || w <= 0 || h <= 0) return s;
  const float ai = static_cast<float>(w) / static_cast<float>(h);
  const float aw = static_cast<float>(W) / static_cast<float>(H);
  switch (static_cast<DisplayMode>(mode)) {
    case DisplayMode::kFit:
      s.fitted = true;
      if (aw > ai) {
        // A 400x400 picture in an 801x400 window gets fitted_w 400 and edges 200 and 600. Both
        // sums are odd or both even, so halving them keeps the width exact.
        const auto fitted_w = static_cast<int32_t>(static_cast<float>(H) * ai);
        s.destination.left = (W - fitted_w) / 2;
        s.destination.right = (W + fitted_w) / 2;
        s.draw_x = s.destination.left;
        s.draw_y = 0;
        s.draw_scale = static_cast<float>(H) / static_cast<float>(h);
      } else {
        const auto fitted_h = static_cast<int32_t>(static_cast<float>(W) / ai);
        s.destination.top = (H - fitted_h) / 2;
        s.destination.bottom = (H + fitted_h) / 2;
        s.draw_x = 0;
        s.draw_y = s.destination.top;
        s.draw_scale = static_cast<float>(W) / static_cast<float>(w);
      }
      break;
    case DisplayMode::kFill:
      if (aw > ai) {
        // A 400x400 picture in an 800x400 window shows 400 / 2 = 200 rows, from 100 to 300.
        const auto visible_h = static_cast<int32_t>(static_cast<float>(w) / aw);
        s.source.top = (h - visible_h) / 2;
        s.source.bottom = (visible_h + h) / 2;
      } else {
        const auto visible_w = static_cast<int32_t>(static_cast<float>(h) * aw);
        s.source.left = (w - visible_w) / 2;
        s.source.right = (w + visible_w) / 2;
      }
      break;
    case DisplayMode::kRegion: {
      // Larger than the window: a window's worth from the pan offset (a positive offset keeps all of the
      // picture as source). Smaller: centred.
      auto across = [](int32_t window, int32_t picture, int32_t region, int32_t& src_low, int32_t& src_high,
                       int32_t& dst_low, int32_t& dst_high) {
        if (window < picture) {
          if (region <= 0) {
            // Window 400, picture 1000 and offset -100 take source 100 to 500. The destination
            // keeps the full window.
            src_low = -region;
            src_high = window - region;
          }
        } else {
          dst_low = (window - picture) / 2;
          dst_high = (picture + window) / 2;
        }
      };
      across(W, w, region_x, s.source.left, s.source.right, s.destination.left, s.destination.right);
      across(H, h, region_y, s.source.top, s.source.bottom, s.destination.top, s.destination.bottom);
      break;
    }
    default:
      break;
  }
  return s;
}

// Unknown modes end in the default branch and are drawn pixel for pixel, where ComputeDisplayRect
// and PlanSurfaceStretch would stretch them.
TextureArea ComputeTextureArea(int32_t mode, int32_t window_width, int32_t window_height, int32_t picture_width,
                               int32_t picture_height, int16_t region_x, int16_t region_y) {
  TextureArea a;
  if (window_width <= 0 || window_height <= 0 || picture_width <= 0 || picture_height <= 0) return a;
  const float W = static_cast<float>(window_width), H = static_cast<float>(window_height);
  const float w = static_cast<float>(picture_width), h = static_cast<float>(picture_height);
  switch (static_cast<DisplayMode>(mode)) {
    case DisplayMode::kStretch:
      break;
    case DisplayMode::kFit: {
      const float rw = W / H, rv = w / h;
      if (rw >= rv) {
        // An 800x400 window and a 400x400 picture give k 0.5: the quad spans 0.25 to 0.75, the
        // scale is 1 and the origin is x 200.
        const float k = rv / rw;
        a.display.left = (1.0f - k) * 0.5f;
        a.display.right = a.display.left + k;
        a.scale = H / h;
      } else {
        const float k = rw / rv;
        a.display.top = (1.0f - k) * 0.5f;
        a.display.bottom = a.display.top + k;
        a.scale = W / w;
      }
      a.origin_x = static_cast<int16_t>(static_cast<int32_t>(a.display.left * W));
      a.origin_y = static_cast<int16_t>(static_cast<int32_t>(a.display.top * H));
      break;
    }
    case DisplayMode::kFill: {
      const float sx = W / w, sy = H / h;
      // The larger scale covers the window, and the other axis is cut to whole picture pixels.
      // Equal scales keep the full texture.
      if (sy > sx) {
        const auto visible = static_cast<float>(static_cast<int32_t>(W / sy));
        a.texture.left = ((w - visible) * 0.5f) / w;
        a.texture.right = visible / w + a.texture.left;
      } else if (sx > sy) {
        const auto visible = static_cast<float>(static_cast<int32_t>(H / sx));
        a.texture.top = ((h - visible) * 0.5f) / h;
        a.texture.bottom = visible / h + a.texture.top;
      }
      break;
    }
    default: {
      // One video pixel per window pixel: centred where the picture is smaller, panned where it is larger.
      auto across = [](int32_t window_px, int32_t picture_px, int16_t region, float& low, float& high, float& tex_low,
                       float& tex_high) {
        const float window = static_cast<float>(window_px), picture = static_cast<float>(picture_px);
        if (picture_px < window_px) {
          low = ((window - picture) / window) * 0.5f;
          high = picture / window + low;
        } else {
          // A larger picture moves the texture coordinates and leaves the quad at full size: pan
          // 100, window 400 and picture 1000 show 0.1 to 0.5.
          const float pan = static_cast<float>(std::abs(static_cast<int32_t>(region)));
          tex_low = pan / picture;
          tex_high = (pan + window) / picture;
        }
      };
      across(window_width, picture_width, region_x, a.display.left, a.display.right, a.texture.left, a.texture.right);
      across(window_height, picture_height, region_y, a.display.top, a.display.bottom, a.texture.top, a.texture.bottom);
      break;
    }
  }
  return a;
}

// The time is tested first, so a change within the settle time is neither compared nor stored, and
// a later call has to notice it. Small moves are not stored either, so they add up: with 100
// recorded, 110 is ignored and 121 counts.
bool ResizeWatch::Check(int64_t now_ms, int32_t width, int32_t height) {
  if (now_ms - recorded_ms_ <= kSettleMs) return false;
  if (std::abs(height_ - height) <= kSlackPixels && std::abs(width_ - width) <= kSlackPixels) return false;
  // Must be read before the new size overwrites the old. Two zeros mean that nothing has been
  // recorded yet.
  const bool reset = width_ != 0 || height_ != 0;
  width_ = width;
  height_ = height;
  recorded_ms_ = now_ms;
  return reset;
}

}  // namespace ovx_engine
