#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "bitstream/start_code.h"
#include "codec_binding.h"
#include "support/simulated_clock.h"
#include "support/test_pictures.h"
#include "system_wrappers/clock.h"
#include "video_coding/codecs/h264_encoder.h"

namespace ovx_engine {
namespace {

struct Frame {
  int32_t type;
  uint32_t width, height, time_stamp;
  std::vector<uint8_t> data;
};

class Collector : public EncodedImageCallback {
 public:
  int32_t Encoded(EncodedImage& image, const CodecSpecificInfo*, const FragmentationHeader*) override {
    std::lock_guard<std::mutex> guard(lock_);
    frames_.push_back({image._frameType, image._width, image._height, image._timeStamp,
                       std::vector<uint8_t>(image._buffer, image._buffer + image._length)});
    cv_.notify_all();
    return 0;
  }
  // Waits (with a long limit) until `count` frames arrived.
  bool WaitFor(size_t count) {
    std::unique_lock<std::mutex> guard(lock_);
    return cv_.wait_for(guard, std::chrono::seconds(60), [&] { return frames_.size() >= count; });
  }
  std::vector<Frame> frames() {
    std::lock_guard<std::mutex> guard(lock_);
    return frames_;
  }

 private:
  std::mutex lock_;
  std::condition_variable cv_;
  std::vector<Frame> frames_;
};

VideoCodec Settings(uint16_t width, uint16_t height, uint16_t max_width = 0, uint16_t max_height = 0) {
  VideoCodec codec;
  codec.codecType = kVideoCodecH264;
  codec.plType = 122;
  codec.width = width;
  codec.height = height;
  codec.startBitrate = 800;
  codec.maxBitrate = 1500;
  codec.maxFramerate = 30;
  codec.codecSpecific.H264.profile = 66;
  codec.codecSpecific.H264.keyInterval = kNoPeriodicKeyFrames;
  codec.codecSpecific.H264.peakRatio = 2.0f;
  codec.codecSpecific.H264.refNum = 1;
  codec.codecSpecific.H264.maxWidth = max_width != 0 ? max_width : width;
  codec.codecSpecific.H264.maxHeight = max_height != 0 ? max_height : height;
  return codec;
}

std::vector<uint8_t> Packed(const ovx_test::I420Picture& p) {
  std::vector<uint8_t> out(p.y);
  out.insert(out.end(), p.u.begin(), p.u.end());
  out.insert(out.end(), p.v.begin(), p.v.end());
  return out;
}

// Feeds one picture and waits until it is encoded (the pool holds two, so a fast caller would drop some).
void EncodeAndWait(H264Encoder& encoder, Collector& collector, int width, int height, int index,
                   int32_t type = kEncDeltaFrame) {
  const ovx_test::TestScene scene(width, height);
  std::vector<uint8_t> bytes = Packed(scene.Picture(index));
  RawImage image;
  image.buffer = bytes.data();
  image.length = image.size = static_cast<uint32_t>(bytes.size());
  image.width = width;
  image.height = height;
  image.time_stamp = 3000u * index;
  const size_t before = collector.frames().size();
  ASSERT_EQ(encoder.Encode(image, nullptr, &type, 0), 0);
  ASSERT_TRUE(collector.WaitFor(before + 1));
}

std::vector<int> NalTypes(const std::vector<uint8_t>& data) {
  std::vector<int> types;
  ovx_bitstream::NalUnitSplitter splitter(data);
  while (auto unit = splitter.Next()) types.push_back(unit->bytes.empty() ? -1 : unit->bytes[0] & 0x1F);
  return types;
}

class H264EncoderAdapterTest : public ::testing::Test {
 protected:
  void SetUp() override { ovx_test::BindH264Encoder(); }
  H264Encoder encoder_{RealClock(), 0};
  Collector collector_;
};

TEST_F(H264EncoderAdapterTest, FirstFrameIsAKeyFrameWithParameterSets) {
  const VideoCodec codec = Settings(320, 180);
  encoder_.RegisterEncodeCompleteCallback(&collector_);
  ASSERT_EQ(encoder_.InitEncode(&codec, 1, 1440, 0), 0);
  for (int i = 0; i < 4; ++i) EncodeAndWait(encoder_, collector_, 320, 180, i);
  const auto frames = collector_.frames();
  ASSERT_EQ(frames.size(), 4u);
  EXPECT_EQ(frames[0].type, kEncKeyFrame);
  EXPECT_EQ(NalTypes(frames[0].data), (std::vector<int>{7, 8, 5}));
  for (size_t i = 1; i < frames.size(); ++i) {
    EXPECT_EQ(frames[i].type, kEncRefDeltaFrame) << i;
    EXPECT_EQ(frames[i].width, 320u);
    EXPECT_EQ(frames[i].time_stamp, 3000u * i);
  }
}

TEST_F(H264EncoderAdapterTest, KeyFrameOnRequestAndAfterASizeChange) {
  const VideoCodec codec = Settings(640, 360, 1280, 720);
  encoder_.RegisterEncodeCompleteCallback(&collector_);
  ASSERT_EQ(encoder_.InitEncode(&codec, 1, 1440, 0), 0);
  EncodeAndWait(encoder_, collector_, 640, 360, 0);
  EncodeAndWait(encoder_, collector_, 640, 360, 1);
  EncodeAndWait(encoder_, collector_, 640, 360, 2, kEncKeyFrame);
  EncodeAndWait(encoder_, collector_, 320, 180, 3);
  EncodeAndWait(encoder_, collector_, 320, 180, 4);
  const auto frames = collector_.frames();
  ASSERT_EQ(frames.size(), 5u);
  EXPECT_EQ(frames[1].type, kEncRefDeltaFrame);
  EXPECT_EQ(frames[2].type, kEncKeyFrame);
  EXPECT_EQ(frames[3].type, kEncKeyFrame);
  EXPECT_EQ(frames[3].width, 320u);
  EXPECT_EQ(frames[3].height, 180u);
  EXPECT_EQ(frames[4].type, kEncRefDeltaFrame);
}

TEST_F(H264EncoderAdapterTest, RatesAndOverridesAreChecked) {
  EXPECT_EQ(encoder_.SetRates(500, 30), kCodecUninitialized);
  const VideoCodec codec = Settings(320, 180);
  encoder_.RegisterEncodeCompleteCallback(&collector_);
  ASSERT_EQ(encoder_.InitEncode(&codec, 1, 1440, 0), 0);
  EXPECT_EQ(encoder_.SetRates(2000, 0), kCodecBadArgument);
  EXPECT_EQ(encoder_.SetRates(2000, 0xFFFFFFFF), 0);
  EXPECT_EQ(encoder_.SetRates(600, 15), 0);
  EXPECT_EQ(encoder_.SetKeyFramePeriod(301), kCodecBadArgument);
  EXPECT_EQ(encoder_.SetKeyFramePeriod(VideoEncoder::kRestoreDefault), 0);
  EXPECT_EQ(encoder_.SetKeyFramePeriod(5), 0);
  EXPECT_EQ(encoder_.SetKeyFramePeriod(VideoEncoder::kRestoreDefault), 0);
  EXPECT_EQ(encoder_.SetCodecQuality(3), kCodecError);  // the library takes only 0..2
  EXPECT_EQ(encoder_.SetCodecQuality(1), 0);
  EncodeAndWait(encoder_, collector_, 320, 180, 0);
  EXPECT_EQ(encoder_.Release(), 0);
  EXPECT_EQ(encoder_.SetRates(500, 30), kCodecUninitialized);
}

TEST_F(H264EncoderAdapterTest, ReferenceNalTest) {
  const uint8_t ref[] = {0, 0, 0, 1, 0x41, 0x9A};
  const uint8_t non_ref[] = {0, 0, 1, 0x01, 0x9A};
  const uint8_t truncated[] = {0, 0, 0, 1};
  EXPECT_TRUE(H264Encoder::IsReferenceFrame(ref, sizeof(ref)));
  EXPECT_FALSE(H264Encoder::IsReferenceFrame(non_ref, sizeof(non_ref)));
  EXPECT_FALSE(H264Encoder::IsReferenceFrame(truncated, sizeof(truncated)));
}

}  // namespace
}  // namespace ovx_engine
