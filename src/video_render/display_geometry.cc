#include "video_render/display_geometry.h"

#include <algorithm>
#include <cstdlib>

namespace ovx_engine {

DisplayRect ComputeDisplayRect(int32_t mode, int32_t window_width, int32_t window_height, int32_t picture_width,
                               int32_t picture_height, int32_t& region_x, int32_t& region_y) {
  DisplayRect r;
  if (window_width <= 0 || window_height <= 0 || picture_width <= 0 || picture_height <= 0) return r;
  const float W = static_cast<float>(window_width), H = static_cast<float>(window_height);
  const float w = static_cast<float>(picture_width), h = static_cast<float>(picture_height);
  const float aw = W / H, ai = w / h;
  switch (static_cast<DisplayMode>(mode)) {
    case DisplayMode::kFit:
      if (ai > aw) {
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
      region_x = std::abs(region_x);
      region_y = std::abs(region_y);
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
      const auto dx = static_cast<int32_t>(fw * r.left), dy = static_cast<int32_t>(fh * r.top);
      const auto dw = static_cast<int32_t>((1.0f - 2.0f * r.left) * fw);
      const auto dh = static_cast<int32_t>((1.0f - 2.0f * r.top) * fh);
      plan.source = {0, 0, w, h};
      plan.destination = {dx, dy, dw, dh};
      plan.bar_count = 2;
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
      plan.source = {(w - sw) / 2, (h - sh) / 2, sw, sh};
      plan.destination = {0, 0, W, H};
      return true;
    }
    case DisplayMode::kRegion: {
      plan.bar_count = 0;
      if (w > W) {
        plan.destination.x = 0;
        plan.destination.width = W;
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
