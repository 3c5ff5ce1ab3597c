/*
 * Turns planar, semi-planar, packed, RGB and MJPEG pictures into tightly packed I420, and also
 * rotates, mirrors and repacks planar pictures. ConvertToI420 is the general entry: it checks the
 * type, the rotation and both buffer sizes before anything is written, then hands the picture to
 * the converter of its layout. The other entries can be called directly and make their own size
 * checks, but they take no buffer capacities, so there the caller answers for the room. No state
 * is kept between calls. Byte counts or 0 mean success and -1 a refused or failed picture, with a
 * few 0 returns in ConvertToI420 that write nothing.
 */
#include "common_video/convert/i420_convert.h"

#include <algorithm>
#include <cstring>

#include "common_video/colour/colour_convert.h"
#include "common_video/jpeg/jpeg.h"

namespace ovx_engine {
namespace {

bool SizeOk(uint32_t width, uint32_t height) { return PictureSizeOk(width, height); }

// Chroma sides are halved rounding down, so 5 x 3 takes 15 + 2 * (2 * 1) = 19 bytes. The products
// are formed in 64 bits, but the result is narrowed to int32_t, so the size must have passed
// SizeOk first.
int32_t I420Bytes(uint32_t width, uint32_t height) {
  return static_cast<int32_t>(uint64_t{width} * height + 2 * uint64_t{width / 2} * (height / 2));
}

using Layout = I420Layout;

// Lays the three planes back to back for a w x h picture. ConvertToI420 passes the even size here,
// so the chroma planes start right after the even luma, not where those of the full picture would.
I420Planes PackedPlanes(uint8_t* dst, uint32_t w, uint32_t h) {
  const Layout l(w, h);
  return {dst,
          static_cast<int>(w),
          dst + l.y_size,
          static_cast<int>(l.cw),
          dst + l.y_size + l.c_size,
          static_cast<int>(l.cw)};
}

// Rotates one plane whose samples are `step` bytes apart (2 for interleaved chroma) into a packed plane.
void RotatePlane(const uint8_t* src, size_t src_stride, int step, uint32_t w, uint32_t h, uint8_t* dst,
                 int32_t rotation) {
  // Rotation 0 has no branch of its own and would be handled as -90, so callers must keep it out.
  // Source and destination must be separate buffers, as samples are written before others are
  // read.
  if (rotation == 180) {
    for (uint32_t r = 0; r < h; ++r) {
      const uint8_t* s = src + r * src_stride;
      // Rows fill from the bottom up and samples from right to left, so source sample (0, 0) ends
      // at row h - 1, column w - 1.
      uint8_t* d = dst + size_t{h - 1 - r} * w;
      for (uint32_t x = 0; x < w; ++x) d[w - 1 - x] = s[size_t{x} * step];
    }
  } else if (rotation == 90) {  // output row x is source column x read from the bottom up
    for (uint32_t x = 0; x < w; ++x) {
      // A quarter turn swaps the sides: the output has w rows of h samples. With w = 4 and h = 2,
      // output row 0 is column 0 of source row 1, then column 0 of source row 0.
      uint8_t* d = dst + size_t{x} * h;
      for (uint32_t j = 0; j < h; ++j) d[j] = src[(h - 1 - j) * src_stride + size_t{x} * step];
    }
  } else {  // -90: output row x is source column w - 1 - x read from the top down
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* d = dst + size_t{x} * h;
      for (uint32_t j = 0; j < h; ++j) d[j] = src[j * src_stride + size_t{w - 1 - x} * step];
    }
  }
}

// The two strides are independent of the copied width, which lets I420FromMJPEG crop a wider
// decoded plane into a narrower packed one. The rows go through memcpy, so the planes must not
// overlap.
void CopyPlane(const uint8_t* src, size_t src_stride, uint8_t* dst, size_t dst_stride, size_t width, size_t rows) {
  for (size_t r = 0; r < rows; ++r) std::memcpy(dst + r * dst_stride, src + r * src_stride, width);
}

// Only these four spellings count: 270 and -180 are refused, although they name turns that -90 and
// 180 also describe.
bool ValidRotation(int32_t r) { return r == 0 || r == 90 || r == -90 || r == 180; }

int32_t RotatePlanar(const uint8_t* source, uint32_t w, uint32_t h, uint8_t* destination, VideoType planar_type,
                     int32_t rotation) {
  const Layout l(w, h);
  const uint8_t* u = source + l.y_size;
  const uint8_t* v = u + l.c_size;
  // YV12 stores V before U. Swapping the source pointers here means the output is in I420 order
  // whichever type came in.
  if (planar_type == VideoType::kYV12) std::swap(u, v);
  RotatePlane(source, w, 1, w, h, destination, rotation);
  // The source layout's offsets also serve the rotated output, because a turn changes the shape of
  // a plane but not its number of samples.
  RotatePlane(u, l.cw, 1, static_cast<uint32_t>(l.cw), static_cast<uint32_t>(l.ch), destination + l.y_size, rotation);
  RotatePlane(v, l.cw, 1, static_cast<uint32_t>(l.cw), static_cast<uint32_t>(l.ch), destination + l.y_size + l.c_size,
              rotation);
  return I420Bytes(w, h);
}

// The colour rows' arithmetic; a point-sampled pixel's chroma is that of a block of four like it.
namespace rows {
#include "common_video/colour/colour_rows_inl.h"
}  // namespace rows

// Pixel pairs of two rows to I420: every pixel its luma, chroma from the first pixel of the upper row.
template <class Pixel>
void PointSampledToI420(uint32_t w, uint32_t h, uint8_t* dst, Pixel pixel) {
  const Layout l(w, h);
  uint8_t* u = dst + l.y_size;
  uint8_t* v = u + l.c_size;
  for (uint32_t r = 0; r < h; ++r) {
    for (uint32_t x = 0; x < w; ++x) {
      int cr, cg, cb;
      pixel(r, x, cr, cg, cb);
      dst[size_t{r} * w + x] = rows::LumaOf(cr, cg, cb);
      // Only the top left pixel of each 2 x 2 group supplies chroma. The bounds on r / 2 and x / 2
      // drop an odd last row or column, which has no chroma sample in the layout.
      if ((r & 1) == 0 && (x & 1) == 0 && r / 2 < l.ch && x / 2 < l.cw) {
        u[(r / 2) * l.cw + x / 2] = rows::BlockU(4 * cr, 4 * cg, 4 * cb);
        v[(r / 2) * l.cw + x / 2] = rows::BlockV(4 * cr, 4 * cg, 4 * cb);
      }
    }
  }
}

// kY and kU are the byte positions of the first luma and the first chroma sample in a four-byte
// pixel pair; the second of each lies two bytes further on. Only source rows 0, 2, 4 and so on are
// read: each gives one output row as it stands, and the row below it is interpolated from two of
// them.
template <int kY, int kU>
int32_t PackedDeinterlaced(const uint8_t* source, uint32_t width, uint32_t height, uint8_t* destination) {
  if (width == 0 || height == 0) return -1;
  // The even part is converted, as by the other packed paths: an odd last row is read (it still lies
  // between fields) but has no output row of its own.
  const uint32_t w = width & ~1u;
  const Layout l(w, height & ~1u);
  const size_t stride = size_t{w} * 2;
  uint8_t* u = destination + l.y_size;
  uint8_t* v = u + l.c_size;
  for (uint32_t k = 0; k < height / 2; ++k) {
    const uint8_t* even = source + size_t{2 * k} * stride;
    // The last pair may have no even row below it. With height 4 and k = 1, row 4 does not exist
    // and the output row repeats row 2; with height 5, row 4 exists and is averaged in.
    const uint8_t* next = 2 * k + 2 < height ? even + 2 * stride : nullptr;
    uint8_t* y0 = destination + size_t{2 * k} * w;
    uint8_t* y1 = y0 + w;
    for (uint32_t x = 0; x < w; ++x) {
      // For UYVY (kY = 1), pixel 3 is the second of pair 1, so its luma is at 4 + 1 + 2 = 7.
      const size_t at = size_t{x / 2} * 4 + kY + (x & 1) * 2;
      y0[x] = even[at];
      // The average rounds down: 10 and 13 give 11.
      y1[x] = next != nullptr ? static_cast<uint8_t>((even[at] + next[at]) >> 1) : even[at];
    }
    // Chroma is taken from the upper even row alone, without averaging, so one source row serves
    // both output rows.
    for (uint32_t i = 0; i < w / 2; ++i) {
      u[size_t{k} * l.cw + i] = even[size_t{i} * 4 + kU];
      v[size_t{k} * l.cw + i] = even[size_t{i} * 4 + kU + 2];
    }
  }
  // Halving the height before multiplying drops an odd last row: a 4 x 5 picture gives 2 * 4 * 3 =
  // 24 bytes, the size of a 4 x 4 I420 picture.
  return static_cast<int32_t>((height / 2) * uint64_t{w} * 3);
}

}  // namespace

