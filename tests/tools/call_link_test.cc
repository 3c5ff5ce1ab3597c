// The relay's link of ovx_call: the bottleneck, the loss draws, the capacity option and the end of the call's
// statistics.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "ovx_call/link_model.h"
#include "ovx_call/options.h"
#include "ovx_call/pictures.h"
#include "ovx_call/statistics.h"

namespace {

using ovx_link::Bottleneck;
using ovx_link::CapacitySchedule;

// 1000 kbit/s, then 500 from 1 s: a 1250-byte packet takes 10 ms, then 20.
CapacitySchedule Falling() { return CapacitySchedule{{{0, 1000}, {1000000, 500}}}; }

TEST(Bottleneck, PacketsLeaveAtTheCapacityOfTheirTimeAndAFullQueueDrops) {
  Bottleneck link(Falling(), 100);  // 100 ms: 12,500 bytes at 1000, 6,250 at 500
  EXPECT_EQ(link.Admit(0, 1250), 10000);
  EXPECT_EQ(link.Admit(0, 1250), 20000) << "behind the first";
  EXPECT_EQ(link.BacklogBytes(5000), 1875u);
  // Once those left, twelve packets at once: ten fill 100 ms of 1000 kbit/s.
  int dropped = 0;
  for (int i = 0; i < 12; ++i) dropped += link.Admit(20000, 1250) < 0;
  EXPECT_EQ(dropped, 2);
  EXPECT_EQ(link.drops(), 2u);
  // Across the fall: queued at 0.995 s, half its bits in 5 ms at 1000 and the other half in 10 at 500.
  Bottleneck across(Falling(), 300);
  EXPECT_EQ(across.Admit(995000, 1250), 1010000);
  EXPECT_EQ(across.LimitBytes(1500000), 18750u) << "300 ms of 500 kbit/s";
  EXPECT_NEAR(Falling().MeanKbps(2000000), 750, 0.01);
  // Before its first change the first rate holds, also before the origin.
  EXPECT_EQ(across.schedule().KbpsAt(-5), 1000u);
  Bottleneck before(Falling(), 300);
  EXPECT_EQ(before.Admit(-20000, 1250), -10000);
  // No capacity: no limit and no wait.
  Bottleneck open;
  EXPECT_EQ(open.Admit(123, 100000), 123);
}

TEST(Bottleneck, TheQueueDrainsAtTheCapacityAndStaysWithinItsTime) {
  // A sender of twice the capacity: every packet it keeps waits at most the queue's time, and half get through.
  Bottleneck link(CapacitySchedule{{{0, 1000}}}, 300);
  int64_t longest_us = 0;
  int passed = 0;
  for (int64_t t = 0; t < 10000000; t += 5000) {  // 1250 bytes every 5 ms: 2000 kbit/s
    const int64_t left = link.Admit(t, 1250);
    if (left < 0) continue;
    ++passed;
    longest_us = std::max(longest_us, left - t);
  }
  EXPECT_LE(longest_us, 300000 + 10000);
  EXPECT_GE(longest_us, 290000);
  EXPECT_NEAR(passed, 1000 + 30, 2) << "10 s of 1000 kbit/s and what the queue still holds";
}

TEST(DrawLoss, APlaceKeepsItsFateWhateverElseIsDrawn) {
  // The fate of a place hangs on the seed, the direction and the place alone, in any order of drawing.
  std::vector<bool> forward, shuffled;
  int lost = 0;
  for (uint64_t i = 0; i < 20000; ++i) {
    forward.push_back(ovx_link::DrawLoss(1, 0, i, 20));
    lost += forward.back();
  }
  for (uint64_t i = 20000; i-- > 0;) {
    ovx_link::DrawLoss(1, 1, i, 20);  // the other direction in between
    shuffled.insert(shuffled.begin(), ovx_link::DrawLoss(1, 0, i, 20));
  }
  EXPECT_EQ(forward, shuffled);
  EXPECT_NEAR(lost, 4000, 200);
  int same_other_direction = 0, same_other_seed = 0;
  for (uint64_t i = 0; i < 20000; ++i) {
    same_other_direction += ovx_link::DrawLoss(1, 1, i, 50) == ovx_link::DrawLoss(1, 0, i, 50);
    same_other_seed += ovx_link::DrawLoss(2, 0, i, 50) == ovx_link::DrawLoss(1, 0, i, 50);
  }
  EXPECT_NEAR(same_other_direction, 10000, 400) << "the directions draw apart";
  EXPECT_NEAR(same_other_seed, 10000, 400);
  EXPECT_FALSE(ovx_link::DrawLoss(1, 0, 5, 0));
  EXPECT_TRUE(ovx_link::DrawLoss(1, 0, 5, 100));
}

TEST(CallOptions, CapacityStepsAndQueue) {
  struct Case {
    std::vector<std::string> args;
    bool ok;
    std::vector<std::pair<uint32_t, uint32_t>> steps;
  };
  const Case cases[] = {
      {{"--capacity", "1000"}, true, {{0, 1000}}},
      {{"--capacity", "1000,40:2500,60:600,80:1000"}, true, {{0, 1000}, {40, 2500}, {60, 600}, {80, 1000}}},
      {{"--capacity", "1000,40:2500,40:600"}, false, {}},
      {{"--capacity", "1000,0:2500"}, false, {}},
      {{"--capacity", "0"}, false, {}},
      {{"--capacity", "1000,"}, false, {}},
      {{"--capacity", "1000,40"}, false, {}},
      {{"--capacity", "1000,40:x"}, false, {}},
      {{"--capacity", "40:1000"}, false, {}},
  };
  for (const Case& c : cases) {
    std::vector<char*> argv{const_cast<char*>("ovx_call")};
    for (const std::string& a : c.args) argv.push_back(const_cast<char*>(a.c_str()));
    call::Options o;
    const std::string complaint = call::ParseOptions(static_cast<int>(argv.size()), argv.data(), o);
    EXPECT_EQ(complaint.empty(), c.ok) << c.args[1] << ": " << complaint;
    if (c.ok) {
      EXPECT_EQ(o.capacity, c.steps) << c.args[1];
    }
  }
  call::Options o;
  const char* args[] = {"ovx_call", "--queue-ms", "150", "--feedback-capacity", "100,30:50"};
  EXPECT_EQ(call::ParseOptions(5, const_cast<char**>(args), o), "");
  EXPECT_EQ(o.queue_ms, 150u);
  EXPECT_EQ(o.feedback_capacity, (std::vector<std::pair<uint32_t, uint32_t>>{{0, 100}, {30, 50}}));
  const char* bad[] = {"ovx_call", "--queue-ms", "0"};
  EXPECT_NE(call::ParseOptions(3, const_cast<char**>(bad), o), "");
}

TEST(CallStatistics, StallsAtTheStartAndTheEndAreFreezes) {
  using call::Clock;
  const Clock::time_point start = Clock::now();
  const auto at = [&](int ms) { return start + std::chrono::milliseconds(ms); };
  struct Case {
    const char* what;
    std::vector<int> pictures;  // ms of the call
    int end;
    uint32_t freezes;
    double longest_gap;
  };
  const Case cases[] = {
      // One picture early, then nothing to the end.
      {"a stall to the end", {500}, 10000, 1, 9000},
      // Nothing from the first second until one picture just before the end (one of 150, 8.7 s, freezes=0 once).
      {"a stall from the start", {9720}, 10000, 1, 8720},
      {"no picture at all", {}, 3000, 1, 2000},
      {"steady pictures", {100, 400, 700, 1000, 1300, 1600, 1900}, 2000, 0, 300},
      {"one gap between pictures", {1100, 1500, 2000, 2100}, 2200, 1, 500},
      // The first second is the start's own: a first picture at 0.9 s is no freeze.
      {"a slow first picture", {900, 1000}, 1100, 0, 100},
  };
  for (const Case& c : cases) {
    call::Receiver r;
    r.steady_from = at(1000);
    for (int ms : c.pictures) r.NotePicture(at(ms), 400);
    r.NoteEnd(at(c.end), 400);
    EXPECT_EQ(r.freezes, c.freezes) << c.what;
    EXPECT_NEAR(r.longest_gap_ms, c.longest_gap, 1) << c.what;
  }
}

// A picture the sender scaled down to half (a smaller level of its ladder) still tells its number.
TEST(CallPictures, TheMarkReadsInAPictureScaledDown) {
  call::Options o;
  o.width = 1280;
  o.height = 720;
  call::PictureSource source(o);
  std::vector<uint8_t> picture;
  for (uint32_t number : {0u, 1u, 150u, 0xABCDEu}) {
    source.Next(number, picture);
    std::vector<uint8_t> half(640 * 360);
    for (uint32_t y = 0; y < 360; ++y) {
      for (uint32_t x = 0; x < 640; ++x) {
        const uint8_t* p = &picture[(2 * y) * 1280 + 2 * x];
        half[y * 640 + x] = static_cast<uint8_t>((p[0] + p[1] + p[1280] + p[1281] + 2) / 4);
      }
    }
    EXPECT_EQ(call::ReadMark(picture.data(), 1280), number);
    EXPECT_EQ(call::ReadMark(half.data(), 640, call::kMarkBlock / 2), number);
  }
}

}  // namespace
