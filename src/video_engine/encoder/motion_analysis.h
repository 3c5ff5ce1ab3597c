#pragma once
// How much a sent picture moves, graded 0 (still) to 4 (large motion), for the transport's motion statistics;
// and the coding module's two notifications (a hardware-encoder error, a change of motion) passed on to the
// application's message function.
//
// The grade comes from the H.264 pre-analyser when the encoder made one (hardware H.264 encoding), otherwise
// from the two measures the coding module keeps for its encoder. The pre-analyser is made for one picture
// size and rebuilt when a picture of another size arrives; its lock keeps it from being deleted while in use.
#include <cstdint>
#include <functional>
#include <mutex>

#include "system_wrappers/mutex.h"
#include "video_coding/video_coding.h"
#include "video_engine/common/vie_types.h"

namespace ovx_engine {

// The grade of an intra measure A and a motion measure B. A that is not a number grades as large motion.
int32_t MotionGrade(double intra_measure, double motion_measure);

class MotionAnalyzer {
 public:
  MotionAnalyzer() = default;
  ~MotionAnalyzer();
  MotionAnalyzer(const MotionAnalyzer&) = delete;
  MotionAnalyzer& operator=(const MotionAnalyzer&) = delete;

  // Makes the pre-analyser for width x height, replacing one of another size; nothing without the library.
  void Rebuild(uint32_t width, uint32_t height);
  bool HasPreAnalyser() const;
  // The picture's grade. `measures` fills A and B when there is no pre-analyser.
  int32_t MotionAnalyze(const VideoFrame& picture, const std::function<void(double&, double&)>& measures);

 private:
  // Under the lock.
  void Create(uint32_t width, uint32_t height);
  void Delete();

  mutable ovx_engine::Mutex lock_;
  void* handle_ = nullptr;
  uint32_t width_ = 0;
  uint32_t height_ = 0;
};

// The application's message functions for events 302 (hardware-encoder error, with the error code) and 303
// (motion change). A function is never replaced while it runs: both sides take the same lock.
class EncoderNotifications : public VCMHardEncoderErrorNotify, public VCMEncoderMotionNotify {
 public:
  static constexpr int32_t kHardEncoderError = 302;
  static constexpr int32_t kMotionChanged = 303;

  explicit EncoderNotifications(int32_t trace_id) : trace_id_(trace_id) {}
  // A null function turns the notification off.
  void RegisterHardEncoderError(uint64_t user_id, EncoderMessageFn function);
  void RegisterMotion(uint64_t user_id, EncoderMessageFn function);

  void HardEncoderErrorNotify(int32_t error_code) override;
  void MotionChangedNotify(int32_t motion_type, uint32_t width, uint32_t height) override;

 private:
  struct Registration {
    uint64_t user_id = 0;
    EncoderMessageFn function = nullptr;
  };
  const int32_t trace_id_;
  ovx_engine::Mutex hard_error_lock_;
  Registration hard_error_;
  ovx_engine::Mutex motion_lock_;
  Registration motion_;
};

// The record handed with a motion change.
struct EncoderMotionMessage {
  int32_t motion = 0;  // 1 when the coding module reports any motion
  uint32_t width = 0;
  uint32_t height = 0;
};

}  // namespace ovx_engine
