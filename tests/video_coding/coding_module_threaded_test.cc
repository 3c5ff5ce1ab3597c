/*
 * Drives a sender module on the real clock from three sides at once: one thread feeds pictures,
 * one calls Process and changes the FEC loss rate, and the test thread registers a new send codec
 * twenty times. Coded frames come back through the packetizer, whose locked count() the test
 * thread polls. The stop flag ends both worker loops, and they are joined before ReleaseEncoder
 * and before the objects they capture by reference go out of scope.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "codec_binding.h"
#include "fake_codecs.h"
#include "support/test_pictures.h"
#include "support/wait.h"
#include "system_wrappers/clock.h"
#include "system_wrappers/video_frame.h"
#include "video_coding/video_coding_impl.h"

namespace ovx_engine {
namespace {

// Only maxWidth and the rate vary between calls. The picture size stays 160x96, so the capture
// thread's frames fit each codec registered during the test.
VideoCodec Codec(uint16_t max_width, uint32_t kbps) {
  VideoCodec codec;
  codec.codecType = kVideoCodecH264;
  codec.plType = 96;
  codec.width = 160;
  codec.height = 96;
  codec.startBitrate = kbps;
  codec.maxBitrate = 2000;
  codec.maxFramerate = 30;
  codec.keyFrameInterval = 100;
  codec.codecSpecific.H264.profile = 66;
  codec.codecSpecific.H264.keyInterval = kNoPeriodicKeyFrames;
  codec.codecSpecific.H264.peakRatio = 2.0f;
  codec.codecSpecific.H264.refNum = 1;
  codec.codecSpecific.H264.maxWidth = max_width;
  codec.codecSpecific.H264.maxHeight = 96;
  return codec;
}

// Re-registering the send codec rebuilds the encoder, which joins its encoding thread while that thread is
// reporting frames back through the module: this must neither deadlock nor race.
TEST(CodingModuleThreaded, ReRegisterSendCodecWhileEncoding) {
  ovx_test::BindH264Encoder();
  VideoCodingModuleImpl vcm(1, kVcmSendChannel, RealClock());
  ovx_test::RecordingPacketizer packetizer;
  vcm.InitializeSender();
  vcm.RegisterTransportCallback(&packetizer);
  vcm.SetVideoProtection(kProtectionFec, 1);
  VideoCodec codec = Codec(160, 300);
  ASSERT_EQ(vcm.RegisterSendCodec(&codec, 1, 1440), 0);
  ASSERT_EQ(vcm.SetSessionStarting(1), 0);

  std::atomic<bool> stop{false};
  std::thread capture([&] {
    const ovx_test::TestScene scene(160, 96);
    VideoFrame frame;
    // One I420 picture: 15360 bytes of Y, then 3840 each of U and V, 23040 in all.
    frame.VerifyAndAllocate(160 * 96 * 3 / 2);
    frame.SetLength(160 * 96 * 3 / 2);
    frame.SetWidth(160);
    frame.SetHeight(96);
    for (int i = 0; !stop; ++i) {
      const auto picture = scene.Picture(i % 30);
      std::memcpy(frame.Buffer(), picture.y.data(), picture.y.size());
      std::memcpy(frame.Buffer() + picture.y.size(), picture.u.data(), picture.u.size());
      std::memcpy(frame.Buffer() + picture.y.size() + picture.u.size(), picture.v.data(), picture.v.size());
      // A step of 3000 is 1/30 s on the 90 kHz video clock, although the loop sleeps only 1 ms
      // between pictures.
      frame.SetTimeStamp(3000u * i);
      vcm.AddVideoFrame(frame, nullptr);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  std::thread process([&] {
    while (!stop) {
      vcm.Process();
      vcm.SetFECLossRate(1, 5.0f, 10);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  for (int round = 0; round < 20; ++round) {
    // Width limit and rate alternate or grow (320 at 300, 160 at 320, 320 at 340), so no
    // registration repeats the settings before it.
    VideoCodec next = Codec(round % 2 == 0 ? 320 : 160, 300 + 20 * round);
    ASSERT_EQ(vcm.RegisterSendCodec(&next, 1, 1440), 0);
    vcm.FrameTypeRequest(kVideoFrameKey);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // However slow the machine, pictures keep coming until one has been coded and sent.
  EXPECT_TRUE(ovx_test::WaitUntil([&] { return packetizer.count() > 0; }));
  // Must come before the joins, since both loops run until they see it.
  stop = true;
  capture.join();
  process.join();
  vcm.ReleaseEncoder();
  EXPECT_GT(packetizer.count(), 0u);
}

}  // namespace
}  // namespace ovx_engine
