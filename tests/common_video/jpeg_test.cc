#include "common_video/jpeg/jpeg.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

extern "C" {
#include <jpeglib.h>
}

#include "common_video/convert/i420_convert.h"

namespace ovx_engine {
namespace {

// A smooth I420 picture.
std::vector<uint8_t> Picture(uint32_t w, uint32_t h) {
  std::vector<uint8_t> p(size_t{w} * h + 2 * size_t{w / 2} * (h / 2));
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) p[y * w + x] = static_cast<uint8_t>(40 + (x * 3 + y * 2) % 160);
  }
  for (size_t i = size_t{w} * h; i < p.size(); ++i) p[i] = static_cast<uint8_t>(100 + i % 50);
  return p;
}

// Compresses with the library directly, so pictures of any sampling and coding can be made.
std::vector<uint8_t> MakeJpeg(uint32_t w, uint32_t h, int components, int hs, int vs, bool progressive) {
  jpeg_compress_struct info{};
  jpeg_error_mgr errors{};
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  unsigned char* out = nullptr;
  unsigned long size = 0;  // NOLINT(runtime/int)
  jpeg_mem_dest(&info, &out, &size);
  info.image_width = w;
  info.image_height = h;
  info.input_components = components;
  info.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&info);
  if (components == 3) {
    info.comp_info[0].h_samp_factor = hs;
    info.comp_info[0].v_samp_factor = vs;
  }
  if (progressive) jpeg_simple_progression(&info);
  jpeg_start_compress(&info, TRUE);
  std::vector<uint8_t> row(size_t{w} * components);
  while (info.next_scanline < h) {
    for (uint32_t x = 0; x < w; ++x) {
      for (int c = 0; c < components; ++c) {
        row[x * components + c] = static_cast<uint8_t>(c == 0 ? 200 : (x + info.next_scanline + 60 * c) % 256);
      }
    }
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  std::vector<uint8_t> jpeg(out, out + size);
  jpeg_destroy_compress(&info);
  free(out);
  return jpeg;
}

TEST(Jpeg, EncodesInPlaceAndDecodesBack) {
  const uint32_t w = 100, h = 76;
  const auto picture = Picture(w, h);
  std::vector<uint8_t> buffer = picture;
  RawImage image;
  image.width = w;
  image.height = h;
  image.buffer = buffer.data();
  image.size = static_cast<uint32_t>(buffer.size());
  JpegEncoder encoder;
  ASSERT_EQ(encoder.Encode(image), 0);
  ASSERT_LT(image.size, buffer.size());  // the byte count travels in size
  EXPECT_EQ(buffer[0], 0xFF);
  EXPECT_EQ(buffer[1], 0xD8);

  JpegDecoder decoder;
  RawImage decoded;
  ASSERT_EQ(decoder.Decode({buffer.data(), image.size}, 42, decoded), 0);
  EXPECT_EQ(decoded.width, w);
  EXPECT_EQ(decoded.height, h);
  EXPECT_EQ(decoded.time_stamp, 42u);
  ASSERT_EQ(decoded.length, picture.size());
  double error = 0;
  for (size_t i = 0; i < picture.size(); ++i) error += std::fabs(double(decoded.buffer[i]) - picture[i]);
  EXPECT_LT(error / picture.size(), 4.0);
  AlignedFree16(decoded.buffer);
}

TEST(Jpeg, EncoderRefusesAPictureItCannotShrink) {
  // Noise does not compress below its raw size at 16 x 16.
  std::vector<uint8_t> noise(16 * 16 * 3 / 2);
  uint32_t seed = 1;
  for (auto& b : noise) b = static_cast<uint8_t>((seed = seed * 1103515245 + 12345) >> 16);
  const auto kept = noise;
  RawImage image;
  image.width = image.height = 16;
  image.buffer = noise.data();
  image.size = static_cast<uint32_t>(noise.size());
  JpegEncoder encoder;
  EXPECT_EQ(encoder.Encode(image), -1);
  EXPECT_EQ(noise, kept);
  EXPECT_EQ(image.size, noise.size());
}

