#include "api/receive_queue.h"

#include <gtest/gtest.h>

namespace ovx_api {
namespace {

using Line = RepeatedFailureLog::Line;

TEST(RepeatedFailureLog, WritesNewResultsAtOnceAndCountsRepeatsAtMostEvery3Ms) {
  struct Step {
    int32_t result;
    int64_t now_ms;
    Line line;
    uint32_t count;
  };
  const Step steps[] = {
      {-5, 100, Line::kFirst, 1},  // a new result is always written
      {-5, 100, Line::kCount, 2},  // the first repetition has no earlier count line to wait for
      {-5, 101, Line::kNone, 3},   // within 3 ms of the last count line
      {-5, 102, Line::kNone, 4},  {-5, 103, Line::kCount, 5},  // exactly 3 ms later
      {-7, 103, Line::kFirst, 1},                              // another result restarts the count at once
      {-7, 104, Line::kNone, 2},                               // and still waits for the last count line of the old one
      {-7, 106, Line::kCount, 3}, {-5, 106, Line::kFirst, 1},
  };
  RepeatedFailureLog log;
  for (const Step& step : steps) {
    uint32_t count = 0;
    EXPECT_EQ(log.Note(step.result, step.now_ms, count), step.line) << step.result << " at " << step.now_ms;
    EXPECT_EQ(count, step.count) << step.result << " at " << step.now_ms;
  }
}

}  // namespace
}  // namespace ovx_api
