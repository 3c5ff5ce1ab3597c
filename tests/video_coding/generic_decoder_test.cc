#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "support/simulated_clock.h"
#include "video_coding/codecs/h264_decoder_entries.h"
#include "video_coding/module/netate_frame_type.h"
#include "video_coding/receive/generic_decoder.h"

namespace ovx_engine {
namespace {

// Test stand-ins for the H.264 header parsers: an SPS carries log2_max_frame_num - 4 in its second payload
// byte, a slice header carries first_mb and frame_num in its first two payload bytes.
int32_t FakeSpsPps(const uint8_t* sps, int32_t sps_len, const uint8_t*, int32_t pps_len, IH264D_SPS_PPS_INFO* info,
                   IKV264D_LOG_FXN) {
  if (sps_len < 7 || pps_len < 6) return IKV264D_ERR_SPS;
  info->iProfile = 66;
  info->iWidth = 64;
  info->iHeight = 48;
  info->iLog2MaxFrameNumMinus4 = sps[6];
  return 0;
}
int32_t FakeSliceHeader(const uint8_t* nal, int32_t len, int32_t, IH264D_SLICE_INFO* info, IKV264D_LOG_FXN) {
  const int start = nal[2] == 1 ? 3 : 4;
  if (len < start + 3) return IKV264D_ERR_SLICE;
  info->iFirstMbInSlice = nal[start + 1];
  info->iFrameNum = nal[start + 2];
  return 0;
}

std::vector<uint8_t> Sps() { return {0, 0, 0, 1, 0x67, 0x42, 0x00, 0x1E, 0x8C}; }  // log2_max_frame_num = 4
std::vector<uint8_t> Pps() { return {0, 0, 0, 1, 0x68, 0xCE, 0x38}; }
std::vector<uint8_t> Slice(uint8_t nal, uint8_t frame_num) { return {0, 0, 0, 1, nal, 0, frame_num, 0x80}; }

std::vector<uint8_t> Join(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

class RecordingDecoder : public VideoDecoder {
 public:
  int32_t InitDecode(const VideoCodec*, int32_t) override { return 0; }
  int32_t Decode(const EncodedImage& image, DecodedSizeInfo* info, const FragmentationHeader*, const CodecSpecificInfo*,
                 int64_t, uint8_t) override {
    inputs.emplace_back(image._buffer, image._buffer + image._length);
    info->width = 64;
    info->height = 48;
    return result;
  }
  int32_t RegisterDecodeCompleteCallback(DecodedImageCallback*) override { return 0; }
  int32_t Release() override { return 0; }
  int32_t Reset() override {
    ++resets;
    return 0;
  }
  const RawImage* GetLastDecodedImage() const override { return &image; }

  std::vector<std::vector<uint8_t>> inputs;
  int32_t result = 0;
  int resets = 0;
  RawImage image;
};

class GenericDecoderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& slots = H264DecoderSlots();
    saved_sps_ = slots.g_pfnIKV264D_DecodeSpsPps;
    saved_slice_ = slots.g_pfnIKV264D_DecodeSliceHeader;
    slots.g_pfnIKV264D_DecodeSpsPps = &FakeSpsPps;
    slots.g_pfnIKV264D_DecodeSliceHeader = &FakeSliceHeader;
  }
  void TearDown() override {
    H264DecoderSlots().g_pfnIKV264D_DecodeSpsPps = saved_sps_;
    H264DecoderSlots().g_pfnIKV264D_DecodeSliceHeader = saved_slice_;
  }
  void Init(uint32_t codec_type, int32_t require_key_frame = 0) {
    VideoCodec codec;
    codec.codecType = codec_type;
    ASSERT_EQ(decoder_.InitDecode(&codec, 1, require_key_frame), 0);
    decoder_.RegisterDecodeCompleteCallback(&callback_);
  }
  int32_t Feed(const std::vector<uint8_t>& payload, int32_t encoder_type, bool complete = true,
               bool from_long_term = false) {
    EncodedImage image(const_cast<uint8_t*>(payload.data()), static_cast<uint32_t>(payload.size()),
                       static_cast<uint32_t>(payload.size()));
    image._frameType = encoder_type;
    image._completeFrame = complete ? 1 : 0;
    image._timeStamp = time_stamp_ += 3000;
    VCMFrameBuffer frame(image);
    frame._length = static_cast<uint32_t>(payload.size());
    frame._skipDecodabilityCheck = from_long_term ? 1 : 0;
    {
      std::lock_guard<std::mutex> guard(clock_lock_);
      clock_.AdvanceMs(33);
    }
    return decoder_.Decode(frame, nullptr, 0, true);
  }

