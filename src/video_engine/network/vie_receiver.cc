#include "video_engine/network/vie_receiver.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "system_wrappers/clock.h"
#include "video_engine/common/vie_trace.h"
#include "video_engine/network/carried_rtp.h"
#include "video_engine/network/srtcp_mcu_nack.h"

namespace ovx_engine {
namespace {

constexpr int64_t kLogGapMs = 500;
constexpr int64_t kRecordGapMs = 100;
constexpr size_t kGapTextChars = 512;
// Packets shorter than this are logged with their length when they carry no new time stamp.
constexpr uint32_t kShortLoggedPacket = 50;
constexpr int64_t kLateMs = 80;
constexpr int64_t kScanIntervalMs = 100;
constexpr int64_t kCountLostAfterMs = 200;
constexpr int64_t kForgetAfterMs = 2000;

}  // namespace

ViEReceiver::ViEReceiver(int32_t engine_id, int32_t channel_id, Clock& clock)
    : engine_id_(engine_id), channel_id_(channel_id), clock_(clock) {}

ViEReceiver::~ViEReceiver() {
  std::lock_guard lock(receive_lock_);
  rtp_.session.reset();
  rtcp_.session.reset();
}

int32_t ViEReceiver::TraceId() const { return ViETraceId(engine_id_, channel_id_); }

void ViEReceiver::SetFeedbackSignal(ActivitySignal* feedback) {
  std::lock_guard lock(receive_lock_);
  feedback_arrivals_ = feedback;
}

void ViEReceiver::NotifyFeedback() {
  if (rtcp_arrivals_ != nullptr) rtcp_arrivals_->Notify();
  if (feedback_arrivals_ != nullptr && feedback_arrivals_ != rtcp_arrivals_) feedback_arrivals_->Notify();
}

void ViEReceiver::SetRecvNetATE(ReceivePacketSink* sink) {
  std::lock_guard lock(receive_lock_);
  sink_ = sink;
  payload_type_seen_ = false;
}

void ViEReceiver::SetDecryption(PacketDecryption* decryption) {
  std::lock_guard lock(receive_lock_);
  decryption_ = decryption;
}

bool ViEReceiver::Decrypt(bool rtp, uint32_t& length) {
  if (decryption_ == nullptr) return true;
  uint32_t out_length = 0;
  if (rtp) {
    decryption_->DecryptRtp(channel_id_, work_.data(), decrypted_.data(), length, kDecryptedBytes, out_length);
  } else {
    decryption_->DecryptRtcp(channel_id_, work_.data(), decrypted_.data(), length, kDecryptedBytes, out_length);
  }
  if (out_length < 1) {
    VIE_LOG(kError, TraceId(), "RTP decryption failed");
    return false;
  }
  if (out_length > kDecryptedBytes) {
    VIE_LOG(kError, TraceId(), "  %u bytes is allocated as RTP decrytption output => memory is now corrupted",
            kDecryptedBytes);
    return false;
  }
  std::memcpy(work_.data(), decrypted_.data(), out_length);
  length = out_length;
  return true;
}

SrtpKeyHistory::Outcome ViEReceiver::SetSrtpSession(std::unique_ptr<SrtpSession> session) {
  return rtp_.Install(receive_lock_, std::move(session));
}

SrtpKeyHistory::Outcome ViEReceiver::RegisterSrtcpSession(std::unique_ptr<SrtpSession> session) {
  VIE_LOG(kInfo, TraceId(), "session:0x%" PRIxPTR, reinterpret_cast<uintptr_t>(session.get()));
  return rtcp_.Install(receive_lock_, std::move(session));
}

void ViEReceiver::DeregisterSrtcpSession() {
  uintptr_t old = 0;
  {
    std::lock_guard lock(receive_lock_);
    old = reinterpret_cast<uintptr_t>(rtcp_.session.get());
  }
  VIE_LOG(kInfo, TraceId(), "session:0x%" PRIxPTR, old);
  rtcp_.Install(receive_lock_, nullptr);
}

bool ViEReceiver::HasSrtpSession(bool rtp) const {
  std::lock_guard lock(receive_lock_);
  return (rtp ? rtp_ : rtcp_).session != nullptr;
}

bool ViEReceiver::SetSRTPMKI(std::span<const uint8_t> mki) { return rtp_.SetMki(receive_lock_, mki, TraceId()); }
bool ViEReceiver::SetSRTCPMKI(std::span<const uint8_t> mki) { return rtcp_.SetMki(receive_lock_, mki, TraceId()); }

int32_t ViEReceiver::ReceivedRTPPacket(const uint8_t* packet, uint32_t length) {
  if (!receiving_.load()) {
    VIE_LOG(kError, TraceId(), "_receiving is null");
    return -1;
  }
  return InsertRTPPacket(packet, length);
}

bool ViEReceiver::IncomingRTPPacket(const uint8_t* packet, uint32_t length) {
  bool taken = false;
  InsertRTPPacket(packet, length, &taken);
  if (packet == nullptr || length < kMinRtpBytes || length >= kMaxRtpBytes) return taken;
  const uint16_t sequence = RtpSequence(packet);
  const uint32_t time_stamp = RtpTimestamp(packet);
  if (last_logged_time_stamp_.exchange(time_stamp) != time_stamp) {
    VIE_LOG(kDebug, TraceId(), "R#%d %d %d %u ", channel_id_, sequence, length, time_stamp);
  } else if (length < kShortLoggedPacket) {
    VIE_LOG(kDebug, TraceId(), "R#%d %d %d", channel_id_, sequence, length);
  } else {
    VIE_LOG(kDebug, TraceId(), "R#%d %d", channel_id_, sequence);
  }
  return taken;
}

int32_t ViEReceiver::ReceivedRTCPPacket(const uint8_t* packet, uint32_t length) {
  if (!receiving_.load()) {
    VIE_LOG(kError, TraceId(), "_receiving is null");
    return -1;
  }
  return InsertRTCPPacket(packet, length);
}

void ViEReceiver::NoteArrival(const uint8_t* packet, uint32_t length) {
  const int64_t now = clock_.NowMs();
  const uint16_t sequence = RtpSequence(packet);
  const uint32_t time_stamp = RtpTimestamp(packet);
  if (gap_seen_) {
    const int64_t gap = now - gap_last_ms_;
    if (gap > kLogGapMs) {
      VIE_LOG(kDebug, TraceId(), "not Recv data :%" PRId64 "ms, last seq:%u, cur seq:%u", gap, gap_last_sequence_,
              sequence);
    }
    if (gap > kRecordGapMs) {
      char entry[64];
      const int n = std::snprintf(entry, sizeof(entry), "%u(%u)-%u(%u):%" PRId64 ";", gap_last_sequence_,
                                  gap_last_time_stamp_, sequence, time_stamp, gap);
      if (n > 0 && stats_.gaps.size() + static_cast<size_t>(n) < kGapTextChars) stats_.gaps.append(entry);
    }
  }
  gap_seen_ = true;
  gap_last_ms_ = now;
  gap_last_sequence_ = sequence;
  gap_last_time_stamp_ = time_stamp;
  if (length < kMaxRtpBytes) ChrRcvLostStatistics(sequence, length);
}

void ViEReceiver::ChrRcvLostStatistics(uint16_t sequence, uint32_t length) {
  const int64_t now = clock_.NowMs();
  stats_.bytes += length;
  stats_.packets += 1;
  if (!started_) {
    started_ = true;
    stats_.first_sequence = sequence;
    expected_sequence_ = sequence;
    last_packet_ms_ = now;
    last_scan_ms_ = now;
    return;
  }
  int32_t d = static_cast<uint16_t>(sequence - static_cast<uint16_t>(expected_sequence_));
  if (d >= 0x7FFF) d -= 65536;
  const int64_t unwrapped = expected_sequence_ + d;
  if (d < 0) {
    if (loss_missing_.test(sequence)) {
      LossRun* run = FindLossRun(unwrapped);
      if (run != nullptr && now - run->time_ms >= kLateMs) {
        if (!loss_late_.test(sequence)) {
          loss_late_.set(sequence);
          run->late += 1;
        }
      } else if (run != nullptr) {  // reordered, not lost
        loss_missing_.reset(sequence);
        run->missing -= 1;
        if (loss_late_.test(sequence)) {
          loss_late_.reset(sequence);
          run->late -= 1;
        }
        loss_entries_ -= 1;
      }
    }
  } else if (d > 0) {
    // The numbers now at the top of the window take over the bits of those 65536 below them.
    for (int64_t n = expected_sequence_ + 1; n <= unwrapped; ++n) {
      loss_missing_.reset(static_cast<uint16_t>(n));
      loss_late_.reset(static_cast<uint16_t>(n));
    }
    if (d > 1) EnterLossRun(unwrapped - std::min<int64_t>(d - 1, kMaxLossJump), unwrapped, now);
    expected_sequence_ = unwrapped;
  }
  last_packet_ms_ = now;

  if (now - last_scan_ms_ < kScanIntervalMs) return;
  last_scan_ms_ = now;
  // Newest first: entries are counted once they are old enough, and the first run of entries too old to keep
  // goes with every older one.
  for (size_t i = loss_run_count_; i-- > 0;) {
    LossRun& run = LossRunAt(i);
    if (run.time_ms < last_packet_ms_ - kForgetAfterMs) {
      const size_t before = loss_entries_;
      ForgetLossRuns(i + 1);
      if (loss_entries_ != before) {
        VIE_LOG(kWarning, TraceId(), "reduce lostMap size %zu --> %zu ", before, loss_entries_);
      }
      break;
    }
    if (run.time_ms < last_packet_ms_ - kCountLostAfterMs) CountLossRun(run);
  }
}

void ViEReceiver::EnterLossRun(int64_t first, int64_t end, int64_t now) {
  if (loss_run_count_ == kMaxLossRuns) {
    CountLossRun(LossRunAt(0));
    ForgetLossRuns(1);
  }
  LossRun& run = LossRunAt(loss_run_count_);
  loss_run_count_ += 1;
  run = LossRun{first, end, now, static_cast<uint32_t>(end - first), 0, false};
  for (int64_t n = first; n < end; ++n) loss_missing_.set(static_cast<uint16_t>(n));
  loss_entries_ += run.missing;
}

void ViEReceiver::CountLossRun(LossRun& run) {
  if (run.counted) return;
  run.counted = true;
  stats_.lost += run.missing;
  stats_.lost_not_recovered += run.missing - run.late;
}

ViEReceiver::LossRun* ViEReceiver::FindLossRun(int64_t sequence) {
  size_t low = 0;
  size_t high = loss_run_count_;
  while (low < high) {  // the first run that ends above the number
    const size_t mid = low + (high - low) / 2;
    if (LossRunAt(mid).end <= sequence) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  if (low == loss_run_count_) return nullptr;
  LossRun& run = LossRunAt(low);
  return run.first <= sequence ? &run : nullptr;
}

void ViEReceiver::ForgetLossRuns(size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const LossRun& run = LossRunAt(i);
    // Bits of numbers 65536 or more below the expected one already belong to newer numbers.
    for (int64_t n = std::max(run.first, expected_sequence_ - 65535); n < run.end; ++n) {
      loss_missing_.reset(static_cast<uint16_t>(n));
      loss_late_.reset(static_cast<uint16_t>(n));
    }
    loss_entries_ -= run.missing;
  }
  loss_run_head_ = (loss_run_head_ + count) % kMaxLossRuns;
  loss_run_count_ -= count;
}

bool ViEReceiver::RemoveProtection(bool rtp, uint32_t& length) {
  SrtpDirection& direction = rtp ? rtp_ : rtcp_;
  const SrtpSession& session = *direction.session;
  const uint16_t sequence = RtpSequence(work_.data());
  const int32_t status = direction.Unprotect(!rtp, work_.data(), length);
  if (status == 0) return true;
  // A repeat of a packet already taken (a resend of one that arrived after all, a duplicate on the path) is
  // refused and counted like any other, but it is no fault of the call's protection: it is not logged.
  if (status == kSrtpMkiNoRoom) {
    VIE_LOG(kError, TraceId(),
            rtp ? "rtpPacketLength:%u <= _srtpMKILength:%u + _srtpRecvauthTagLength:%u"
                : "rtcpPacketLength:%u <= _srtcpMKILength:%u + _srtcpRecvauthTagLength:%u",
            length, direction.mki.length(), session.tag_length());
  } else if (!IsSrtpReplayVerdict(status)) {
    if (rtp) {
      VIE_LOG(kError, TraceId(), "%s %s srtp_unprotect failed with error code:%d,seq %u", "Dfx_1_Bs_Srtp",
              "Dfx_1_Jam_Rend", status, sequence);
    } else {
      VIE_LOG(kError, TraceId(), "%s %s srtcp_unprotect failed with error code:%d!", "Dfx_1_Bs_Srtp", "Dfx_1_Jam_Rend",
              status);
    }
  }
  std::lock_guard stats(stats_lock_);
  stats_.srtp_failures += 1;
  return false;
}

bool ViEReceiver::RunReceiveHooks(uint32_t& length) {
  DataHookFrameInfo info;
  info.data = work_.data();
  info.buffer_size = static_cast<uint32_t>(work_.size());
  info.length = length;
  if (auto result = recv_hook_.Run(info)) length = result->length;
  info.length = length;
  recv_pre_record_.Run(info);
  return length != 0;
}

int32_t ViEReceiver::InsertRTPPacket(const uint8_t* packet, uint32_t length, bool* taken) {
  // Nothing is read from a packet before its length is known to hold an RTP header.
  if (packet == nullptr || length < kMinRtpBytes || length > kMaxRtpBytes) {
    VIE_LOG(kError, TraceId(), "abnormal pkt:%u", length);
    std::lock_guard lock(stats_lock_);
    stats_.abnormal_packets += 1;
    return -1;
  }
  std::lock_guard lock(receive_lock_);
  // With SRTP only a packet that authenticated enters the statistics: refused ones are counted apart and
  // shift neither the loss figures nor the gap record.
  const bool protected_road = rtp_.session != nullptr;
  {
    std::lock_guard stats(stats_lock_);
    if (!protected_road) NoteArrival(packet, length);
    if ((packet[0] >> 6) != 2) {
      stats_.abnormal_packets += 1;
      return -1;
    }
  }
  const uint8_t payload_type = packet[1] & 0x7F;
  std::memcpy(work_.data(), packet, length);
  if (protected_road) {
    const uint32_t arrived = length;
    if (!RemoveProtection(true, length)) return -1;
    std::lock_guard stats(stats_lock_);
    NoteArrival(packet, arrived);
  }
  if (!RunReceiveHooks(length) || length < kMinRtpBytes) return -1;
  if (!Decrypt(true, length) || length < kMinRtpBytes) return -1;
  if (taken != nullptr) *taken = true;

  if (sink_ == nullptr || !sink_->Enabled()) return 0;
  if (!payload_type_seen_ || payload_type != last_payload_type_) {
    payload_type_seen_ = true;
    last_payload_type_ = payload_type;
    sink_->PayloadTypeChanged(payload_type);
  }
  const int32_t result = sink_->PutRtp(work_.data(), length, static_cast<uint32_t>(clock_.NowMs()));
  if (rtp_arrivals_ != nullptr) rtp_arrivals_->Notify();
  // A received packet may leave the receive side a repair request or a report to send: a packet that shows
  // a gap is asked for again on the next pass of the thread that sends our feedback, not after its idle wait.
  NotifyFeedback();
  return result;
}

int32_t ViEReceiver::InsertRTCPPacket(const uint8_t* packet, uint32_t length, bool* taken) {
  if (packet == nullptr || length < kMinRtcpBytes || length > kMaxRtcpBytes) {
    VIE_LOG(kError, TraceId(), "abnormal RTCP pkt:%u", length);
    return -1;
  }
  std::lock_guard lock(receive_lock_);
  std::memcpy(work_.data(), packet, length);
  // Under SRTCP every RTCP packet is checked, the engine's own NACK ("\x01ARQ") among them.
  const bool srtcp = rtcp_.session != nullptr;
  if (srtcp && !RemoveProtection(false, length)) return -1;
  if (!RunReceiveHooks(length) || length < kMinRtcpBytes) return -1;
  if (!Decrypt(false, length)) return -1;
  // With SRTP every resend the compound carries is checked right before it is handed on, so that no other
  // step can change what was checked; so is the NACK for the MCU under SRTCP.
  if (rtp_.session && !UnprotectCarriedRtp(length)) return -1;
  if (srtcp && !TakesMcuNack(length)) return -1;
  if (taken != nullptr) *taken = true;
  if (sink_ == nullptr || !sink_->Enabled()) return 0;
  const int32_t result = sink_->PutRtcp(work_.data(), length);
  // Reports and repair requests may leave the send side packets to send.
  NotifyFeedback();
  return result;
}

bool ViEReceiver::TakesMcuNack(uint32_t length) {
  std::optional<LocalSsrcs> stream;
  if (sink_ != nullptr) stream = sink_->AnsweringStream();
  const McuNackVerdict verdict = JudgeSrtcpMcuNack(std::span<const uint8_t>(work_.data(), length), stream);
  if (verdict == McuNackVerdict::kNone || verdict == McuNackVerdict::kTaken) return true;
  const char* why = verdict == McuNackVerdict::kNotAfterReport ? "not after a report naming its sender"
                    : verdict == McuNackVerdict::kShort        ? "short"
                    : verdict == McuNackVerdict::kOwn          ? "sent by our own sender"
                                                               : "for a stream we do not send";
  VIE_LOG(kWarning, TraceId(), "%s %s MCU NACK refused under SRTCP: %s", "Dfx_1_Bs_Srtp", "Dfx_1_Jam_Rend", why);
  std::lock_guard stats(stats_lock_);
  stats_.srtp_failures += 1;
  return false;
}

bool ViEReceiver::UnprotectCarriedRtp(uint32_t& length) {
  int32_t failure = 0;  // the last verdict that was not a repeat
  uint32_t repeats = 0;
  const CarriedChange change = ChangeCarriedRtp(work_.data(), length, static_cast<uint32_t>(work_.size()),
                                                [&](uint8_t* packet, uint32_t& n, uint32_t) {
                                                  const int32_t status = rtp_.Unprotect(false, packet, n);
                                                  if (status == kSrtpMkiNoRoom) {
                                                    failure = -1;
                                                    return false;
                                                  }
                                                  if (IsSrtpReplayVerdict(status)) {
                                                    repeats += 1;
                                                    return false;
                                                  }
                                                  // A resend is taken only as an RTP packet the receive road would take
                                                  // directly.
                                                  if (status == 0 && n >= kMinRtpBytes && n <= kMaxRtpBytes)
                                                    return true;
                                                  failure = status != 0 ? status : -1;
                                                  return false;
                                                });
  if (!change.well_formed) {
    // The compound is read as the parser behind the sink reads it: one whose packets do not add up to its
    // length is dropped whole, or the parser could find a resend in it that this walk never saw.
    VIE_LOG(kError, TraceId(), "abnormal RTCP compound:%u", length);
    std::lock_guard stats(stats_lock_);
    stats_.abnormal_packets += 1;
    return false;
  }
  if (change.removed != 0) {
    // A resend that fails its check is left out of the compound. A repeat of one already taken (the first
    // sending arrived after all, or an earlier resend did) is counted but is no fault of the protection.
    std::lock_guard stats(stats_lock_);
    stats_.srtp_failures += change.removed;
    if (change.removed > repeats) {
      VIE_LOG(kError, TraceId(), "%s %s srtp_unprotect failed with error code:%d, carried in RTCP", "Dfx_1_Bs_Srtp",
              "Dfx_1_Jam_Rend", failure);
    }
  }
  return length >= kMinRtcpBytes;
}

ReceiveLossStatistics ViEReceiver::GetRecvStatistics() {
  std::lock_guard lock(stats_lock_);
  ReceiveLossStatistics out = stats_;
  out.loss_map_size = loss_entries_;
  stats_.gaps.clear();
  return out;
}

}  // namespace ovx_engine
