#pragma once
// The first stage of a channel's receive road: checks each datagram, removes SRTP, runs the receive hooks and
// pushes the packet with its arrival time into the transport mode's receive object. It also keeps the
// channel's receive statistics: counters, a loss map of missing sequence numbers and a text of reception gaps.
//
// The receive lock covers protection, hooks and the push of one packet; the statistics have their own lock,
// taken inside it. With SRTP a packet enters the statistics only once it authenticated; refused packets are
// counted apart. The receive hooks see RTP and RTCP as they arrive, after SRTP and SRTCP. Removing a
// session, an MKI, a hook or the sink waits for the packet in flight.
#include <array>
#include <atomic>
#include <bitset>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "system_wrappers/mutex.h"
#include "video_engine/common/activity_signal.h"
#include "video_engine/common/hook_frame.h"
#include "video_engine/common/vie_types.h"
#include "video_engine/network/packet_io.h"
#include "video_engine/network/srtp_session.h"

namespace ovx_engine {

class Clock;

constexpr uint32_t kMinRtpBytes = 12;
constexpr uint32_t kMaxRtpBytes = 1500;
constexpr uint32_t kMinRtcpBytes = 8;
constexpr uint32_t kMaxRtcpBytes = 2040;
// The receive working buffer holds the longest packet taken, whether protected or not.
constexpr uint32_t kReceiveWorkBytes = kMaxRtcpBytes > kSrtpWorkBytes ? kMaxRtcpBytes : kSrtpWorkBytes;
// One forward jump of the sequence number enters at most this many missing numbers into the loss map.
constexpr uint32_t kMaxLossJump = 1000;
// Gaps the loss map keeps apart; with more, the oldest is counted and forgotten early.
constexpr uint32_t kMaxLossRuns = 512;

struct ReceiveLossStatistics {
  uint64_t lost_not_recovered = 0;  // lost minus those that arrived late
  uint64_t lost = 0;
  uint64_t bytes = 0;
  uint64_t packets = 0;
  uint32_t first_sequence = 0;
  uint32_t srtp_failures = 0;
  uint32_t abnormal_packets = 0;
  std::string gaps;  // "seq(ts)-seq(ts):ms;" entries, cleared by each read
  size_t loss_map_size = 0;
};

// The application's own decryption of received packets, run after SRTP and the receive hooks. It writes the
// clear packet into `out` (capacity bytes) and its length into `out_length`.
class PacketDecryption {
 public:
  virtual void DecryptRtp(int32_t channel_id, const uint8_t* packet, uint8_t* out, uint32_t length, uint32_t capacity,
                          uint32_t& out_length) = 0;
  virtual void DecryptRtcp(int32_t channel_id, const uint8_t* packet, uint8_t* out, uint32_t length, uint32_t capacity,
                           uint32_t& out_length) = 0;

 protected:
  virtual ~PacketDecryption() = default;
};
// Room for a decrypted packet.
constexpr uint32_t kDecryptedBytes = 1500;

class ViEReceiver {
 public:
  ViEReceiver(int32_t engine_id, int32_t channel_id, Clock& clock);
  ~ViEReceiver();
  ViEReceiver(const ViEReceiver&) = delete;
  ViEReceiver& operator=(const ViEReceiver&) = delete;

  // Socket and application packets; the results are 0, the sink's result, or -1 when the packet was refused.
  // `taken`, when given, tells whether it passed the receiver's own checks (SRTP, hooks, decryption).
  int32_t InsertRTPPacket(const uint8_t* packet, uint32_t length, bool* taken = nullptr);
  int32_t InsertRTCPPacket(const uint8_t* packet, uint32_t length, bool* taken = nullptr);
  // An RTP datagram from the sockets: taken as InsertRTPPacket takes it, then written to the receive log;
  // true when it passed the receiver's own checks.
  bool IncomingRTPPacket(const uint8_t* packet, uint32_t length);
  // The application path is open only while receiving.
  void SetReceiving(bool receiving) { receiving_.store(receiving); }
  bool receiving() const { return receiving_.load(); }
  int32_t ReceivedRTPPacket(const uint8_t* packet, uint32_t length);
  int32_t ReceivedRTCPPacket(const uint8_t* packet, uint32_t length);

  // The NetATE receive object packets are handed to (null: none; the KRTP mode's sink otherwise).
  void SetRecvNetATE(ReceivePacketSink* sink);
  // Null removes it; removal waits for the packet in flight.
  void SetDecryption(PacketDecryption* decryption);
  // Told of the packets handed to the sink: `rtp` of RTP packets, `rtcp` of every packet (each may leave the
  // channel reports or repair requests to send). Set once before packets come; they outlive the receiver.
  void SetArrivalSignals(ActivitySignal* rtp, ActivitySignal* rtcp) {
    rtp_arrivals_ = rtp;
    rtcp_arrivals_ = rtcp;
  }
  // The sending thread of the encoder channel paired with this one: it builds the NACK lists and reports
  // about the packets that arrive here, so every arrival wakes it as well. Null removes it; the call
  // returns once no packet in flight still uses the old one.
  void SetFeedbackSignal(ActivitySignal* feedback);
  // The SRTP context of RTP and, registered apart, the SRTCP context of RTCP; null (or deregistering) removes
  // it. As the sender's: a key set again goes on with its receive context (its replay record and rollover
  // counter), so that nothing it took is taken again; see SrtpKeyHistory.
  SrtpKeyHistory::Outcome SetSrtpSession(std::unique_ptr<SrtpSession> session);
  SrtpKeyHistory::Outcome RegisterSrtcpSession(std::unique_ptr<SrtpSession> session);
  void DeregisterSrtcpSession();
  bool HasSrtpSession(bool rtp) const;
  // The MKI each protected RTP (SRTCP: RTCP) packet carries before its tag; an empty one turns it off. False,
  // with the MKI off, for one longer than kMaxMkiBytes.
  bool SetSRTPMKI(std::span<const uint8_t> mki);
  bool SetSRTCPMKI(std::span<const uint8_t> mki);