int32_t I420FromYV12(const uint8_t* source, uint8_t* destination, uint32_t width, uint32_t height) {
  if (!SizeOk(width, height)) return -1;
  const Layout l(width, height);
  std::memcpy(destination, source, l.y_size);
  // The chroma planes trade places. For 4 x 4, U is read from byte 20 and written at 16, and V is
  // read from 16 and written at 20, so this can't work in place.
  std::memcpy(destination + l.y_size, source + l.y_size + l.c_size, l.c_size);
  std::memcpy(destination + l.y_size + l.c_size, source + l.y_size, l.c_size);
  return I420Bytes(width, height);
}

int32_t I420FromNV12(const uint8_t* source_y, const uint8_t* source_uv, uint8_t* destination, uint32_t width,
                     uint32_t height, const CpuInfo& cpu) {
  if (!SizeOk(width, height)) return -1;
  const Layout l(width, height);
  // All the luma is copied here because the call below is given only the even size; otherwise an
  // odd last column or row would be left without its luma.
  std::memcpy(destination, source_y, l.y_size);
  // A picture one pixel wide or high has no chroma samples, so the luma is the whole result.
  if (l.c_size == 0) return I420Bytes(width, height);
  // Chroma rows of the packed layout are w / 2 pairs, w bytes apart when w is even.
  NV12ToI420(source_y, static_cast<int>(width), source_uv, static_cast<int>(l.cw * 2), false,
             {destination, static_cast<int>(width), destination + l.y_size, static_cast<int>(l.cw),
              destination + l.y_size + l.c_size, static_cast<int>(l.cw)},
             static_cast<int>(l.cw * 2), static_cast<int>(l.ch * 2), cpu);
  return I420Bytes(width, height);
}

