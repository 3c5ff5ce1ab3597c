// Motion grading: the grade table, the pre-analyser rebuilt for a picture of another size, the coding
// module's measures without one, and the application's motion and hardware-error events.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "video_coding/codecs/h264_encoder_entries.h"
#include "video_engine/encoder/motion_analysis.h"

namespace ovx_engine {
namespace {

TEST(MotionGradeTest, TheTableOfTheTwoMeasures) {
  struct Case {
    double a, b;
    int32_t grade;
  } cases[] = {
      {0.2, 0.05, 0}, {0.2, 0.1, 1},  {0.2, 0.49, 1}, {0.2, 0.5, 2},  {0.2, 1.5, 3},
      {0.2, 3.99, 3}, {0.2, 4.0, 4},  {0.5, 4.01, 4}, {0.5, 4.0, 3},  {0.5, 1.51, 3},
      {0.5, 1.5, 2},  {0.35, 0.0, 2}, {0.75, 0.0, 4}, {0.74, 0.0, 2}, {std::nan(""), 0.0, 4},
  };
  for (const Case& c : cases) EXPECT_EQ(MotionGrade(c.a, c.b), c.grade) << c.a << " " << c.b;
}

// A stand-in pre-analyser library: records the sizes it was made for and answers fixed measures.
struct FakePreAnalyser {
  // Static because the library entries are plain functions with no object behind them. The values
  // outlive a test, so a test clears the ones it compares with absolute numbers.
  static inline std::vector<int32_t> created_widths;
  static inline int deleted = 0;
  static inline int analysed = 0;
  static inline int token = 0;
  static int32_t Create(IKV264PREA_HANDLE* handle, const IH264PREA_INIT_PARAM* init) {
    created_widths.push_back(init->iMaxWidth);
    *handle = &token;
    return 0;
  }
  static int32_t Delete(IKV264PREA_HANDLE) {
    ++deleted;
    return 0;
  }
  static int32_t Analyse(IKV264PREA_HANDLE, const IH264PREA_INARGS* in, IH264PREA_OUTARGS* out) {
    ++analysed;
    // The ratio doubles as a check of the plane pointers: with U placed after Y the measures are
    // 0.5 and 4.0, which the table grades 3. A wrong order would give 0.0 instead and miss that
    // grade.
    out->dIntraRatio = in->pucU > in->pucY ? 0.5 : 0.0;
    out->dMotionLevel = 4.0;
    return 0;
  }
};

// Swaps the fake entries into the shared slots for one scope and puts the former ones back, so
// other tests in the process find the slots as they were.
struct BoundSlots {
  BoundSlots() {
    H264EncoderEntries& slots = H264EncoderSlots();
    // Filled by position, so the order must match the members of saved.
    saved = {slots.g_pfnIKV264PreA_Create, slots.g_pfnIKV264PreA_Delete, slots.g_pfnIKV264_PreAnalyse,
             slots.g_bH264EncoderBound.load()};
    slots.g_pfnIKV264PreA_Create = &FakePreAnalyser::Create;
    slots.g_pfnIKV264PreA_Delete = &FakePreAnalyser::Delete;
    slots.g_pfnIKV264_PreAnalyse = &FakePreAnalyser::Analyse;
    slots.g_bH264EncoderBound.store(true);
  }
  ~BoundSlots() {
    H264EncoderEntries& slots = H264EncoderSlots();
    slots.g_pfnIKV264PreA_Create = saved.create;
    slots.g_pfnIKV264PreA_Delete = saved.del;
    slots.g_pfnIKV264_PreAnalyse = saved.analyse;
    slots.g_bH264EncoderBound.store(saved.bound);
  }
  struct {
    decltype(&IKV264PreA_Create) create;
    decltype(&IKV264PreA_Delete) del;
    decltype(&IKV264_PreAnalyse) analyse;
    bool bound;
  } saved;
};

// A grey I420 picture of the size.
struct Picture : VideoFrame {
  Picture(uint32_t width, uint32_t height) {
    // Full-size luma plus two quarter-size chroma planes: 64 by 48 gives 4608 bytes.
    const uint32_t bytes = width * height * 3 / 2;
    VerifyAndAllocate(bytes);
    std::memset(Buffer(), 16, bytes);
    SetLength(bytes);
    SetWidth(static_cast<int32_t>(width));
    SetHeight(static_cast<int32_t>(height));
  }
};

TEST(MotionAnalyzerTest, ThePreAnalyserIsRebuiltForAPictureOfAnotherSizeAndTheMeasuresAreTheFallback) {
  // Declared before the analyzer and so destroyed after it: the fake entries are still bound while
  // the analyzer is torn down.
  BoundSlots bound;
  FakePreAnalyser::created_widths.clear();
  FakePreAnalyser::deleted = 0;
  MotionAnalyzer analyzer;
  int fallback_calls = 0;
  // These measures grade 0 and the fake library's grade 3, so the grade alone tells which of the
  // two answered.
  auto measures = [&](double& a, double& b) {
    ++fallback_calls;
    a = 0.2;
    b = 0.05;
  };
  EXPECT_EQ(analyzer.MotionAnalyze(Picture(64, 48), measures), 0);  // no pre-analyser yet: the coding module's
  EXPECT_EQ(fallback_calls, 1);

  analyzer.Rebuild(64, 48);
  ASSERT_TRUE(analyzer.HasPreAnalyser());
  EXPECT_EQ(analyzer.MotionAnalyze(Picture(64, 48), measures), 3);
  EXPECT_EQ(FakePreAnalyser::created_widths, std::vector<int32_t>{64});
  // No Rebuild call here: the analysis itself notices the new size, deletes the 64-wide instance
  // and creates a 32-wide one.
  EXPECT_EQ(analyzer.MotionAnalyze(Picture(32, 16), measures), 3);
  EXPECT_EQ(FakePreAnalyser::created_widths, (std::vector<int32_t>{64, 32}));
  EXPECT_EQ(FakePreAnalyser::deleted, 1);
  EXPECT_EQ(fallback_calls, 1);

  // A picture shorter than its size claims is not handed to the library.
  Picture cut(32, 16);
  // 512 bytes, the luma plane alone, where a 32 by 16 picture needs 768.
  cut.SetLength(32 * 16);
  const int before = FakePreAnalyser::analysed;
  EXPECT_EQ(analyzer.MotionAnalyze(cut, measures), 0);
  EXPECT_EQ(FakePreAnalyser::analysed, before);
}

struct Messages {
  static int32_t OnMessage(uint64_t user_id, int32_t event, void* message) {
    // NOLINTNEXTLINE(performance-no-int-to-ptr): the encoder hands the listener's context back as a number.
    auto& self = *reinterpret_cast<Messages*>(static_cast<uintptr_t>(user_id));
    self.events.push_back(event);
    // The event number decides what the untyped message points to, so each cast is made only under
    // its own event. The content is copied, so the test can read it after the callback has
    // returned.
    if (event == EncoderNotifications::kMotionChanged) self.motion = *static_cast<EncoderMotionMessage*>(message);
    if (event == EncoderNotifications::kHardEncoderError) self.error = *static_cast<int32_t*>(message);
    return 0;
  }
  std::vector<int32_t> events;
  EncoderMotionMessage motion;
  int32_t error = 0;
};

TEST(EncoderNotificationsTest, MotionAndHardwareErrorsReachTheRegisteredFunctionOnly) {
  EncoderNotifications notifications(1);
  Messages messages;
  const uint64_t user = reinterpret_cast<uintptr_t>(&messages);
  notifications.MotionChangedNotify(5, 640, 480);  // nothing registered
  notifications.RegisterMotion(user, &Messages::OnMessage);
  notifications.RegisterHardEncoderError(user, &Messages::OnMessage);
  notifications.MotionChangedNotify(5, 640, 480);
  notifications.HardEncoderErrorNotify(-17);
  // Motion arrives as 303 and the hardware error as 302, in the order of the calls. The
  // notification sent before registration left no entry and was not kept for later delivery.
  ASSERT_EQ(messages.events, (std::vector<int32_t>{303, 302}));
  // The 5 passed in reaches the listener as 1, while the width goes through unchanged.
  EXPECT_EQ(messages.motion.motion, 1);
  EXPECT_EQ(messages.motion.width, 640u);
  EXPECT_EQ(messages.error, -17);
  // Registering a null function takes the motion listener off, so the count stays at 2.
  notifications.RegisterMotion(user, nullptr);
  notifications.MotionChangedNotify(0, 640, 480);
  EXPECT_EQ(messages.events.size(), 2u);
}

}  // namespace
}  // namespace ovx_engine
