#include "video_processing/segmentation/bg_segment.h"

#include "support/wait.h"
#include "video_processing/segmentation/seg_messages.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <vector>

namespace ovx_engine {
namespace {

constexpr uint32_t kW = 1280, kH = 720;

// A 1280 x 720 I420 frame: dark grey with a bright green square whose place depends on `shift`.
std::vector<uint8_t> Frame(uint32_t shift) {
  std::vector<uint8_t> f(kW * kH * 3 / 2);
  std::fill(f.begin(), f.begin() + kW * kH, 40);
  std::fill(f.begin() + kW * kH, f.end(), 128);
  for (uint32_t y = 200; y < 520; ++y) {
    for (uint32_t x = 300 + shift; x < 700 + shift; ++x) {
      f[y * kW + x] = 150;  // green: Y 150, U 44, V 21
      f[kW * kH + (y / 2) * (kW / 2) + x / 2] = 44;
      f[kW * kH * 5 / 4 + (y / 2) * (kW / 2) + x / 2] = 21;
    }
  }
  return f;
}

struct Statuses {
  std::mutex lock;
  std::vector<int32_t> seen;
  void Add(int32_t v) {
    std::lock_guard<std::mutex> hold(lock);
    seen.push_back(v);
  }
  int Count(int32_t v) {
    std::lock_guard<std::mutex> hold(lock);
    return static_cast<int>(std::count(seen.begin(), seen.end(), v));
  }
};

template <class Condition>
bool WaitFor(Condition condition) {
  return ovx_test::WaitUntil(condition);
}

class BgSegment : public testing::Test {
 protected:
  void Load(const char* model, const char* program = OVX_SEG_TEST_HELPER) {
    service_.RegisterBPAbnormalStatusCB([this](int32_t v) { statuses_.Add(v); });
    ASSERT_EQ(service_.LoadSegResources(model, program, "coords", 1), 0);
  }
  SegmentationService service_;
  Statuses statuses_;
};

TEST_F(BgSegment, EachFrameComesBackWithItsOwnMask) {
  Load("model");
  ASSERT_TRUE(WaitFor([&] { return service_.status() == SegmentationService::kReady; }));
  // The service is ready a moment before its manager reports the load.
  ASSERT_TRUE(WaitFor([&] { return statuses_.Count(kBgLoadingModelSuccess) >= 1; }));
  EXPECT_EQ(statuses_.Count(kBgLoadingModelSuccess), 1);
  BGSegment exchange(service_);
  ASSERT_EQ(exchange.LoadPrivResources(), 0);
  std::vector<uint8_t> frame(kW * kH * 3 / 2), mask(kW * kH);
  for (uint32_t n = 0; n < 4; ++n) {
    const auto sent = Frame(n * 40);
    ASSERT_EQ(exchange.WriteFrame(sent.data(), kW, kH), 0);
    ASSERT_TRUE(WaitFor([&] { return exchange.ReadFrame(frame.data(), mask.data(), kW, kH) == 0; }));
    EXPECT_EQ(frame, sent);
    // The mask follows this frame's square, not another's.
    EXPECT_EQ(mask[360 * kW + 500 + n * 40], 255);
    EXPECT_EQ(mask[360 * kW + 250 + n * 40], 0);
    EXPECT_EQ(mask[100 * kW + 100], 0);
  }
  EXPECT_EQ(exchange.ReadFrame(frame.data(), mask.data(), kW, kH), -8);
  // Five frames may wait; a sixth is refused until masks return.
  exchange.StopSegPostThread();
  for (int i = 0; i < 5; ++i) ASSERT_EQ(exchange.WriteFrame(frame.data(), kW, kH), 0);
  EXPECT_EQ(exchange.WriteFrame(frame.data(), kW, kH), -14);
  EXPECT_EQ(service_.UnloadSegResources(), 0);
}

// A second load while the first start is still under way waits for it and keeps the helper it made, with
// the rings that helper speaks through.
TEST_F(BgSegment, LoadingAgainDuringAStartKeepsTheHelper) {
  Load("model");
  ASSERT_EQ(service_.LoadSegResources("model", OVX_SEG_TEST_HELPER, "coords", 1), 0);
  ASSERT_TRUE(WaitFor([&] { return service_.status() == SegmentationService::kReady; }));
  BGSegment exchange(service_);
  ASSERT_EQ(exchange.LoadPrivResources(), 0);
  const auto sent = Frame(0);
  std::vector<uint8_t> frame(kW * kH * 3 / 2), mask(kW * kH);
  ASSERT_EQ(exchange.WriteFrame(sent.data(), kW, kH), 0);
  ASSERT_TRUE(WaitFor([&] { return exchange.ReadFrame(frame.data(), mask.data(), kW, kH) == 0; }));
  EXPECT_EQ(mask[360 * kW + 500], 255);
  ASSERT_TRUE(WaitFor([&] { return statuses_.Count(kBgLoadingModelSuccess) >= 1; }));
  EXPECT_EQ(statuses_.Count(kBgLoadingModelSuccess), 1);
  exchange.StopSegPostThread();
  EXPECT_EQ(service_.UnloadSegResources(), 0);
}

TEST_F(BgSegment, AMaskDropsOnlyTheFramesOlderThanItsOwn) {
  Load("model");
  ASSERT_TRUE(WaitFor([&] { return service_.status() == SegmentationService::kReady; }));
  BGSegment exchange(service_);
  ASSERT_EQ(exchange.LoadPrivResources(), 0);
  exchange.StopSegPostThread();  // masks are handed in by the test alone
  std::vector<std::vector<uint8_t>> sent;
  for (uint32_t n = 0; n < 4; ++n) {
    sent.push_back(Frame(n * 40));
    ASSERT_EQ(exchange.WriteFrame(sent.back().data(), kW, kH), 0);  // sequences 1 to 4
  }
  const std::vector<float> foreground(160 * 90, 1.0f);
  auto answer = [&](uint32_t sequence) {
    exchange.OnImageOutFromSegProcess(seg::BuildMaskMessage(160, 90, sequence, foreground));
  };
  std::vector<uint8_t> frame(kW * kH * 3 / 2), mask(kW * kH);
  answer(0);  // older than every waiting frame: nothing is given up
  answer(3);  // frames 1 and 2 never get a mask
  ASSERT_EQ(exchange.ReadFrame(frame.data(), mask.data(), kW, kH), 0);
  EXPECT_EQ(frame, sent[2]);
  EXPECT_EQ(mask[0], 255);
  answer(2);  // a late answer for a frame already given up leaves frame 4 waiting
  answer(4);
  ASSERT_EQ(exchange.ReadFrame(frame.data(), mask.data(), kW, kH), 0);
  EXPECT_EQ(frame, sent[3]);
  EXPECT_EQ(exchange.ReadFrame(frame.data(), mask.data(), kW, kH), -8);
  EXPECT_EQ(service_.UnloadSegResources(), 0);
}

TEST_F(BgSegment, ThreeDeathsAreRestartedAndTheFourthIsReported) {
  Load("die");  // each helper run exits after two masks
  ASSERT_TRUE(WaitFor([&] { return service_.status() == SegmentationService::kReady; }));
  BGSegment exchange(service_);
  ASSERT_EQ(exchange.LoadPrivResources(), 0);
  std::vector<uint8_t> frame = Frame(0), out(kW * kH * 3 / 2), mask(kW * kH);
  ASSERT_TRUE(WaitFor([&] {
    exchange.WriteFrame(frame.data(), kW, kH);
    exchange.ReadFrame(out.data(), mask.data(), kW, kH);
    seg::SleepMs(20);
    return statuses_.Count(kBgErrorReloadingSegment) > 0;
  }));
  EXPECT_EQ(service_.restart_count(), 3);
  EXPECT_EQ(statuses_.Count(kBgErrorReloadingSegment), 1);
  EXPECT_EQ(statuses_.Count(kBgLoadingModelSuccess), 4);  // the first start and three restarts
  EXPECT_NE(exchange.WriteFrame(frame.data(), kW, kH), 0);
}

TEST_F(BgSegment, StartFailuresAreReportedOnce) {
  Load("fail");
  ASSERT_TRUE(WaitFor([&] { return statuses_.Count(kBgLoadingModelFailed) == 1; }));
  EXPECT_EQ(service_.status(), SegmentationService::kNoHelper);
  service_.UnloadSegResources();

  SegmentationService::Timing quick{10, 20};
  service_.SetTiming(quick);
  Load("silent");
  ASSERT_TRUE(WaitFor([&] { return statuses_.Count(kBgLoadingModelOvertime) == 1; }));
  service_.UnloadSegResources();

  Load("model", "/nonexistent-directory/helper");
  ASSERT_TRUE(WaitFor([&] { return statuses_.Count(kBgErrorSegmentPath) == 1; }));
  service_.UnloadSegResources();
  EXPECT_EQ(service_.LoadSegResources(nullptr, "x", "y", 1), -3);
}

TEST_F(BgSegment, UnloadingMidStreamIsClean) {
  Load("slow");
  ASSERT_TRUE(WaitFor([&] { return service_.status() == SegmentationService::kReady; }));
  BGSegment exchange(service_);
  exchange.LoadPrivResources();
  const auto frame = Frame(0);
  for (int i = 0; i < 3; ++i) exchange.WriteFrame(frame.data(), kW, kH);
  service_.UnloadSegResources();  // with frames in flight and the post thread reading
  EXPECT_EQ(exchange.WriteFrame(frame.data(), kW, kH), -4);
  exchange.StopSegPostThread();
}

}  // namespace
}  // namespace ovx_engine
