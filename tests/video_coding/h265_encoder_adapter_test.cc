// The choosing H.265 encoder adapter over fake software and hardware encoders, a fake foreground window and
// the real pre-analysis library: which encoder gets each picture, when key frames are asked for, which encoded
// images reach the coding module, and the adapter's life cycle.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/simulated_clock.h"
#include "video_coding/codecs/h265/adapter/h265_encoder_adapter.h"

namespace {

using ovx_engine::EncodedImage;
using ovx_engine::EncoderWindowInfo;
using ovx_engine::H265EncoderAdapter;
using ovx_engine::H265WindowRect;
using ovx_engine::RawImage;
using ovx_engine::VideoCodec;

constexpr uint32_t kWidth = 320;
constexpr uint32_t kHeight = 240;
constexpr int64_t kFrameMs = 66;

struct Sent {
  uint32_t time_stamp;
  int32_t key_request;
  int32_t qp;  // hardware only
};

// What both fakes share: the pictures they were given and the callback to answer through.
template <typename Face>
class FakeEncoderBase : public Face {
 public:
  int32_t InitEncode(const VideoCodec* settings, int32_t, uint32_t, uint32_t) override {
    ++inits;
    if (init_result != 0) return init_result;
    width = settings->width;
    height = settings->height;
    return 0;
  }
  int32_t Encode(const RawImage&, const ovx_engine::CodecSpecificInfo*, int32_t*, int32_t) override { return -1; }
  int32_t RegisterEncodeCompleteCallback(ovx_engine::EncodedImageCallback* cb) override {
    callback = cb;
    return 0;
  }
  int32_t Release() override {
    ++releases;
    return 0;
  }
  int32_t Reset() override { return 0; }
  int32_t SetRates(uint32_t kbps, uint32_t) override {
    rate_kbps = kbps;
    return 0;
  }
  int32_t GetCodecResolution(uint32_t* w, uint32_t* h) override {
    *w = width;
    *h = height;
    return 0;
  }
  void SetEncodeChrCallback(ovx_engine::EncodeChrCallback*) override {}

  // Hands an encoded image of the given request time back, as the encoder's thread would. A length past the
  // bytes held stands for a large image: nothing on the adapter's road reads it.
  int32_t Emit(int64_t request_ms, bool key, uint32_t variant, uint32_t length = sizeof(bytes)) {
    EncodedImage image(bytes, length, sizeof(bytes));
    image._frameType = key ? ovx_engine::kEncKeyFrame : ovx_engine::kEncRefDeltaFrame;
    image._codecVariant = variant;
    image._statTime = static_cast<uint64_t>(request_ms);
    image._width = width;
    image._height = height;
    return callback->Encoded(image, nullptr, nullptr);
  }

  std::vector<Sent> sent;
  ovx_engine::EncodedImageCallback* callback = nullptr;
  uint32_t width = 0;
  uint32_t height = 0;
  int32_t init_result = 0;
  int inits = 0;
  int releases = 0;
  uint32_t rate_kbps = 0;
  uint8_t bytes[16] = {0, 0, 0, 1, 0x26, 1};
};

class FakeSoft final : public FakeEncoderBase<ovx_engine::H265SoftEncoderFace> {
 public:
  int32_t EncodeWithPlayerWindow(const RawImage& frame, const ovx_engine::CodecSpecificInfo*, int32_t*, int32_t,
                                 const EncoderWindowInfo* w, int32_t idr) override {
    sent.push_back(Sent{frame.time_stamp, idr, 0});
    window = *w;
    return 0;
  }
  int32_t GetEncoderState() override { return 0; }
  EncoderWindowInfo window;
};

class FakeHard final : public FakeEncoderBase<ovx_engine::H265HardEncoderFace> {
 public:
  int32_t EncodeWithPvcInfo(const RawImage& frame, const ovx_engine::CodecSpecificInfo*, int32_t*, int32_t,
                            int32_t key_frame_request, int32_t qp) override {
    sent.push_back(Sent{frame.time_stamp, key_frame_request, qp});
    return 0;
  }
};

struct Desktop {
  std::string class_name = "Notepad";
  H265WindowRect rect{0, 0, static_cast<int32_t>(kWidth), static_cast<int32_t>(kHeight)};
};

class FakeWindow final : public ovx_engine::ForegroundWindowQuery {
 public:
  explicit FakeWindow(const Desktop& desktop) : desktop_(desktop) {}
  int32_t Query(ovx_engine::ForegroundWindow* window) override {
    window->class_name = desktop_.class_name;
    window->rect = desktop_.rect;
    return 0;
  }

