#include "video_engine/common/hook_frame.h"

namespace ovx_engine {

uint64_t I420Bytes(uint64_t width, uint64_t height) {
  if (width == 0 || height == 0) return 0;
  return width * height + 2 * (((width + 1) / 2) * ((height + 1) / 2));
}

uint64_t PictureBytes(int32_t raw_type, uint64_t width, uint64_t height) {
  switch (raw_type) {
    case kHookRawYuy2:
      return width * height * 2;
    case kHookRawArgb:
    case kHookRawRgba:
    case kHookRawBgra:
      return width * height * 4;
    default:
      return I420Bytes(width, height);
  }
}

std::optional<HookResult> HookSlot::Run(DataHookFrameInfo info) const {
  const HookResult given{info.length, static_cast<uint32_t>(info.width), static_cast<uint32_t>(info.height)};
  std::optional<HookResult> result;
  slot_.Call([&](DataHook& hook) {
    DataHookFrameInfo lent = info;
    hook.OnHookData(&lent);
    result = given;
    if (lent.length > info.buffer_size) return;
    // A picture's size may change only to one that the length actually holds.
    const bool picture = info.raw_video_type != kHookRawCoded && (info.width != 0 || info.height != 0);
    if (picture && (lent.width != info.width || lent.height != info.height)) {
      if (lent.width < 0 || lent.height < 0) return;
      if (PictureBytes(info.raw_video_type, lent.width, lent.height) > lent.length) return;
    }
    result = HookResult{lent.length, static_cast<uint32_t>(lent.width), static_cast<uint32_t>(lent.height)};
  });
  return result;
}

}  // namespace ovx_engine