  // Held while the clock moves a frame on, so that a thread can read the time and counts at one instant.
  std::mutex clock_lock_;

  ovx_test::SimulatedClock clock_;
  VCMTiming timing_{clock_, 0};
  VCMDecodedFrameCallback callback_{clock_, timing_, 0};
  RecordingDecoder fake_;
  VCMGenericDecoder decoder_{clock_, &fake_, 0, false};
  uint32_t time_stamp_ = 0;
  decltype(H264DecoderEntries::g_pfnIKV264D_DecodeSpsPps) saved_sps_ = nullptr;
  decltype(H264DecoderEntries::g_pfnIKV264D_DecodeSliceHeader) saved_slice_ = nullptr;
};

TEST_F(GenericDecoderTest, ReferenceChainAndResumeAtKeyFrame) {
  Init(kVideoCodecH264Dec);
  EXPECT_EQ(Feed(Slice(0x41, 1), kEncRefDeltaFrame), -6);  // nothing before the first key frame
  EXPECT_EQ(Feed(Join({Sps(), Pps(), Slice(0x65, 0)}), kEncKeyFrame), 0);
  EXPECT_EQ(Feed(Slice(0x41, 1), kEncRefDeltaFrame), 0);
  EXPECT_EQ(Feed(Slice(0x01, 1), kEncDeltaFrame), 0);      // non-reference: the last reference number
  EXPECT_EQ(Feed(Slice(0x41, 3), kEncRefDeltaFrame), -6);  // frame 2 was lost
  EXPECT_EQ(Feed(Slice(0x01, 3), kEncDeltaFrame), 0);      // dropped quietly
  EXPECT_EQ(Feed(Slice(0x41, 4), kEncRefDeltaFrame), -6);  // still out of sync
  const size_t decoded = fake_.inputs.size();
  EXPECT_EQ(Feed(Join({Sps(), Pps(), Slice(0x65, 0)}), kEncKeyFrame), 0);
  EXPECT_EQ(Feed(Slice(0x41, 1), kEncRefDeltaFrame), 0);
  EXPECT_EQ(fake_.inputs.size(), decoded + 2);
}

// A picture that the transport found predicting from an intact long-term reference decodes across the frame
// numbers lost in front of it, and the pictures after it continue from its number.
TEST_F(GenericDecoderTest, APictureFromALongTermReferenceBridgesTheLostFrameNumbers) {
  Init(kVideoCodecH264Dec);
  EXPECT_EQ(Feed(Join({Sps(), Pps(), Slice(0x65, 0)}), kEncKeyFrame), 0);
  EXPECT_EQ(Feed(Slice(0x41, 1), kEncRefDeltaFrame), 0);
  EXPECT_EQ(Feed(Slice(0x41, 4), kEncRefDeltaFrame, true, true), 0);  // frames 2 and 3 were lost
  EXPECT_EQ(Feed(Slice(0x41, 5), kEncRefDeltaFrame), 0);
  EXPECT_EQ(Feed(Slice(0x41, 7), kEncRefDeltaFrame), -6);  // without the transport's word the chain holds
  EXPECT_EQ(fake_.inputs.size(), 4u);
}

// With the wait for a key frame on, only the frames before the first decoded key frame are refused.
TEST_F(GenericDecoderTest, WaitingForAKeyFrameEndsWithTheFirstDecodedOne) {
  Init(kVideoCodecH264Dec, 1);
  EXPECT_EQ(Feed(Slice(0x41, 1), kEncRefDeltaFrame), -6);
  EXPECT_TRUE(fake_.inputs.empty());
  EXPECT_EQ(Feed(Join({Sps(), Pps(), Slice(0x65, 0)}), kEncKeyFrame), 0);
  for (uint8_t n = 1; n <= 3; ++n) EXPECT_EQ(Feed(Slice(0x41, n), kEncRefDeltaFrame), 0) << int{n};
  EXPECT_EQ(fake_.inputs.size(), 4u);
}

// NetATE leaves a picture it cannot class (an H.265 non-reference picture in one packet) without a type: it
// reaches the decoder as a delta frame, so a failure to decode it does not stop the pictures after it.
TEST_F(GenericDecoderTest, AnUnclassedNetAteFrameIsADeltaFrame) {
  Init(kVideoCodecH265Dec);
  const std::vector<uint8_t> idr = {0, 0, 0, 1, 0x26, 0x01, 0xAF};
  const std::vector<uint8_t> trail = {0, 0, 0, 1, 0x02, 0x01, 0xD0};
  EXPECT_EQ(Feed(idr, EncoderTypeOfNetAteFrame(3)), 0);
  fake_.result = -1;
  EXPECT_EQ(Feed({0, 0, 0, 1, 0x00, 0x01, 0xD0}, EncoderTypeOfNetAteFrame(0)), -1);
  fake_.result = 0;
  EXPECT_EQ(Feed(trail, EncoderTypeOfNetAteFrame(6)), 0);
  EXPECT_EQ(Feed(trail, EncoderTypeOfNetAteFrame(7)), 0);
  EXPECT_EQ(fake_.inputs.size(), 4u);
}

TEST_F(GenericDecoderTest, FrameNumberWrapsInTheChain) {
  Init(kVideoCodecH264Dec);
  ASSERT_EQ(Feed(Join({Sps(), Pps(), Slice(0x65, 0)}), kEncKeyFrame), 0);
  for (uint8_t n = 1; n <= 15; ++n) ASSERT_EQ(Feed(Slice(0x41, n), kEncRefDeltaFrame), 0) << int(n);
  EXPECT_EQ(Feed(Slice(0x41, 0), kEncRefDeltaFrame), 0);  // 0 follows 2^4 - 1
}

// A non-reference picture carries the number after the last reference picture's, as the standard has it,
// or, from senders of this system before, that picture's own number; each sender keeps to one of the two
// from its key frame on. Pictures behind a lost reference picture are not decoded under either.
TEST_F(GenericDecoderTest, NonReferencePicturesUnderBothNumberings) {
  struct Picture {
    bool reference;
    uint8_t frame_num;
    bool decoded;
  };
  struct Case {
    const char* what;
    std::vector<Picture> pictures;  // after a key frame with frame_num 0
    int references_first = 0;       // reference pictures 1, 2, ... before them
  } cases[] = {
      {"the standard's, two layers", {{false, 1, true}, {true, 1, true}, {false, 2, true}, {true, 2, true}}},
      {"the standard's, two on top", {{false, 1, true}, {false, 1, true}, {true, 1, true}, {false, 2, true}}},
      {"earlier senders'", {{false, 0, true}, {true, 1, true}, {false, 1, true}, {true, 2, true}}},
      {"the standard's, reference 2 lost", {{false, 1, true}, {true, 1, true}, {false, 3, false}}},
      {"earlier senders', reference 2 lost", {{false, 0, true}, {true, 1, true}, {false, 2, false}}},
      {"the standard's across the wrap", {{false, 0, true}, {true, 0, true}}, 15},
  };
  Init(kVideoCodecH264Dec);
  for (const Case& c : cases) {
    ASSERT_EQ(Feed(Join({Sps(), Pps(), Slice(0x65, 0)}), kEncKeyFrame), 0) << c.what;
    for (int n = 1; n <= c.references_first; ++n) Feed(Slice(0x41, static_cast<uint8_t>(n)), kEncRefDeltaFrame);
    for (size_t i = 0; i < c.pictures.size(); ++i) {
      const Picture& p = c.pictures[i];
      const size_t before = fake_.inputs.size();
      Feed(Slice(p.reference ? 0x41 : 0x01, p.frame_num), p.reference ? kEncRefDeltaFrame : kEncDeltaFrame);
      EXPECT_EQ(fake_.inputs.size() == before + 1, p.decoded) << c.what << ", picture " << i;
    }
  }
}

TEST_F(GenericDecoderTest, TruncatedKeyFrameAsksForAnotherAndDeltaFramesAreDropped) {
  Init(kVideoCodecH264Dec);
  EXPECT_EQ(Feed(Join({Sps(), Pps(), Slice(0x65, 0)}), kEncKeyFrame, false), -6);
  EXPECT_EQ(Feed(Slice(0x01, 0), kEncDeltaFrame, false), 0);
  EXPECT_EQ(fake_.inputs.size(), 0u);
  EXPECT_EQ(Feed(Join({Sps(), Pps(), Slice(0x65, 0)}), kEncKeyFrame), 0);
}

TEST_F(GenericDecoderTest, ParameterSetsOnlyAndSetsInEitherOrder) {
  Init(kVideoCodecH264Dec);
  EXPECT_EQ(Feed(Join({Sps(), Pps()}), kEncKeyFrame), 0);  // only parameter sets: decodable
  // The PPS before the SPS: each set is read with its own length.
  EXPECT_EQ(Feed(Join({Pps(), Sps(), Slice(0x65, 0)}), kEncKeyFrame), 0);
  EXPECT_EQ(Feed(Slice(0x41, 1), kEncRefDeltaFrame), 0);
  // A start code at the very end of the payload is not read past.
  EXPECT_EQ(Feed(Join({Sps(), Pps(), {0, 0, 0, 1}}), kEncKeyFrame), 0);
}

TEST_F(GenericDecoderTest, CachedSetsAreRestoredForKeyFramesThatLackOne) {
  Init(kVideoCodecH264Dec);
  ASSERT_EQ(Feed(Join({Sps(), Pps(), Slice(0x65, 0)}), kEncKeyFrame), 0);
  // A key frame with its SPS alone gets both cached sets in front.
  ASSERT_EQ(Feed(Join({Sps(), Slice(0x65, 0)}), kEncKeyFrame), 0);
  EXPECT_EQ(fake_.inputs.back(), Join({Sps(), Pps(), Sps(), Slice(0x65, 0)}));
  // One without any set passes unchanged for this decoder type.
  ASSERT_EQ(Feed(Slice(0x65, 0), kEncKeyFrame), 0);
  EXPECT_EQ(fake_.inputs.back(), Slice(0x65, 0));
}

TEST_F(GenericDecoderTest, DecoderErrorsLoseSyncAndResetWhenAsked) {
  Init(kVideoCodecH265Dec);
  ASSERT_EQ(Feed({0, 0, 0, 1, 0x26, 1, 0xAF}, kEncKeyFrame), 0);
  fake_.result = kCodecNeedsReset;
  EXPECT_EQ(Feed({0, 0, 0, 1, 0x02, 1, 0xD0}, kEncRefDeltaFrame), kCodecNeedsReset);
  EXPECT_EQ(fake_.resets, 1);
  fake_.result = 0;
  EXPECT_EQ(Feed({0, 0, 0, 1, 0x02, 1, 0xD0}, kEncRefDeltaFrame), -6);
  EXPECT_EQ(Feed({0, 0, 0, 1, 0x26, 1, 0xAF}, kEncKeyFrame), 0);
  fake_.result = kCodecError;
  EXPECT_EQ(Feed({0, 0, 0, 1, 0x26, 1, 0xAF}, kEncKeyFrame), kCodecError);
  EXPECT_EQ(fake_.resets, 1);
  VCMDecoderStatistics stats;
  decoder_.GetStatistics(&stats);
  EXPECT_EQ(stats.decErrorCnt, 1u);
  EXPECT_STRNE(stats.rejectedFrames, "");
}

TEST_F(GenericDecoderTest, FreezeClasses) {
  Init(kVideoCodecH265Dec);
  ASSERT_EQ(Feed({0, 0, 0, 1, 0x26, 1, 0xAF}, kEncKeyFrame), 0);
  for (int gap : {167, 568, 968, 167}) {  // plus the 33 ms of each feed: 200, 601, 1001, 200
    clock_.AdvanceMs(gap);
    ASSERT_EQ(Feed({0, 0, 0, 1, 0x02, 1, 0xD0}, kEncRefDeltaFrame), 0);
  }
  clock_.AdvanceMs(168);  // 201 ms
  ASSERT_EQ(Feed({0, 0, 0, 1, 0x02, 1, 0xD0}, kEncRefDeltaFrame), 0);
  VCMDecoderStatistics stats;
  decoder_.GetStatistics(&stats);
  EXPECT_EQ(stats.littleFreezeCnt, 1u);
  EXPECT_EQ(stats.middleFreezeCnt, 1u);
  EXPECT_EQ(stats.longFreezeCnt, 1u);
  decoder_.SetLongFreezeThreshold(1500);
  clock_.AdvanceMs(968);
  ASSERT_EQ(Feed({0, 0, 0, 1, 0x02, 1, 0xD0}, kEncRefDeltaFrame), 0);
  decoder_.GetStatistics(&stats);
  EXPECT_EQ(stats.middleFreezeCnt, 2u);
}

// The decoding thread counts frames while the module's process thread takes the count for the frame rate
// and the application reads the rate since the start.
TEST_F(GenericDecoderTest, FrameRateTakenWhileDecoding) {
  Init(kVideoCodecH265Dec);
  ASSERT_EQ(Feed({0, 0, 0, 1, 0x26, 1, 0xAF}, kEncKeyFrame), 0);
  std::atomic<bool> done{false};
  std::thread process([&] {
    while (!done.load()) {
      {
        // The decoding thread goes on counting meanwhile; only the simulated time stands still, as real time
        // would between the reading of the clock and of the count.
        std::lock_guard<std::mutex> guard(clock_lock_);
        decoder_.UpdateDecodeFrameRate();
      }
      float since_start = 0;
      decoder_.GetDecFrameRate(1, &since_start);
      EXPECT_GE(since_start, 0.0f);
    }
  });
  for (int n = 0; n < 2000; ++n) ASSERT_EQ(Feed({0, 0, 0, 1, 0x02, 1, 0xD0}, kEncRefDeltaFrame), 0);
  done.store(true);
  process.join();
  decoder_.UpdateDecodeFrameRate();  // the frames after the process thread's last turn, if it had any
  // One frame every 33 ms.
  float max_rate = 0;
  decoder_.GetDecFrameRate(3, &max_rate);
  EXPECT_GE(max_rate, 29.0f);
  EXPECT_LE(max_rate, 31.0f);
}

// The decoding thread learns the profile from each key frame's SPS while the application asks for it.
TEST_F(GenericDecoderTest, ProfileAskedWhileDecoding) {
  Init(kVideoCodecH264Dec);
  EXPECT_EQ(decoder_.video_profile(), 0);
  std::atomic<bool> done{false};
  std::thread decoding([&] {
    for (int n = 0; n < 300; ++n) Feed(Join({Sps(), Pps(), Slice(0x65, 0)}), kEncKeyFrame);
    done.store(true);
  });
  while (!done.load()) {
    const uint16_t profile = decoder_.video_profile();
    EXPECT_TRUE(profile == 0 || profile == 66) << profile;
  }
  decoding.join();
  EXPECT_EQ(decoder_.video_profile(), 66);
}

}  // namespace
}  // namespace ovx_engine
