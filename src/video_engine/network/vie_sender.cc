#include "video_engine/network/vie_sender.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "system_wrappers/clock.h"
#include "video_engine/common/vie_trace.h"
#include "video_engine/network/carried_rtp.h"
#include "video_engine/network/srtcp_mcu_nack.h"

namespace ovx_engine {
namespace {

constexpr uint32_t kNetPacketBytes = 1500;
constexpr uint32_t kMaxByteRateFloor = 15000000;
constexpr int64_t kFrameRateWindowMs = 1000;
constexpr int64_t kSendGapMs = 100;
constexpr int32_t kResentFrameSpan = 10 * 90000;
// With nothing to send the thread waits this long before it asks again: paced packets fall due at any
// moment while a stream flows. After this many empty passes (a fifth of a second) it sleeps until packets
// are announced, looking in at the quiet interval; RTCP that falls due by itself meanwhile (a report, a
// repair request for a loss that has become old enough to ask for) wakes it when it falls due.
constexpr uint32_t kIdleWaitMs = 5;
constexpr uint32_t kBusyPasses = 40;
constexpr uint32_t kQuietWaitMs = 100;
constexpr uint8_t kRtcpSenderReport = 200;
// A fetch from the send object that takes longer than this is logged: the sending thread fell behind.
constexpr int64_t kSlowFetchMs = 300;
// Packets shorter than this are logged with their length when they carry no new time stamp.
constexpr uint32_t kShortLoggedPacket = 30;

}  // namespace

ViESender::ViESender(int32_t engine_id, int32_t channel_id, Clock& clock)
    : engine_id_(engine_id),
      channel_id_(channel_id),
      clock_(clock),
      backoff_(kIdleWaitMs, kQuietWaitMs, kBusyPasses),
      rate_window_start_ms_(clock.NowMs()) {}

ViESender::~ViESender() {
  if (SendThreadRunning()) StopSendThread();
  std::lock_guard lock(send_lock_);
  for (SrtpDirection* direction : {&rtp_, &rtcp_}) direction->session.reset();
}

int32_t ViESender::TraceId() const { return ViETraceId(engine_id_, channel_id_); }

int32_t ViESender::RegisterSendTransport(PacketTransport* transport) {
  std::lock_guard lock(send_lock_);
  if (transport_ != nullptr) {
    VIE_LOG(kError, TraceId(), "_ptrTransport != NULL");
    return -1;
  }
  transport_ = transport;
  return 0;
}

int32_t ViESender::DeregisterSendTransport() {
  std::lock_guard lock(send_lock_);
  if (transport_ == nullptr) {
    VIE_LOG(kError, TraceId(), "_ptrTransport == NULL");
    return -1;
  }
  transport_ = nullptr;
  return 0;
}

bool ViESender::HasTransport() const {
  std::lock_guard lock(send_lock_);
  return transport_ != nullptr;
}

void ViESender::SetSendNetATE(SendPacketSource* source) {
  std::lock_guard thread_lock(thread_lock_);
  {
    std::lock_guard lock(send_lock_);
    source_ = source;
  }
  // Sending began before there was anything to pull from: the thread starts now.
  if (source != nullptr && thread_alive_.load() && !thread_ && StartThreadLocked() != 0)
    VIE_LOG(kError, TraceId(), "start send thread failed!");
}

SrtpKeyHistory::Outcome ViESender::SetSrtpSession(bool rtp, std::unique_ptr<SrtpSession> session) {
  return (rtp ? rtp_ : rtcp_).Install(send_lock_, std::move(session));
}

bool ViESender::SrtpTakesNextSequence(uint16_t sequence) const {
  std::lock_guard lock(send_lock_);
  return !rtp_.session || rtp_.session->TakesNextSequence(sequence);
}

bool ViESender::HasSrtpSession(bool rtp) const {
  std::lock_guard lock(send_lock_);
  return (rtp ? rtp_ : rtcp_).session != nullptr;
}

bool ViESender::SetSRTPMKI(std::span<const uint8_t> mki) { return rtp_.SetMki(send_lock_, mki, TraceId()); }
bool ViESender::SetSRTCPMKI(std::span<const uint8_t> mki) { return rtcp_.SetMki(send_lock_, mki, TraceId()); }

int32_t ViESender::SendLocked(uint32_t length, bool rtcp, bool protect, bool from_thread) {
  // The hooks see the NACK for the MCU as it crosses the network, as the peer's hooks see it.
  if (protect && rtcp && rtcp_.session && !NameMcuNackSender(length)) return -1;
  DataHookFrameInfo info;
  info.data = work_.data();
  // A packet longer than the hooks' room (a clear one may use the whole working buffer) keeps its own length.
  info.buffer_size = std::max(kPacketHookCapacity, length);
  info.length = length;
  if (auto result = send_hook_.Run(info)) length = result->length;
  info.length = length;
  send_pre_record_.Run(info);
  if (length == 0) return -1;

  if (!rtcp) {
    if (length < 12) return -1;
    last_rtp_time_stamp_ = RtpTimestamp(work_.data());
  }
  if (protect && rtcp && rtp_.session && !ProtectCarriedRtp(length)) return -1;
  SrtpDirection& direction = rtcp ? rtcp_ : rtp_;
  if (protect && direction.session) {
    const int32_t status = direction.Protect(rtcp, work_.data(), length, kSrtpWorkBytes);
    if (status == kSrtpMkiNoRoom) {
      VIE_LOG(kError, TraceId(), "memmove_s error");
      return -1;
    }
    if (status != 0) {
      protect_failures_.fetch_add(1);
      if (status == kSrtpIndexReused) {
        srtp_index_refusals_.fetch_add(1);
        VIE_LOG(kError, TraceId(), "%s %s srtp_protect refused seq %u: its index went out over other bytes",
                "Dfx_1_Bs_Srtp", "Dfx_1_Jam_Rend", RtpSequence(work_.data()));
      } else {
        VIE_LOG(kError, TraceId(), "%s %s %s failed with error code:%d!", "Dfx_1_Bs_Srtp", "Dfx_1_Jam_Rend",
                rtcp ? "srtcp_protect" : "srtp_protect", status);
      }
      return -1;
    }
  }
  if (transport_ == nullptr) {
    if (!from_thread) VIE_LOG(kError, TraceId(), "_ptrTransport == NULL");
    return -1;
  }
  const int32_t sent = rtcp ? transport_->SendRtcp(channel_id_, work_.data(), length)
                            : transport_->SendRtp(channel_id_, work_.data(), length);
  if (rtcp) {
    rtcp_sent_.fetch_add(1);
  } else {
    packets_sent_.fetch_add(1);
    CountSentFrame(last_rtp_time_stamp_);
  }
  bytes_sent_.fetch_add(length);
  return sent;
}

bool ViESender::NameMcuNackSender(uint32_t& length) {
  if (!IsMcuNack(std::span<const uint8_t>(work_.data(), length))) return true;
  // Without a send object there is no SSRC of ours to name, and no SSRC is made up in its place.
  if (source_ != nullptr && PutEmptyReportBefore(work_.data(), length, kPacketHookCapacity, source_->RtcpSsrc()))
    return true;
  protect_failures_.fetch_add(1);
  VIE_LOG(kError, TraceId(), "%s %s MCU NACK not sent: no RTCP SSRC to name its sender under SRTCP", "Dfx_1_Bs_Srtp",
          "Dfx_1_Jam_Rend");
  return false;
}

bool ViESender::ProtectCarriedRtp(uint32_t& length) {
  int32_t status = 0;
  // The compound keeps the room its own protection needs.
  const CarriedChange change =
      ChangeCarriedRtp(work_.data(), length, kPacketHookCapacity, [&](uint8_t* packet, uint32_t& n, uint32_t capacity) {
        status = rtp_.Protect(false, packet, n, capacity);
        if (status == kSrtpIndexReused) srtp_index_refusals_.fetch_add(1);
        return status == 0;
      });
  if (!change.well_formed) {
    // A compound that a hook left unreadable could carry a resend this walk cannot find: it is not sent.
    protect_failures_.fetch_add(1);
    VIE_LOG(kError, TraceId(), "%s %s RTCP compound not well formed, not sent", "Dfx_1_Bs_Srtp", "Dfx_1_Jam_Rend");
    return false;
  }
  if (change.removed != 0) {
    // The resend is left out; the rest of the compound still goes.
    protect_failures_.fetch_add(change.removed);
    VIE_LOG(kError, TraceId(), "%s %s %s failed with error code:%d!", "Dfx_1_Bs_Srtp", "Dfx_1_Jam_Rend", "srtp_protect",
            status);
  }
  return length != 0;
}

void ViESender::CountSendGap() {
  const int64_t now = clock_.NowMs();
  if (rtp_sent_before_ && now - last_rtp_send_ms_ > kSendGapMs) send_gaps_.fetch_add(1);
  rtp_sent_before_ = true;
  last_rtp_send_ms_ = now;
}

void ViESender::CountSentFrame(uint32_t time_stamp) {
  if (frame_seen_) {
    // A resend of an earlier frame goes out between the packets of newer ones: a time stamp up to ten seconds
    // of the video clock behind the newest counted is such a resend, not a frame. Further back, the stream's
    // time stamps started again (a restart), and the frame counts.
    const auto behind = static_cast<int32_t>(last_frame_time_stamp_ - time_stamp);
    if (behind >= 0 && behind <= kResentFrameSpan) return;
  }
  frame_seen_ = true;
  last_frame_time_stamp_ = time_stamp;
  ++frame_counter_;
  frames_sent_.fetch_add(1);
  const int64_t now = clock_.NowMs();
  const int64_t elapsed = now - rate_window_start_ms_;
  if (elapsed >= kFrameRateWindowMs) {
    sent_frame_rate_.store(static_cast<uint32_t>(frame_counter_ * 1000 / elapsed));
    frame_counter_ = 0;
    rate_window_start_ms_ = now;
  }
}

int32_t ViESender::SendPacket(const uint8_t* packet, uint32_t length) {
  if (packet == nullptr || length < 12 || length > kSrtpWorkBytes) return -1;
  std::lock_guard lock(send_lock_);
  const uint16_t sequence = RtpSequence(packet);
  const uint32_t time_stamp = RtpTimestamp(packet);
  if (time_stamp != last_rtp_time_stamp_) {
    VIE_LOG(kDebug, TraceId(), "S %d %d %u ", sequence, length, time_stamp);
  } else if (length < kShortLoggedPacket) {
    VIE_LOG(kDebug, TraceId(), "S %d %d", sequence, length);
  } else {
    VIE_LOG(kDebug, TraceId(), "S %d", sequence);
  }
  std::memcpy(work_.data(), packet, length);
  return SendLocked(length, false, true, false);
}

int32_t ViESender::SendRtcpPacket(const uint8_t* packet, uint32_t length) {
  if (packet == nullptr || length == 0 || length > kSrtpWorkBytes) return -1;
  std::lock_guard lock(send_lock_);
  std::memcpy(work_.data(), packet, length);
  return SendLocked(length, true, true, false);
}

int32_t ViESender::SendPackets(const uint8_t* packet, uint32_t length, bool rtcp) {
  if (packet == nullptr || length == 0 || length > kSrtpWorkBytes) return -1;
  std::lock_guard lock(send_lock_);
  if (transport_ == nullptr) {
    VIE_LOG(kError, TraceId(), "SendPackets failed. Transport is null");
    return 0;
  }
  std::memcpy(work_.data(), packet, length);
  if (!rtcp) CountSendGap();
  return SendLocked(length, rtcp, false, false);
}

int32_t ViESender::SendFir() {
  fir_count_.fetch_add(1);
  std::lock_guard lock(send_lock_);
  if (source_ == nullptr || transport_ == nullptr) {
    VIE_LOG(kWarning, TraceId(), "SendFir NULL point : _pSendNetATE %p _ptrTransport %p ", static_cast<void*>(source_),
            static_cast<void*>(transport_));
    return -1;
  }
  const uint32_t length = source_->BuildFir(work_.data(), kNetPacketBytes);
  if (length == 0) return -1;
  // The key-frame request is protected like every other RTCP packet.
  return SendLocked(length, true, true, false);
}

int32_t ViESender::SelectDivisibleValue(std::span<const int16_t> values, uint32_t divisor) {
  std::lock_guard lock(send_lock_);
  if (source_ != nullptr && values.data() != nullptr && source_->Enabled())
    source_->SelectDivisibleValue(values, divisor);
  return 0;
}

bool ViESender::SendProcess() {
  std::unique_lock lock(send_lock_);
  if (source_ == nullptr || !source_->Enabled()) return false;
  const ChannelDataType data_type = source_->data_type();
  if (data_type != ChannelDataType::kRtpOnly) {
    while (true) {
      const int64_t fetch_start = clock_.NowMs();
      const uint32_t length = source_->NextRtcp(work_.data(), kNetPacketBytes);
      if (const int64_t took = clock_.NowMs() - fetch_start; took > kSlowFetchMs)
        VIE_LOG(kError, TraceId(), "GetRtcpToSnd block >%d ms", static_cast<int32_t>(took));
      if (length == 0) break;
      // Sender reports carry the time stamp of the last RTP packet that really left.
      if (length >= 20 && work_[1] == kRtcpSenderReport) {
        work_[16] = static_cast<uint8_t>(last_rtp_time_stamp_ >> 24);
        work_[17] = static_cast<uint8_t>(last_rtp_time_stamp_ >> 16);
        work_[18] = static_cast<uint8_t>(last_rtp_time_stamp_ >> 8);
        work_[19] = static_cast<uint8_t>(last_rtp_time_stamp_);
      }
      SendLocked(length, true, true, true);
    }
    rtcp_due_in_ms_ = source_->RtcpDueInMs();
  }
  if (data_type == ChannelDataType::kRtcpOnly) return false;
  if (transport_ != nullptr) source_->SetUnsentPacketCount(transport_->UnsentPacketCount());
  const int64_t fetch_start = clock_.NowMs();
  const uint32_t length = source_->NextRtp(work_.data(), kNetPacketBytes);
  if (const int64_t took = clock_.NowMs() - fetch_start; took > kSlowFetchMs)
    VIE_LOG(kError, TraceId(), "GetRtpToSnd block >%d ms", static_cast<int32_t>(took));
  if (length == 0) return false;
  if (length >= 12) {
    VIE_LOG(kDebug, TraceId(), "id(%x) ssrc(%d) sn(%5d) ts(%u) Make(%d)", channel_id_,
            static_cast<int32_t>(RtpSsrc(work_.data())), RtpSequence(work_.data()), RtpTimestamp(work_.data()),
            RtpMarker(work_.data()) ? 1 : 0);
  }
  CountSendGap();
  SendLocked(length, false, true, true);
  return true;
}

int32_t ViESender::StartSendThread() {
  VIE_LOG(kInfo, TraceId(), "clearPkt: %d", 1);
  std::lock_guard lock(thread_lock_);
  if (thread_alive_.load()) {
    VIE_LOG(kWarning, TraceId(), "sending thread has started already!");
    return 0;
  }
  thread_alive_.store(true);
  backoff_.Reset();
  // Without a NetATE send object (the KRTP mode) the thread would have nothing to pull: the connection's
  // own thread hands this sender its packets. It starts when a send object is given.
  bool has_source = false;
  {
    std::lock_guard send_lock(send_lock_);
    has_source = source_ != nullptr;
  }
  if (!has_source) {
    VIE_LOG(kInfo, TraceId(), "sending without a send object: no sending thread");
    return 0;
  }
  if (StartThreadLocked() != 0) {
    thread_alive_.store(false);
    VIE_LOG(kError, TraceId(), "start send thread failed!");
    return -1;
  }
  VIE_LOG(kInfo, TraceId(), "start send thread successful!");
  return 0;
}

int32_t ViESender::StartThreadLocked() {
  // Out of memory is a thread that could not start: the callers then take back the running flag.
  try {
    thread_ = std::make_unique<ThreadWrapper>([this] { return SendThreadPass(); }, kRealtimePriority, "SendingThread");
  } catch (const std::bad_alloc&) {
    return -1;
  }
  if (!thread_->Start()) {
    thread_.reset();
    return -1;
  }
  return 0;
}

int32_t ViESender::StopSendThread() {
  VIE_LOG(kWarning, TraceId(), "StopSendThread enter");
  std::lock_guard lock(thread_lock_);
  if (!thread_alive_.load() && !thread_) {
    VIE_LOG(kWarning, TraceId(), "sending thread not running!");
    return -1;
  }
  thread_alive_.store(false);
  if (thread_) {
    thread_->SetNotAlive();
    work_signal_.Wake();
    if (thread_->Stop()) {
      VIE_LOG(kInfo, TraceId(), "stop send thread successful!");
    } else {
      VIE_LOG(kWarning, TraceId(), "could not stop sending thread!");
    }
    thread_.reset();
  } else {
    VIE_LOG(kInfo, TraceId(), "stop send thread successful!");
  }
  VIE_LOG(kWarning, TraceId(), "StopSendThread leave");
  return 0;
}

bool ViESender::SendThreadPass() {
  const uint64_t announced = work_signal_.count();
  const uint64_t rtcp_before = rtcp_sent_.load();
  rtcp_due_in_ms_ = kNoRtcpDueMs;
  const bool sent = SendProcess() || rtcp_sent_.load() != rtcp_before;
  uint32_t wait = backoff_.Pass(sent || work_signal_.count() != announced);
  // A NACK for a loss noted just now becomes worth sending a few milliseconds later, with no packet to
  // announce it: waiting the quiet interval would let the receiver's repair window pass.
  if (wait != 0) wait = std::min(wait, std::max<uint32_t>(rtcp_due_in_ms_, 1));
  if (wait != 0 && thread_alive_.load()) work_signal_.Wait(wait);
  return thread_alive_.load();
}

bool ViESender::SendThreadRunning() const { return thread_alive_.load(); }

void ViESender::SetBandWidthParams(uint32_t byte_rate, bool enable) {
  VIE_LOG(kInfo, TraceId(), "byteRate: %u,enableSetBW %d", byte_rate, enable ? 1 : 0);
  std::lock_guard lock(send_lock_);
  enable_set_bw_ = enable;
  byte_rate_floor_ = byte_rate >= kMaxByteRateFloor ? kMaxByteRateFloor : byte_rate;
}

void ViESender::SetTargetByterate(uint32_t byte_rate) {
  std::lock_guard lock(send_lock_);
  if (enable_set_bw_ && byte_rate < byte_rate_floor_) byte_rate = byte_rate_floor_;
  if (byte_rate == 0 || 2 * byte_rate == target_byte_rate_.load()) return;
  target_byte_rate_.store(2 * byte_rate);
  clear_byte_rate_ = 2 * byte_rate;
  delta_byte_rate_ = 2 * byte_rate / 10;
  VIE_LOG(kInfo, TraceId(), "byteRate:%u _tagetByterate:%u _clearByterate:%u _deltaByterate:%u!", byte_rate,
          target_byte_rate_.load(), clear_byte_rate_, delta_byte_rate_);
}

uint32_t ViESender::ByteCounter(int32_t kind) const {
  std::lock_guard lock(send_lock_);
  const uint32_t counters[] = {target_byte_rate_.load(), clear_byte_rate_, delta_byte_rate_, byte_rate_floor_};
  return kind >= 0 && kind < 4 ? counters[kind] : 0;
}

ChrSendStatistics ViESender::Statistics() const {
  ChrSendStatistics stats;
  stats.packets_sent = packets_sent_.load();
  stats.bytes_sent = bytes_sent_.load();
  stats.rtcp_packets_sent = rtcp_sent_.load();
  stats.frames_sent = frames_sent_.load();
  stats.sent_frame_rate = sent_frame_rate_.load();
  stats.protect_failures = protect_failures_.load();
  stats.srtp_index_refusals = srtp_index_refusals_.load();
  stats.fir_count = fir_count_.load();
  stats.send_gaps = send_gaps_.load();
  return stats;
}

}  // namespace ovx_engine
