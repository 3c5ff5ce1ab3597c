#pragma once
// The transport of an external-send encoder: every packet its channel sends goes to the application's
// function. Called on the channel's sending thread.
#include <cstdint>
#include <mutex>

#include "ovx/video_engine.h"
#include "system_wrappers/mutex.h"
#include "video_engine/network/packet_io.h"

namespace ovx_engine {
class Clock;
}

namespace ovx_api {

class TransportImpl final : public ovx_engine::PacketTransport {
 public:
  // A packet call at least this long blocks the sending thread; every 30th such call is reported.
  static constexpr int64_t kSlowCallMs = 3;
  static constexpr uint64_t kReportEvery = 30;

  // `owner` is the encoder's handle: a stop or delete of it from these functions is refused.
  TransportImpl(const void* owner, uint64_t user_id, OVX_V_PKT_CALLBACK function, const ovx_engine::Clock& clock);
  ~TransportImpl() override;

  void SetPktCallback(uint64_t user_id, OVX_V_PKT_CALLBACK function);
  void SetUnsentPktCallback(uint64_t user_id, OVX_V_UNSENT_PKT_CALLBACK function);

  int32_t SendRtp(int32_t channel_id, const uint8_t* packet, uint32_t length) override;
  int32_t SendRtcp(int32_t channel_id, const uint8_t* packet, uint32_t length) override;
  int32_t UnsentPacketCount() override;

  uint64_t slow_calls() const { return slow_calls_; }

 private:
  const void* const owner_;
  const ovx_engine::Clock& clock_;
  ovx_engine::Mutex lock_;
  uint64_t packet_user_id_;
  OVX_V_PKT_CALLBACK packet_function_;
  uint64_t unsent_user_id_;
  OVX_V_UNSENT_PKT_CALLBACK unsent_function_ = nullptr;
  uint64_t slow_calls_ = 0;
};

}  // namespace ovx_api
