/*
 * Drives the trace from its logging calls to the callbacks, and its queue and the masking of text
 * on their own. Lines reach the sink either directly or later from the writer thread, so the
 * fixture tests wait for a number of lines before they look at them. The trace is one counted
 * global object: the fixture creates it, hooks up the sink, and undoes both after the test. The
 * queue tests push and drain on a single thread, which makes their results exact.
 */
#include "system_wrappers/trace.h"
#include "system_wrappers/trace_queue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/allocator_bytes.h"
#include "support/wait.h"

namespace {

using namespace ovx_engine;

struct Line {
  int module;
  int level;
  std::string text;
  // 0 for a line handed over directly, 1 for one that came through the queue.
  int queued;
};

// Records what the three callback interfaces deliver. Calls may come from the writer thread while
// a test reads, so the mutex guards the vectors and the getters return copies.
class CapturingSink : public TraceCallback, public TraceKeyLogCB, public TraceReportCallback {
 public:
  // The trace's own writer thread reports its start and stop; the tests look only at their own lines.
  static bool Own(const char* text) { return std::string_view(text).find("Thread with") == std::string_view::npos; }

  void Print(int module, int level, char* text, int length, int queued) override {
    if (!Own(text)) return;
    std::lock_guard lock(mutex_);
    lines_.push_back({module, level, std::string(text, static_cast<size_t>(length)), queued});
    cv_.notify_all();
  }
  // Does not wake waiters: a test that wants the key log first waits for the ordinary lines.
  void Print(int flag, const char* text) override {
    if (!Own(text)) return;
    std::lock_guard lock(mutex_);
    key_lines_.emplace_back(std::to_string(flag) + ":" + text);
  }
  void Print(const char* tag, const char* text) override {
    std::lock_guard lock(mutex_);
    reports_.emplace_back(std::string(tag) + "|" + text);
  }
  // Returns as soon as n lines are there, or with fewer when the time runs out, so callers check
  // the size before indexing. WaitFor(0) is a snapshot that does not wait for lines.
  std::vector<Line> WaitFor(size_t n) {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, ovx_test::kHangGuard, [&] { return lines_.size() >= n; });
    return lines_;
  }
  std::vector<std::string> key_lines() {
    std::lock_guard lock(mutex_);
    return key_lines_;
  }
  std::vector<std::string> reports() {
    std::lock_guard lock(mutex_);
    return reports_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Line> lines_;
  std::vector<std::string> key_lines_;
  std::vector<std::string> reports_;
};

class TraceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Trace::CreateTrace();
    // Needs the trace to exist already: without one this returns -1.
    ASSERT_EQ(Trace::SetTraceCallback(&sink_), 0);
    Trace::SetTraceKeyLogCB(&sink_);
    Trace::SetTraceReportCallback(&sink_);
  }
  void TearDown() override {
    // The callbacks are cleared while sink_ is still alive, since the fixture destroys it after
    // this method.
    Trace::SetTraceCallback(nullptr);
    Trace::SetTraceKeyLogCB(nullptr);
    Trace::SetTraceReportCallback(nullptr);
    Trace::ReturnTrace();
  }
  CapturingSink sink_;
};