int32_t I420FromNV21(const uint8_t* source, uint8_t* destination, uint32_t width, uint32_t height, const CpuInfo& cpu) {
  if (!SizeOk(width, height)) return -1;
  const Layout l(width, height);
  std::memcpy(destination, source, l.y_size);
  if (l.c_size == 0) return I420Bytes(width, height);
  // The interleaved chroma follows the luma directly in the one source buffer. The true argument
  // marks the V-first order, the only other difference from the NV12 call.
  NV12ToI420(source, static_cast<int>(width), source + l.y_size, static_cast<int>(l.cw * 2), true,
             {destination, static_cast<int>(width), destination + l.y_size, static_cast<int>(l.cw),
              destination + l.y_size + l.c_size, static_cast<int>(l.cw)},
             static_cast<int>(l.cw * 2), static_cast<int>(l.ch * 2), cpu);
  return I420Bytes(width, height);
}

int32_t I420FromSemiPlanarRotated(const uint8_t* source, uint8_t* destination, uint32_t width, uint32_t height,
                                  bool swap_uv, int32_t rotation) {
  // Zero is a valid rotation elsewhere but is refused here, since RotatePlane would turn the
  // picture by -90 for it.
  if (!SizeOk(width, height) || !ValidRotation(rotation) || rotation == 0) return -1;
  const Layout l(width, height);
  const uint8_t* uv = source + l.y_size;
  RotatePlane(source, width, 1, width, height, destination, rotation);
  uint8_t* u = destination + l.y_size;
  uint8_t* v = u + l.c_size;
  // Swapping the destinations is enough for NV21: its first interleaved sample is V, so the walk
  // from uv must fill the V plane.
  if (swap_uv) std::swap(u, v);
  const auto cw = static_cast<uint32_t>(l.cw), ch = static_cast<uint32_t>(l.ch);
  // Each chroma sample is two bytes from the next, and uv + 1 starts on the other component. A row
  // holds cw pairs, so at width 5 the chroma rows are 4 bytes apart, not 5.
  RotatePlane(uv, l.cw * 2, 2, cw, ch, u, rotation);
  RotatePlane(uv + 1, l.cw * 2, 2, cw, ch, v, rotation);
  return I420Bytes(width, height);
}

