#pragma once
// Relays the peer's key-frame requests to the application's receiver. Removing the receiver waits for a call
// that is running, so the application may destroy it once the removal returns.
#include <cstdint>

#include "system_wrappers/callback_slot.h"
#include "video_engine/common/vie_trace.h"
#include "video_engine/common/vie_types.h"

namespace ovx_engine {

class IDRRequestReceiveImpl {
 public:
  explicit IDRRequestReceiveImpl(int32_t trace_id = -1) : trace_id_(trace_id) {}

  // Null removes the receiver.
  void SetIDRRequestRec(ViEIDRRequestReceive* receiver) {
    VIE_LOG(kInfo, trace_id_, "IDRRequestReceive:%p", static_cast<void*>(receiver));
    receiver_.Set(receiver);
  }
  // The peer asked for a key frame and the sender answers it.
  void IDRRequestRec() {
    receiver_.Invoke([&](ViEIDRRequestReceive& receiver) {
      VIE_LOG(kDebug, trace_id_, "_pIDRRequestReceive:%p", static_cast<void*>(&receiver));
      receiver.OnIdrRequestReceived();
    });
  }

 private:
  const int32_t trace_id_;
  CallbackSlot<ViEIDRRequestReceive> receiver_;
};

}  // namespace ovx_engine
