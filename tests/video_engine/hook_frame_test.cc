// Pictures shown to a hook in 32-bit pixels: the conversion reads only what the picture's buffer holds, the
// B, G, R, 255 hooks get the luma-guided converter's pixels, and the decoded RGB hook gets them in the
// application's buffer.
#include "video_engine/common/hook_frame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <new>
#include <optional>
#include <thread>
#include <vector>
#if __has_include(<sys/resource.h>)
#include <sys/resource.h>
#endif

#include "common_video/colour/colour_convert.h"
#include "common_video/colour/guided_bgra.h"
#include "support/simulated_clock.h"
#include "system_wrappers/video_frame.h"
#include "video_coding/video_coding.h"
#include "video_engine/channel/decode_road.h"
#include "video_engine/channel/decoded_path.h"
#include "video_engine/channel/decoding_data_relay.h"

// Makes the calling thread's allocations through operator new fail while set, and answers the largest block
// the thread has asked for since the last reset (refused_new.cc).
void RefuseThreadNews(bool refuse);
std::size_t ThreadLargestNew();
void ResetThreadLargestNew();

namespace ovx_engine {
namespace {

class CountingHook : public DataHook {
 public:
  int32_t OnHookData(DataHookFrameInfo* info) override {
    ++calls;
    last = *info;
    pixels.assign(info->data, info->data + info->length);
    return 0;
  }
  int calls = 0;
  DataHookFrameInfo last;
  std::vector<uint8_t> pixels;
};

// Vertical stripes whose chroma follows the luma, in the engine's layout (w / 2 x h / 2 chroma, V right after
// U): textured blocks that the guided converter fits, so its pixels differ from plain chroma. `tight` receives
// the same picture as the converter reads it, with V at 5 / 4 of the luma size.
void Stripes(VideoFrame& frame, int w, int h, std::vector<uint8_t>& tight) {
  const int cw = w / 2, ch = h / 2;
  frame.VerifyAndAllocate(static_cast<uint32_t>(I420Bytes(w, h)));
  frame.SetLength(static_cast<uint32_t>(I420Bytes(w, h)));
  frame.SetWidth(w);
  frame.SetHeight(h);
  uint8_t* y = frame.Buffer();
  for (int r = 0; r < h; ++r) {
    for (int x = 0; x < w; ++x) y[r * w + x] = ((x + 1) / 3) % 2 ? 200 : 60;
  }
  tight.assign(y, y + w * h);
  const int v_at = w * h * 5 / 4;
  tight.resize(static_cast<size_t>(v_at) + static_cast<size_t>(cw) * static_cast<size_t>(ch));
  for (int r = 0; r < ch; ++r) {
    for (int x = 0; x < cw; ++x) {
      const int luma = (y[2 * r * w + 2 * x] + y[2 * r * w + 2 * x + 1]) / 2;
      const uint8_t u = static_cast<uint8_t>(60 + luma / 2), v = static_cast<uint8_t>(200 - luma / 2);
      y[w * h + r * cw + x] = u;
      y[w * h + cw * ch + r * cw + x] = v;
      const size_t at = static_cast<size_t>(r) * static_cast<size_t>(cw) + static_cast<size_t>(x);
      tight[static_cast<size_t>(w) * static_cast<size_t>(h) + at] = u;
      tight[static_cast<size_t>(v_at) + at] = v;
    }
  }
}

std::vector<uint8_t> Guided(const std::vector<uint8_t>& tight, int w, int h) {
  std::vector<uint8_t> out(static_cast<size_t>(w) * h * 4);
  I420ToBGRAGuided(tight.data(), out.data(), h, w);
  return out;
}

void FillPicture(VideoFrame& frame, int w, int h, uint32_t bytes) {
  frame.VerifyAndAllocate(bytes);
  std::memset(frame.Buffer(), 128, bytes);
  frame.SetLength(bytes);
  frame.SetWidth(w);
  frame.SetHeight(h);
}

TEST(HookFrame, PixelHooksSkipPicturesShorterThanTheirLayout) {
  CountingHook hook;
  HookSlot slot;
  slot.Set(&hook);
  PictureScratch scratch;
  for (const int32_t type : {kHookRawBgra, kHookRawRgba, kHookRawArgb}) {
    // An odd-size picture one byte short of its w / 2 x h / 2 chroma planes.
    VideoFrame odd;
    FillPicture(odd, 5, 5, 5 * 5 + 2 * 2 * 2 - 1);
    EXPECT_FALSE(RunPictureHook(slot, odd, type, scratch).has_value()) << type;
    // Nor is a picture without a size.
    VideoFrame empty;
    FillPicture(empty, 0, 5, 16);
    EXPECT_FALSE(RunPictureHook(slot, empty, type, scratch).has_value()) << type;
  }
  EXPECT_EQ(hook.calls, 0);

  // A picture that holds the engine's layout is converted and shown, at its size.
  VideoFrame whole;
  FillPicture(whole, 5, 5, static_cast<uint32_t>(I420Bytes(5, 5)));
  const auto shown = RunPictureHook(slot, whole, kHookRawBgra, scratch);
  ASSERT_TRUE(shown.has_value());
  EXPECT_EQ(hook.calls, 1);
  EXPECT_EQ(hook.last.length, 5u * 5u * 4u);
  EXPECT_EQ(shown->width, 5u);
  slot.Clear();
}

TEST(HookFrame, BgraPixelsComeFromTheGuidedConverter) {
  CountingHook hook;
  HookSlot slot;
  slot.Set(&hook);
  PictureScratch scratch;
  std::vector<uint8_t> tight;
  // Even, and odd in each direction: the odd last column and row take their neighbours' chroma.
  for (const auto& [w, h] : {std::pair{48, 32}, std::pair{45, 32}, std::pair{48, 27}, std::pair{1, 6}}) {
    VideoFrame picture;
    Stripes(picture, w, h, tight);
    const auto expected = w < 2 ? std::vector<uint8_t>(static_cast<size_t>(w * h * 4), 0) : Guided(tight, w, h);
    for (const int32_t type : {kHookRawBgra, kHookRawArgb}) {
      std::fill(scratch.begin(), scratch.end(), 0xAB);
      ASSERT_TRUE(RunPictureHook(slot, picture, type, scratch).has_value());
      EXPECT_EQ(hook.last.raw_video_type, type);
      EXPECT_EQ(hook.pixels, expected) << w << "x" << h << " type " << type;
    }
  }
  // The stripes tell the guided converter from plain chroma.
  VideoFrame picture;
  Stripes(picture, 48, 32, tight);
  std::vector<uint8_t> plain(48 * 32 * 4);
  I420ToARGB({tight.data(), 48, tight.data() + 48 * 32, 24, tight.data() + 48 * 32 * 5 / 4, 24}, plain.data(), 48 * 4,
             48, 32);
  ASSERT_TRUE(RunPictureHook(slot, picture, kHookRawBgra, scratch).has_value());
  EXPECT_NE(hook.pixels, plain);
  slot.Clear();
}

// The RGBA converter reads a chroma sample for every pixel pair, rounded up: an odd picture's last column and
// row repeat their neighbours' chroma, and a picture one pixel wide, which has none, is grey.
TEST(HookFrame, OddRgbaPicturesRepeatTheirLastChroma) {
  CountingHook hook;
  HookSlot slot;
  slot.Set(&hook);
  PictureScratch scratch;
  auto rgba_of = [&](int w, int h, uint8_t u, uint8_t v) {
    VideoFrame picture;
    FillPicture(picture, w, h, static_cast<uint32_t>(I420Bytes(w, h)));
    const size_t luma = static_cast<size_t>(w) * h, chroma = static_cast<size_t>(w / 2) * (h / 2);
    std::memset(picture.Buffer(), 90, luma);
    std::memset(picture.Buffer() + luma, u, chroma);
    std::memset(picture.Buffer() + luma + chroma, v, chroma);
    EXPECT_TRUE(RunPictureHook(slot, picture, kHookRawRgba, scratch).has_value());
    return hook.pixels;
  };
  const std::vector<uint8_t> even = rgba_of(4, 4, 40, 220);
  const std::vector<uint8_t> grey = rgba_of(2, 2, 128, 128);
  for (const auto& [w, h] : {std::pair{5, 5}, std::pair{5, 4}, std::pair{4, 7}}) {
    const std::vector<uint8_t> odd = rgba_of(w, h, 40, 220);
    ASSERT_EQ(odd.size(), static_cast<size_t>(w * h * 4));
    for (size_t p = 0; p < odd.size(); p += 4) {
      ASSERT_TRUE(std::equal(odd.begin() + p, odd.begin() + p + 4, even.begin())) << w << "x" << h << " at " << p;
    }
  }
  const std::vector<uint8_t> thin = rgba_of(1, 3, 40, 220);
  for (size_t p = 0; p < thin.size(); p += 4)
    EXPECT_TRUE(std::equal(thin.begin() + p, thin.begin() + p + 4, grey.begin()));
  slot.Clear();
}

// An odd picture's chroma is laid out again for the RGBA converter, which reads the luma plane in place: at
// 1919 x 1079 the copy is the 1 MB of chroma, not the 2 MB of luma besides.
TEST(HookFrame, OddRgbaPicturesCopyOnlyTheirChroma) {
  CountingHook hook;
  HookSlot slot;
  slot.Set(&hook);
  PictureScratch scratch;
  constexpr int kWidth = 1919, kHeight = 1079;
  VideoFrame picture;
  FillPicture(picture, kWidth, kHeight, static_cast<uint32_t>(I420Bytes(kWidth, kHeight)));
  ASSERT_TRUE(RunPictureHook(slot, picture, kHookRawRgba, scratch).has_value());  // sizes the scratch
  const std::vector<uint8_t> first = hook.pixels;
  ResetThreadLargestNew();
  ASSERT_TRUE(RunPictureHook(slot, picture, kHookRawRgba, scratch).has_value());
  const size_t chroma = 2 * size_t{(kWidth + 1) / 2} * ((kHeight + 1) / 2);
  // (The hook's own copy of the pixels keeps its room from the first picture.)
  EXPECT_LE(ThreadLargestNew(), chroma);
  EXPECT_EQ(hook.pixels, first);
  slot.Clear();
}

class LendingBuffer : public GetBufPtrCallback {
 public:
  uint8_t* GetBuffer(uint32_t bytes) override {
    asked = bytes;
    if (refuse) return nullptr;
    buffer.assign(bytes, 0xCD);
    return buffer.data();
  }
  bool refuse = false;
  uint32_t asked = 0;
  std::vector<uint8_t> buffer;
};

// The RGB hook takes the picture in place of the renderers, in a buffer it asks the application for; without
// that buffer it is not called.
// A decoded picture without a size stops at a 32-bit pixel hook: no later hook and no renderer gets it.
TEST(HookFrame, ADecodedPictureWithoutASizeEndsAtAPixelHook) {
  for (const bool rgba : {true, false}) {
    ovx_test::SimulatedClock clock;
    DecodedPicturePath path(1, 0, clock);
    CountingHook pixels, later;
    (rgba ? path.rgba_hook : path.bgra_hook).Set(&pixels);
    path.yuy2_hook.Set(&later);
    VideoFrame empty;
    FillPicture(empty, 0, 6, 16);
    EXPECT_EQ(path.OnDecoded(empty), 0);
    EXPECT_EQ(pixels.calls, 0) << rgba;
    EXPECT_EQ(later.calls, 0) << rgba;
    // A picture with a size goes through both.
    VideoFrame picture;
    FillPicture(picture, 4, 6, static_cast<uint32_t>(I420Bytes(4, 6)));
    EXPECT_EQ(path.OnDecoded(picture), 0);
    EXPECT_EQ(pixels.calls, 1) << rgba;
    EXPECT_EQ(later.calls, 1) << rgba;
    (rgba ? path.rgba_hook : path.bgra_hook).Clear();
    path.yuy2_hook.Clear();
  }
}

TEST(HookFrame, DecodedRgbHookFillsTheApplicationsBuffer) {
  ovx_test::SimulatedClock clock;
  DecodedPicturePath path(1, 0, clock);
  CountingHook hook;
  path.rgb_hook.Set(&hook);
  LendingBuffer lender;
  std::vector<uint8_t> tight;
  auto decode = [&] {
    VideoFrame picture;
    Stripes(picture, 40, 26, tight);
    EXPECT_EQ(path.OnDecoded(picture), 0);
  };
  decode();  // no buffer callback
  EXPECT_EQ(hook.calls, 0);
  path.buffer_callback.Set(&lender);
  lender.refuse = true;
  decode();
  EXPECT_EQ(hook.calls, 0);
  EXPECT_EQ(lender.asked, 40u * 26u * 4u);
  lender.refuse = false;
  decode();
  ASSERT_EQ(hook.calls, 1);
  EXPECT_EQ(hook.last.raw_video_type, kHookRawArgb);
  EXPECT_EQ(hook.last.data, lender.buffer.data());
  EXPECT_EQ(hook.last.length, 40u * 26u * 4u);
  EXPECT_EQ(hook.last.buffer_size, 40u * 26u * 4u);
  EXPECT_EQ(lender.buffer, Guided(tight, 40, 26));
  path.buffer_callback.Clear();
  path.rgb_hook.Clear();
}

// The coded frame about to be decoded: the hook may rewrite it in place and shorten it, but a length past the
// lent buffer is refused and the frame keeps its own.
TEST(HookFrame, DecodingDataHookMayShortenButNeverOverrunTheFrame) {
  class Rewriter : public DataHook {
   public:
    int32_t OnHookData(DataHookFrameInfo* info) override {
      seen = *info;
      info->data[0] = 0x5A;
      info->length = new_length;
      return 0;
    }
    uint32_t new_length = 0;
    DataHookFrameInfo seen;
  };
  struct Case {
    uint32_t hook_length;
    uint32_t expected;
  };
  for (const Case c : {Case{60, 60}, Case{100, 100}, Case{101, 80}, Case{0xFFFFFFFF, 80}}) {
    std::vector<uint8_t> buffer(100, 1);
    VCMDecodingData data;
    data.codecType = 9;
    data.buffer = buffer.data();
    data.size = 100;
    data.length = 80;
    DecodingDataHookImpl relay;
    EXPECT_EQ(relay.OnDecodingData(&data), 0);
    EXPECT_EQ(data.length, 80u) << "no hook, no change";
    Rewriter hook;
    hook.new_length = c.hook_length;
    relay.user.Set(&hook);
    relay.OnDecodingData(&data);
    EXPECT_EQ(hook.seen.raw_video_type, kHookRawCoded);
    EXPECT_EQ(hook.seen.codec_type, 9);
    EXPECT_EQ(hook.seen.buffer_size, 100u);
    EXPECT_EQ(hook.seen.length, 80u);
    EXPECT_EQ(buffer[0], 0x5A);
    EXPECT_EQ(data.length, c.expected) << c.hook_length;
    relay.user.Clear();
  }
}

// Sharpening runs only with its switch at exactly 1, and only on pictures of 640 x 360 or more either way up;
// the hooks and renderers then see the sharpened picture.
TEST(HookFrame, DecodedPicturesAreSharpenedOnlyWhenLargeEnough) {
  struct Case {
    int w, h;
    int32_t sharpness;
    bool sharpened;
  };
  for (const Case c : {Case{640, 360, 1, true}, Case{360, 640, 1, true}, Case{639, 480, 1, false},
                       Case{640, 360, 2, false}, Case{640, 360, 0, false}}) {
    ovx_test::SimulatedClock clock;
    DecodedPicturePath path(1, 0, clock);
    CountingHook hook;
    path.i420_hook.Set(&hook);
    path.SetEnableSharpness(c.sharpness);
    VideoFrame picture;
    std::vector<uint8_t> tight;
    Stripes(picture, c.w, c.h, tight);
    const std::vector<uint8_t> before(picture.Buffer(), picture.Buffer() + picture.Length());
    EXPECT_EQ(path.OnDecoded(picture), 0);
    ASSERT_EQ(hook.calls, 1);
    const size_t luma = static_cast<size_t>(c.w) * c.h;
    EXPECT_EQ(!std::equal(before.begin(), before.begin() + luma, hook.pixels.begin()), c.sharpened)
        << c.w << "x" << c.h << " switch " << c.sharpness;
    EXPECT_TRUE(std::equal(before.begin() + luma, before.end(), hook.pixels.begin() + luma)) << "chroma untouched";
    path.i420_hook.Clear();
  }
}

// De-ringing filters the picture in place wherever the processor allows it, and never fails a picture whose
// buffer is shorter than its size claims.
TEST(HookFrame, DeringedPicturesStillReachTheHooks) {
  ovx_test::SimulatedClock clock;
  DecodedPicturePath path(1, 0, clock);
  CountingHook hook;
  path.i420_hook.Set(&hook);
  path.SetEnableDering(1);
  for (const auto& [w, h] : {std::pair{64, 48}, std::pair{128, 96}, std::pair{64, 48}}) {
    VideoFrame picture;
    std::vector<uint8_t> tight;
    Stripes(picture, w, h, tight);
    EXPECT_EQ(path.OnDecoded(picture), 0);
  }
  VideoFrame short_picture;
  FillPicture(short_picture, 64, 48, 100);
  EXPECT_EQ(path.OnDecoded(short_picture), 0);
  EXPECT_EQ(hook.calls, 4);
  path.i420_hook.Clear();
}

// The delivery thread runs only while a renderer watches: pictures nobody watches count as handed on without
// one, the first watched picture starts it, and the last renderer leaving ends it.
TEST(DecodedPath, DeliveryThreadRunsOnlyWhileARendererWatches) {
  struct Sink : ViEFrameCallback {
    void DeliverFrame(int32_t, const VideoFrame& picture, int32_t*) override {
      width.store(static_cast<uint32_t>(picture.Width()));
      frames.fetch_add(1);
    }
    std::atomic<int> frames{0};
    std::atomic<uint32_t> width{0};
  };
  ovx_test::SimulatedClock clock;
  DecodedPicturePath path(1, 0, clock);
  const auto decode = [&](uint32_t w) {
    VideoFrame picture;
    FillPicture(picture, static_cast<int>(w), 6, static_cast<uint32_t>(I420Bytes(w, 6)));
    EXPECT_EQ(path.OnDecoded(picture), 0);
  };
  const auto wait_for = [](const auto& done) {
    for (int i = 0; i < 2000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return done();
  };
  Sink sink;
  // Before delivery is allowed a watched picture starts nothing.
  ASSERT_EQ(path.RegisterFrameCallback(0, &sink), 0);
  decode(4);
  EXPECT_FALSE(path.delivery_thread_running());
  ASSERT_EQ(path.DeregisterFrameCallback(&sink), 0);

  path.StartDelivery();
  decode(4);
  decode(4);
  EXPECT_FALSE(path.delivery_thread_running());
  EXPECT_EQ(path.frames_rendered(), 2u);

  ASSERT_EQ(path.RegisterFrameCallback(0, &sink), 0);
  EXPECT_FALSE(path.delivery_thread_running());  // until a picture comes
  decode(8);
  EXPECT_TRUE(path.delivery_thread_running());
  EXPECT_TRUE(wait_for([&] { return sink.frames.load() == 1; }));
  EXPECT_EQ(sink.width.load(), 8u);
  EXPECT_TRUE(wait_for([&] { return path.frames_rendered() == 3u; }));

  ASSERT_EQ(path.DeregisterFrameCallback(&sink), 0);
  EXPECT_FALSE(path.delivery_thread_running());
  decode(4);
  EXPECT_EQ(path.frames_rendered(), 4u);
  // A renderer coming back gets the next picture, not one held from before.
  ASSERT_EQ(path.RegisterFrameCallback(0, &sink), 0);
  decode(12);
  EXPECT_TRUE(wait_for([&] { return sink.frames.load() == 2; }));
  EXPECT_EQ(sink.width.load(), 12u);
  path.StopDelivery();
  EXPECT_FALSE(path.delivery_thread_running());
  ASSERT_EQ(path.DeregisterFrameCallback(&sink), 0);
}

struct CountingSink : ViEFrameCallback {
  void DeliverFrame(int32_t, const VideoFrame&, int32_t*) override { frames.fetch_add(1); }
  std::atomic<int> frames{0};
};

// A delivery thread that cannot be made (memory out) drops the watched pictures, counted, and is asked for
// again once the retry time has passed, so that the renderers get pictures again when memory is back.
TEST(DecodedPath, ADeliveryThreadThatCannotStartIsTriedAgain) {
  ovx_test::SimulatedClock clock;
  DecodedPicturePath path(1, 0, clock);
  const auto decode = [&](bool refuse) {
    VideoFrame picture;
    FillPicture(picture, 4, 6, static_cast<uint32_t>(I420Bytes(4, 6)));
    RefuseThreadNews(refuse);
    const int32_t result = path.OnDecoded(picture);
    RefuseThreadNews(false);
    EXPECT_EQ(result, 0);
  };
  CountingSink sink;
  path.StartDelivery();
  ASSERT_EQ(path.RegisterFrameCallback(0, &sink), 0);
  decode(true);
  EXPECT_FALSE(path.delivery_thread_running());
  decode(false);  // before the retry time: not asked for again on every picture
  EXPECT_FALSE(path.delivery_thread_running());
  EXPECT_EQ(path.frames_dropped(), 2u);
  clock.AdvanceMs(DecodedPicturePath::kThreadRetryMs);
  decode(false);
  EXPECT_TRUE(path.delivery_thread_running());
  for (int i = 0; i < 24000 && sink.frames.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(sink.frames.load(), 1);
  EXPECT_EQ(path.frames_dropped(), 2u);

  // Attaching a renderer asks at once, without waiting for the retry time.
  ASSERT_EQ(path.DeregisterFrameCallback(&sink), 0);
  ASSERT_EQ(path.RegisterFrameCallback(0, &sink), 0);
  decode(true);
  EXPECT_FALSE(path.delivery_thread_running());
  ASSERT_EQ(path.DeregisterFrameCallback(&sink), 0);
  ASSERT_EQ(path.RegisterFrameCallback(0, &sink), 0);
  decode(false);
  EXPECT_TRUE(path.delivery_thread_running());
  path.StopDelivery();
  ASSERT_EQ(path.DeregisterFrameCallback(&sink), 0);
}

// A renderer that takes long to draw holds the delivery thread, never the decoding thread.
TEST(DecodedPath, ASlowRendererDoesNotHoldTheDecoder) {
  struct SlowSink : ViEFrameCallback {
    void DeliverFrame(int32_t, const VideoFrame&, int32_t*) override {
      entered.store(true);
      while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::atomic<bool> entered{false}, release{false};
  };
  ovx_test::SimulatedClock clock;
  DecodedPicturePath path(1, 0, clock);
  SlowSink sink;
  path.StartDelivery();
  ASSERT_EQ(path.RegisterFrameCallback(0, &sink), 0);
  const auto decode = [&] {
    VideoFrame picture;
    FillPicture(picture, 4, 6, static_cast<uint32_t>(I420Bytes(4, 6)));
    return path.OnDecoded(picture);
  };
  EXPECT_EQ(decode(), 0);
  for (int i = 0; i < 2000 && !sink.entered.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(sink.entered.load());
  auto next = std::async(std::launch::async, decode);
  EXPECT_EQ(next.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  sink.release.store(true);
  EXPECT_EQ(next.get(), 0);
  path.StopDelivery();
  ASSERT_EQ(path.DeregisterFrameCallback(&sink), 0);
}

// A decoded-data hook that works on the frame itself may give the picture a new size: what follows sees that
// size, in the same buffer, as long as the frame holds its picture.
TEST(HookFrame, ADecodedDataHookMayResizeThePictureInItsFrame) {
  class Resizer : public DataHook {
   public:
    int32_t OnHookData(DataHookFrameInfo* info) override {
      info->width = width;
      info->height = height;
      info->length = length;
      return 0;
    }
    int32_t width = 0, height = 0;
    uint32_t length = 0;
  };
  struct Case {
    int32_t width, height;
    uint32_t length;
    uint32_t expected_width, expected_height;
  };
  const uint32_t whole = static_cast<uint32_t>(I420Bytes(64, 48));
  for (const Case c :
       {Case{32, 24, static_cast<uint32_t>(I420Bytes(32, 24)), 32, 24}, Case{48, 64, whole, 48, 64},  // turned
        Case{0, 24, whole, 64, 48},       // no picture left: kept
        Case{32, 24, whole + 1, 64, 48},  // past the frame: kept
        Case{96, 48, whole, 64, 48}}) {   // more than the frame holds: kept
    ovx_test::SimulatedClock clock;
    DecodedPicturePath path(1, 0, clock);
    Resizer resizer;
    resizer.width = c.width, resizer.height = c.height, resizer.length = c.length;
    CountingHook after;
    path.decoded_hook.Set(&resizer);
    path.i420_hook.Set(&after);
    VideoFrame picture;
    FillPicture(picture, 64, 48, whole);
    const uint8_t* buffer = picture.Buffer();
    EXPECT_EQ(path.OnDecoded(picture), 0);
    ASSERT_EQ(after.calls, 1);
    EXPECT_EQ(after.last.data, buffer);
    EXPECT_EQ(static_cast<uint32_t>(after.last.width), c.expected_width) << c.width << "x" << c.height;
    EXPECT_EQ(static_cast<uint32_t>(after.last.height), c.expected_height) << c.width << "x" << c.height;
    EXPECT_EQ(after.last.length, I420Bytes(c.expected_width, c.expected_height));
    path.decoded_hook.Clear();
    path.i420_hook.Clear();
  }
}

// A sanitizer's allocator keeps freed blocks for a while and gives out the large ones too, so address space
// tells nothing of what the engine holds.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitizedAllocator = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitizedAllocator = true;
#else
constexpr bool kSanitizedAllocator = false;
#endif
#else
constexpr bool kSanitizedAllocator = false;
#endif

// The address space the process has mapped, from the kernel's own count (not under a sanitizer; under Wine
// the file is the host's and does not follow the program).
std::optional<uint64_t> MappedBytes() {
#if defined(_WIN32)
  return std::nullopt;
#else
  if (kSanitizedAllocator) return std::nullopt;
  std::ifstream statm("/proc/self/statm");
  uint64_t pages = 0;
  if (!(statm >> pages)) return std::nullopt;
  return pages * 4096;
#endif
}

// Runs `work` with the process unable to map more than `room` bytes more, as when memory runs out; false
// where that cannot be done (no such limit, or a sanitizer's allocator, which would not survive it).
bool WithAddressSpaceShort(uint64_t room, const std::function<void()>& work) {
#if __has_include(<sys/resource.h>)
  const std::optional<uint64_t> mapped = MappedBytes();
  rlimit old{};
  if (!mapped || sizeof(void*) != 8 || getrlimit(RLIMIT_AS, &old) != 0) return false;
  rlimit short_limit = old;
  short_limit.rlim_cur = static_cast<rlim_t>(*mapped + room);
  if (setrlimit(RLIMIT_AS, &short_limit) != 0) return false;
  struct Restore {
    ~Restore() { setrlimit(RLIMIT_AS, &limit); }
    rlimit limit;
  } restore{old};
  work();
  return true;
#else
  (void)room;
  (void)work;
  return false;
#endif
}

// Without memory for its pixels a 32-bit pixel hook ends the picture's road with 0 (no later hook, no
// renderer), and the YUY2 hook with -1; the hooks see pictures again once memory is back.
TEST(HookFrame, PixelHooksWithoutMemoryEndThePicture) {
  struct Case {
    HookSlot DecodedPicturePath::*first;
    int32_t result;
  };
  for (const Case c : {Case{&DecodedPicturePath::rgba_hook, 0}, Case{&DecodedPicturePath::bgra_hook, 0},
                       Case{&DecodedPicturePath::yuy2_hook, -1}}) {
    ovx_test::SimulatedClock clock;
    DecodedPicturePath path(1, 0, clock);
    CountingHook first, yuy2;
    (path.*c.first).Set(&first);
    if (c.first != &DecodedPicturePath::yuy2_hook) path.yuy2_hook.Set(&yuy2);
    VideoFrame picture;
    FillPicture(picture, 640, 360, static_cast<uint32_t>(I420Bytes(640, 360)));
    int32_t result = 1;
    if (!WithAddressSpaceShort(64 * 1024, [&] { result = path.OnDecoded(picture); }))
      GTEST_SKIP() << "the address space cannot be limited here";
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(first.calls, 0);
    EXPECT_EQ(yuy2.calls, 0);
    EXPECT_EQ(path.OnDecoded(picture), 0);
    EXPECT_EQ(first.calls, 1);
    (path.*c.first).Clear();
    path.yuy2_hook.Clear();
  }
}

// The hooks' pixels follow the stream: a smaller picture gives back what a larger one took, and so does a
// picture that no pixel hook wants.
TEST(HookFrame, HookPixelsAreGivenBackWhenTheSizeFallsOrTheHooksLeave) {
  ovx_test::SimulatedClock clock;
  DecodedPicturePath path(1, 0, clock);
  CountingHook hook;
  VideoFrame large, small;
  FillPicture(large, 1280, 720, static_cast<uint32_t>(I420Bytes(1280, 720)));
  FillPicture(small, 64, 48, static_cast<uint32_t>(I420Bytes(64, 48)));
  if (!MappedBytes()) GTEST_SKIP() << "the mapped address space cannot be read here";
  constexpr uint64_t kPixels = 1280 * 720 * 4;
  for (HookSlot* slot : {&path.rgba_hook, &path.bgra_hook, &path.yuy2_hook}) {
    const uint64_t taken = slot == &path.yuy2_hook ? kPixels / 2 : kPixels;
    slot->Set(&hook);
    ASSERT_EQ(path.OnDecoded(large), 0);
    const uint64_t with_large = *MappedBytes();
    ASSERT_EQ(path.OnDecoded(small), 0);
    EXPECT_GE(with_large, *MappedBytes() + taken - 65536) << "smaller picture";
    ASSERT_EQ(path.OnDecoded(large), 0);
    slot->Clear();
    const uint64_t hooked = *MappedBytes();
    ASSERT_EQ(path.OnDecoded(large), 0);
    EXPECT_GE(hooked, *MappedBytes() + taken - 65536) << "no hook";
  }
}

// When the last renderer leaves, the pictures kept for delivery are given back: the decoder gets an empty
// frame back for the next picture it hands on.
TEST(DecodedPath, PicturesKeptForDeliveryAreFreedWhenTheLastRendererLeaves) {
  ovx_test::SimulatedClock clock;
  DecodedPicturePath path(1, 0, clock);
  CountingSink sink;
  path.StartDelivery();
  ASSERT_EQ(path.RegisterFrameCallback(0, &sink), 0);
  const auto decode = [&](VideoFrame& picture) {
    FillPicture(picture, 4, 6, static_cast<uint32_t>(I420Bytes(4, 6)));
    EXPECT_EQ(path.OnDecoded(picture), 0);
  };
  const auto delivered = [&](int n) {
    for (int i = 0; i < 2000 && sink.frames.load() < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return sink.frames.load() == n;
  };
  VideoFrame first, second, third;
  decode(first);
  ASSERT_TRUE(delivered(1));
  decode(second);
  ASSERT_TRUE(delivered(2));
  // The first picture's buffer waits as the pending frame, the second's as the delivery frame.
  ASSERT_EQ(path.DeregisterFrameCallback(&sink), 0);
  ASSERT_EQ(path.RegisterFrameCallback(0, &sink), 0);
  decode(third);
  EXPECT_EQ(third.Buffer(), nullptr);
  EXPECT_EQ(third.Size(), 0u);
  path.StopDelivery();
  ASSERT_EQ(path.DeregisterFrameCallback(&sink), 0);
}

// A decoding thread that cannot be had leaves the road stopped, and a later start makes it.
TEST(DecodeRoad, AThreadThatCannotBeHadLeavesTheRoadStopped) {
  struct Decoder : FrameDecoder {
    int32_t Decode(uint32_t) override {
      calls.fetch_add(1);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      return 0;
    }
    void SetStopRequest(bool) override {}
    void ResetDecoder() override {}
    std::atomic<int> calls{0};
  };
  auto owned = std::make_unique<Decoder>();
  Decoder& decoder = *owned;
  DecodeRoad road(std::move(owned));
  RefuseThreadNews(true);
  const int32_t refused = road.StartDecodeThread();
  RefuseThreadNews(false);
  EXPECT_EQ(refused, -1);
  EXPECT_FALSE(road.Running());
  ASSERT_EQ(road.StartDecodeThread(), 0);
  EXPECT_TRUE(road.Running());
  for (int i = 0; i < 2000 && decoder.calls.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_GT(decoder.calls.load(), 0);
  road.StopDecodeThread();
  EXPECT_FALSE(road.Running());
}

// Stopping asks the decode in progress to give up and waits for it; the request is withdrawn once the thread
// is gone, the decoder keeps its state, and a stopped road stops again at once. It starts again after.
TEST(DecodeRoad, AStopEndsTheDecodeInProgressAndMayBeRepeated) {
  struct Decoder : FrameDecoder {
    int32_t Decode(uint32_t) override {
      calls.fetch_add(1);
      // A decode that lasts until it is asked to give up, within a limit no machine reaches.
      for (int i = 0; i < 20000 && !stop.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      if (stop.load()) gave_up.fetch_add(1);
      return 0;
    }
    void SetStopRequest(bool request) override {
      stop.store(request);
      requests.fetch_add(1);
    }
    void ResetDecoder() override { resets.fetch_add(1); }
    std::atomic<bool> stop{false};
    std::atomic<int> calls{0}, gave_up{0}, requests{0}, resets{0};
  };
  auto owned = std::make_unique<Decoder>();
  Decoder& decoder = *owned;
  DecodeRoad road(std::move(owned));
  ASSERT_EQ(road.StartDecodeThread(), 0);
  for (int i = 0; i < 2000 && decoder.calls.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(decoder.calls.load(), 1);
  const int requests_at_start = decoder.requests.load();
  EXPECT_EQ(road.StopDecodeThread(), 0);
  EXPECT_FALSE(road.Running());
  EXPECT_EQ(decoder.calls.load(), 1);
  EXPECT_EQ(decoder.gave_up.load(), 1);
  EXPECT_FALSE(decoder.stop.load());  // the next start decodes again
  EXPECT_EQ(decoder.requests.load(), requests_at_start + 2);
  EXPECT_EQ(road.StopDecodeThread(), 0);
  EXPECT_EQ(decoder.requests.load(), requests_at_start + 2);
  EXPECT_EQ(decoder.resets.load(), 0);
  ASSERT_EQ(road.StartDecodeThread(), 0);
  for (int i = 0; i < 2000 && decoder.calls.load() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(decoder.calls.load(), 2);
}

// The decoding thread waits before asking again only when the decoder could decode nothing; the coding module's
// reports of a busy second and of a stall come after a pass, and a backlog of frames is decoded without pauses.
// The road is driven with a decoder that answers at once: a pausing answer spaces the calls by the retry pause
// (10 ms), any other lets them follow one another.
constexpr int kCalls = 21;

TEST(DecodeRoad, OnlyADecoderThatCannotDecodeIsAskedAgainAfterAPause) {
  struct Decoder : FrameDecoder {
    explicit Decoder(int32_t answer) : result(answer) {}
    int32_t Decode(uint32_t) override {
      if (calls.load() == 0) first = std::chrono::steady_clock::now();
      if (calls.fetch_add(1) + 1 == kCalls) last = std::chrono::steady_clock::now();
      return result;
    }
    void SetStopRequest(bool) override {}
    void ResetDecoder() override {}
    const int32_t result;
    std::atomic<int> calls{0};
    std::chrono::steady_clock::time_point first, last;
  };
  struct Case {
    int32_t result;
    bool pauses;
  };
  constexpr auto kPaused = std::chrono::milliseconds(10 * (kCalls - 1));
  for (const Case c :
       {Case{0, false}, Case{1, false}, Case{2, false}, Case{kVcmTooManyFrames, false}, Case{kVcmNoFrameTimeout, false},
        Case{kVcmBadArgument, true}, Case{kVcmNoMemory, true}, Case{kVcmError, true}}) {
    SCOPED_TRACE(c.result);
    EXPECT_EQ(DecodeRoad::PausesAfter(c.result), c.pauses);
    auto owned = std::make_unique<Decoder>(c.result);
    Decoder& decoder = *owned;
    DecodeRoad road(std::move(owned));
    ASSERT_EQ(road.StartDecodeThread(), 0);
    for (int i = 0; i < 2000 && decoder.calls.load() < kCalls; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    road.StopDecodeThread();
    ASSERT_GE(decoder.calls.load(), kCalls);
    const auto spent = decoder.last - decoder.first;
    if (c.pauses) {
      EXPECT_GE(spent, kPaused);
    } else {
      EXPECT_LT(spent, kPaused / 2);
    }
  }
}

}  // namespace
}  // namespace ovx_engine