int32_t I420FromNV12Rotated90(const uint8_t* source, uint8_t* destination, uint32_t width, uint32_t height) {
  return I420FromSemiPlanarRotated(source, destination, width, height, false, 90);
}
int32_t I420FromNV12RotatedMinus90(const uint8_t* source, uint8_t* destination, uint32_t width, uint32_t height) {
  return I420FromSemiPlanarRotated(source, destination, width, height, false, -90);
}
int32_t I420FromNV12Rotated180(const uint8_t* source, uint8_t* destination, uint32_t width, uint32_t height) {
  return I420FromSemiPlanarRotated(source, destination, width, height, false, 180);
}
int32_t I420FromNV21Rotated90(const uint8_t* source, uint8_t* destination, uint32_t width, uint32_t height) {
  return I420FromSemiPlanarRotated(source, destination, width, height, true, 90);
}
int32_t I420FromNV21RotatedMinus90(const uint8_t* source, uint8_t* destination, uint32_t width, uint32_t height) {
  return I420FromSemiPlanarRotated(source, destination, width, height, true, -90);
}
int32_t I420FromNV21Rotated180(const uint8_t* source, uint8_t* destination, uint32_t width, uint32_t height) {
  return I420FromSemiPlanarRotated(source, destination, width, height, true, 180);
}

namespace {
using SemiPlanarRotation = int32_t (*)(const uint8_t*, uint8_t*, uint32_t, uint32_t);
// The rotation entry of NV12 or NV21 for a valid, non-zero rotation.
SemiPlanarRotation SemiPlanarRotated(bool nv21, int32_t rotation) {
  // Anything but 90 and -90 ends at the 180 entry, so the caller must have ruled out zero and
  // invalid values.
  if (rotation == 90) return nv21 ? I420FromNV21Rotated90 : I420FromNV12Rotated90;
  if (rotation == -90) return nv21 ? I420FromNV21RotatedMinus90 : I420FromNV12RotatedMinus90;
  return nv21 ? I420FromNV21Rotated180 : I420FromNV12Rotated180;
}
}  // namespace

int32_t RotatePlanar180(const uint8_t* source, uint8_t* destination, uint32_t width, uint32_t height,
                        VideoType planar_type) {
  if (!SizeOk(width, height)) return -1;
  return RotatePlanar(source, width, height, destination, planar_type, 180);
}

int32_t RotatePlanar90(const uint8_t* source, uint32_t source_width, uint32_t source_height, uint8_t* destination,
                       uint32_t destination_width, uint32_t destination_height, VideoType planar_type) {
  // The destination sides serve only as a check that the caller expects the swapped shape: a 640 x
  // 480 source needs 480 x 640 here.
  if (!SizeOk(source_width, source_height) || destination_width != source_height ||
      destination_height != source_width) {
    return -1;
  }
  return RotatePlanar(source, source_width, source_height, destination, planar_type, 90);
}

