/*
 * Grades the motion in a picture from 0 to 4 and passes encoder errors and motion events to the
 * application's functions. The H.264 library's pre-analyser supplies the two measures while a
 * handle exists; otherwise the caller's function does, and both paths end in MotionGrade. One lock
 * guards the handle and its size, and each kind of notification has its own lock, held while the
 * application's function runs.
 */
#include "video_engine/encoder/motion_analysis.h"

#include <cmath>
#include <cstdarg>

#include "video_coding/codec_interface.h"
#include "video_coding/codecs/h264_encoder_entries.h"
#include "video_engine/common/hook_frame.h"
#include "video_engine/common/vie_trace.h"

namespace ovx_engine {
namespace {

// Blocks come from the codec's allocator, so they must go back through the matching free callback.
void* PreAnalyserAlloc(uintptr_t, uintptr_t, uint32_t size) { return CodecAllocCallback(0, 0, size); }
void PreAnalyserFree(uintptr_t, uintptr_t, void* block) { CodecFreeCallback(0, 0, block); }
void PreAnalyserLog(uintptr_t, uintptr_t, int32_t level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  CodecLogMessage(level, 0, format, args);
  va_end(args);
}

// Motion-measure bounds of each grade while the picture is mostly predicted (A below 0.35).
struct GradeStep {
  double below;
  int32_t grade;
};
// Tried in rising order with exclusive bounds: a measure of 0.5 is not below 0.5 and gets grade 2,
// and 4.0 passes every step and gets grade 4.
constexpr GradeStep kStillSteps[] = {{0.1, 0}, {0.5, 1}, {1.5, 2}, {4.0, 3}};
constexpr double kMostlyPredicted = 0.35;
constexpr double kPartlyIntra = 0.75;

}  // namespace

int32_t MotionGrade(double a, double b) {
  // NaN fails every comparison, so without this test it would slip through to the partly intra
  // bounds.
  if (std::isnan(a) || a >= kPartlyIntra) return 4;
  if (a < kMostlyPredicted) {
    for (const GradeStep& step : kStillSteps) {
      if (b < step.below) return step.grade;
    }
    return 4;
  }
  // Partly intra: the bounds close from the other side.
  if (b > 4.0) return 4;
  // Here the grade is at least 2: 1.0 gives 2 and 2.0 gives 3. Exactly 4.0 gives 3, where the
  // table above leads to 4.
  if (b > 1.5) return 3;
  return 2;
}

MotionAnalyzer::~MotionAnalyzer() {
  std::lock_guard lock(lock_);
  Delete();
}

// The caller holds lock_ and has called Delete first, because handle_ is overwritten without being
// freed. When the library is not bound, handle_ stays null.
void MotionAnalyzer::Create(uint32_t width, uint32_t height) {
  const H264EncoderEntries& entries = H264EncoderSlots();
  width_ = width;
  height_ = height;
  if (!entries.g_bH264EncoderBound.load() || entries.g_pfnIKV264PreA_Create == nullptr) return;
  IH264PREA_INIT_PARAM init{};
  init.iMaxWidth = static_cast<int32_t>(width);
  init.iMaxHeight = static_cast<int32_t>(height);
  init.MallocFxn = &PreAnalyserAlloc;
  init.FreeFxn = &PreAnalyserFree;
  init.LogFxn = &PreAnalyserLog;
  IKV264PREA_HANDLE handle = nullptr;
  const int32_t result = entries.g_pfnIKV264PreA_Create(&handle, &init);
  VIE_LOG(kInfo, -1, "_motionhandle %p,ret %d", handle, result);
  // A null handle sends MotionAnalyze to the caller's measures.
  handle_ = result == 0 ? handle : nullptr;
}

// Needs lock_ held by the caller. Clearing the handle makes a repeated call do nothing.
void MotionAnalyzer::Delete() {
  if (handle_ == nullptr) return;
  const H264EncoderEntries& entries = H264EncoderSlots();
  if (entries.g_pfnIKV264PreA_Delete != nullptr) entries.g_pfnIKV264PreA_Delete(handle_);
  handle_ = nullptr;
}

void MotionAnalyzer::Rebuild(uint32_t width, uint32_t height) {
  std::lock_guard lock(lock_);
  Delete();
  Create(width, height);
}

bool MotionAnalyzer::HasPreAnalyser() const {
  std::lock_guard lock(lock_);
  return handle_ != nullptr;
}

int32_t MotionAnalyzer::MotionAnalyze(const VideoFrame& picture,
                                      const std::function<void(double&, double&)>& measures) {
  double a = 0, b = 0;
  {
    std::lock_guard lock(lock_);
    const uint32_t width = static_cast<uint32_t>(picture.Width());
    const uint32_t height = static_cast<uint32_t>(picture.Height());
    const uint64_t luma = static_cast<uint64_t>(width) * height;
    // The library gets bare plane pointers, so a buffer shorter than its stated size must not
    // reach it.
    const bool whole_picture = picture.Buffer() != nullptr && luma != 0 && picture.Length() >= I420Bytes(width, height);
    if (handle_ != nullptr && whole_picture) {
      if (width != width_ || height != height_) {
        VIE_LOG(kInfo, -1, "prea_width %u, prea_height %u Width %u,Height %u ", width_, height_, width, height);
        Delete();
        Create(width, height);
      }
    }
    // Tested again because creating the analyser for the new size may have failed.
    if (handle_ != nullptr && whole_picture) {
      const H264EncoderEntries& entries = H264EncoderSlots();
      IH264PREA_INARGS in{};
      in.pucY = picture.Buffer();
      // For 640x480 U starts at 307200 and V at 307200 + 320 * 240 = 384000.
      in.pucU = picture.Buffer() + luma;
      // V follows U; for an even size that is 5 / 4 of the luma size.
      in.pucV = picture.Buffer() + luma + uint64_t{width / 2} * (height / 2);
      IH264PREA_OUTARGS out{};
      if (entries.g_pfnIKV264_PreAnalyse != nullptr) entries.g_pfnIKV264_PreAnalyse(handle_, &in, &out);
      return MotionGrade(out.dIntraRatio, out.dMotionLevel);
    }
  }
  // lock_ is already released here, so a slow function does not hold up Rebuild or HasPreAnalyser.
  measures(a, b);
  return MotionGrade(a, b);
}

// A null function turns the notification off. Taking the lock waits for a call running on another
// thread, so the old function is no longer in use there afterwards.
void EncoderNotifications::RegisterHardEncoderError(uint64_t user_id, EncoderMessageFn function) {
  std::lock_guard lock(hard_error_lock_);
  hard_error_ = {user_id, function};
}

void EncoderNotifications::RegisterMotion(uint64_t user_id, EncoderMessageFn function) {
  std::lock_guard lock(motion_lock_);
  motion_ = {user_id, function};
}

void EncoderNotifications::HardEncoderErrorNotify(int32_t error_code) {
  std::lock_guard lock(hard_error_lock_);
  if (hard_error_.function == nullptr) return;
  VIE_LOG(kInfo, trace_id_, "HardEncoderErrorNotify errorCode:%d", error_code);
  // The pointer refers to a local value, valid only during the call.
  hard_error_.function(hard_error_.user_id, kHardEncoderError, &error_code);
}

void EncoderNotifications::MotionChangedNotify(int32_t motion_type, uint32_t width, uint32_t height) {
  std::lock_guard lock(motion_lock_);
  if (motion_.function == nullptr) return;
  // The application sees just 0 or 1: a motion_type of 3 is sent as 1, while the log line keeps
  // the 3.
  EncoderMotionMessage message{motion_type != 0 ? 1 : 0, width, height};
  VIE_LOG(kInfo, trace_id_, "MotionChangedNotify motionType:%d, width:%u, height:%u", motion_type, width, height);
  motion_.function(motion_.user_id, kMotionChanged, &message);
}

}  // namespace ovx_engine
