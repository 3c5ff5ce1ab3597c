#include "video_engine/common/hook_frame.h"

#include <algorithm>
#include <cstring>

#include "common_video/colour/colour_convert.h"
#include "common_video/colour/guided_bgra.h"
#include "video_engine/common/i420_frame.h"

namespace ovx_engine {

uint64_t I420Bytes(uint64_t width, uint64_t height) {
  if (width == 0 || height == 0) return 0;
  return width * height + 2 * ((width / 2) * (height / 2));
}

namespace {
// The row converters read (w + 1) / 2 chroma samples from each of (h + 1) / 2 rows; an odd picture carries
// w / 2 of h / 2, so its planes are widened into `out` with the last column and row repeated (grey when a
// plane is empty: a picture one pixel wide or high has no chroma).
void WidenChroma(const uint8_t* plane, size_t cw, size_t ch, uint8_t* out, size_t ow, size_t oh) {
  if (cw == 0 || ch == 0) {
    std::memset(out, 128, ow * oh);
    return;
  }
  for (size_t r = 0; r < oh; ++r) {
    const uint8_t* row = plane + std::min(r, ch - 1) * cw;
    uint8_t* to = out + r * ow;
    std::memcpy(to, row, cw);
    if (ow > cw) to[cw] = row[cw - 1];
  }
}
}  // namespace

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
    // A picture keeps a length that holds its size: a changed size or length is taken only when it does.
    const bool picture = info.raw_video_type != kHookRawCoded && (info.width != 0 || info.height != 0);
    const bool changed = lent.width != info.width || lent.height != info.height || lent.length != info.length;
    if (picture && changed) {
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
    // The converter's V plane starts at 5 / 4 of the luma size, past the end of this picture's U plane.
    const size_t chroma = size_t{w / 2} * (h / 2), v_at = luma * 5 / 4;
    repack.assign(v_at + chroma, 0);
    std::memcpy(repack.data(), source, luma + chroma);
    std::memcpy(repack.data() + v_at, source + luma + chroma, chroma);
    source = repack.data();
  }
  I420ToBGRAGuided(source, dst, static_cast<int32_t>(h), static_cast<int32_t>(w));
  return true;
}

std::optional<HookResult> RunPictureHook(const HookSlot& hook, VideoFrame& picture, int32_t raw_type,
                                         PictureScratch& scratch) {
  if (hook.Empty()) return std::nullopt;
  DataHookFrameInfo info;
  info.raw_video_type = raw_type;
  info.codec_type = kHookCodecRaw;
  info.width = static_cast<int32_t>(PictureWidth(picture));
  info.height = static_cast<int32_t>(PictureHeight(picture));
  if (raw_type == kHookRawI420) {
    info.data = picture.Buffer();
    info.buffer_size = picture.Size();
    info.length = picture.Length();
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
    const size_t w = PictureWidth(picture), h = PictureHeight(picture);
    const size_t cw = w / 2, ch = h / 2;
    const uint8_t* y = picture.Buffer();
    const uint8_t* u = y + w * h;
    const uint8_t* v = u + cw * ch;
    size_t stride = cw;
    std::vector<uint8_t> widened;  // odd sizes only; read by the conversion below
    if (w % 2 != 0 || h % 2 != 0) {
      const size_t ow = (w + 1) / 2, oh = (h + 1) / 2;
      widened.resize(2 * ow * oh);
      WidenChroma(u, cw, ch, widened.data(), ow, oh);
      WidenChroma(v, cw, ch, widened.data() + ow * oh, ow, oh);
      u = widened.data();
      v = widened.data() + ow * oh;
      stride = ow;
    }
    const int s = static_cast<int>(stride);
    const ConstI420Planes planes{y, static_cast<int>(w), u, s, v, s};
    I420ToRGBA(planes, scratch.data(), static_cast<int>(w * 4), static_cast<int>(w), static_cast<int>(h));
  } else {
    std::vector<uint8_t> repack;  // filled for odd sizes only
    PictureToBgra(picture, scratch.data(), repack);
  }
  info.data = scratch.data();
  info.buffer_size = info.length = static_cast<uint32_t>(bytes);
  return hook.Run(info);
}

}  // namespace ovx_engine