 private:
  const Desktop& desktop_;
};

class Delivered final : public ovx_engine::EncodedImageCallback {
 public:
  int32_t Encoded(EncodedImage& image, const ovx_engine::CodecSpecificInfo*,
                  const ovx_engine::FragmentationHeader*) override {
    variants.push_back(image._codecVariant);
    return 0;
  }
  std::vector<uint32_t> variants;
};

class Motion final : public ovx_engine::EncoderMotionCallback {
 public:
  void Notify(int32_t motion_type, uint32_t, uint32_t) override { types.push_back(motion_type); }
  std::vector<int32_t> types;
};

class Errors final : public ovx_engine::HardEncoderErrorCallback {
 public:
  void Notify(int32_t code) override { codes.push_back(code); }
  std::vector<int32_t> codes;
};

VideoCodec Settings(uint32_t type, uint32_t width = kWidth, uint32_t height = kHeight) {
  VideoCodec codec;
  codec.codecType = type;
  codec.plType = 123;
  codec.width = static_cast<uint16_t>(width);
  codec.height = static_cast<uint16_t>(height);
  codec.startBitrate = 800;
  codec.maxFramerate = 15;
  return codec;
}

class H265AdapterTest : public ::testing::Test {
 protected:
  void Make() {
    ovx_engine::H265EncoderMakers makers;
    makers.soft = [this] {
      ++soft_made;
      auto fake = std::make_unique<FakeSoft>();
      fake->init_result = soft_init_result;
      soft = fake.get();
      return std::unique_ptr<ovx_engine::H265SoftEncoderFace>(std::move(fake));
    };
    makers.hard = [this]() -> std::unique_ptr<ovx_engine::H265HardEncoderFace> {
      if (refuse_hard) {
        hard = nullptr;
        return nullptr;
      }
      ++hard_made;
      auto fake = std::make_unique<FakeHard>();
      fake->init_result = hard_init_result;
      hard = fake.get();
      return std::unique_ptr<ovx_engine::H265HardEncoderFace>(std::move(fake));
    };
    makers.window = [this] { return std::make_unique<FakeWindow>(desktop); };
    adapter = std::make_unique<H265EncoderAdapter>(clock, 1, std::move(makers));
    adapter->RegisterEncodeCompleteCallback(&delivered);
    adapter->RegisterMotionCallback(&motion);
    adapter->RegisterHardEncoderErrorCallback(&errors);
  }

  // One flat picture: the pre-analysis finds no video in it, so only the window decides.
  int32_t Send(int32_t frame_type = ovx_engine::kEncRefDeltaFrame, uint32_t width = kWidth, uint32_t height = kHeight) {
    picture.assign(width * height * 3 / 2, 100);
    RawImage frame;
    frame.width = width;
    frame.height = height;
    frame.buffer = picture.data();
    frame.length = frame.size = static_cast<uint32_t>(picture.size());
    frame.time_stamp = next_ts++;
    frame.encode_start_time_ms = clock.NowMs();
    const int32_t result = adapter->Encode(frame, nullptr, &frame_type, 0);
    clock.AdvanceMs(kFrameMs);
    return result;
  }

  void ShowPlayer() { desktop.class_name = "MediaPlayerClass"; }
  void ShowEditor() { desktop.class_name = "Notepad"; }

