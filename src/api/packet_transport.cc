/*
 * Hands each outgoing RTP or RTCP packet to the application's function, synchronously on the
 * calling thread. One lock covers the functions, their user ids and the slow-call count; it stays
 * held during the call, so replacing a function waits for a running call to return. Both send
 * methods return the full length whatever happened, so the engine sees no send failure from here.
 */
#include "api/packet_transport.h"

#include "api/api_log.h"
#include "api/call_frame.h"
#include "api/process_exit.h"
#include "system_wrappers/clock.h"
#include "system_wrappers/mutex.h"
#include "system_wrappers/trace.h"

namespace ovx_api {

TransportImpl::TransportImpl(const void* owner, uint64_t user_id, OVX_V_PKT_CALLBACK function,
                             const ovx_engine::Clock& clock)
    : owner_(owner), clock_(clock), packet_user_id_(user_id), packet_function_(function), unsent_user_id_(user_id) {}

TransportImpl::~TransportImpl() = default;

void TransportImpl::SetPktCallback(uint64_t user_id, OVX_V_PKT_CALLBACK function) {
  std::lock_guard<ovx_engine::Mutex> guard(lock_);
  packet_user_id_ = user_id;
  packet_function_ = function;
}

void TransportImpl::SetUnsentPktCallback(uint64_t user_id, OVX_V_UNSENT_PKT_CALLBACK function) {
  std::lock_guard<ovx_engine::Mutex> guard(lock_);
  unsent_user_id_ = user_id;
  unsent_function_ = function;
}

int32_t TransportImpl::SendRtp(int32_t, const uint8_t* data, uint32_t length) {
  std::lock_guard<ovx_engine::Mutex> guard(lock_);
  // The engine learns the whole packet was sent: what the application does with it is its own.
  if (packet_function_ == nullptr) return static_cast<int32_t>(length);
  // Counted as running before the exit flag is read: either the exit handler sees this call and
  // waits for it, or the call sees the flag and is refused.
  const ApplicationCall call;
  if (!call) return static_cast<int32_t>(length);  // the process is exiting
  const int64_t start_ms = clock_.NowMs();
  {
    CallbackScope scope(owner_, kPacketCallbackRegistration);
    // The second argument tells the application the kind of packet: 0 for RTP, 1 for RTCP in
    // SendRtcp.
    packet_function_(packet_user_id_, 0, data, length, 0);
  }
  const int64_t end_ms = clock_.NowMs();
  if (end_ms - start_ms >= kSlowCallMs) {
    // The count is raised after this test, so slow calls 1, 31 and 61 are reported and those
    // between are only counted.
    if (slow_calls_ % kReportEvery == 0) {
      Log(LogKind::kSend, LogLevel::kWarning, "[VMOS]SendPacket Block time %lld ms [%lld %lld]",
          static_cast<long long>(end_ms - start_ms), static_cast<long long>(end_ms), static_cast<long long>(start_ms));
      ovx_engine::Trace::AddReport("SEND_PROCESS_TAG", "SendPackect Exception Block time: %lld",
                                   static_cast<long long>(end_ms - start_ms));
    }
    ++slow_calls_;
  }
  return static_cast<int32_t>(length);
}

int32_t TransportImpl::UnsentPacketCount() {
  std::lock_guard<ovx_engine::Mutex> guard(lock_);
  const ApplicationCall call;
  if (unsent_function_ == nullptr || !call) return 0;
  CallbackScope scope(owner_, kPacketCallbackRegistration);
  return static_cast<int32_t>(unsent_function_(unsent_user_id_));
}

int32_t TransportImpl::SendRtcp(int32_t, const uint8_t* data, uint32_t length) {
  std::lock_guard<ovx_engine::Mutex> guard(lock_);
  if (const ApplicationCall call; packet_function_ != nullptr && call) {
    CallbackScope scope(owner_, kPacketCallbackRegistration);
    packet_function_(packet_user_id_, 1, data, length, 0);
  }
  return static_cast<int32_t>(length);
}

}  // namespace ovx_api