int32_t RotatePlanarMinus90(const uint8_t* source, uint32_t source_width, uint32_t source_height, uint8_t* destination,
                            uint32_t destination_width, uint32_t destination_height, VideoType planar_type) {
  if (!SizeOk(source_width, source_height) || destination_width != source_height ||
      destination_height != source_width) {
    // The same swapped shape is required as for the other quarter turn; nothing is written when it
    // does not match.
    return -1;
  }
  return RotatePlanar(source, source_width, source_height, destination, planar_type, -90);
}

int32_t I420FromYUY2Deinterlaced(const uint8_t* source, uint32_t width, uint32_t height, uint8_t* destination) {
  return PackedDeinterlaced<0, 1>(source, width, height, destination);
}
int32_t I420FromUYVYDeinterlaced(const uint8_t* source, uint32_t width, uint32_t height, uint8_t* destination) {
  return PackedDeinterlaced<1, 0>(source, width, height, destination);
}

int32_t I420FromRGB565(const uint8_t* source, uint32_t width, uint32_t height, uint8_t* destination) {
  if (!SizeOk(width, height)) return -1;
  // Only the even part is converted, but the source rows remain width pixels apart, which is why
  // the lambda below steps by width and not by w.
  const uint32_t w = width & ~1u, h = height & ~1u;
  if (w == 0 || h == 0) return -1;
  PointSampledToI420(w, h, destination, [&](uint32_t r, uint32_t x, int& cr, int& cg, int& cb) {
    const uint8_t* p = source + (size_t{r} * width + x) * 2;
    // The 16-bit word is put together low byte first, whatever the byte order of the processor.
    const int word = p[0] | (p[1] << 8);
    // The low bits are left at zero, not filled from the high ones, so full white 0xFFFF becomes
    // 248, 252, 248.
    cr = (word >> 11) << 3;
    cg = ((word >> 5) & 0x3F) << 2;
    cb = (word & 0x1F) << 3;
  });
  return static_cast<int32_t>((w / 2) * uint64_t{h} * 3);
}

int32_t I420FromRGB(const uint8_t* source, uint8_t* destination, uint32_t width, uint32_t height) {
  // Odd sizes are refused here, whereas I420FromRGB565 trims them. Bytes are read as R, G, B from
  // the first memory row down.
  if (!SizeOk(width, height) || (width & 1) || (height & 1)) return -1;
  PointSampledToI420(width, height, destination, [&](uint32_t r, uint32_t x, int& cr, int& cg, int& cb) {
    const uint8_t* p = source + (size_t{r} * width + x) * 3;
    cr = p[0];
    cg = p[1];
    cb = p[2];
  });
  return static_cast<int32_t>((width / 2) * uint64_t{height} * 3);
}

namespace {
// A fresh decoder for each picture, into a zeroed image; the decoder's result.
int32_t DecodeJpegPicture(const uint8_t* source, size_t source_length, uint32_t width, uint32_t height,
                          RawImage& picture) {
  JpegDecoder decoder;
  return decoder.Decode({source, source_length}, 0, picture, width, height);
}
}  // namespace

