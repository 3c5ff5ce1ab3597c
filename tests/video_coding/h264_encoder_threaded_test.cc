#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "codec_binding.h"
#include "support/test_pictures.h"
#include "support/wait.h"
#include "system_wrappers/clock.h"
#include "video_coding/codecs/h264_encoder.h"

void RefuseThreadNews(bool refuse);

namespace ovx_engine {
namespace {

class CountingCallback : public EncodedImageCallback {
 public:
  int32_t Encoded(EncodedImage& image, const CodecSpecificInfo*, const FragmentationHeader*) override {
    std::lock_guard<std::mutex> guard(own_lock_);  // the callback's own lock, never the caller's
    bytes_ += image._length;
    ++frames;
    return 0;
  }
  std::atomic<int> frames{0};

 private:
  std::mutex own_lock_;
  uint64_t bytes_ = 0;
};

VideoCodec Settings(uint16_t width, uint16_t height, uint16_t max_width, uint16_t max_height, uint32_t kbps) {
  VideoCodec codec;
  codec.codecType = kVideoCodecH264;
  codec.width = width;
  codec.height = height;
  codec.startBitrate = kbps;
  codec.maxBitrate = 2000;
  codec.maxFramerate = 30;
  codec.codecSpecific.H264.profile = 66;
  codec.codecSpecific.H264.keyInterval = kNoPeriodicKeyFrames;
  codec.codecSpecific.H264.peakRatio = 2.0f;
  codec.codecSpecific.H264.refNum = 1;
  codec.codecSpecific.H264.maxWidth = max_width;
  codec.codecSpecific.H264.maxHeight = max_height;
  codec.enableLtrf = 1;
  return codec;
}

// Reconfiguring (which rebuilds the library instance and joins the encoding thread) while pictures keep
// arriving, the encoding thread keeps reporting frames and the receiver's long-term-reference feedback keeps
// coming in must neither deadlock nor race. The feedback comes straight from the receive side, without the
// sender's lock: the adapter guards its reference state itself.
TEST(H264EncoderThreaded, ReconfigureWhileEncoding) {
  ovx_test::BindH264Encoder();
  H264Encoder encoder(RealClock(), 0);
  CountingCallback callback;
  encoder.RegisterEncodeCompleteCallback(&callback);
  std::mutex send_lock;  // what the coding module holds around frames and codec registration
  {
    const VideoCodec codec = Settings(160, 96, 160, 96, 300);
    ASSERT_EQ(encoder.InitEncode(&codec, 1, 1440, 0), 0);
  }
  std::atomic<bool> stop{false};
  std::atomic<uint32_t> last_time_stamp{0};
  std::thread feedback([&] {
    while (!stop) {
      uint16_t interval = 0;
      encoder.SetLtrfInfo(last_time_stamp.load(), 100, 1, &interval);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  std::thread feeder([&] {
    const ovx_test::TestScene scene(160, 96);
    for (int i = 0; !stop; ++i) {
      const auto picture = scene.Picture(i % 30);
      std::vector<uint8_t> bytes(picture.y);
      bytes.insert(bytes.end(), picture.u.begin(), picture.u.end());
      bytes.insert(bytes.end(), picture.v.begin(), picture.v.end());
      RawImage image;
      image.buffer = bytes.data();
      image.length = image.size = static_cast<uint32_t>(bytes.size());
      image.width = 160;
      image.height = 96;
      image.time_stamp = 3000u * i;
      last_time_stamp = image.time_stamp;
      int32_t type = kEncDeltaFrame;
      std::lock_guard<std::mutex> guard(send_lock);
      encoder.Encode(image, nullptr, &type, 0);
    }
  });
  for (int round = 0; round < 20; ++round) {
    // Alternate the largest picture so that every round rebuilds the instance; rates change in between.
    const uint16_t max_width = round % 2 == 0 ? 320 : 160;
    const VideoCodec codec = Settings(160, 96, max_width, 96, 300 + 10 * round);
    {
      std::lock_guard<std::mutex> guard(send_lock);
      ASSERT_EQ(encoder.InitEncode(&codec, 1, 1440, 0), 0);
      encoder.SetRates(400, 25);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (round % 5 == 4) {
      std::lock_guard<std::mutex> guard(send_lock);
      encoder.Reset();
    }
  }
  // However slow the machine, pictures keep coming until one has been coded.
  EXPECT_TRUE(ovx_test::WaitUntil([&] { return callback.frames.load() > 0; }));
  stop = true;
  feeder.join();
  feedback.join();
  EXPECT_EQ(encoder.Release(), 0);
  EXPECT_GT(callback.frames.load(), 0);
}

// A caller whose memory has run out hands in many pictures of a size the encoder already holds: each is
// queued, or dropped with the pool's entry back in the pool, so that pictures are coded again once memory
// is back.
TEST(H264EncoderThreaded, PicturesQueuedWithoutMemoryLeaveThePoolWhole) {
  ovx_test::BindH264Encoder();
  H264Encoder encoder(RealClock(), 0);
  CountingCallback callback;
  encoder.RegisterEncodeCompleteCallback(&callback);
  const VideoCodec codec = Settings(160, 96, 160, 96, 300);
  ASSERT_EQ(encoder.InitEncode(&codec, 1, 1440, 0), 0);
  const ovx_test::TestScene scene(160, 96);
  const auto picture = scene.Picture(0);
  std::vector<uint8_t> bytes(picture.y);
  bytes.insert(bytes.end(), picture.u.begin(), picture.u.end());
  bytes.insert(bytes.end(), picture.v.begin(), picture.v.end());
  uint32_t time_stamp = 0;
  const auto encode = [&]() -> int32_t {
    RawImage image;
    image.buffer = bytes.data();
    image.length = image.size = static_cast<uint32_t>(bytes.size());
    image.width = 160;
    image.height = 96;
    image.time_stamp = time_stamp += 3000;
    int32_t type = kEncDeltaFrame;
    try {
      return encoder.Encode(image, nullptr, &type, 0);
    } catch (const std::bad_alloc&) {
      return kCodecNoMemory;
    }
  };
  // Two pictures at once, so that both entries of the pool hold a picture of this size.
  ASSERT_EQ(encode(), 0);
  ASSERT_EQ(encode(), 0);
  ASSERT_TRUE(ovx_test::WaitUntil([&] { return callback.frames.load() >= 1; }));
  // Far more pictures than a queue's block of entries holds, each coded before the next comes.
  RefuseThreadNews(true);
  for (int i = 0; i < 600; ++i) {
    const int before = callback.frames.load();
    encode();
    ovx_test::WaitUntil([&] { return callback.frames.load() > before; }, std::chrono::milliseconds(50));
  }
  RefuseThreadNews(false);
  const int coded = callback.frames.load();
  for (int i = 0; i < 5; ++i) {
    encode();
    ovx_test::WaitUntil([&] { return callback.frames.load() > coded + i; }, std::chrono::milliseconds(500));
  }
  EXPECT_GT(callback.frames.load(), coded);
  EXPECT_EQ(encoder.Release(), 0);
}

// The sending road takes locks of its own for each image, and the receiver's feedback comes back under them
// (a transport calls SetLtrfInfo while holding its stream's lock, which sending a frame also takes). So the
// image goes out without the adapter's lock, or the two wait for each other.
class LockingCallback : public EncodedImageCallback {
 public:
  explicit LockingCallback(std::mutex& road) : road_(road) {}
  int32_t Encoded(EncodedImage&, const CodecSpecificInfo*, const FragmentationHeader*) override {
    entered = true;
    // Polled rather than a timed lock, which the thread sanitizer cannot follow.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!road_.try_lock()) {
      if (std::chrono::steady_clock::now() > deadline) {
        timed_out = true;
        return 0;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    road_.unlock();
    ++frames;
    return 0;
  }
  std::atomic<bool> entered{false}, timed_out{false};
  std::atomic<int> frames{0};

 private:
  std::mutex& road_;
};

TEST(H264EncoderThreaded, FeedbackUnderTheSendingRoadsLockMeetsNoImageGoingOut) {
  ovx_test::BindH264Encoder();
  std::mutex road;
  LockingCallback callback(road);
  H264Encoder encoder(RealClock(), 0);
  encoder.RegisterEncodeCompleteCallback(&callback);
  const VideoCodec codec = Settings(160, 96, 160, 96, 300);
  ASSERT_EQ(encoder.InitEncode(&codec, 1, 1440, 0), 0);
  const ovx_test::TestScene scene(160, 96);
  const auto picture = scene.Picture(0);
  std::vector<uint8_t> bytes(picture.y);
  bytes.insert(bytes.end(), picture.u.begin(), picture.u.end());
  bytes.insert(bytes.end(), picture.v.begin(), picture.v.end());
  RawImage image;
  image.buffer = bytes.data();
  image.length = image.size = static_cast<uint32_t>(bytes.size());
  image.width = 160;
  image.height = 96;
  int32_t type = kEncDeltaFrame;
  {
    std::lock_guard<std::mutex> hold(road);
    ASSERT_EQ(encoder.Encode(image, nullptr, &type, 0), 0);
    ASSERT_TRUE(ovx_test::WaitUntil([&] { return callback.entered.load(); }));
    // The image waits for the road; the feedback must not wait for the image.
    uint16_t interval = 0;
    encoder.SetLtrfInfo(1, 100, 1, &interval);
    EXPECT_FALSE(callback.timed_out.load());
  }
  ASSERT_TRUE(ovx_test::WaitUntil([&] { return callback.frames.load() == 1 || callback.timed_out.load(); }));
  EXPECT_FALSE(callback.timed_out.load());
  EXPECT_EQ(encoder.Release(), 0);
}

}  // namespace
}  // namespace ovx_engine
