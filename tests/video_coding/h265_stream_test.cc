// Third-party H.265 streams through the H.265 adapter on the built-in decoder library: every picture the
// adapter delivers must match the MD5 of the picture-hash SEI that follows it in the stream.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bitstream/emulation_prevention.h"
#include "bitstream/start_code.h"
#include "md5.h"
#include "ovx/h265_decoder.h"
#include "support/simulated_clock.h"
#include "video_coding/codecs/h265_decoder.h"
#include "video_coding/codecs/h265_decoder_entries.h"

namespace ovx_engine {
namespace {

namespace fs = std::filesystem;
using PictureHash = std::array<std::string, 3>;

// Fills the slot table shared by the decoders with the entry points of the linked library, raising
// the bound flag only once all four pointers are in place. Each decode path calls it before
// building its H265SoftDecoder; repeated calls store the same values.
void BindH265Decoder() {
  auto& slots = H265DecoderSlots();
  slots.g_pfnIKV265D_Create = &IKV265D_Create;
  slots.g_pfnIKV265D_GetVersion = &IKV265D_GetVersion;
  slots.g_pfnIKV265D_DecodeAU = &IKV265D_DecodeAU;
  slots.g_pfnIKV265D_Delete = &IKV265D_Delete;
  slots.g_bH265DecoderBound = true;
}

// A file that cannot be opened gives an empty vector, not an error, so callers check that the path
// exists first.
std::vector<uint8_t> ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The MD5 picture hashes (payload type 132, hash type 0) of one SEI unit.
void CollectHashes(std::span<const uint8_t> unit, std::vector<PictureHash>& out) {
  std::vector<uint8_t> rbsp;
  // Skips the two-byte NAL header; AccessUnits passes only units of at least three bytes. Escape
  // bytes must go before parsing, since they would shift the payload sizes and the digests.
  ovx_bitstream::RemoveEmulationPrevention(unit.subspan(2), rbsp);
  size_t pos = 0;
  // Reads an SEI number coded as a run of 0xFF bytes plus a final smaller byte: FF 05 gives 255 +
  // 5 = 260. Returns false if the data ends before that final byte.
  auto read_number = [&](uint32_t& value) {
    value = 0;
    while (pos < rbsp.size() && rbsp[pos] == 0xFF) value += rbsp[pos++];
    if (pos >= rbsp.size()) return false;
    value += rbsp[pos++];
    return true;
  };
  // A message needs at least a type byte and a size byte; 0x80 in place of a type is the trailing
  // stop bit.
  while (pos + 2 <= rbsp.size() && rbsp[pos] != 0x80) {
    uint32_t type = 0, size = 0;
    if (!read_number(type) || !read_number(size) || pos + size > rbsp.size()) return;
    // 49 bytes are the hash type plus three 16-byte digests, at offsets 1, 17 and 33 of the
    // payload. A payload with a single digest is passed over.
    if (type == 132 && size >= 49 && rbsp[pos] == 0) {
      PictureHash hash;
      for (size_t c = 0; c < 3; ++c) {
        std::array<uint8_t, 16> digest;
        std::copy_n(rbsp.begin() + static_cast<ptrdiff_t>(pos + 1 + 16 * c), 16, digest.begin());
        hash[c] = ovx_codec::Md5::Hex(digest);
      }
      out.push_back(hash);
    }
    // Steps over the whole payload whatever its type, so a hash is found behind other messages in
    // the same unit.
    pos += size;
  }
}

// Splits the stream into access units (with their start codes) and collects the base layer's hashes.
std::vector<std::vector<uint8_t>> AccessUnits(const std::vector<uint8_t>& stream, std::vector<PictureHash>& hashes) {
  std::vector<std::vector<uint8_t>> units;
  bool vcl_seen = false;
  ovx_bitstream::NalUnitSplitter splitter(stream);
  while (auto nal = splitter.Next()) {
    if (nal->bytes.size() < 3) continue;
    // The type is six bits and the layer id spans both header bytes: 0x26 0x01 gives type 19,
    // layer 0.
    const uint8_t type = (nal->bytes[0] >> 1) & 0x3F;
    const uint8_t layer = static_cast<uint8_t>(((nal->bytes[0] & 1) << 5) | (nal->bytes[1] >> 3));
    // Type 40 is the suffix SEI, which follows the slices of the picture it describes.
    if (layer == 0 && type == 40) CollectHashes(nal->bytes, hashes);
    // The first unit opens an access unit whatever its type, so units.back() below is valid.
    bool starts_unit = units.empty();
    // A boundary is possible only after a slice: parameter sets ahead of the first slice share one
    // access unit with it.
    if (layer == 0 && vcl_seen) {
      // The top bit after the header marks the first slice segment of a picture; further slices of
      // that picture leave it clear and stay in the unit.
      const bool first_slice = type < 32 && (nal->bytes[2] & 0x80) != 0;
      // Type 40 is outside these ranges, which keeps the hash SEI with its own picture.
      const bool leading_non_vcl =
          (type >= 32 && type <= 39) || (type >= 41 && type <= 44) || (type >= 48 && type <= 55);
      starts_unit = first_slice || leading_non_vcl;
    }
    if (starts_unit) {
      units.emplace_back();
      vcl_seen = false;
    }
    if (type < 32) vcl_seen = true;
    static constexpr uint8_t kStartCode[] = {0, 0, 0, 1};
    units.back().insert(units.back().end(), std::begin(kStartCode), std::end(kStartCode));
    units.back().insert(units.back().end(), nal->bytes.begin(), nal->bytes.end());
  }
  return units;
}

// Hashes each plane of a delivered picture, taking the buffer as Y, U and V packed without row
// padding. At 1280x720 the planes start at 0, 921600 and 1152000.
class HashingCallback : public DecodedImageCallback {
 public:
  int32_t Decoded(RawImage& image) override {
    const size_t luma = static_cast<size_t>(image.width) * image.height;
    const size_t chroma = static_cast<size_t>(image.width / 2) * (image.height / 2);
    const size_t offsets[3] = {0, luma, luma + chroma};
    const size_t sizes[3] = {luma, chroma, chroma};
    PictureHash hash;
    for (size_t c = 0; c < 3; ++c) {
      ovx_codec::Md5 md5;
      md5.Update(image.buffer + offsets[c], sizes[c]);
      hash[c] = ovx_codec::Md5::Hex(md5.Finish());
    }
    hashes.push_back(hash);
    time_stamps.push_back(image.time_stamp);
    return 0;
  }
  std::vector<PictureHash> hashes;
  std::vector<uint32_t> time_stamps;
};

class H265StreamTest : public ::testing::TestWithParam<const char*> {};

TEST_P(H265StreamTest, PicturesMatchTheirHashes) {
  const char* dir = std::getenv("OVX_CONFORMANCE_DIR");
  if (dir == nullptr) GTEST_SKIP() << "OVX_CONFORMANCE_DIR is not set";
  const fs::path path = fs::path(dir) / "h265" / (std::string(GetParam()) + ".265");
  if (!fs::exists(path)) GTEST_SKIP() << path << " is not among the conformance streams (OVX_CONFORMANCE_DIR)";
  std::vector<PictureHash> expected;
  std::vector<std::vector<uint8_t>> units = AccessUnits(ReadFile(path), expected);
  // Without this, a stream with no hashes would pass when no picture came out.
  ASSERT_FALSE(expected.empty());

  BindH265Decoder();
  ovx_test::SimulatedClock clock;
  H265SoftDecoder decoder(clock, 0);
  VideoCodec codec;
  codec.codecType = kVideoCodecH265Dec;
  codec.width = 4096;
  codec.height = 2304;
  ASSERT_EQ(decoder.InitDecode(&codec, 1), 0);
  HashingCallback pictures;
  decoder.RegisterDecodeCompleteCallback(&pictures);
  DecodedSizeInfo size;
  for (size_t i = 0; i < units.size(); ++i) {
    EncodedImage image(units[i].data(), units[i].size(), units[i].size());
    image._timeStamp = static_cast<uint32_t>(3000 * (i + 1));
    image._completeFrame = 1;
    // Only the first access unit is announced as a key frame, even if later ones are intra.
    image._frameType = i == 0 ? kEncKeyFrame : kEncDeltaFrame;
    EXPECT_EQ(decoder.Decode(image, &size, nullptr, nullptr, 0, 0), 0) << "access unit " << i;
  }
  // Stops the test on a mismatch, as the loop indexes both lists with one counter.
  ASSERT_EQ(pictures.hashes.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    for (size_t c = 0; c < 3; ++c)
      EXPECT_EQ(pictures.hashes[i][c], expected[i][c]) << "picture " << i << " plane " << c;
    EXPECT_EQ(pictures.time_stamps[i], 3000 * (i + 1)) << "picture " << i;  // one picture per access unit
  }
  EXPECT_EQ(decoder.Release(), 0);
}

// The upper luma rows of each picture delivered, and what each call returned.
struct Delivery {
  // One entry per delivered picture, whereas results has one per access unit, so the lengths
  // differ when a unit fails.
  std::vector<std::vector<uint8_t>> upper_rows;
  std::vector<int32_t> results;
};

// Writes into the caller's Delivery by reference, which must outlive the callback.
class UpperRowsCallback : public DecodedImageCallback {
 public:
  explicit UpperRowsCallback(Delivery& d) : d_(d) {}
  int32_t Decoded(RawImage& image) override {
    // Copies the first 160 luma rows, 204800 bytes at width 1280; the picture must be at least
    // that tall.
    d_.upper_rows.emplace_back(image.buffer, image.buffer + static_cast<size_t>(image.width) * kRows);
    return 0;
  }
  static constexpr int kRows = 160;

