// What the engine sets on a send object while it runs: counts of its transport, the Wi-Fi state,
// callbacks, header-extension ids and the like.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "netate/objects.h"

namespace ovx_v_netate {

// Picks the largest non-negative multiple of the divisor: from 3, 8 and 12 with divisor 4 the tag
// becomes 12. No match, a null list or a zero divisor stores 0xFFFF and switches the element off.
int32_t OVXVideoSendNetATE::SelectStreamTag(const int16_t* values, uint32_t count, uint32_t divisor) {
  auto& s = *impl_;
  int32_t best = -1;
  if (values && divisor != 0) {
    for (uint32_t i = 0; i < count; ++i)
      if (values[i] >= 0 && values[i] % static_cast<int32_t>(divisor) == 0) best = std::max<int32_t>(best, values[i]);
  }
  std::lock_guard lock(s.queue_lock);
  s.divide.stream_tag_ = best >= 0 ? static_cast<uint16_t>(best) : 0xFFFF;
  s.stream_tag_switch = best >= 0 ? 1 : 0;
  return kNetATEOk;
}

void OVXVideoSendNetATE::SetUnsentPktCount(int32_t count) {
  // The old count has to be saved before the new one overwrites it, so that both the latest and
  // the previous reading stay available.
  impl_->prev_unsent_pkt_count = impl_->unsent_pkt_count;
  impl_->unsent_pkt_count = count;
}
void OVXVideoSendNetATE::SetSocketUnsentDataLen(int32_t bytes) { impl_->socket_unsent_bytes = bytes; }

void OVXVideoSendNetATE::SetWIFIInfo(int32_t rssi, int32_t link_speed, int32_t frequency, const char* bssid) {
  auto& s = *impl_;
  // The name is cut to the stored size before it is compared; comparing the full name would make a
  // long one look changed on each call. Null counts as an empty name.
  char text[sizeof(s.wifi_bssid)];
  std::snprintf(text, sizeof(text), "%s", bssid ? bssid : "");
  bool changed;
  {
    std::lock_guard lock(s.rtcp_lock);
    s.wifi_rssi = rssi;
    s.wifi_link_speed = link_speed;
    s.wifi_frequency = frequency;
    changed = std::strcmp(text, s.wifi_bssid) != 0;
    std::memcpy(s.wifi_bssid, text, sizeof(text));
  }
  // Decided under rtcp_lock but acted on after its release, so the callback does not run with that
  // lock held.
  if (changed) {
    // A new access point: what the decoder had may be gone.
    s.WithPaired([&](OVXVideoRecvNetATE::Impl& r) {
      NETATE_LOG(s.env, kLogTmmbr, kLevelWarning, "AP CHANGED!");
      s.fir_needed = 1;
      if (r.callbacks.fxnKeyFrameRequest) r.callbacks.fxnKeyFrameRequest(r.context);
    });
  }
  NETATE_LOG(s.env, kLogTmmbr, kLevelWarning, "RSSI %d, linkspeed %d, frequency %d,WIFIBSSID %s", rssi, link_speed,
             frequency, text);
}

// A null callback deregisters. The function and both user halves change under one lock, so a
// reader holding it cannot pair a new function with an old user. The encoder handle is only
// logged.
int32_t OVXVideoSendNetATE::SenderTmmbrCallback(void* encoder, uint32_t low, uint32_t high,
                                                NetATESenderTmmbrFxn callback) {
  auto& s = *impl_;
  std::lock_guard lock(s.rtcp_lock);
  if (callback != nullptr) {
    NETATE_LOG(s.env, kLogTmmbr, kLevelInfo,
               "this is SenderTmmbrCallback in OVX_V_NETATE. hEncHandle is %d , userID is %d",
               static_cast<int>(reinterpret_cast<intptr_t>(encoder)), static_cast<int>(low));
  } else if (s.tmmbr_callback == nullptr) {
    NETATE_LOG(s.env, kLogTmmbr, kLevelInfo,
               "register hav not been called yet and you call deregister  OR  deregister has been called more than "
               "once, mk sure that is not a mistake");
  } else {
    NETATE_LOG(s.env, kLogTmmbr, kLevelInfo,
               "you're calling deregister SenderTmmbrCallback, mk sure you'r calling it for some reason");
  }
  s.tmmbr_callback = callback;
  s.tmmbr_user_low = low;
  s.tmmbr_user_high = high;
  return kNetATEOk;
}

void OVXVideoSendNetATE::RegisterForceKeyFrameCallback(NetATEForceKeyFrameFxn callback, uint64_t user_id) {
  auto& s = *impl_;
  std::lock_guard lock(s.rtcp_lock);
  s.key_frame_callback = callback;
  s.key_frame_user = user_id;
}

void OVXVideoSendNetATE::SetAssignedTMMBR(uint32_t kbps) {
  std::lock_guard lock(impl_->rtcp_lock);
  // Capped because the field is signed and a larger value would turn negative. The pending flag is
  // raised even when the value is the same as before.
  impl_->assigned_tmmbr = static_cast<int32_t>(std::min<uint32_t>(kbps, INT32_MAX));
  impl_->assigned_pending = true;
}

void OVXVideoSendNetATE::SetSending(uint32_t sending) {
  auto& s = *impl_;
  std::lock_guard lock(s.rtcp_lock);
  // Only the step from sending to not sending raises the BYE; repeated zeros raise no second one.
  if (s.sending && !sending) s.bye_pending = true;
  s.sending = sending;
}

void OVXVideoSendNetATE::SetNetATERtpExtHeader(uint32_t enable) {
  std::lock_guard lock(impl_->queue_lock);
  impl_->ext_switch = enable;
}

void OVXVideoSendNetATE::SetNetATERTPExtHeadHARQID(uint32_t type, uint8_t id) {
  // Other types are ignored. The low four bits of the id are kept, and a stored 0 makes
  // FinishPacket leave packets unstamped.
  if (type != 101) return;
  std::lock_guard lock(impl_->queue_lock);
  impl_->divide.harq_id_ = id & 0x0F;
}

void OVXVideoSendNetATE::SetNetATERTPExtHeadStreamID(uint32_t type, uint8_t id, uint64_t stream_id) {
  if (type != 107) return;
  std::lock_guard lock(impl_->queue_lock);
  // An id of zero switches the stream id off, though its value is still stored.
  impl_->stream_id_switch = id != 0;
  impl_->divide.stream_id_element_ = id & 0x0F;
  impl_->divide.stream_id_ = stream_id;
}

void OVXVideoSendNetATE::SetNetATESendRtpSeq(uint16_t seq) {
  std::lock_guard lock(impl_->queue_lock);
  // The packetiser's counter and the first number reported in the statistics move together under
  // queue_lock, so a frame is not split between two numberings.
  impl_->divide.set_next_seq(seq);
  impl_->first_seq = seq;
}

// Zero turns the slow-put count off.
void OVXVideoSendNetATE::SetSlowPutThreshold(uint32_t ms) { impl_->slow_put_threshold_ms = ms; }
void OVXVideoSendNetATE::SetEnable16BitCrop(uint8_t enable) {
  std::lock_guard lock(impl_->queue_lock);
  impl_->divide.crop_ = enable;
}
void OVXVideoSendNetATE::SetFirRespondInterval(uint32_t ms) {
  std::lock_guard lock(impl_->rtcp_lock);
  impl_->fir_respond_interval_ms = ms;
}
void OVXVideoSendNetATE::SetCNAME(const char* cname) {
  std::lock_guard lock(impl_->rtcp_lock);
  impl_->rtcp.SetCNAME(cname);
}

}  // namespace ovx_v_netate
