/*
 * Keeps the picture a decoder request was about, so that the application's own request can take it
 * once.
 */
#include "video_engine/channel/decoder_idr_request.h"

#include <utility>

#include "system_wrappers/clock.h"

namespace ovx_engine {

int32_t DecoderIDRRequestImpl::RequestIdr(std::optional<uint32_t> picture_ts) {
  {
    std::lock_guard lock(pending_lock_);
    pending_ts_ = picture_ts;
    pending_since_ms_ = clock_.NowMs();
  }
  int32_t result = -1;
  // The picture is stored before this call, since the application may ask for it from inside the
  // callback.
  user_.Invoke([&](ViEDecoderIDRRequest& request) { result = request.OnIdrRequest(); });
  return result;
}

std::optional<uint32_t> DecoderIDRRequestImpl::TakePending() {
  std::lock_guard lock(pending_lock_);
  const std::optional<uint32_t> pending = std::exchange(pending_ts_, std::nullopt);
  if (clock_.NowMs() - pending_since_ms_ > kPendingMs) return std::nullopt;
  return pending;
}

}  // namespace ovx_engine
