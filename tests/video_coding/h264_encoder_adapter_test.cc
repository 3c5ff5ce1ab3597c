#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "bitstream/start_code.h"
#include "codec_binding.h"
#include "h264_encoder/nal/parameter_sets.h"
#include "h264_encoder/stream_checker.h"
#include "support/simulated_clock.h"
#include "support/test_pictures.h"
#include "system_wrappers/clock.h"
#include "video_coding/codecs/h264_encoder.h"
#include "video_coding/codecs/h264_ltr_policy.h"
#include "video_coding/send/generic_encoder.h"

namespace ovx_engine {
namespace {

struct Frame {
  int32_t type;
  uint32_t width, height, time_stamp;
  std::vector<uint8_t> data;
  bool marked = false;  // a long-term reference
  bool uses_ltr = false;
};

class Collector : public EncodedImageCallback {
 public:
  int32_t Encoded(EncodedImage& image, const CodecSpecificInfo*, const FragmentationHeader*) override {
    std::lock_guard<std::mutex> guard(lock_);
    frames_.push_back({image._frameType, image._width, image._height, image._timeStamp,
                       std::vector<uint8_t>(image._buffer, image._buffer + image._length), image._isMarkLtrf != 0,
                       image._isUseLtrf != 0});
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
// `reported` receives the type the adapter hands back to its caller.
void EncodeAndWait(H264Encoder& encoder, Collector& collector, int width, int height, int index,
                   int32_t type = kEncDeltaFrame, int32_t* reported = nullptr) {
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
  if (reported != nullptr) *reported = type;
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

// Encoding runs behind the caller: a key frame the adapter made unasked is reported once, with the next
// picture; one the caller asked for is not reported again.
TEST_F(H264EncoderAdapterTest, KeyFramesMadeUnaskedAreReportedOnce) {
  const VideoCodec codec = Settings(640, 360, 1280, 720);
  encoder_.RegisterEncodeCompleteCallback(&collector_);
  ASSERT_EQ(encoder_.InitEncode(&codec, 1, 1440, 0), 0);
  struct Step {
    int width, height;
    int32_t asked, coded, reported;
  };
  const Step steps[] = {
      {640, 360, kEncDeltaFrame, kEncKeyFrame, kEncDeltaFrame},  // the first picture
      {640, 360, kEncDeltaFrame, kEncRefDeltaFrame, kEncKeyFrame},
      {640, 360, kEncDeltaFrame, kEncRefDeltaFrame, kEncDeltaFrame},
      {640, 360, kEncKeyFrame, kEncKeyFrame, kEncKeyFrame},
      {640, 360, kEncDeltaFrame, kEncRefDeltaFrame, kEncDeltaFrame},
      {320, 180, kEncDeltaFrame, kEncKeyFrame, kEncDeltaFrame},  // a new size
      {320, 180, kEncDeltaFrame, kEncRefDeltaFrame, kEncKeyFrame},
      {320, 180, kEncDeltaFrame, kEncRefDeltaFrame, kEncDeltaFrame},
  };
  for (size_t i = 0; i < std::size(steps); ++i) {
    int32_t reported = -1;
    EncodeAndWait(encoder_, collector_, steps[i].width, steps[i].height, static_cast<int>(i), steps[i].asked,
                  &reported);
    EXPECT_EQ(collector_.frames().back().type, steps[i].coded) << i;
    EXPECT_EQ(reported, steps[i].reported) << i;
  }
}

// A collector that can hold the encoding thread inside its delivery, so that pictures wait in the queue.
class HeldCollector : public Collector {
 public:
  int32_t Encoded(EncodedImage& image, const CodecSpecificInfo* info, const FragmentationHeader* header) override {
    {
      std::unique_lock<std::mutex> guard(gate_lock_);
      inside_ = true;
      gate_cv_.notify_all();
      gate_cv_.wait(guard, [&] { return !held_; });
      inside_ = false;
    }
    return Collector::Encoded(image, info, header);
  }
  void Hold() {
    std::lock_guard<std::mutex> guard(gate_lock_);
    held_ = true;
  }
  void Open() {
    std::lock_guard<std::mutex> guard(gate_lock_);
    held_ = false;
    gate_cv_.notify_all();
  }
  // Waits (with a long limit) until the encoding thread is held inside a delivery.
  bool WaitInside() {
    std::unique_lock<std::mutex> guard(gate_lock_);
    return gate_cv_.wait_for(guard, std::chrono::seconds(60), [&] { return inside_ && held_; });
  }

 private:
  std::mutex gate_lock_;
  std::condition_variable gate_cv_;
  bool held_ = false;
  bool inside_ = false;
};

// A key frame asked for while the encoder runs behind (a picture still queued, the asking one dropped) is
// the next picture coded, and the caller, who counted it when asking, is not told of it again.
TEST(H264EncoderAdapterHeldTest, AKeyFrameAskedForBehindQueuedPicturesIsNotReportedAgain) {
  ovx_test::BindH264Encoder();
  H264Encoder encoder{RealClock(), 0};
  HeldCollector collector;
  const VideoCodec codec = Settings(320, 180);
  encoder.RegisterEncodeCompleteCallback(&collector);
  ASSERT_EQ(encoder.InitEncode(&codec, 1, 1440, 0), 0);
  const ovx_test::TestScene scene(320, 180);
  std::vector<std::vector<uint8_t>> pictures;
  for (int i = 0; i < 6; ++i) pictures.push_back(Packed(scene.Picture(i)));
  const auto hand_in = [&](int index, int32_t type) {
    RawImage image;
    image.buffer = pictures[index].data();
    image.length = image.size = static_cast<uint32_t>(pictures[index].size());
    image.width = 320;
    image.height = 180;
    image.time_stamp = 3000u * index;
    EXPECT_EQ(encoder.Encode(image, nullptr, &type, 0), 0) << index;
    return type;
  };
  hand_in(0, kEncDeltaFrame);  // the first picture, a key frame made unasked
  ASSERT_TRUE(collector.WaitFor(1));
  EXPECT_EQ(hand_in(1, kEncDeltaFrame), kEncKeyFrame);
  ASSERT_TRUE(collector.WaitFor(2));
  collector.Hold();
  hand_in(2, kEncDeltaFrame);
  ASSERT_TRUE(collector.WaitInside());                    // picture 2 holds the thread and its pool entry
  EXPECT_EQ(hand_in(3, kEncDeltaFrame), kEncDeltaFrame);  // queued
  EXPECT_EQ(hand_in(4, kEncKeyFrame), kEncKeyFrame);      // no pool entry: dropped, its key frame pending
  collector.Open();
  ASSERT_TRUE(collector.WaitFor(4));
  EXPECT_EQ(collector.frames()[3].type, kEncKeyFrame) << "the queued picture becomes the key frame asked for";
  EXPECT_EQ(hand_in(5, kEncDeltaFrame), kEncDeltaFrame) << "the key frame asked for is reported again";
  ASSERT_TRUE(collector.WaitFor(5));
  EXPECT_NE(collector.frames()[4].type, kEncKeyFrame);
  EXPECT_EQ(encoder.Release(), 0);
}

// The coding module's key-frame guard over the adapter, on simulated time with a picture every 100 ms.
class H264EncoderKeyGuardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ovx_test::BindH264Encoder();
    VideoCodec codec = Settings(320, 180);
    codec.keyFrameInterval = 60;
    encoder_.RegisterEncodeCompleteCallback(&collector_);
    ASSERT_EQ(guard_.InitEncode(&codec, 1, 1440), 0);
  }
  // Hands the guard the next picture, 100 ms after the last, and returns the type it was coded as (-1: none).
  int32_t Next(FrameType requested = kVideoFrameDelta) {
    clock_.AdvanceMs(100);
    std::vector<uint8_t> bytes = Packed(scene_.Picture(++index_));
    RawImage image;
    image.buffer = bytes.data();
    image.length = image.size = static_cast<uint32_t>(bytes.size());
    image.width = 320;
    image.height = 180;
    image.time_stamp = 9000u * index_;
    const size_t before = collector_.frames().size();
    FrameType type = requested;
    if (guard_.Encode(image, nullptr, &type, 0) != 0 || !collector_.WaitFor(before + 1)) return -1;
    return collector_.frames().back().type;
  }

  Collector collector_;
  ovx_test::SimulatedClock clock_;
  H264Encoder encoder_{clock_, 0};
  VCMGenericEncoder guard_{clock_, &encoder_, 0};
  const ovx_test::TestScene scene_{320, 180};
  int index_ = 0;
};

// A key frame asked for within a second of the last one goes out with the first picture a second after that
// key frame, however soon after it the request came.
TEST_F(H264EncoderKeyGuardTest, AKeyFrameAskedForTooSoonGoesOutASecondAfterTheLast) {
  for (int i = 0; i < 20; ++i) Next();  // the first picture's key frame is two seconds old
  for (const int asked_at : {100, 500, 900}) {
    ASSERT_EQ(Next(kVideoFrameKey), kEncKeyFrame) << asked_at;
    std::vector<int> keys_at;
    for (int t = 100; t <= 1500; t += 100) {
      if (Next(t == asked_at ? kVideoFrameKey : kVideoFrameDelta) == kEncKeyFrame) keys_at.push_back(t);
    }
    EXPECT_EQ(keys_at, std::vector<int>{1000}) << "asked for " << asked_at << " ms after a key frame";
    for (int i = 0; i < 10; ++i) Next();
  }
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

// Whether each coded picture predicts from a long-term reference, read from its slice header: list 0
// starts with a long-term picture. One slice a picture.
std::vector<bool> PredictsFromLongTerm(const std::vector<Frame>& frames) {
  std::vector<uint8_t> stream;
  for (const Frame& f : frames) stream.insert(stream.end(), f.data.begin(), f.data.end());
  const ovx_h264e_test::StreamInfo info = ovx_h264e_test::CheckStream(stream);
  EXPECT_TRUE(info.ok) << info.error;
  std::vector<bool> out;
  for (const ovx_h264e_test::SliceInfo& slice : info.slices)
    out.push_back(!slice.ref_long_term.empty() && slice.ref_long_term[0]);
  EXPECT_EQ(out.size(), frames.size());
  return out;
}

TEST(H264LtrEntriesTest, TheEncoderKeepsAsManyLongTermReferencesAsTheAdapterWorksOver) {
  struct Case {
    int width, height, short_refs, expected;
  };
  const Case cases[] = {{352, 288, 1, 14},   {1920, 1080, 1, 14}, {1920, 1088, 2, 14},
                        {2560, 1440, 1, 11}, {2560, 1440, 2, 10}, {1920, 1920, 1, 11},
                        {3840, 1080, 1, 10}, {1920, 2880, 1, 7},  {3840, 2176, 2, 3}};
  for (const Case& c : cases) {
    const int mbs_w = (c.width + 15) / 16, mbs_h = (c.height + 15) / 16;
    const int library =
        ovx_h264e::FitReferencesToLevel(c.short_refs, LtrPolicy::kEntries, ovx_h264e::MaxDpbFrames(mbs_w, mbs_h))
            .long_term;
    EXPECT_EQ(LtrPolicy::EntriesForSize(c.width, c.height, c.short_refs), c.expected) << c.width << "x" << c.height;
    EXPECT_EQ(library, c.expected) << c.width << "x" << c.height;
  }
}

// The long-term reference scheme on simulated time: frames every 33 ms, round trip 100 ms.
class H264EncoderLtrTest : public ::testing::Test {
 protected:
  static constexpr uint32_t kUnknownTimeStamp = 1;  // no frame carries it: the call only sets the round trip

  void SetUp() override { Start(320, 180); }
  void Start(int width, int height) {
    ovx_test::BindH264Encoder();
    width_ = width;
    height_ = height;
    VideoCodec codec = Settings(static_cast<uint16_t>(width), static_cast<uint16_t>(height));
    codec.enableLtrf = 1;
    encoder_.RegisterEncodeCompleteCallback(&collector_);
    ASSERT_EQ(encoder_.InitEncode(&codec, 1, 1440, 0), 0);
    encoder_.SetLtrfInfo(kUnknownTimeStamp, 100, 1, nullptr);
  }
  // Encodes the next picture 33 ms after the previous one and returns it.
  Frame Next() {
    clock_.AdvanceMs(33);
    EncodeAndWait(encoder_, collector_, width_, height_, ++index_);
    return collector_.frames().back();
  }
  uint16_t MarkInterval() {
    uint16_t interval = 0;
    encoder_.SetLtrfInfo(kUnknownTimeStamp, 100, 1, &interval);
    return interval;
  }

  ovx_test::SimulatedClock clock_;
  H264Encoder encoder_{clock_, 0};
  Collector collector_;
  int index_ = 0;
  int width_ = 0, height_ = 0;
};

TEST_F(H264EncoderLtrTest, WithoutAcknowledgementsMarksEveryFrameAfter200Ms) {
  std::vector<int> marked;
  for (int i = 0; i < 40; ++i) {
    const Frame frame = Next();
    if (frame.marked) marked.push_back(i);
    if (i == 0) {
      EXPECT_EQ(frame.type, kEncKeyFrame);
    } else {
      // Every delta frame predicts from the key frame's long-term copy until the receiver reports one.
      EXPECT_EQ(frame.type, kEncRefDeltaFrame) << i;
      EXPECT_TRUE(frame.uses_ltr) << i;
    }
  }
  // 7 x 33 ms = 231 ms is the first spacing above 200 ms.
  ASSERT_GE(marked.size(), 5u);
  EXPECT_EQ(marked[0], 0);
  for (size_t i = 1; i < marked.size(); ++i) EXPECT_EQ(marked[i] - marked[i - 1], 7) << i;
}

TEST_F(H264EncoderLtrTest, AcknowledgementsSetTheReferenceAndTheMarkInterval) {
  // Ten marks go unacknowledged; then the receiver reports the newest.
  uint32_t newest = 0;
  int marks = 0;
  while (marks < 10) {
    const Frame frame = Next();
    if (frame.marked) {
      newest = frame.time_stamp;
      ++marks;
    }
  }
  EXPECT_EQ(MarkInterval(), 110);  // nine were open when the tenth was marked: 60 + half the round trip
  EXPECT_FALSE(Next().marked);
  EXPECT_EQ(MarkInterval(), 160);  // ten or more: 60 + the round trip
  encoder_.SetLtrfInfo(newest, 100, 1, nullptr);
  // The report covers every older mark too: the count of unacknowledged marks starts again at zero.
  Frame frame = Next();
  EXPECT_EQ(MarkInterval(), 60);
  EXPECT_TRUE(frame.uses_ltr);
  EXPECT_NE(frame.type, kEncKeyFrame);
  // With a reference known, marks follow the interval, which widens as marks go unanswered.
  std::vector<uint16_t> intervals;
  std::vector<int> gaps;  // frames between consecutive marks
  int last_mark = -1;
  int newer_marks = frame.marked ? 1 : 0;
  for (int i = 0; i < 80; ++i) {
    frame = Next();
    EXPECT_NE(frame.type, kEncKeyFrame) << i;
    // The reported frame stays a reference until fourteen newer marks have pushed it out of the list.
    if (newer_marks < 14) {
      EXPECT_TRUE(frame.uses_ltr) << i;
    }
    if (frame.marked) {
      ++newer_marks;
      if (last_mark >= 0) gaps.push_back(i - last_mark);
      last_mark = i;
    }
    intervals.push_back(MarkInterval());
  }
  // Open marks (the first came just after the report) set the interval: under eight 60 ms, every second
  // frame; eight or nine 110 ms, every fourth; ten to twelve 160 ms, every fifth; thirteen or more it grows
  // with the time since the last mark up to five round trips, 500 ms, every sixteenth frame.
  ASSERT_GE(gaps.size(), 12u);
  EXPECT_EQ(std::vector<int>(gaps.begin(), gaps.begin() + 12), (std::vector<int>{2, 2, 2, 2, 2, 2, 4, 4, 5, 5, 5, 16}));
  EXPECT_NE(std::find(intervals.begin(), intervals.end(), 110), intervals.end());
  EXPECT_NE(std::find(intervals.begin(), intervals.end(), 193), intervals.end());
  EXPECT_EQ(*std::max_element(intervals.begin(), intervals.end()), 500);
  EXPECT_EQ(intervals.back(), 500);
}

TEST_F(H264EncoderLtrTest, TheReportedUseFollowsTheEncoder) {
  // Without acknowledgements every picture asks for the key frame's long-term copy; once fourteen newer marks
  // have taken its slot, the encoder predicts otherwise and the image must say so.
  int marks = 0;
  while (marks < 16) {
    if (Next().marked) ++marks;
  }
  for (int i = 0; i < 10; ++i) Next();
  const std::vector<Frame> frames = collector_.frames();
  const std::vector<bool> long_term = PredictsFromLongTerm(frames);
  ASSERT_EQ(long_term.size(), frames.size());
  int short_term = 0;
  for (size_t i = 1; i < frames.size(); ++i) {
    EXPECT_EQ(frames[i].uses_ltr, long_term[i]) << i;
    if (!long_term[i]) ++short_term;
  }
  EXPECT_GT(short_term, 0);
}

// At 2560x1440 the level's picture buffer leaves the encoder 11 long-term references beside its short-term
// one. An acknowledged mark stays usable until 11 newer marks replaced it; every picture that marks nothing
// predicts from a long-term reference the encoder still holds, and says so.
TEST_F(H264EncoderLtrTest, LargePicturesUseOnlyTheLongTermReferencesTheEncoderKeeps) {
  Start(2560, 1440);
  uint32_t first = 0;
  while (first == 0) {
    const Frame frame = Next();
    if (frame.marked && frame.type != kEncKeyFrame) first = frame.time_stamp;
  }
  encoder_.SetLtrfInfo(first, 100, 1, nullptr);
  const size_t start = collector_.frames().size();
  int newer_marks = 0;
  while (newer_marks < 15) {
    if (Next().marked) ++newer_marks;
  }
  const std::vector<Frame> frames = collector_.frames();
  const std::vector<bool> long_term = PredictsFromLongTerm(frames);
  ASSERT_EQ(long_term.size(), frames.size());
  for (size_t i = start; i < frames.size(); ++i) {
    EXPECT_NE(frames[i].type, kEncKeyFrame) << i;
    EXPECT_EQ(frames[i].uses_ltr, long_term[i]) << i;
    if (!frames[i].marked) {
      EXPECT_TRUE(long_term[i]) << i;
    }
  }
}

}  // namespace
}  // namespace ovx_engine