  ovx_test::SimulatedClock clock;
  VideoCodec auto_settings = Settings(ovx_engine::kVideoCodecH265Auto);
  Desktop desktop;
  Delivered delivered;
  Motion motion;
  Errors errors;
  std::unique_ptr<H265EncoderAdapter> adapter;
  FakeSoft* soft = nullptr;
  FakeHard* hard = nullptr;
  int soft_made = 0;
  int hard_made = 0;
  int32_t soft_init_result = 0;
  int32_t hard_init_result = 0;
  bool refuse_hard = false;  // the hardware encoder cannot be made
  std::vector<uint8_t> picture;
  uint32_t next_ts = 1;
};

// Type 8: the route follows the content, moves only with a key-frame request, and never twice within 500 ms.
TEST_F(H265AdapterTest, AutoRoutesByContentAndHoldsEachRouteHalfASecond) {
  Make();
  ASSERT_EQ(0, adapter->InitEncode(&auto_settings, 1, 1200, 0));
  ASSERT_EQ(0, Send());  // the first pictures go to the software encoder
  ASSERT_EQ(0, Send());
  ShowPlayer();
  ASSERT_EQ(0, Send());  // turns to hardware at once: the start is long past
  ShowEditor();
  for (int i = 0; i < 7; ++i) ASSERT_EQ(0, Send());  // 462 ms: still held on hardware
  ASSERT_EQ(0, Send());                              // 528 ms after the turn: back to software
  ASSERT_EQ(0, Send());

  ASSERT_EQ(4u, soft->sent.size());
  ASSERT_EQ(8u, hard->sent.size());
  EXPECT_EQ(0, soft->sent[0].key_request);
  EXPECT_EQ(0, soft->sent[1].key_request);
  EXPECT_EQ(1, hard->sent[0].key_request) << "a turn to hardware starts with a key frame";
  for (size_t i = 1; i < hard->sent.size(); ++i) EXPECT_EQ(0, hard->sent[i].key_request) << i;
  EXPECT_EQ(11u, soft->sent[2].time_stamp);
  EXPECT_EQ(1, soft->sent[2].key_request) << "a turn back starts with a key frame";
  EXPECT_EQ(0, soft->sent[3].key_request);
  EXPECT_EQ((std::vector<int32_t>{1, 0}), motion.types);
  EXPECT_EQ(0, adapter->route());
}

// After a turn, images still coming from the old encoder and images not newer than the last one are dropped.
TEST_F(H265AdapterTest, AutoDeliversOnlyTheCurrentRoutesNewerImages) {
  Make();
  ASSERT_EQ(0, adapter->InitEncode(&auto_settings, 1, 1200, 0));
  ASSERT_EQ(0, soft->Emit(100, true, 0));
  ShowPlayer();
  ASSERT_EQ(0, Send());
  ASSERT_EQ(1, adapter->route());
  EXPECT_EQ(0, soft->Emit(200, false, 0));  // the software encoder's late image
  EXPECT_EQ(0, hard->Emit(300, true, 1));
  EXPECT_EQ(0, hard->Emit(300, false, 1));  // not newer
  EXPECT_EQ(0, hard->Emit(250, false, 1));  // older
  EXPECT_EQ(0, hard->Emit(400, false, 1));
  EXPECT_EQ((std::vector<uint32_t>{0, 1, 1}), delivered.variants);
}

// Type 7: every picture goes to the hardware encoder; the tracked scene follows the foreground window's class
// with the same hold, tells the motion callback, and asks for no key frame of its own.
TEST_F(H265AdapterTest, HardwareTracksTheForegroundScene) {
  Make();
  VideoCodec codec = Settings(ovx_engine::kVideoCodecH265Hard);
  ASSERT_EQ(0, adapter->InitEncode(&codec, 1, 1200, 0));
  EXPECT_EQ(0, soft_made);
  ASSERT_EQ(0, Send(ovx_engine::kEncKeyFrame));
  ShowPlayer();
  ASSERT_EQ(0, Send());
  EXPECT_EQ(1, adapter->GetEncoderState());
  ShowEditor();
  ASSERT_EQ(0, Send());  // within 500 ms: the scene stays video
  clock.AdvanceMs(500);
  ASSERT_EQ(0, Send());
  EXPECT_EQ(0, adapter->GetEncoderState());
  ASSERT_EQ(4u, hard->sent.size());
  EXPECT_EQ(1, hard->sent[0].key_request);
  for (size_t i = 1; i < hard->sent.size(); ++i) EXPECT_EQ(0, hard->sent[i].key_request) << i;
  EXPECT_EQ((std::vector<int32_t>{1, 0}), motion.types);
  // Without its own rate control the hardware encoder gets no rate changes.
  EXPECT_EQ(0, adapter->SetRates(600, 15));
  EXPECT_EQ(0u, hard->rate_kbps);

  codec.codecSpecific.H265Hard.internalBitrateCtrl = 1;
  ASSERT_EQ(0, adapter->InitEncode(&codec, 1, 1200, 0));
  ASSERT_EQ(0, Send());
  EXPECT_EQ(H265EncoderAdapter::kHardwareOwnRateQp, hard->sent.back().qp);
  EXPECT_EQ(0, adapter->SetRates(600, 15));
  EXPECT_EQ(600u, hard->rate_kbps);
}

struct WindowCase {
  const char* class_name;
  H265WindowRect rect;
  int32_t player_index;
  bool foreground_zero;
};

// What counts as a player window over a 100 x 100 picture, and when the foreground rectangle is cleared.
TEST_F(H265AdapterTest, ClassifiesTheForegroundWindow) {
  const WindowCase cases[] = {
      {"Notepad", {0, 0, 100, 100}, -1, false},
      {"MediaPlayerClass", {0, 0, 70, 100}, 0, false},    // exactly 70 %
      {"MediaPlayerClass", {0, 0, 69, 100}, -1, false},   // 69 %
      {"MediaPlayerClass", {50, 0, 50, 100}, -1, false},  // empty
      {"CWmpControlCntr", {0, 0, 0, 0}, 0, true},         // the whole picture, whatever its rectangle
      {"WMPlayerApp", {0, 0, 100, 69}, -1, false},        // the player's control bar
      {"WMPlayerApp", {0, 0, 100, 90}, 0, false},
      {"Shell_TrayWnd", {0, 0, 100, 100}, -1, true},
      {"Progman", {0, 0, 100, 100}, -1, true},
      {"Shell_TrayWndX", {0, 0, 100, 100}, -1, false},
      {"player", {0, 0, 100, 100}, 0, false},
  };
  Make();
  VideoCodec codec = Settings(ovx_engine::kVideoCodecH265Soft, 100, 100);
  ASSERT_EQ(0, adapter->InitEncode(&codec, 1, 1200, 0));
  for (const WindowCase& c : cases) {
    desktop.class_name = c.class_name;
    desktop.rect = c.rect;
    ASSERT_EQ(0, Send(ovx_engine::kEncRefDeltaFrame, 100, 100)) << c.class_name;
    const EncoderWindowInfo& w = soft->window;
    EXPECT_EQ(c.player_index, w.iPlayerWindowsIdx) << c.class_name << " " << c.rect.right << "x" << c.rect.bottom;
    const bool zero = w.stForegroundWindow.right == 0 && w.stForegroundWindow.bottom == 0;
    EXPECT_EQ(c.foreground_zero, zero) << c.class_name;
    EXPECT_EQ(c.player_index == 0 ? 1 : 0, adapter->GetEncoderState()) << c.class_name;
  }
  EXPECT_EQ(100, soft->window.stPlayerWindow.right);
  desktop.class_name = "CWmpControlCntr";
  ASSERT_EQ(0, Send(ovx_engine::kEncRefDeltaFrame, 100, 100));
  EXPECT_EQ(100, soft->window.stPlayerWindow.right);
  EXPECT_EQ(100, soft->window.stPlayerWindow.bottom);
}

// A picture smaller than the software encoder's size waits out; its key-frame request rides on the next one.
TEST_F(H265AdapterTest, BlockedPictureKeepsItsKeyFrameRequest) {
  Make();
  ASSERT_EQ(0, adapter->InitEncode(&auto_settings, 1, 1200, 0));
  EXPECT_EQ(0, Send(ovx_engine::kEncKeyFrame, 160, 120));
  EXPECT_TRUE(soft->sent.empty());
  ASSERT_EQ(0, Send());
  ASSERT_EQ(1u, soft->sent.size());
  EXPECT_EQ(1, soft->sent[0].key_request);
  ASSERT_EQ(0, Send());
  EXPECT_EQ(0, soft->sent[1].key_request);
}

// Life cycle and the faults the adapter must not have: a larger call re-creates the hardware encoder and the
// analysis; the analysis reads the buffer's own size; a second release is no failure; a refused hardware
// encoder tells the error callback and leaves nothing behind.
TEST_F(H265AdapterTest, LifeCycle) {
  Make();
  EXPECT_EQ(ovx_engine::kCodecUninitialized, adapter->Reset());
  VideoCodec codec = Settings(ovx_engine::kVideoCodecH265Hard);
  ASSERT_EQ(0, adapter->InitEncode(&codec, 1, 1200, 0));
  EXPECT_EQ(0, adapter->Reset());

  codec = Settings(ovx_engine::kVideoCodecH265Hard, 640, 480);
  ASSERT_EQ(0, adapter->InitEncode(&codec, 1, 1200, 0));
  EXPECT_EQ(2, hard_made);
  EXPECT_EQ(640u, hard->width);
  EXPECT_EQ(0, Send(ovx_engine::kEncRefDeltaFrame, 640, 480)) << "the analysis takes the larger picture";
  EXPECT_EQ(1u, hard->sent.size());

  // The coding module's second size may be anything: the planes are laid out by the buffer's size.
  picture.assign(640 * 480 * 3 / 2, 90);
  RawImage frame;
  frame.width = 640;
  frame.height = 480;
  frame.encode_width = 1280;
  frame.encode_height = 720;
  frame.buffer = picture.data();
  frame.length = frame.size = static_cast<uint32_t>(picture.size());
  int32_t type = ovx_engine::kEncRefDeltaFrame;
  EXPECT_EQ(0, adapter->Encode(frame, nullptr, &type, 0));
  frame.length = 640 * 480;  // too short for its size
  EXPECT_EQ(ovx_engine::kCodecBadArgument, adapter->Encode(frame, nullptr, &type, 0));

  EXPECT_EQ(0, adapter->Release());
  EXPECT_EQ(0, adapter->Release());
  EXPECT_EQ(ovx_engine::kCodecUninitialized, adapter->Reset());

  // Re-initialised as type 6 first and type 8 after: the analysis is made for the type now asked for.
  codec = Settings(ovx_engine::kVideoCodecH265Soft);
  ASSERT_EQ(0, adapter->InitEncode(&codec, 1, 1200, 0));
  ASSERT_EQ(0, adapter->InitEncode(&auto_settings, 1, 1200, 0));
  EXPECT_EQ(0, Send());

  EXPECT_EQ(0, adapter->Release());
  hard_init_result = -17;
  EXPECT_EQ(ovx_engine::kCodecError, adapter->InitEncode(&auto_settings, 1, 1200, 0));
  EXPECT_EQ((std::vector<int32_t>{-17}), errors.codes);
  EXPECT_EQ(ovx_engine::kCodecUninitialized, adapter->Reset());
}

// A larger call re-creates the hardware encoder; when no new one can be made the adapter is refused as a
// whole, not left initialised with the new settings and no encoder for them. The next set-up starts afresh.
TEST_F(H265AdapterTest, AFailedReCreationLeavesTheAdapterRefused) {
  Make();
  VideoCodec codec = Settings(ovx_engine::kVideoCodecH265Hard);
  ASSERT_EQ(0, adapter->InitEncode(&codec, 1, 1200, 0));
  codec = Settings(ovx_engine::kVideoCodecH265Hard, 640, 480);
  refuse_hard = true;
  EXPECT_EQ(-3, adapter->InitEncode(&codec, 1, 1200, 0));
  EXPECT_EQ(ovx_engine::kCodecUninitialized, adapter->Reset());
  EXPECT_NE(0, Send(ovx_engine::kEncRefDeltaFrame, 640, 480));

  refuse_hard = false;
  ASSERT_EQ(0, adapter->InitEncode(&codec, 1, 1200, 0));
  EXPECT_EQ(0, adapter->Reset());
  EXPECT_EQ(0, Send(ovx_engine::kEncRefDeltaFrame, 640, 480));
  EXPECT_EQ(1u, hard->sent.size());
}

// The process-wide byte total is 64-bit: images of more than 4 GiB in all are counted in full.
TEST_F(H265AdapterTest, ByteTotalGoesPastFourGibibytes) {
  Make();
  VideoCodec codec = Settings(ovx_engine::kVideoCodecH265Soft);
  ASSERT_EQ(0, adapter->InitEncode(&codec, 1, 1200, 0));
  ovx_engine::EncoderStatistics before;
  ASSERT_EQ(0, adapter->GetEncoderStatistics(&before));
  constexpr uint32_t kLarge = 0xC0000000u;
  for (int i = 0; i < 3; ++i) ASSERT_EQ(0, soft->Emit(100 + i, i == 0, 0, kLarge));
  ovx_engine::EncoderStatistics after;
  ASSERT_EQ(0, adapter->GetEncoderStatistics(&after));
  EXPECT_EQ(3 * uint64_t{kLarge}, after.bufferData - before.bufferData);
  EXPECT_EQ(3u, after.encFrameCounts - before.encFrameCounts);
}

}  // namespace