  HookSlot& recv_hook() { return recv_hook_; }
  HookSlot& recv_pre_record() { return recv_pre_record_; }

  // Fills the receive statistics and clears the gap text.
  ReceiveLossStatistics GetRecvStatistics();

 private:
  // The missing numbers one forward jump revealed: [first, end) of the unwrapped sequence, all entered at
  // `time_ms`. Which of them are still missing, and which arrived late, the bit maps tell while they are
  // within reach of an older packet; the run keeps their counts.
  struct LossRun {
    int64_t first = 0;
    int64_t end = 0;
    int64_t time_ms = 0;
    uint32_t missing = 0;
    uint32_t late = 0;
    bool counted = false;
  };
  using SequenceBits = std::bitset<65536>;
  void NoteArrival(const uint8_t* packet, uint32_t length);
  // Wakes the sending threads that answer for an arrival. Under the receive lock.
  void NotifyFeedback();
  // Removes the MKI and the SRTP (rtp) or SRTCP protection of work_[0, length); false refuses the packet,
  // counted. A repeat of a packet already taken is refused without an error line. Under the receive lock.
  bool RemoveProtection(bool rtp, uint32_t& length);
  // Runs the receive hook and the receive dump on work_[0, length); false when nothing is left.
  bool RunReceiveHooks(uint32_t& length);
  // Takes the RTP context's protection off the resends that work_[0, length) carries inside RTCP; those that
  // fail it are taken out. False when too little of the compound is left. Under the receive lock.
  bool UnprotectCarriedRtp(uint32_t& length);
  // Under SRTCP, whether the NACK for the MCU that work_[0, length) may hold is one to take (see
  // srtcp_mcu_nack.h); a refused one is counted with the SRTP failures. Under the receive lock.
  bool TakesMcuNack(uint32_t length);
  // Runs the application's decryption on work_[0, length); false drops the packet. Under the receive lock.
  bool Decrypt(bool rtp, uint32_t& length);
  void ChrRcvLostStatistics(uint16_t sequence, uint32_t length);
  void EnterLossRun(int64_t first, int64_t end, int64_t now);
  // Counts the run's numbers as lost, once.
  void CountLossRun(LossRun& run);
  LossRun* FindLossRun(int64_t sequence);
  // Drops the `count` oldest runs with their entries.
  void ForgetLossRuns(size_t count);
  LossRun& LossRunAt(size_t index) { return loss_runs_[(loss_run_head_ + index) % kMaxLossRuns]; }
  int32_t TraceId() const;

  const int32_t engine_id_;
  const int32_t channel_id_;
  Clock& clock_;
  std::atomic<bool> receiving_{false};
  ActivitySignal* rtp_arrivals_ = nullptr;
  ActivitySignal* rtcp_arrivals_ = nullptr;
  ActivitySignal* feedback_arrivals_ = nullptr;  // under receive_lock_

  mutable ovx_engine::Mutex receive_lock_;
  ReceivePacketSink* sink_ = nullptr;
  SrtpDirection rtp_;
  SrtpDirection rtcp_;
  HookSlot recv_hook_;
  HookSlot recv_pre_record_;
  std::array<uint8_t, kReceiveWorkBytes> work_{};
  PacketDecryption* decryption_ = nullptr;
  std::array<uint8_t, kDecryptedBytes> decrypted_{};
  bool payload_type_seen_ = false;
  uint8_t last_payload_type_ = 0;

  ovx_engine::Mutex stats_lock_;
  bool started_ = false;
  int64_t expected_sequence_ = 0;  // unwrapped: the 16-bit number plus 65536 per wrap
  int64_t last_packet_ms_ = 0;
  int64_t last_scan_ms_ = 0;
  // The loss map in fixed room: runs oldest first, and per 16-bit sequence number whether it is missing and
  // whether it came late. A number's bits belong to the newest unwrapped number with those 16 bits that is not
  // above the expected one, so every number an older packet can name is covered.
  std::array<LossRun, kMaxLossRuns> loss_runs_{};
  size_t loss_run_head_ = 0;
  size_t loss_run_count_ = 0;
  size_t loss_entries_ = 0;
  SequenceBits loss_missing_;
  SequenceBits loss_late_;
  ReceiveLossStatistics stats_;
  bool gap_seen_ = false;
  int64_t gap_last_ms_ = 0;
  uint16_t gap_last_sequence_ = 0;
  uint32_t gap_last_time_stamp_ = 0;
  std::atomic<uint32_t> last_logged_time_stamp_{0};
};

}  // namespace ovx_engine