TEST(Jpeg, DecodesEverySamplingAtAwkwardSizes) {
  // 100 x 75 gives 100 x 76; widths off the block grid exercise the padded planes.
  const struct {
    uint32_t w, h;
    int hs, vs;
  } cases[] = {{100, 75, 2, 2}, {37, 29, 2, 1}, {37, 29, 1, 1}, {37, 29, 1, 2}, {8, 8, 2, 2}, {1, 1, 2, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " sampled " << c.hs << "x" << c.vs);
    const auto jpeg = MakeJpeg(c.w, c.h, 3, c.hs, c.vs, false);
    JpegDecoder decoder;
    RawImage out;
    ASSERT_EQ(decoder.Decode(jpeg, 0, out), 0);
    const uint32_t ew = (c.w + 1) & ~1u, eh = (c.h + 1) & ~1u;
    EXPECT_EQ(out.width, ew);
    EXPECT_EQ(out.height, eh);
    EXPECT_EQ(out.length, ew * eh * 3 / 2);
    EXPECT_NEAR(out.buffer[0], 200 * 0.299 + 0.587 * 60 + 0.114 * 120, 12);  // roughly the luma of the input
    AlignedFree16(out.buffer);
  }
}

TEST(Jpeg, RefusesWhatItDoesNotTakeAndFailsCorruptData) {
  JpegDecoder decoder;
  RawImage out;
  EXPECT_EQ(decoder.Decode(MakeJpeg(32, 32, 3, 2, 2, true), 0, out), -2);   // progressive
  EXPECT_EQ(decoder.Decode(MakeJpeg(32, 32, 1, 1, 1, false), 0, out), -2);  // grey
  EXPECT_EQ(out.buffer, nullptr);
  auto jpeg = MakeJpeg(64, 48, 3, 2, 2, false);
  const std::vector<uint8_t> truncated(jpeg.begin(), jpeg.begin() + static_cast<long>(jpeg.size() / 2));
  EXPECT_EQ(decoder.Decode(truncated, 0, out), -1);
  const std::vector<uint8_t> junk(100, 0x5A);
  EXPECT_EQ(decoder.Decode(junk, 0, out), -1);
  AlignedFree16(out.buffer);

  // A buffer large enough is kept; a small one is replaced.
  RawImage keep;
  keep.buffer = JpegAlignedMalloc(64 * 48 * 3 / 2);
  keep.size = 64 * 48 * 3 / 2;
  uint8_t* const before = keep.buffer;
  ASSERT_EQ(decoder.Decode(jpeg, 0, keep), 0);
  EXPECT_EQ(keep.buffer, before);
  AlignedFree16(keep.buffer);
}

TEST(Jpeg, MjpegFramesMustDecodeToTheirSize) {
  const auto jpeg = MakeJpeg(64, 48, 3, 2, 2, false);
  std::vector<uint8_t> out(64 * 48 * 3 / 2, 1);
  EXPECT_EQ(ConvertToI420(VideoType::kMJPEG, jpeg.data(), jpeg.size(), 64, 48, out.data(), 0, 0,
                          static_cast<uint32_t>(out.size())),
            static_cast<int32_t>(out.size()));
  // A frame announced larger than its JPEG fails and leaves a zeroed picture, never a read past the end.
  std::vector<uint8_t> large(96 * 64 * 3 / 2, 1);
  EXPECT_EQ(ConvertToI420(VideoType::kMJPEG, jpeg.data(), jpeg.size(), 96, 64, large.data(), 0, 0, 0), -1);
  EXPECT_EQ(large[0], 0);
  // A camera of odd size: its frames convert to I420 of that size (chroma of the halves rounded down),
  // luma row for row the decoded picture's.
  const auto odd = MakeJpeg(101, 75, 3, 2, 2, false);
  RawImage decoded;
  JpegDecoder decoder;
  ASSERT_EQ(decoder.Decode(odd, 0, decoded), 0);
  ASSERT_EQ(decoded.width, 102u);
  const size_t odd_bytes = 101 * 75 + 2 * 50 * 37;
  std::vector<uint8_t> odd_out(odd_bytes);
  EXPECT_EQ(ConvertToI420(VideoType::kMJPEG, odd.data(), odd.size(), 101, 75, odd_out.data(), 0, 0,
                          static_cast<uint32_t>(odd_bytes)),
            static_cast<int32_t>(odd_bytes));
  for (size_t r = 0; r < 75; ++r) ASSERT_EQ(0, std::memcmp(&odd_out[r * 101], decoded.buffer + r * 102, 101)) << r;
  EXPECT_EQ(odd_out[101 * 75 + 50 * 37 - 1], decoded.buffer[102 * 76 + 51 * 36 + 49]);
  AlignedFree16(decoded.buffer);
  EXPECT_EQ(ConvertToI420(VideoType::kMJPEG, odd.data(), odd.size(), 100, 75, odd_out.data(), 0, 0, 0), -1);

  const auto progressive = MakeJpeg(64, 48, 3, 2, 2, true);
  EXPECT_EQ(ConvertToI420(VideoType::kMJPEG, progressive.data(), progressive.size(), 64, 48, out.data(), 0, 0, 0), -1);
}

}  // namespace
}  // namespace ovx_engine
