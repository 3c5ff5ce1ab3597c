#include "video_engine/common/hook_frame.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "common_video/colour/colour_convert.h"
#include "common_video/colour/guided_bgra.h"
#include "video_engine/common/i420_frame.h"

namespace ovx_engine {

uint64_t I420Bytes(uint64_t width, uint64_t height) {
  if (width == 0 || height == 0) return 0;
  return width * height + 2 * ((width / 2) * (height / 2));
}

namespace {
// The converters read chroma planes of their own shape: the luma-guided one w / 2 x h / 2 with V at 5 / 4 of
// the luma size, the RGBA one (w + 1) / 2 x (h + 1) / 2. An odd picture carries w / 2 x h / 2 planes right
// after one another, so its chroma is laid out again in `out`: U at `u_at` and V at `v_at`, each cw x ch, the
// last column and row repeated where that shape is wider (grey when the picture has no chroma: one pixel wide
// or high). With `u_at` at the luma size the Y plane is copied in front, for a converter that reads one
// buffer; one that takes the planes apart reads Y in place. False, with `out` empty, when memory is out.
bool LayOutChroma(const VideoFrame& picture, size_t cw, size_t ch, size_t u_at, size_t v_at,
                  std::vector<uint8_t>& out) {
  const size_t w = PictureWidth(picture), h = PictureHeight(picture), luma = w * h;
  const size_t pw = w / 2, ph = h / 2;
  try {
    out.assign(v_at + cw * ch, 0);
  } catch (const std::bad_alloc&) {
    out = {};
    return false;
  }
  const uint8_t* y = picture.Buffer();
  if (u_at == luma) std::memcpy(out.data(), y, luma);
  const auto widen = [&](const uint8_t* plane, uint8_t* to) {
    if (pw == 0 || ph == 0) {
      std::memset(to, 128, cw * ch);
      return;
    }
    for (size_t r = 0; r < ch; ++r) {
      const uint8_t* row = plane + std::min(r, ph - 1) * pw;
      std::memcpy(to + r * cw, row, std::min(cw, pw));
      if (cw > pw) to[r * cw + pw] = row[pw - 1];
    }
  };
  widen(y + luma, out.data() + u_at);
  widen(y + luma + pw * ph, out.data() + v_at);
  return true;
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
    if (!LayOutChroma(picture, w / 2, h / 2, luma, luma * 5 / 4, repack)) return false;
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
  // Without memory for the pixels the hook is not shown the picture.
  try {
    if (scratch.size() < bytes) scratch.resize(bytes);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
  std::vector<uint8_t> repack;  // odd sizes only; read by the conversion below
  // RGBA is R, G, B, 255 in memory; BGRA and ARGB are both B, G, R, 255.
  if (raw_type == kHookRawRgba) {
    const size_t w = PictureWidth(picture), h = PictureHeight(picture);
    const uint8_t* y = picture.Buffer();
    const uint8_t* u = y + w * h;
    size_t cw = w / 2;
    const uint8_t* v = u + cw * (h / 2);
    if (w % 2 != 0 || h % 2 != 0) {
      cw = (w + 1) / 2;
      const size_t ch = (h + 1) / 2;
      // Only the chroma planes are laid out again: the luma plane is read where it is.
      if (!LayOutChroma(picture, cw, ch, 0, cw * ch, repack)) return std::nullopt;
      u = repack.data();
      v = u + cw * ch;
    }
    const int s = static_cast<int>(cw);
    const ConstI420Planes planes{y, static_cast<int>(w), u, s, v, s};
    I420ToRGBA(planes, scratch.data(), static_cast<int>(w * 4), static_cast<int>(w), static_cast<int>(h));
  } else if (!PictureToBgra(picture, scratch.data(), repack)) {
    return std::nullopt;
  }
  info.data = scratch.data();
  info.buffer_size = info.length = static_cast<uint32_t>(bytes);
  return hook.Run(info);
}

}  // namespace ovx_engine