TEST_F(TraceTest, LevelAndModuleFilter) {
  struct Case {
    uint32_t configured;
    int module;
    uint32_t level;
    bool passes;
  };
  const Case cases[] = {
      {0, kModuleAll, kLevelError, false},
      {1, kModuleAll, kLevelError, true},
      {1, kModuleAll, kLevelWarning, false},
      {2, kModuleAll, kLevelWarning, true},
      {2, kModuleTrace, kLevelWarning, true},
      {2, kModuleError, kLevelWarning, false},
      {2, kModuleRecv, kLevelWarning, false},
      {3, kModuleRecv, kLevelWarning, true},
      {4, kModuleIo, kLevelDebug, true},
      {4, kModuleNone, kLevelInfo, false},
      {2, 11, kLevelError, false},
  };
  // Counts the markers sent so far. The sink is never emptied, so each case expects one more
  // marker in total than the last.
  size_t markers = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "configured " << c.configured << " module " << c.module << " level " << c.level);
    Trace::SetLevel(c.configured);
    const size_t before = sink_.WaitFor(0).size();
    OVX_TRACE(c.module, c.level, kNoTraceId, "probe");
    // io argument lines are queued at every level: once the marker is out, the probe is too.
    Trace::IoIn(1, "marker");
    ++markers;
    std::vector<Line> lines;
    // The first new line may be the probe alone, so it polls until this case's marker has arrived
    // as well.
    ovx_test::WaitUntil([&] {
      lines = sink_.WaitFor(before + 1);
      size_t seen = 0;
      for (const auto& l : lines) seen += l.text.find("marker") != std::string::npos;
      return seen == markers;
    });
    bool probed = false;
    // Looks only at lines from this case on; earlier probes are still in the vector.
    for (size_t i = before; i < lines.size(); ++i) probed |= lines[i].text.find("probe") != std::string::npos;
    EXPECT_EQ(probed, c.passes);
  }
  Trace::SetLevel(0);
}

TEST_F(TraceTest, RoutesErrorsAtOnceAndQueuesTheRest) {
  Trace::SetLevel(1);
  OVX_TRACE(kModuleAll, kLevelError, 7, "disk %s", "full");
  // One error logged to kModuleAll arrives twice with the same text: first directly as
  // kModuleError, then from the queue under its own module.
  const auto lines = sink_.WaitFor(2);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].module, kModuleError);
  EXPECT_EQ(lines[0].queued, 0);
  EXPECT_EQ(lines[1].module, kModuleAll);
  EXPECT_EQ(lines[1].queued, 1);
  EXPECT_EQ(lines[0].text, lines[1].text);
  EXPECT_EQ(lines[0].text.substr(0, 2), "E:");
  EXPECT_NE(lines[0].text.find("<trace_test.cc:"), std::string::npos) << lines[0].text;
  EXPECT_NE(lines[0].text.find("::TestBody>disk full\n"), std::string::npos) << lines[0].text;
}

TEST_F(TraceTest, ApiHeadersAndKeyLog) {
  Trace::SetLevel(3);
  OVX_TRACE(kModuleApi, kLevelInfo, kNoTraceId, "info");
  OVX_TRACE(kModuleApi, kLevelError, kNoTraceId, "bad");
  OVX_TRACE(kModuleAll, kLevelWarning | kKeyLog, kNoTraceId, "keyed");
  const auto lines = sink_.WaitFor(3);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[0].text.find(">Call Function:TestBody info\n"), std::string::npos) << lines[0].text;
  // An info line for kModuleApi has the "Call Function" header in place of the level letter, while
  // an error keeps its "E:".
  EXPECT_EQ(lines[0].text.find("I:"), std::string::npos);
  EXPECT_EQ(lines[1].text.substr(0, 2), "E:");
  EXPECT_NE(lines[1].text.find(" TestBody:bad\n"), std::string::npos) << lines[1].text;
  const auto keys = sink_.key_lines();
  ASSERT_EQ(keys.size(), 3u);
  EXPECT_EQ(keys[0].substr(0, 2), "0:");
  // The key log receives all three lines; the number in front is 1 only for the one logged with
  // kKeyLog.
  EXPECT_EQ(keys[2].substr(0, 2), "1:");
  EXPECT_NE(keys[2].find("keyed"), std::string::npos);
}

