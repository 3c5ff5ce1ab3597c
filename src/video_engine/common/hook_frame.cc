#include "video_engine/common/hook_frame.h"

#include <cstring>

#include "common_video/colour/colour_convert.h"
#include "common_video/colour/guided_bgra.h"
#include "video_engine/common/i420_frame.h"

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
  slot_.Invoke([&](DataHook& hook) {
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

bool PictureToBgra(const VideoFrame& picture, uint8_t* dst, std::vector<uint8_t>& repack) {
  const uint32_t w = PictureWidth(picture), h = PictureHeight(picture);
  if (picture.Buffer() == nullptr || dst == nullptr || w == 0 || h == 0 || picture.Length() < I420Bytes(w, h))
    return false;
  const size_t luma = static_cast<size_t>(w) * h;
  if (w < 2 || h < 2) {
    std::memset(dst, 0, luma * 4);
    return true;
  }
  const uint8_t* source = picture.Buffer();
  if (w % 2 != 0 || h % 2 != 0) {
    // The converter's V plane starts at 5 / 4 of the luma size.
    const size_t cw = w / 2, ch = h / 2, ours = (w + 1) / 2, v_at = luma * 5 / 4;
    repack.assign(v_at + cw * ch, 0);
    std::memcpy(repack.data(), source, luma);
    const uint8_t* u = source + luma;
    const uint8_t* v = u + ours * ((h + 1) / 2);
    for (size_t r = 0; r < ch; ++r) {
      std::memcpy(repack.data() + luma + r * cw, u + r * ours, cw);
      std::memcpy(repack.data() + v_at + r * cw, v + r * ours, cw);
    }
    source = repack.data();
  }
  I420ToBGRAGuided(source, dst, static_cast<int32_t>(h), static_cast<int32_t>(w));
  return true;
}

std::optional<HookResult> RunPictureHook(const HookSlot& hook, VideoFrame& picture, int32_t raw_type,
                                         std::vector<uint8_t>& scratch) {
  if (hook.Empty()) return std::nullopt;
  DataHookFrameInfo info;
  info.raw_video_type = raw_type;
  info.codec_type = kHookCodecRaw;
  info.width = static_cast<int32_t>(PictureWidth(picture));
  info.height = static_cast<int32_t>(PictureHeight(picture));
  if (raw_type == kHookRawI420) {
    info.data = picture.Buffer();
    info.buffer_size = info.length = picture.Length();
    return hook.Run(info);
  }
  // The conversion reads the engine's own layout; a picture whose length does not hold it is not shown to
  // the hook rather than read past its end.
  // An empty size has nothing to convert; the hook is not shown it either.
  if (picture.Buffer() == nullptr || PictureWidth(picture) == 0 || PictureHeight(picture) == 0 ||
      picture.Length() < I420Bytes(PictureWidth(picture), PictureHeight(picture)))
    return std::nullopt;
  const uint64_t bytes = PictureBytes(raw_type, PictureWidth(picture), PictureHeight(picture));
  if (scratch.size() < bytes) scratch.resize(bytes);
  // RGBA is R, G, B, 255 in memory; BGRA and ARGB are both B, G, R, 255.
  if (raw_type == kHookRawRgba) {
    const int w = static_cast<int>(PictureWidth(picture));
    const int h = static_cast<int>(PictureHeight(picture));
    const int cw = (w + 1) / 2;
    const int ch = (h + 1) / 2;
    const uint8_t* y = picture.Buffer();
    const ConstI420Planes planes{y, w, y + w * h, cw, y + w * h + cw * ch, cw};
    I420ToRGBA(planes, scratch.data(), w * 4, w, h);
  } else {
    thread_local std::vector<uint8_t> repack;
    PictureToBgra(picture, scratch.data(), repack);
  }
  info.data = scratch.data();
  info.buffer_size = info.length = static_cast<uint32_t>(bytes);
  return hook.Run(info);
}

}  // namespace ovx_engine
