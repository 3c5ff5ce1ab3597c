#pragma once
// The decoder's key-frame requests on their way to the application, and back with the application's own
// request: the picture the decoder could not decode travels along, so that a key frame that already came
// whole answers the request.
#include <cstdint>
#include <mutex>
#include <optional>

#include "system_wrappers/callback_slot.h"
#include "system_wrappers/mutex.h"
#include "video_coding/video_coding.h"
#include "video_engine/common/vie_types.h"

namespace ovx_engine {

class Clock;

class DecoderIDRRequestImpl : public VCMDecoderIDRRequest {
 public:
  // An application passes the decoder's request on as soon as it is told of it; a request of its own that
  // comes later is about no picture of ours.
  static constexpr int64_t kPendingMs = 1000;

  explicit DecoderIDRRequestImpl(Clock& clock) : clock_(clock) {}

  // From the decoding thread: tells the application.
  int32_t RequestIdr(std::optional<uint32_t> picture_ts) override;
  // The picture of the newest request the application was told of, not yet passed on and not too old.
  std::optional<uint32_t> TakePending();
  void SetUser(ViEDecoderIDRRequest* user) { user_.Set(user); }

 private:
  Clock& clock_;
  CallbackSlot<ViEDecoderIDRRequest> user_;
  ovx_engine::Mutex pending_lock_;
  std::optional<uint32_t> pending_ts_;
  int64_t pending_since_ms_ = 0;
};

}  // namespace ovx_engine