TEST_F(TraceTest, LongMessagesAreCutAndNullFileHasNoHeader) {
  Trace::SetLevel(1);
  const std::string long_text(1000, 'x');
  Trace::Add(nullptr, 0, nullptr, kModuleError, kLevelError, kNoTraceId, "%s", long_text.c_str());
  // A null format adds no line, which is why four calls leave three lines and "tail" comes second.
  Trace::Add(nullptr, 0, nullptr, kModuleError, kLevelError, kNoTraceId, nullptr);
  // A header that fills the line leaves no room for the message, and nothing underflows.
  const std::string long_file(500, 'f');
  OVX_TRACE(kModuleError, kLevelError, kNoTraceId, "%s", "tail");
  Trace::Add(long_file.c_str(), 1, "F", kModuleError, kLevelError, kNoTraceId, "%s", "lost");
  const auto lines = sink_.WaitFor(3);
  ASSERT_EQ(lines.size(), 3u);
  // 398 characters and the newline make 399, the same limit that the overlong header meets below.
  EXPECT_EQ(lines[0].text, std::string(398, 'x') + "\n");
  EXPECT_NE(lines[1].text.find("tail"), std::string::npos);
  EXPECT_EQ(lines[2].text.size(), 399u);
  EXPECT_EQ(lines[2].text.find("lost"), std::string::npos);
}

TEST_F(TraceTest, ArgumentLinesAndBannersIgnoreTheLevel) {
  Trace::SetLevel(0);
  Trace::FxnIn("ovx::OVX_V_Engine_Init_MCU");
  Trace::ApiIn(1, "%-37s%d", "iLogLevel", 2);
  Trace::ApiIn(0, "%-37s%u", "uiLogSize", 8u);
  Trace::FxnOut();
  const auto lines = sink_.WaitFor(4);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].text.substr(0, 86), std::string(86, '-'));
  // The "ovx::" qualifier is dropped from the name in the banner.
  EXPECT_NE(lines[0].text.find("Fxn IN: OVX_V_Engine_Init_MCU\n"), std::string::npos) << lines[0].text;
  // "%-37s" pads the 9 letters of iLogLevel with 28 blanks. The first argument of 1 puts "In:" in
  // front; with 0 the line opens with blanks instead.
  EXPECT_EQ(lines[1].text, "In:             " + std::string("iLogLevel") + std::string(28, ' ') + "2\n");
  EXPECT_EQ(lines[2].text.substr(0, 16), std::string(16, ' '));
  EXPECT_NE(lines[3].text.find("Fxn Out\n"), std::string::npos);
  for (const auto& l : lines) EXPECT_EQ(l.module, kModuleApi);
}

TEST_F(TraceTest, ReportsBlankBracesAndBackslashes) {
  Trace::AddReport("LOG_MSG_TAG", "dev {a\\b} %d", 5);
  Trace::AddReport("LOG_MSG_TAG", "%s", std::string(500, 'r').c_str());
  // Read without waiting, so AddReport has to deliver before it returns.
  const auto reports = sink_.reports();
  ASSERT_EQ(reports.size(), 2u);
  // Each brace and the backslash becomes one blank, so "dev {a" turns into "dev", two blanks and
  // "a".
  EXPECT_EQ(reports[0], "LOG_MSG_TAG|dev  a b  5");
  EXPECT_EQ(reports[1].size(), std::string("LOG_MSG_TAG|").size() + 399);
}

TEST(TraceQueue, FullHalfEndsWithOneWarningAndDropsTheRest) {
  TraceQueue queue;
  for (int i = 0; i < 1005; ++i) {
    const std::string line = "line " + std::to_string(i) + "\n";
    queue.Push(kModuleRecv, kLevelInfo, line.c_str(), static_cast<int>(line.size()), true);
  }
  CriticalSectionWrapper lock;
  std::vector<std::string> out;
  std::vector<int> modules;
  queue.Drain(
      [&](TraceQueue::Entry& e) {
        out.emplace_back(e.text, e.length);
        modules.push_back(e.module);
      },
      lock);
  ASSERT_EQ(out.size(), 1000u);
  EXPECT_EQ(out[998], "line 998\n");
  EXPECT_EQ(out[999], "WARNING MISSING TRACE MESSAGES\n");
  EXPECT_EQ(modules[999], kModuleAll);
  EXPECT_EQ(modules[998], kModuleRecv);
  // The other half was untouched and is empty; the next push lands in it.
  queue.Push(kModuleRecv, kLevelInfo, "again\n", 6, true);
  out.clear();
  queue.Drain([&](TraceQueue::Entry& e) { out.emplace_back(e.text, e.length); }, lock);
  // The second drain must add nothing, or the line would show up twice.
  queue.Drain([&](TraceQueue::Entry& e) { out.emplace_back(e.text, e.length); }, lock);
  EXPECT_EQ(out, std::vector<std::string>{"again\n"});
}