int32_t I420FromMJPEG(uint32_t width, uint32_t height, const uint8_t* source, size_t source_length,
                      uint8_t* destination) {
  // These early refusals leave the destination untouched; a failure after decoding has been tried
  // clears it instead.
  if (!SizeOk(width, height) || source == nullptr || source_length == 0) return -1;
  const int32_t bytes = I420Bytes(width, height);
  RawImage picture;
  const int32_t result = DecodeJpegPicture(source, source_length, width, height, picture);
  int32_t out = -1;
  // The decoded picture must be the size the caller expects, rounded up to even; anything else is a bad
  // frame. An odd picture keeps its own width and height, with chroma planes of the halves rounded down.
  const uint32_t ew = width + (width & 1), eh = height + (height & 1);
  // The length test comes before the copies because they read all three planes of an ew x eh
  // picture from the decoder's buffer.
  if (result == 0 && picture.width == ew && picture.height == eh &&
      picture.length >= static_cast<uint32_t>(I420Bytes(ew, eh))) {
    const Layout from(ew, eh), to(width, height);
    CopyPlane(picture.buffer, ew, destination, width, width, height);
    // Each side has its own layout. For 5 x 3 the decoded picture is 6 x 4 with chroma rows of 3,
    // of which 2 samples of 1 row are kept.
    CopyPlane(picture.buffer + from.y_size, from.cw, destination + to.y_size, to.cw, to.cw, to.ch);
    CopyPlane(picture.buffer + from.y_size + from.c_size, from.cw, destination + to.y_size + to.c_size, to.cw, to.cw,
              to.ch);
    out = bytes;
  } else {
    // A failed frame leaves zeros over the whole expected size, so the caller does not see stale
    // or half-written samples; the return value remains -1.
    std::memset(destination, 0, static_cast<size_t>(bytes));
  }
  // The decoded buffer is released here for good and bad frames alike, so an early return added
  // above this line would have to release it too.
  AlignedFree16(picture.buffer);
  return out;
}

int32_t ConvertI420ToYUY2(const uint8_t* source, uint8_t* destination, uint32_t width, uint32_t height) {
  if (!SizeOk(width, height)) return -1;
  const Layout l(width, height);
  const uint8_t* u = source + l.y_size;
  const uint8_t* v = u + l.c_size;
  const uint32_t w = width & ~1u;
  // Rows go in pairs because both share one I420 chroma row, which is written out twice.
  for (uint32_t r = 0; r + 1 < height; r += 2) {
    for (uint32_t dr = 0; dr < 2; ++dr) {
      const uint8_t* y = source + size_t{r + dr} * width;
      uint8_t* d = destination + size_t{r + dr} * width * 2;
      for (uint32_t x = 0; x < w; x += 2) {
        // Each pass writes one four-byte pair: x = 2 fills bytes 4 to 7 with luma 2, U 1, luma 3
        // and V 1. Destination rows are width * 2 bytes apart.
        d[2 * x] = y[x];
        d[2 * x + 1] = u[(r / 2) * l.cw + x / 2];
        d[2 * x + 2] = y[x + 1];
        d[2 * x + 3] = v[(r / 2) * l.cw + x / 2];
      }
    }
  }
  return static_cast<int32_t>(uint64_t{width} * height * 2);
}

namespace {
void MirrorPlaneLeftRight(const uint8_t* src, uint8_t* dst, size_t w, size_t h) {
  for (size_t r = 0; r < h; ++r) {
    const uint8_t* s = src + r * w;
    uint8_t* d = dst + r * w;
    for (size_t x = 0; x < w / 2; ++x) {
      // Both samples are read before either is written, so a row can be mirrored onto itself.
      const uint8_t a = s[x], b = s[w - 1 - x];
      d[x] = b;
      d[w - 1 - x] = a;
    }
    // An odd row's middle sample has no partner: in a row of 5 the loop swaps 0 with 4 and 1 with
    // 3, and sample 2 is carried over here.
    if (w & 1) d[w / 2] = s[w / 2];
  }
}
void MirrorPlaneUpDown(const uint8_t* src, uint8_t* dst, size_t w, size_t h) {
  for (size_t r = 0; r < h / 2; ++r) {
    const uint8_t* top = src + r * w;
    const uint8_t* bottom = src + (h - 1 - r) * w;
    // In place, the first memcpy would destroy the top row before it had been saved, so the rows
    // are swapped instead. The test covers identical buffers only; partly overlapping ones are not
    // handled.
    if (src == dst) {
      std::swap_ranges(dst + r * w, dst + (r + 1) * w, dst + (h - 1 - r) * w);
    } else {
      std::memcpy(dst + r * w, bottom, w);
      std::memcpy(dst + (h - 1 - r) * w, top, w);
    }
  }
  // The middle row of an odd plane keeps its position, so it needs a copy only when the buffers
  // differ.
  if ((h & 1) && src != dst) std::memcpy(dst + (h / 2) * w, src + (h / 2) * w, w);
}
}  // namespace

