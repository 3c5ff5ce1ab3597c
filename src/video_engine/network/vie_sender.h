#pragma once
// The last stage of a channel's send road. In the NetATE mode its "SendingThread" pulls RTCP and then RTP
// packets out of the send object, runs the send hooks, protects them with SRTP and writes them to the
// transport; in the KRTP mode the channel hands it finished packets through SendPackets, and no thread runs.
//
// The send lock is held from a packet's hooks to its transport call, so registering or removing a transport,
// an SRTP session, an MKI or a hook waits for the packet in flight.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>

#include "system_wrappers/mutex.h"
#include "system_wrappers/thread_wrapper.h"
#include "video_engine/common/activity_signal.h"
#include "video_engine/common/hook_frame.h"
#include "video_engine/common/vie_types.h"
#include "video_engine/network/packet_io.h"
#include "video_engine/network/srtp_session.h"

namespace ovx_engine {

class Clock;

// Bytes a packet hook may use: the working buffer less the MKI and the largest SRTCP trailer. A caller's clear
// packet may fill the whole working buffer; one that is protected and would not fit is refused by the protection.
constexpr uint32_t kPacketHookCapacity = kSrtpWorkBytes - kMaxMkiBytes - 148;

class ViESender {
 public:
  ViESender(int32_t engine_id, int32_t channel_id, Clock& clock);
  ~ViESender();
  ViESender(const ViESender&) = delete;
  ViESender& operator=(const ViESender&) = delete;

  int32_t RegisterSendTransport(PacketTransport* transport);
  int32_t DeregisterSendTransport();
  bool HasTransport() const;
  // The NetATE send object the sending thread pulls from (null: none; the KRTP mode has none).
  void SetSendNetATE(SendPacketSource* source);

  // Installs (or with null removes) the SRTP context of RTP or RTCP: a key used before goes on with its own
  // context, or is refused (see SrtpKeyHistory). Contexts let go of are released after no packet uses them.
  SrtpKeyHistory::Outcome SetSrtpSession(bool rtp, std::unique_ptr<SrtpSession> session);
  bool HasSrtpSession(bool rtp) const;
  // Whether RTP going on at sequence number `sequence` would take only SRTP indices never used (true without
  // SRTP): setting the sequence number back would cover new payloads with keystreams already used.
  bool SrtpTakesNextSequence(uint16_t sequence) const;
  // The MKI placed in each protected RTP (SRTCP: RTCP) packet; an empty one turns it off. False, with the MKI
  // off, for one longer than kMaxMkiBytes.
  bool SetSRTPMKI(std::span<const uint8_t> mki);
  bool SetSRTCPMKI(std::span<const uint8_t> mki);

  HookSlot& send_hook() { return send_hook_; }
  HookSlot& send_pre_record() { return send_pre_record_; }

  // Single packets handed in by a caller.
  int32_t SendPacket(const uint8_t* packet, uint32_t length);
  int32_t SendRtcpPacket(const uint8_t* packet, uint32_t length);
  // A finished KRTP packet: hooks, no SRTP.
  int32_t SendPackets(const uint8_t* packet, uint32_t length, bool rtcp);
  // Asks the peer for a key frame at once.
  int32_t SendFir();
  // Hands the values to an enabled NetATE send object, which takes the largest one the divisor divides as its
  // stream tag (none: no tag). Returns 0.
  int32_t SelectDivisibleValue(std::span<const int16_t> values, uint32_t divisor);

  int32_t StartSendThread();
  int32_t StopSendThread();
  bool SendThreadRunning() const;
  // Announces packets to send (a frame was packetised, a report or repair request came in): a sending
  // thread that sleeps through a quiet spell wakes at once.
  ActivitySignal& work_signal() { return work_signal_; }

  void SetBandWidthParams(uint32_t byte_rate, bool enable);
  void SetTargetByterate(uint32_t byte_rate);
  uint32_t target_byte_rate() const { return target_byte_rate_; }
  // The byte-rate word of a kind: 0 the target, 1 the clear rate, 2 the delta rate, 3 the floor; 0 for others.
  uint32_t ByteCounter(int32_t kind) const;

  ChrSendStatistics Statistics() const;

 private:
  // One pass of the sending thread; false when nothing was due.
  bool SendProcess();
  // The thread's body: a pass, then the wait that the recent traffic calls for.
  bool SendThreadPass();
  // Runs hooks, protection and the transport on work_[0, length) under the send lock.
  int32_t SendLocked(uint32_t length, bool rtcp, bool protect, bool from_thread);
  // Protects with the RTP context the resends that work_[0, length) carries inside RTCP; those that cannot be
  // protected are taken out. False when nothing of the compound is left.
  bool ProtectCarriedRtp(uint32_t& length);
  // Under SRTCP, puts an empty report naming our RTCP SSRC in front of a NACK for the MCU in work_ (see
  // srtcp_mcu_nack.h). False when the NACK cannot be sent so.
  bool NameMcuNackSender(uint32_t& length);
  void CountSentFrame(uint32_t time_stamp);
  // Counts the RTP packet leaving now as a send gap when the one before left more than 100 ms ago.
  void CountSendGap();
  int32_t TraceId() const;

  const int32_t engine_id_;
  const int32_t channel_id_;
  Clock& clock_;

  mutable ovx_engine::Mutex send_lock_;
  PacketTransport* transport_ = nullptr;
  SendPacketSource* source_ = nullptr;
  SrtpDirection rtp_;
  SrtpDirection rtcp_;
  HookSlot send_hook_;
  HookSlot send_pre_record_;
  std::array<uint8_t, kSrtpWorkBytes> work_{};
  uint32_t last_rtp_time_stamp_ = 0;

  // Under thread_lock_; 0 or -1.
  int32_t StartThreadLocked();

  // Taken before send_lock_.
  ovx_engine::Mutex thread_lock_;
  std::unique_ptr<ThreadWrapper> thread_;  // only while sending with a send object
  std::atomic<bool> thread_alive_{false};  // sending, with or without the thread
  ActivitySignal work_signal_;
  IdleBackoff backoff_;
  uint32_t rtcp_due_in_ms_ = kNoRtcpDueMs;  // the send object's answer in the last pass; the thread's own

  uint32_t byte_rate_floor_ = 0;
  bool enable_set_bw_ = false;
  std::atomic<uint32_t> target_byte_rate_{0};
  uint32_t clear_byte_rate_ = 0;
  uint32_t delta_byte_rate_ = 0;

  std::atomic<uint64_t> packets_sent_{0};
  std::atomic<uint64_t> bytes_sent_{0};
  std::atomic<uint32_t> rtcp_sent_{0};
  std::atomic<uint32_t> protect_failures_{0};
  std::atomic<uint32_t> srtp_index_refusals_{0};
  std::atomic<uint32_t> fir_count_{0};
  std::atomic<uint64_t> send_gaps_{0};
  bool rtp_sent_before_ = false;  // and when: last_rtp_send_ms_
  int64_t last_rtp_send_ms_ = 0;
  // Sent frames and their rate: a frame is a time stamp newer than the newest counted (a wrap counts like any
  // new frame); resends of earlier frames do not count again.
  bool frame_seen_ = false;
  uint32_t last_frame_time_stamp_ = 0;
  uint32_t frame_counter_ = 0;
  std::atomic<uint32_t> frames_sent_{0};
  std::atomic<uint32_t> sent_frame_rate_{0};
  int64_t rate_window_start_ms_ = 0;
};

}  // namespace ovx_engine