TEST(TraceQueue, WithoutASinkKeepsTheNewestQuarter) {
  TraceQueue queue;
  for (int i = 0; i < 1001; ++i) {
    const std::string line = std::to_string(i) + "\n";
    queue.Push(kModuleRecv, kLevelInfo, line.c_str(), static_cast<int>(line.size()), false);
  }
  CriticalSectionWrapper lock;
  std::vector<std::string> out;
  queue.Drain([&](TraceQueue::Entry& e) { out.emplace_back(e.text, e.length); }, lock);
  ASSERT_EQ(out.size(), 252u);
  EXPECT_EQ(out[0], "750\n");
  EXPECT_EQ(out[248], "998\n");
  EXPECT_EQ(out[249], "WARNING MISSING TRACE MESSAGES\n");
  EXPECT_EQ(out[250], "999\n");
  EXPECT_EQ(out[251], "1000\n");
}

// The queue is larger than the C library's mapping threshold: taken from its heap, the release at the engine's
// end would raise that threshold, and every thread's arena would keep blocks of up to that size from then on.
TEST(TraceQueue, LinesLiveOutsideTheAllocatorsHeap) {
  if (!ovx_test::AllocatorBytesInUse()) GTEST_SKIP() << "the allocator cannot tell what it holds here";
  const uint64_t before = *ovx_test::AllocatorBytesInUse();
  auto queue = std::make_unique<TraceQueue>();
  // Writes to the entries, so that memory taken only on first use would be counted too.
  for (int i = 0; i < TraceQueue::kEntries; ++i) queue->Push(kModuleRecv, kLevelInfo, "line\n", 5, true);
  EXPECT_LT(*ovx_test::AllocatorBytesInUse(), before + 64 * 1024);
}

TEST(TraceLifetime, WithoutATraceEverythingIsANoOp) {
  EXPECT_EQ(Trace::SetTraceCallback(nullptr), -1);
  Trace::SetLevel(4);
  OVX_TRACE(kModuleAll, kLevelError, kNoTraceId, "nobody listens");
  Trace::SetLevel(0);
  // Two owners: the first return keeps the object.
  Trace::CreateTrace();
  // The second create only adds an owner, so the callback can still be set after one return and is
  // refused after two.
  Trace::CreateTrace();
  Trace::ReturnTrace();
  EXPECT_EQ(Trace::SetTraceCallback(nullptr), 0);
  Trace::ReturnTrace();
  EXPECT_EQ(Trace::SetTraceCallback(nullptr), -1);
}

TEST(MaskTextInBraces, Cases) {
  EXPECT_EQ(MaskTextInBraces("usb#vid_1{6bdd1fc6-810f}\\global"), "usb#vid_1{****}\\global");
  // Without a pair of braces the first half stays, rounded down: 8 of 17 characters here, 1 of 3
  // for "}x{" (whose braces are in the wrong order) and none for empty text.
  EXPECT_EQ(MaskTextInBraces("Integrated Camera"), "Integrat****");
  EXPECT_EQ(MaskTextInBraces("}x{"), "}****");
  EXPECT_EQ(MaskTextInBraces(""), "****");
  // "{}" grows the text by four characters: the result still fits the buffer.
  const std::string braces = "{}" + std::string(1030, 'a');
  char out[kMaskedTextBytes];
  MaskTextInBraces(braces.c_str(), out);
  // The 1032 characters would mask to 1036; the result fills the array up to the last byte, which
  // holds the terminator.
  EXPECT_EQ(strlen(out), kMaskedTextBytes - 1);
  EXPECT_EQ(std::string(out).substr(0, 6), "{****}");
  char small[5];
  MaskTextInBraces("ab{cd}ef", small);
  // "ab{****}ef" is cut to the four characters that fit beside the terminator, even in the middle
  // of the mask.
  EXPECT_STREQ(small, "ab{*");
}

}  // namespace
