// The parameter-set and slice-header helpers on real streams of the built-in encoder.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "bitstream/start_code.h"
#include "codec_binding.h"
#include "support/test_pictures.h"
#include "system_wrappers/clock.h"
#include "video_coding/codecs/h264_encoder.h"
#include "video_coding/codecs/h264_parse.h"

namespace ovx_engine {
namespace {

class Collector : public EncodedImageCallback {
 public:
  int32_t Encoded(EncodedImage& image, const CodecSpecificInfo*, const FragmentationHeader*) override {
    std::lock_guard<std::mutex> guard(lock_);
    frames_.emplace_back(image._buffer, image._buffer + image._length);
    cv_.notify_all();
    return 0;
  }
  std::vector<std::vector<uint8_t>> Wait(size_t count) {
    std::unique_lock<std::mutex> guard(lock_);
    cv_.wait_for(guard, std::chrono::seconds(60), [&] { return frames_.size() >= count; });
    return frames_;
  }

 private:
  std::mutex lock_;
  std::condition_variable cv_;
  std::vector<std::vector<uint8_t>> frames_;
};

std::vector<std::vector<uint8_t>> EncodeFrames(int count) {
  ovx_test::BindH264Encoder();
  H264Encoder encoder(RealClock(), 0);
  Collector collector;
  encoder.RegisterEncodeCompleteCallback(&collector);
  VideoCodec codec;
  codec.codecType = kVideoCodecH264;
  codec.width = 320;
  codec.height = 176;
  codec.startBitrate = 500;
  codec.maxBitrate = 800;
  codec.maxFramerate = 30;
  codec.codecSpecific.H264.profile = 66;
  codec.codecSpecific.H264.keyInterval = kNoPeriodicKeyFrames;
  codec.codecSpecific.H264.peakRatio = 2.0f;
  codec.codecSpecific.H264.refNum = 1;
  EXPECT_EQ(encoder.InitEncode(&codec, 1, 1440, 0), 0);
  const ovx_test::TestScene scene(320, 176);
  for (int i = 0; i < count; ++i) {
    const auto p = scene.Picture(i);
    std::vector<uint8_t> bytes(p.y);
    bytes.insert(bytes.end(), p.u.begin(), p.u.end());
    bytes.insert(bytes.end(), p.v.begin(), p.v.end());
    RawImage image;
    image.buffer = bytes.data();
    image.length = image.size = static_cast<uint32_t>(bytes.size());
    image.width = 320;
    image.height = 176;
    int32_t type = kEncDeltaFrame;
    encoder.Encode(image, nullptr, &type, 0);
    collector.Wait(static_cast<size_t>(i) + 1);
  }
  return collector.Wait(static_cast<size_t>(count));
}

TEST(H264Parse, SetsInEitherOrderAndFrameNumbers) {
  ovx_test::BindH264Decoder();
  const auto frames = EncodeFrames(3);
  ASSERT_EQ(frames.size(), 3u);
  const std::vector<uint8_t>& key = frames[0];
  ParameterSets sets;
  ASSERT_EQ(_Dec_ParseSpsPps(key, &sets), 0);
  ASSERT_FALSE(sets.sps.empty());
  ASSERT_FALSE(sets.pps.empty());
  SpsInfo info;
  ASSERT_EQ(_Dec_ParseSpsInfo(key, &info), 0);
  EXPECT_EQ(info.width, 320);
  EXPECT_EQ(info.height, 176);
  EXPECT_GE(info.log2_max_frame_num, 4);
  // The PPS before the SPS: each set is still read with its own length.
  std::vector<uint8_t> swapped(sets.pps.begin(), sets.pps.end());
  swapped.insert(swapped.end(), sets.sps.begin(), sets.sps.end());
  const size_t slice_at = static_cast<size_t>(sets.pps.data() + sets.pps.size() - key.data());
  swapped.insert(swapped.end(), key.begin() + static_cast<std::ptrdiff_t>(slice_at), key.end());
  SpsInfo swapped_info;
  ASSERT_EQ(_Dec_ParseSpsInfo(swapped, &swapped_info), 0);
  EXPECT_EQ(swapped_info.width, 320);
  EXPECT_EQ(swapped_info.log2_max_frame_num, info.log2_max_frame_num);
  // Frame numbers of the slices count up from the IDR picture.
  SliceInfo slice;
  ASSERT_EQ(_DecodeSliceHeader(key, info.log2_max_frame_num - 4, true, &slice), 0);
  EXPECT_EQ(slice.first_mb, 0u);
  EXPECT_EQ(slice.frame_num, 0u);
  ASSERT_EQ(_DecodeSliceHeader(frames[2], info.log2_max_frame_num - 4, true, &slice), 0);
  EXPECT_EQ(slice.frame_num, 2u);
  // Truncated streams are refused without reading past them.
  const std::vector<uint8_t> cut(key.begin(), key.begin() + 6);
  _Dec_ParseSpsInfo(cut, &info);
  EXPECT_EQ(info.log2_max_frame_num, 0);
  EXPECT_EQ(_DecodeSliceHeader(std::vector<uint8_t>{0, 0, 0, 1}, 0, true, &slice), -1);
}

}  // namespace
}  // namespace ovx_engine