int32_t MirrorI420LeftRight(const uint8_t* source, uint8_t* destination, uint32_t width, uint32_t height) {
  if (!SizeOk(width, height)) return -1;
  const Layout l(width, height);
  MirrorPlaneLeftRight(source, destination, width, height);
  // Each plane is mirrored on its own with its own width, and success is reported as 0 here, not
  // as a byte count.
  MirrorPlaneLeftRight(source + l.y_size, destination + l.y_size, l.cw, l.ch);
  MirrorPlaneLeftRight(source + l.y_size + l.c_size, destination + l.y_size + l.c_size, l.cw, l.ch);
  return 0;
}

int32_t MirrorI420UpDown(const uint8_t* source, uint8_t* destination, uint32_t width, uint32_t height) {
  if (!SizeOk(width, height)) return -1;
  const Layout l(width, height);
  MirrorPlaneUpDown(source, destination, width, height);
  MirrorPlaneUpDown(source + l.y_size, destination + l.y_size, l.cw, l.ch);
  MirrorPlaneUpDown(source + l.y_size + l.c_size, destination + l.y_size + l.c_size, l.cw, l.ch);
  return 0;
}

int32_t ConvertToI420(VideoType type, const uint8_t* source, size_t source_length, uint32_t width, uint32_t height,
                      uint8_t* destination, int32_t interlaced, int32_t rotation, uint32_t destination_size,
                      const CpuInfo& cpu) {
  // This comes before the type is looked at, so even a pass-through call needs a valid size and
  // two non-null buffers.
  if (!SizeOk(width, height) || source == nullptr || destination == nullptr) return -1;
  // Packed and RGB pictures convert over their even part.
  const uint32_t ew = width & ~1u, eh = height & ~1u;
  // These types convert at their full size, odd or even, and are the only ones for which the
  // rotation is looked at. A 5 x 3 picture yields 19 bytes for them but 4 * 2 * 3 / 2 = 12 for a
  // packed type.
  const bool rotatable = type == VideoType::kI420 || type == VideoType::kIYUV || type == VideoType::kYV12 ||
                         type == VideoType::kNV12 || type == VideoType::kNV21 || type == VideoType::kNV12Second;
  // What the conversion writes: the whole picture for planar types and MJPEG (whose failure also clears the
  // whole picture), the even part for packed and RGB ones.
  const int32_t produced = rotatable || type == VideoType::kMJPEG ? I420Bytes(width, height)
                                                                  : static_cast<int32_t>(uint64_t{ew} * eh * 3 / 2);

  switch (type) {
    case VideoType::kPassThrough:
      // Nothing is written, and the source length and destination size are not examined.
      return 0;
    case VideoType::kNV12Second:
      // An invalid rotation gives 0 for this type but -1 for the other planar and semi-planar
      // ones, so a caller can't read 0 as a converted picture.
      if (!ValidRotation(rotation)) return 0;
      break;
    case VideoType::kI420:
    case VideoType::kIYUV:  // the same layout
    case VideoType::kYV12:
    case VideoType::kNV12:
    case VideoType::kNV21:
      if (!ValidRotation(rotation)) return -1;
      break;
    case VideoType::kRGB24:
    case VideoType::kARGB:
    case VideoType::kRGBA:
    case VideoType::kRGB565:
    case VideoType::kYUY2:
    case VideoType::kUYVY:
      // A picture one pixel wide or high has no even part to convert.
      if (ew == 0 || eh == 0) return -1;
      break;
    case VideoType::kMJPEG:
      break;
    default:
      return -1;
  }
  // MJPEG data is compressed, so its length does not follow from the picture size and is left to
  // the decoder.
  if (type != VideoType::kMJPEG && source_length < RequiredSourceBytes(type, width, height)) return -1;
  // A destination size of 0 means the capacity is unknown and skips this check; the caller must
  // then have made room for the produced bytes.
  if (destination_size != 0 && static_cast<uint32_t>(produced) > destination_size) return -1;

  const int32_t quarter = rotation;
  switch (type) {
    case VideoType::kI420:
    case VideoType::kIYUV:
      if (quarter == 0) {
        std::memcpy(destination, source, static_cast<size_t>(produced));
        return produced;
      }
      return RotatePlanar(source, width, height, destination, VideoType::kI420, quarter);
    case VideoType::kYV12:
      if (quarter == 0) return I420FromYV12(source, destination, width, height);
      return RotatePlanar(source, width, height, destination, VideoType::kYV12, quarter);
    case VideoType::kNV21:
      if (quarter == 0) return I420FromNV21(source, destination, width, height, cpu);
      // Zero was handled on the line above and invalid values in the first switch, which is what
      // SemiPlanarRotated relies on.
      return SemiPlanarRotated(true, quarter)(source, destination, width, height);
    case VideoType::kNV12:
    case VideoType::kNV12Second:
      if (quarter == 0) return I420FromNV12(source, source + size_t{width} * height, destination, width, height, cpu);
      return SemiPlanarRotated(false, quarter)(source, destination, width, height);
    case VideoType::kRGB24: {
      // The bottom-up source: the even part is its top ew x eh, which lies in the last eh memory rows.
      const uint8_t* top = source + size_t{height - eh} * width * 3;
      RGB24ToI420(top, static_cast<int>(width * 3), PackedPlanes(destination, ew, eh), static_cast<int>(ew),
                  static_cast<int>(eh), cpu);
      return produced;
    }
    case VideoType::kARGB:
      // Conversion starts at the first memory row, so an odd height leaves out the last one. The
      // stride still spans the full width, so the extra pixel of an odd row is stepped over.
      ARGBToI420(source, static_cast<int>(width * 4), PackedPlanes(destination, ew, eh), static_cast<int>(ew),
                 static_cast<int>(eh), cpu);
      return produced;
    case VideoType::kRGBA:
      RGBAToI420(source, static_cast<int>(width * 4), PackedPlanes(destination, ew, eh), static_cast<int>(ew),
                 static_cast<int>(eh), cpu);
      return produced;
    case VideoType::kRGB565:
      return I420FromRGB565(source, width, height, destination);
    case VideoType::kYUY2:
    case VideoType::kUYVY: {
      const bool yuy2 = type == VideoType::kYUY2;
      // Rows hold whole pixel pairs: a width of 5 takes 3 pairs, or 12 bytes, although only 4
      // pixels of it are converted.
      const int stride = static_cast<int>(((width + 1) / 2) * 4);
      if (interlaced != 0) {
        if (ew != width) return -1;  // the field walk needs whole pixel pairs
        return yuy2 ? I420FromYUY2Deinterlaced(source, width, height, destination)
                    : I420FromUYVYDeinterlaced(source, width, height, destination);
      }
      // Straight into the packed layout rather than through ColorConvertToI420: its strided layout holds only
      // even pictures. An odd width gives it an odd stride, so it would convert nothing yet return a size, as
      // if it had; an odd height puts its V plane w / 4 bytes after where the packed layout has it. Its
      // source stride of two bytes a pixel is also short of the whole pixel pairs an odd YUY2 row holds.
      // For even sizes both give the same bytes.
      const I420Planes planes = PackedPlanes(destination, ew, eh);
      if (yuy2) {
        YUY2ToI420(source, stride, planes, static_cast<int>(ew), static_cast<int>(eh), cpu);
      } else {
        UYVYToI420(source, stride, planes, static_cast<int>(ew), static_cast<int>(eh), cpu);
      }
      return produced;
    }
    case VideoType::kMJPEG:
      // The size check above used the full I420 size because this call may fill or clear that
      // much. Neither rotation nor the interlaced flag is passed on.
      return I420FromMJPEG(width, height, source, source_length, destination);
    default:
      return -1;
  }
}

}  // namespace ovx_engine
