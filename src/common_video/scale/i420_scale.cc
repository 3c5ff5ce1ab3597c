#include "common_video/scale/i420_scale.h"

#include <cstring>
#include <memory>
#include <new>

#include "common_video/buffer/image_buffer.h"
#include "common_video/video_types.h"

namespace ovx_engine {
namespace {

int32_t Result(uint32_t width, uint32_t height) { return static_cast<int32_t>((width / 2) * uint64_t{height} * 3); }

bool SizeOk(uint32_t w, uint32_t h) { return PictureSizeOk(w, h); }

// A margin t split into leading and trailing parts that both stay even for even t.
struct Split {
  uint32_t lead, trail;
};
// A single sample (the chroma half of a margin of 2) leads, as its luma margin does.
Split MarginSplit(uint32_t t) {
  if (t < 2) return {t, 0};
  if (t % 4 == 0) return {t / 2, t / 2};
  return {t / 2 + 1, t - (t / 2 + 1)};
}

struct BlockFree {
  void operator()(uint8_t* block) const { FreeBuffer(&block); }
};

using Planes = I420Layout;

// One plane cropped or padded along both axes.
void FitPlane(const uint8_t* src, uint32_t sw, uint32_t sh, uint8_t* dst, uint32_t dw, uint32_t dh, uint8_t pad) {
  const bool crop_x = dw < sw, crop_y = dh < sh;
  const Split sx = MarginSplit(crop_x ? sw - dw : dw - sw);
  const Split sy = MarginSplit(crop_y ? sh - dh : dh - sh);
  for (uint32_t r = 0; r < dh; ++r) {
    uint8_t* d = dst + size_t{r} * dw;
    const int64_t src_row = crop_y ? int64_t{r} + sy.lead : int64_t{r} - sy.lead;
    if (src_row < 0 || src_row >= sh) {
      std::memset(d, pad, dw);
      continue;
    }
    const uint8_t* s = src + static_cast<size_t>(src_row) * sw;
    if (crop_x) {
      std::memcpy(d, s + sx.lead, dw);
    } else {
      std::memset(d, pad, sx.lead);
      std::memcpy(d + sx.lead, s, sw);
      std::memset(d + sx.lead + sw, pad, sx.trail);
    }
  }
}

// The 2x enlargement of one plane, from the last sample backwards so source and target may share memory.
void DoublePlane(const uint8_t* src, uint32_t w, uint32_t h, uint8_t* dst) {
  const uint32_t ow = 2 * w;
  for (int64_t y = h - 1; y >= 0; --y) {
    for (int64_t x = w - 1; x >= 0; --x) {
      const int c = src[y * w + x];
      const int l = x > 0 ? src[y * w + x - 1] : c;
      const int u = y > 0 ? src[(y - 1) * w + x] : c;
      const int ul = x > 0 && y > 0 ? src[(y - 1) * w + x - 1] : (x > 0 ? l : u);
      uint8_t* o = dst + static_cast<size_t>(2 * y) * ow + 2 * x;
      o[ow + 1] = static_cast<uint8_t>(c);
      o[ow] = static_cast<uint8_t>((l + c) >> 1);
      o[1] = static_cast<uint8_t>((u + c) >> 1);
      o[0] = static_cast<uint8_t>((ul + l + u + c) >> 2);
    }
  }
}

// The 3/2 enlargement of one plane inside `base`, from the last row pair backwards: pairs of columns and
// rows become three. The output of a pair starts at or after its input and ends past it, so a pair whose
// output reaches into its own two rows (near the start of a plane) is first saved and read from `saved`.
void ThreeHalvesPlane(uint8_t* base, size_t src_offset, uint32_t w, uint32_t h, size_t dst_offset, uint8_t* saved) {
  const uint32_t ow = w / 2 * 3;
  for (int64_t py = h / 2 - 1; py >= 0; --py) {
    const uint8_t* r0 = base + src_offset + static_cast<size_t>(2 * py) * w;
    uint8_t* o = base + dst_offset + static_cast<size_t>(3 * py) * ow;
    if (o < r0 + 2 * size_t{w}) {
      std::memcpy(saved, r0, 2 * size_t{w});
      r0 = saved;
    }
    const uint8_t* r1 = r0 + w;
    for (int64_t px = w / 2 - 1; px >= 0; --px) {
      const int a = r0[2 * px], b = r0[2 * px + 1], c = r1[2 * px], d = r1[2 * px + 1];
      uint8_t* q = o + 3 * px;
      q[0] = static_cast<uint8_t>(a);
      q[1] = static_cast<uint8_t>((a + b) >> 1);
      q[2] = static_cast<uint8_t>(b);
      q[ow] = static_cast<uint8_t>((a + c) >> 1);
      q[ow + 1] = static_cast<uint8_t>((a + b + c + d) >> 2);
      q[ow + 2] = static_cast<uint8_t>((b + d) >> 1);
      q[2 * ow] = static_cast<uint8_t>(c);
      q[2 * ow + 1] = static_cast<uint8_t>((c + d) >> 1);
      q[2 * ow + 2] = static_cast<uint8_t>(d);
    }
  }
}

// Checks an enlargement's input and grows the buffer to the output picture; false when either fails, and
// then nothing has been written.
bool GrowForEnlargement(uint8_t** buffer, uint32_t buffer_size, uint32_t width, uint32_t height, uint32_t out_width,
                        uint32_t out_height) {
  if (buffer == nullptr || *buffer == nullptr || !SizeOk(out_width, out_height)) return false;
  if (buffer_size < size_t{width} * height * 3 / 2) return false;
  return VerifyAndAllocate(buffer, buffer_size, static_cast<uint32_t>(size_t{out_width} * out_height * 3 / 2));
}

}  // namespace

int32_t CropI420InPlace(uint8_t* buffer, uint32_t source_width, uint32_t source_height, uint32_t target_width,
                        uint32_t target_height) {
  if (buffer == nullptr || !SizeOk(source_width, source_height) || target_width == 0 || target_height == 0 ||
      target_width > source_width || target_height > source_height) {
    return -1;
  }
  if (target_width == source_width && target_height == source_height) return Result(target_width, target_height);
  // Offsets stay even so the chroma planes are cut at the same place as the luma.
  auto even_half = [](uint32_t t) { return t / 2 + (t / 2 & 1); };
  const uint32_t x0 = even_half(source_width - target_width);
  const uint32_t y0 = even_half(source_height - target_height);
  const Planes in(source_width, source_height), out(target_width, target_height);
  const size_t bytes = in.y_size + 2 * in.c_size;
  std::unique_ptr<uint8_t[], BlockFree> block(AllocateZeroedBuffer(static_cast<uint32_t>(bytes)));
  if (block == nullptr) return -1;
  for (uint32_t r = 0; r < target_height; ++r) {
    std::memcpy(block.get() + size_t{r} * target_width, buffer + size_t{y0 + r} * source_width + x0, target_width);
  }
  for (int p = 0; p < 2; ++p) {
    const uint8_t* plane = buffer + in.y_size + p * in.c_size;
    uint8_t* dst = block.get() + out.y_size + p * out.c_size;
    for (uint32_t r = 0; r < out.ch; ++r) {
      std::memcpy(dst + size_t{r} * out.cw, plane + size_t{y0 / 2 + r} * in.cw + x0 / 2, out.cw);
    }
  }
  std::memcpy(buffer, block.get(), bytes);
  return Result(target_width, target_height);
}

int32_t FitI420Frame(const uint8_t* source, uint32_t source_width, uint32_t source_height, uint8_t* destination,
                     uint32_t destination_width, uint32_t destination_height) {
  if (source == nullptr || destination == nullptr || !SizeOk(source_width, source_height) ||
      !SizeOk(destination_width, destination_height)) {
    return -1;
  }
  const Planes in(source_width, source_height), out(destination_width, destination_height);
  FitPlane(source, source_width, source_height, destination, destination_width, destination_height, 0);
  for (int p = 0; p < 2; ++p) {
    FitPlane(source + in.y_size + p * in.c_size, in.cw, in.ch, destination + out.y_size + p * out.c_size, out.cw,
             out.ch, 127);
  }
  return Result(destination_width, destination_height);
}

int32_t HalveI420InPlace(uint32_t width, uint32_t height, uint8_t* buffer) {
  if (buffer == nullptr || !SizeOk(width, height) || width < 2 || height < 2) return -1;
  const Planes in(width, height);
  auto halve = [](const uint8_t* src, uint32_t w, uint32_t h, uint8_t* dst) {
    for (uint32_t r = 0; r < h / 2; ++r) {
      const uint8_t* a = src + size_t{2 * r} * w;
      const uint8_t* b = a + w;
      uint8_t* d = dst + size_t{r} * (w / 2);
      for (uint32_t x = 0; x < w / 2; ++x)
        d[x] = static_cast<uint8_t>((a[2 * x] + a[2 * x + 1] + b[2 * x] + b[2 * x + 1]) >> 2);
    }
  };
  // Planes are written in order and each output lies at or before the input it reads.
  const Planes out(width / 2, height / 2);
  halve(buffer, width, height, buffer);
  halve(buffer + in.y_size, in.cw, in.ch, buffer + out.y_size);
  halve(buffer + in.y_size + in.c_size, in.cw, in.ch, buffer + out.y_size + out.c_size);
  return Result(width, height);
}

int32_t DoubleI420InPlace(uint32_t width, uint32_t height, uint8_t** buffer, uint32_t buffer_size, uint32_t* out_width,
                          uint32_t* out_height) {
  if (width < 2 || height < 2 || (width & 1) || (height & 1)) return -1;
  const uint32_t ow = 2 * width, oh = 2 * height;
  if (!GrowForEnlargement(buffer, buffer_size, width, height, ow, oh)) return -1;
  // V, then U, then Y, each from its last sample backwards: every output lies at or after every input
  // still to be read, so the planes share the buffer.
  uint8_t* b = *buffer;
  const Planes in(width, height), out(ow, oh);
  DoublePlane(b + in.y_size + in.c_size, in.cw, in.ch, b + out.y_size + out.c_size);
  DoublePlane(b + in.y_size, in.cw, in.ch, b + out.y_size);
  DoublePlane(b, width, height, b);
  if (out_width != nullptr) *out_width = ow;
  if (out_height != nullptr) *out_height = oh;
  return Result(ow, oh);
}

int32_t ScaleI420ThreeHalvesInPlace(uint32_t width, uint32_t height, uint8_t** buffer, uint32_t buffer_size,
                                    uint32_t* out_width, uint32_t* out_height) {
  if (width < 4 || height < 4 || (width % 4) || (height % 4)) return -1;
  const uint32_t ow = width / 2 * 3, oh = height / 2 * 3;
  std::unique_ptr<uint8_t[]> saved(new (std::nothrow) uint8_t[2 * size_t{width}]);
  if (saved == nullptr || !GrowForEnlargement(buffer, buffer_size, width, height, ow, oh)) return -1;
  // V, then U, then Y, as for doubling.
  uint8_t* b = *buffer;
  const Planes in(width, height), out(ow, oh);
  ThreeHalvesPlane(b, in.y_size + in.c_size, in.cw, in.ch, out.y_size + out.c_size, saved.get());
  ThreeHalvesPlane(b, in.y_size, in.cw, in.ch, out.y_size, saved.get());
  ThreeHalvesPlane(b, 0, width, height, 0, saved.get());
  if (out_width != nullptr) *out_width = ow;
  if (out_height != nullptr) *out_height = oh;
  return Result(ow, oh);
}

}  // namespace ovx_engine