 private:
  Delivery& d_;
};

// Runs the units through a fresh decoder, so no reference picture carries over between calls. A
// failed InitDecode returns an empty Delivery, which the callers' size checks catch.
Delivery DecodeUnits(const std::vector<std::vector<uint8_t>>& units) {
  BindH265Decoder();
  ovx_test::SimulatedClock clock;
  H265SoftDecoder decoder(clock, 0);
  VideoCodec codec;
  codec.codecType = kVideoCodecH265Dec;
  codec.width = 1280;
  codec.height = 720;
  Delivery d;
  if (decoder.InitDecode(&codec, 1) != 0) return d;
  UpperRowsCallback callback(d);
  decoder.RegisterDecodeCompleteCallback(&callback);
  DecodedSizeInfo size;
  for (size_t i = 0; i < units.size(); ++i) {
    // The decoder works on a copy, leaving the caller's units unchanged for another run.
    std::vector<uint8_t> unit = units[i];
    EncodedImage image(unit.data(), unit.size(), unit.size());
    image._timeStamp = static_cast<uint32_t>(3000 * (i + 1));
    image._completeFrame = 1;
    image._frameType = i == 0 ? kEncKeyFrame : kEncDeltaFrame;
    d.results.push_back(decoder.Decode(image, &size, nullptr, nullptr, 0, 0));
  }
  decoder.Release();
  return d;
}

// An access unit whose intra picture's slice is cut short fails (the library reports the broken
// slice), and that picture, which never completes, is dropped: it is not delivered late in place of the
// next one. The next access unit predicts from the broken picture, so it fails too and delivers nothing
// (the engine then asks for a key frame); the intra picture sent again decodes and is delivered at once.
TEST(H265StreamDamageTest, BrokenPictureIsDroppedAndNotPredictedFrom) {
  const char* dir = std::getenv("OVX_CONFORMANCE_DIR");
  if (dir == nullptr) GTEST_SKIP() << "OVX_CONFORMANCE_DIR is not set";
  const fs::path path = fs::path(dir) / "h265" / "B010.265";
  if (!fs::exists(path)) GTEST_SKIP() << path << " is not among the conformance streams (OVX_CONFORMANCE_DIR)";
  std::vector<PictureHash> expected;
  const std::vector<std::vector<uint8_t>> units = AccessUnits(ReadFile(path), expected);
  ASSERT_GE(units.size(), 2u);
  const Delivery intact = DecodeUnits(units);
  ASSERT_EQ(intact.upper_rows.size(), units.size());
  // The third unit goes in marked as a delta frame, since DecodeUnits marks only index 0 as key;
  // recovery therefore rests on the stream data.
  std::vector<std::vector<uint8_t>> damaged = {units[0], units[1], units[0]};
  damaged[0].resize(damaged[0].size() / 2);
  const Delivery cut = DecodeUnits(damaged);
  EXPECT_EQ(cut.results, (std::vector<int32_t>{kCodecError, kCodecError, 0}));
  ASSERT_EQ(cut.upper_rows.size(), 1u);
  // Comparing inside EXPECT_TRUE keeps a failure from printing the pixel vectors.
  EXPECT_TRUE(cut.upper_rows[0] == intact.upper_rows[0]);
}

// Each name selects h265/<name>.265 under the conformance directory; an absent stream is skipped,
// not failed.
INSTANTIATE_TEST_SUITE_P(Streams, H265StreamTest,
                         ::testing::Values("B001", "B008", "B014", "B015", "B007", "B012", "B021", "B010"));

}  // namespace
}  // namespace ovx_engine
