#pragma once
#include <algorithm>
// The state of the send and receive objects behind the public classes, shared by the files that
// implement their operations.
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

#include "netate/common.h"
#include "netate/estimate/net_analyze.h"
#include "netate/estimate/receiver_bitrate_estimator.h"
#include "netate/estimate/sender_bitrate_estimator.h"
#include "netate/fec/error_correct.h"
#include "netate/jitter/jitter_buffer.h"
#include "netate/packet/packetizer.h"
#include "netate/pool/packet_pool.h"
#include "netate/rate/bandwidth_management.h"
#include "netate/rate/resolution_ladder.h"
#include "netate/rate/sec5_plan.h"
#include "netate/rate/sent_log.h"
#include "netate/rtcp/rtcp_parser.h"
#include "netate/rtcp/rtcp_sender.h"
#include "netate/stats_text.h"
#include "rtp_common/resend_budget.h"
#include "system_wrappers/mutex.h"
#include "system_wrappers/recursive_mutex.h"

namespace ovx_v_netate {

constexpr int kGrowthBlocks = 4;
constexpr int kStepBlocks = 4;
constexpr int kRecvFirstSlots = 100;
constexpr int kRecvDeclaredSlots = 500;
constexpr int kNackRingEntries = 450;

// Slot blocks of one object, from the caller's allocator: the first block, then blocks of the first one's
// size until the pool holds `stepped_slots`, then up to four blocks of 1000. A receiver that declares 500
// slots thus commits them a fifth at a time, as its stream fills them.
class SlotBlocks final : public PoolGrower {
 public:
  bool Allocate(const NetATEEnv* env, int first_slots, int stepped_slots = 0);
  void Free();
  bool GrowPool(NetATEPacketPool* pool) override;
  void* first() const { return first_; }
  int slots() const { return slots_; }

 private:
  const NetATEEnv* env_ = nullptr;
  void* first_ = nullptr;
  int first_slots_ = 0;
  int stepped_slots_ = 0;
  int slots_ = 0;
  void* steps_[kStepBlocks] = {};
  void* growth_[kGrowthBlocks] = {};
};

// A statistic with its current, highest, lowest and running mean ((mean + new) / 2) values.
struct RateStat {
  uint32_t cur = 0, max = 0, min = UINT32_MAX, mean = 0;
  void Record(uint32_t v) {
    cur = v;
    max = std::max(max, v);
    min = std::min(min, v);
    mean = static_cast<uint32_t>((uint64_t{mean} + v) / 2);
  }
  // The value of a statistics read: 0 current, 1 mean, 2 lowest, 3 highest.
  uint32_t Of(uint32_t kind) const {
    if (kind == 2) return min == UINT32_MAX ? 0 : min;  // nothing recorded yet
    return kind == 1 ? mean : kind == 3 ? max : cur;
  }
};

struct OVXVideoSendNetATE::Impl {
  NetATEEnv env;
  OVX_V_NETATE_CHANNEL_TYPE channel_type = OVX_V_NETATE_CHANNEL_RTP_RTCP;
  OVX_V_NetATE_SEND_PARAMS_STRU params{};  // set under the object's lock and, when paired, the pair lock
  OVXVNetATERTCPSender rtcp;
  OVXVideoNATEErrCorrect fec;
  OVXVideoNetATEDivide divide;
  SenderBitrateEstimator estimator;
  BandwidthManagement bwm;  // under the pair lock
  OVXVCMQmResolutionNew ladder;
  SlotBlocks blocks;
  NetATEPacketPool pool_control;
  NetATEPacketPool* pool = nullptr;
  bool initialised = false;

  // Locks: the pair lock (the paired receive object's receive lock) first, then nack_lock, queue_lock,
  // rtcp_lock; a pool's lock innermost. link_lock only guards the pairing fields and is a leaf.
  ovx_engine::RecursiveMutex nack_lock;
  ovx_engine::RecursiveMutex queue_lock;
  ovx_engine::RecursiveMutex rtcp_lock;
  ovx_engine::Mutex link_lock;
  std::shared_ptr<ovx_engine::RecursiveMutex> pair_lock;
  OVXVideoRecvNetATE* paired = nullptr;

  // Rates, kbit/s.
  std::atomic<int32_t> cur_bitrate{50000};
  std::atomic<int32_t> _iFlowCtrlBitrate{0};
  int32_t recv_bitrate = 50000;
  std::atomic<uint32_t> rtt_ms{0};
  std::atomic<uint32_t> last_encoder_bitrate{50000};  // what the receive side's rate control last gave
  std::atomic<uint32_t> recv_assigned_tmmbr{0};       // the TMMBR last assigned through the receive object

  // Loss history of the redundancy update (the paired receive object's thread, under the pair lock).
  float loss_history[10] = {};
  float loss_mean = 0;
  float loss_dev = 0;
  // The SEC5 frame plan (queue_lock): the mean loss it plans for, and a two-frame plan kept for the next
  // frame.
  float sec5_loss_mean = 0;
  Sec5FramePlan sec5_plan;
  bool sec5_reuse = false;

  // TMMBR exchange (rtcp_lock).
  int32_t get_bitrate = 0;
  int32_t last_send_tmmbr = 50000;
  uint32_t sent_tmmbr_history[20] = {};
  int sent_tmmbr_index = 0;
  bool tmmbn_received = false;
  bool first_tmmbr = true;
  int32_t assigned_tmmbr = 0;
  bool assigned_pending = false;
  int32_t tmmbn_value = 0;
  bool tmmbn_adjust = false;
  uint32_t last_tmmbr_ms = 0;
  NetStateInfo net_state;

  // RTP pull state (queue_lock).
  NetATEPack* last_sent = nullptr;
  // Packets of the send list from its head up to the last-sent one: the history that requests can reach.
  // Packets still waiting behind it are counted apart, so a backlog never pushes sent packets out.
  int32_t history_count = 0;
  NetATEPack* repeat = nullptr;
  uint16_t last_sent_seq = 0;
  uint16_t first_seq = 0;
  uint32_t cumulative_bytes = 0;
  std::atomic<uint32_t> need_drop{0};
  std::atomic<int32_t> unsent_pkt_count{0};
  uint32_t local_qrl = 0;
  // What really left (time, bytes), for the actual send rate (queue_lock).
  SentLog sent_list;
  uint32_t arq_bytes = 0;  // queued for retransmission (changed under nack_lock and queue_lock)
  uint32_t last_rate_rules_ms = 0;
  // Two-level byte budget of H.265 data channels (encoder thread; the byte counts come from the pull).
  std::atomic<uint32_t> _dwShappingSendByte{0}, _dwTrafficSendByte{0};
  uint32_t _dwLastShappingTime = 0, _dwLastTrafficTime = 0;
  uint32_t _dwTrafficMaintenanceIndex = 0;
  int32_t overshoot_history[5] = {};
  int32_t _dwMaintenanceOvershootBite = 0;
  std::atomic<float> _fOvershootCoefficientDC{1.2f};
  void UpdateOvershootBiteDataConf();
  uint32_t last_drop_log_ms = 0;
  bool drop_logged = false;
  int32_t prev_unsent_pkt_count = 0;
  std::atomic<int32_t> socket_unsent_bytes{0};
  uint32_t slow_put_threshold_ms = 0;

  // Extension state.
  uint32_t ext_switch = 0;
  uint32_t stream_tag_switch = 0;
  uint8_t stream_id_switch = 0;
  uint32_t protect_31_23 = 0;

  // Pacing of traffic shaping (sending thread only).
  uint32_t pace_window_start = 0;
  uint32_t pace_window_bytes = 0;
  uint32_t burst_start = 0;
  uint32_t burst_bytes = 0;
  int32_t spare_history[5] = {};
  int spare_index = 0;
  int32_t carry_bits = 0;
  uint8_t burst_multiplier = 1;
  std::atomic<float> over_adjust{1.0f};  // written by the API thread
  bool pace_started = false;

  // NACK ring (nack_lock).
  struct NackEntry {
    uint16_t seq;
    uint16_t last_seq;  // the final entry of the list that asked for it
    uint32_t length;
  };
  NackEntry nack_ring[kNackRingEntries] = {};
  int nack_read = 0;
  int nack_write = 0;
  // Packets sent before this one are not sent again; the history's trim moves it too (queue_lock).
  uint16_t last_key_frame_sn = 0;
  bool have_key_frame_sn = false;  // none yet: the stream's numbers start anywhere
  uint16_t last_nack_end = 0;
  bool whole_list = false;                // the peer's lists carry no end mark
  std::atomic<bool> nack_pending{false};  // the ring is not empty; read without the NACK lock
  // Resends stay within what was first sent over the last second (queue_lock).
  ovx_rtp::ResendBudget resend_budget;

  // RTCP (rtcp_lock).
  uint32_t enable_rtcp = 1;
  uint32_t sending = 0;
  bool bye_pending = false;
  uint32_t last_rtcp_ms = 0;
  uint32_t last_report_ms = 0;
  bool report_sent = false;
  bool report_held = false;  // the last compound held a due report back for an MCU NACK
  std::atomic<uint32_t> fir_needed{0};
  std::atomic<uint32_t> pli_needed{0};
  uint32_t last_fir_sent_ms = 0, last_pli_sent_ms = 0;  // now - 200 at Init
  uint32_t nack_timer_ms = 0;
  int32_t nack_fetch_count = 0, nack_fetch_threshold = 1;
  // Set by the application; until then the interval follows the round trip.
  std::optional<uint32_t> fir_respond_interval_ms;
  uint32_t last_fir_answer_ms = 0;
  bool fir_answered = false;
  // When the peer's key-frame request that the encoder has not answered yet arrived; 0: none waits. The
  // encoder thread reads and clears it, so the log tells how long a request took to become a key frame.
  std::atomic<uint32_t> fir_received_ms{0};
  NetATESenderTmmbrFxn tmmbr_callback = nullptr;
  uint32_t tmmbr_user_low = 0, tmmbr_user_high = 0;
  NetATEForceKeyFrameFxn key_frame_callback = nullptr;
  uint64_t key_frame_user = 0;
  std::atomic<int32_t> wifi_rssi{0};
  int32_t wifi_link_speed = 0, wifi_frequency = 0;
  char wifi_bssid[40] = {};

  // Statistics, written and read under `stats_lock`, which is taken innermost.
  ovx_engine::Mutex stats_lock;
  RateStat put_rate_bps, send_rate_kbps, send_frame_rate, packet_rate_stat, red_rate_stat;
  uint64_t put_rate_bytes = 0;
  uint32_t put_rate_start = 0;
  bool put_rate_started = false;
  uint64_t put_ms_sum = 0;
  uint32_t put_ms_mean = 0, put_mean_start = 0;
  uint32_t send_window_frames = 0;
  bool send_window_armed = false;
  uint64_t input_rate_start = 0;
  uint32_t input_frames = 0, frame_input_rate = 0;
  uint64_t frames_low_nri = 0, frames_high_nri = 0;
  uint64_t frames_put = 0, bytes_put = 0, bytes_sent = 0, resent_bytes = 0;
  uint32_t repeat_count = 0, rtcp_packets = 0;
  uint32_t put_ms_last = 0, put_ms_max = 0, put_ms_min = 100000;
  uint64_t slow_puts = 0;
  uint32_t send_rate_window_start = 0;
  uint64_t send_rate_window_bytes = 0;
  uint32_t send_packets_window = 0;
  std::atomic<uint32_t> send_kbps{0}, packet_rate{0};  // read by the statistics calls
  char key_frame_log[kStatisticsTextBytes] = {};
  char nack_log[kStatisticsTextBytes] = {};
  char resend_log[kStatisticsTextBytes] = {};
  ovx_engine::Mutex log_lock;  // the three texts; innermost
  RunLog resend_run;

  template <class F>
  void WithPaired(F&& f);
  void CopyOut(const NetATEPack* p, uint8_t* buffer, uint32_t* length);
  // Called with the queue and pool locks held.
  NetATEPack* GetRtpToSend(uint8_t* buffer, uint32_t* length);
  void FinishPacket(uint8_t* buffer, uint32_t length, uint32_t now);
  void RecordPut(uint32_t now, uint32_t length, uint32_t red);
  void LogResent(uint16_t seq);
  // The first request since the last key frame counts; 0 stands for none, so the clock's 0 is taken as 1.
  void NoteFirReceived(uint32_t now) {
    uint32_t none = 0;
    fir_received_ms.compare_exchange_strong(none, now != 0 ? now : 1);
  }
  void RecordPutEnd(uint32_t now, uint32_t took, bool accepted, uint32_t nri);
  NetATEPack* FindInHistory(uint16_t seq);
  // The next queued retransmission still in the history, or null (nack_lock, queue_lock, pool lock held).
  NetATEPack* GetNackPacket();
  // Sends the next queued retransmission inside RTCP; false when there was none.
  bool SendCarriedResend(uint8_t* buffer, uint32_t* length, uint32_t capacity, uint32_t now);
  bool PacingHolds(uint32_t now);
  void ChooseRepeat(NetATEPack* fec_packet, bool paired, uint32_t base_red_rate);
  int32_t Carry() const;
  void AddNackList(const uint16_t* list, int count, uint32_t* key_frame,
                   ovx_rtp::ResendBudget::Asker asker = ovx_rtp::ResendBudget::Asker::kPeer);
  void OnReceivedTMMBN(uint32_t kbps);
  // The loss statistics of the redundancy update; returns the mean loss in percent.
  int32_t UpdateRedRate(uint32_t rtt_ms, uint32_t count, bool force, float loss_percent);
  int32_t UpdateSenderEstimate(const NetStateInfo& st);
  // Decides TMMBR or the net-state application block for the next compound (pair lock and rtcp_lock held).
  void BuildRateFeedback(OVXVideoRecvNetATE::Impl& r, uint32_t now, bool report_due, uint32_t* flags);
  // The send rate over the last 800 ms or so (kbit/s), 0 when there is too little history.
  int32_t ActualSendRate(uint32_t now);
};

struct OVXVideoRecvNetATE::Impl final : RecoveredPacketSink {
  NetATEEnv env;
  OVX_V_NETATE_CHANNEL_TYPE channel_type = OVX_V_NETATE_CHANNEL_RTP_RTCP;
  void* context = nullptr;
  _OVX_V_NetATE_RECV_CALLBACK_STRU callbacks{};
  OVX_V_NetATE_RECV_PARAMS_STRU params{};
  int16_t payload_codec[128];
  SlotBlocks blocks;
  NetATEPacketPool pool_control;
  NetATEPacketPool* pool = nullptr;
  OVXVNetATEJitterBuffer jitter;
  OVXVideoNATEErrCorrect fec;
  OVXVideoNATENetAnalyze net;
  // The report block, read from the network analysis once a second.
  uint32_t report_loss_pct = 0, render_loss_pct = 0, report_cumulative = 0, report_ext_highest = 0;
  uint32_t report_jitter_ms = 0;
  bool have_highest = false;
  uint16_t highest_seq = 0;
  ReceiverBitrateEstimator estimator;
  bool initialised = false;

  // The receive lock, shared with a paired send object: see the lock order in netate.h.
  std::shared_ptr<ovx_engine::RecursiveMutex> recv_lock = std::make_shared<ovx_engine::RecursiveMutex>();
  OVXVideoSendNetATE* paired = nullptr;

  uint32_t last_ssrc = 0;
  bool have_ssrc = false;
  bool reset_on_next = false;
  uint32_t local_ssrc = 0;
  uint64_t stream_id = 0;
  uint8_t harq_id = 0;
  uint8_t stream_id_element = 0;
  uint8_t cvo_id = 0;
  uint32_t qrl_mode = 0;
  uint32_t recv_tmmbr_up = 1;
  std::atomic<uint32_t> l_red_rate{50};  // base-layer redundancy the paired H.264 sender plans with
  int base_level = 0;
  bool base_level_set = false;
  uint32_t base_level_time = 0;
  bool base_checked = false;
  uint32_t base_check_ms = 0;

  std::atomic<uint32_t> rtt_ms{0};
  RTCPReceiver rtcp_receiver;
  // The sequence numbers to ask the peer for again, judged against the estimator's record of losses; below 0
  // when too many are missing for a list.
  int GetNackList(uint16_t* list) {
    nack_listed_ms = env.NetAdaptTimeInMs();
    return jitter.CreateNackList(
        list,
        [this](uint16_t seq, uint32_t at, uint32_t jitter_ms) { return estimator.NackLookup(seq, at, jitter_ms); },
        estimator.jitter_estimate());
  }
  // When the next NACK list will first ask for a loss that the last one could not ask for yet (one noted
  // within the jitter); none when no such loss waits. The paired sender times its next look by it.
  std::optional<uint32_t> FirstNackDueMs() {
    return estimator.FirstNackDueMs(nack_listed_ms.load(), std::min(estimator.jitter_estimate(), kNackJitterCapMs));
  }
  std::atomic<uint32_t> nack_listed_ms{0};  // when the last NACK list was made
  // The key-frame request the paired sender puts in its next compound: the kind the receive parameters ask
  // for (a video FIR when they name none), or for kind 9 the kind the peer last sent, both before it sent one.
  uint32_t GetFIRType() const;
  uint32_t fir_answered = 0;
  std::atomic<uint32_t> netate_peer{0};
  uint32_t avg_rtt_ms = 0;
  uint32_t ver = 0;  // the peer's NetATE version, learned from its application blocks

  // Rate control of the paired sender (receive lock).
  uint32_t last_recv_tmmbr = 0;
  bool tmmbr_was_zero = false;
  bool tmmbr_seen = false;
  bool tmmbr_assigned = false;
  uint32_t raw_tmmbr = 0, capped_tmmbr = 0;
  uint32_t last_tmmbr_derived = 512;
  int32_t last_red_rate = -1;
  int32_t report_loss_percent = 0;
  uint32_t last_settings_ms = 0;
  uint32_t tmmbr_ms = 0;
  int32_t abr_rise_count = 0;
  uint32_t abr_rate = 0, abr_last_target = 0, abr_rise_ms = 0;
  uint32_t last_report_ms = 0;
  bool have_report_time = false;
  bool first_report = true;
  bool pli_answered = false;
  bool rtcp_stats_reset = false;  // a new stream arrived; the next report may restart the sequence
  uint32_t bwm_mark_ms = 0;
  uint32_t extend_ms = 0;
  uint32_t backlog_rate = 0, backlog_ms = 0, backlog_check_ms = 0;
  uint32_t wifi_rate = 0, wifi_ceiling = 0, wifi_ms = 0;
  bool extend_seen_once = false;
  uint32_t last_pli_answer_ms = 0;
  uint32_t sums_last_ext_seq = 0, sums_last_lost = 0;
  int64_t expected_sum = 0, lost_sum = 0;
  NetATEEncoderSettings last_settings{};
  NetStateInfo received_net_state;  // the peer's, from its 16-byte net-state blocks
  void GetReceivedRtcpInfo(NetStateInfo* out) const { *out = received_net_state; }
  uint32_t reinit_guard = 0;
  bool fir_requested = false;
  uint32_t last_fir_request_ms = 0;

  NetATERecvTmmbrFxn tmmbr_callback = nullptr;
  void* dec_handle = nullptr;
  uint64_t user_id = 0;
  NetATEStreamIdChangeFxn stream_id_callback = nullptr;
  void* stream_id_context = nullptr;
  NetATEIDRReqReceive* idr_callback = nullptr;

  // Statistics.
  int64_t first_seq = -1;
  uint64_t packets = 0, bytes = 0, fec_bytes = 0, other_pt = 0, frames_out = 0, key_frames_out = 0;
  // The once-a-second statistics and the round trip (receive lock); the loss is the zero loss rate.
  RateStat loss_stat{.min = 100}, jitter_stat{.min = 99999}, recv_rate_stat{.min = 99999};
  RateStat packet_rate_stat{.min = 99999}, rtt_stat{.min = 99999};
  // FEC recovery times in ms over the accepted packets (0 for a packet that started none).
  uint64_t fec_time_total = 0, fec_decodes = 0, fec_slow = 0;
  uint32_t fec_time_max = 0, fec_time_min = 100000, fec_time_avg = 0, fec_time_last = 0;
  uint32_t fec_avg_start = 0;
  bool fec_avg_started = false;
  void RecordFecTime(uint32_t took_ms, uint32_t now);
  uint32_t bits_window = 0, packets_window = 0, stats_time = 0;
  std::atomic<uint32_t> recv_kbps{0}, packet_rate{0};
  char nack_text[kStatisticsTextBytes] = {};
  // The NACK lists and key-frame requests (FIR or PLI) the paired sender sent for this stream.
  uint32_t nack_lists_sent = 0, key_requests_sent = 0;
  RTCPPacketInformation rtcp_info;
  std::atomic<uint32_t> rtcp_refused{0};
  NetATESentRtcpStatistics received_report{};

  int32_t InsertRecovered(const uint8_t* packet, uint32_t length, bool fec) override;
  int32_t PutRtp(const uint8_t* packet, uint32_t length, uint32_t arrival_ms, uint32_t from_app);
  int32_t PutRtcp(const uint8_t* packet, uint32_t length);
  uint32_t ProcessAppDataReason(const uint8_t* data, uint32_t length, uint32_t fir_ssrc);
  // Whether an RTP packet's own payload type carries H.265 (the stream's codec for a type not told).
  bool H265Payload(const uint8_t* rtp) const {
    const int16_t told = payload_codec[rtp[1] & 0x7F];
    return (told == 1 || told == 2 ? static_cast<uint32_t>(told) : params.eCodecType) == 2;
  }
  int32_t RunRecovery(const FecInfo& group, bool h265);
  void LogRefusal(int32_t code);
  void CalcBaseLayerRedRate(uint32_t available_kbps, uint32_t stream_max_kbps, uint32_t rtt, uint32_t now);

  // Rate control of the paired sender, from what the peer's RTCP says (receive lock held).
  // The paired sender's redundancy, remembered as the last one used; the paths that only read it ask the
  // sender's GetRedRate.
  int32_t RedRate();
  // Every rate the paired sender may use goes through its SetCurBitrate (a rate of 0 clears its send statistics).
  void SetSenderRate(uint32_t kbps);
  uint32_t BaseLayerDivide(uint32_t e, int32_t r) const;
  uint32_t SecReduce(OVXVideoSendNetATE::Impl& s, uint32_t e, int32_t r) const;
  uint32_t ReduceByReportLoss(uint32_t e) const;
  uint32_t CapH265DataChannelRate(OVXVideoSendNetATE::Impl& s, uint32_t t);
  bool H265RiseControl(const OVXVideoSendNetATE::Impl& s) const;
  // Picks resolution and frame rate for `e` and hands them to the encoder when `call`.
  NetATEEncoderSettings SettingsStep(OVXVideoSendNetATE::Impl& s, uint32_t e, bool force, bool storing, bool call,
                                     bool halving, bool encoder_rate_zero = false,
                                     const NetATEEncoderSettings* special = nullptr);
  void TmmbrStep(OVXVideoSendNetATE::Impl& s, uint32_t t, uint32_t now);
  void SetRecvTmmbrLocked(OVXVideoSendNetATE::Impl& s, uint32_t t, uint32_t now);
  void PeriodicTmmbrStep(OVXVideoSendNetATE::Impl& s, uint32_t now);
  void AbrStep(OVXVideoSendNetATE::Impl& s, uint32_t now);
  void ReportStep(OVXVideoSendNetATE::Impl& s, const ReportBlock& block, uint32_t now);
  void ProcessNetAPPData(OVXVideoSendNetATE::Impl& s, const uint8_t* data, uint32_t length);
  // Run before the paired sender hands out RTP: its socket backlog and Wi-Fi signal cut the rate.
  void SetRateByUnsentPktCount(OVXVideoSendNetATE::Impl& s, uint32_t now);
  void SetWiFiRate(OVXVideoSendNetATE::Impl& s, uint32_t now);
  void ApplyLinkRate(OVXVideoSendNetATE::Impl& s, uint32_t c, uint32_t now, bool wifi);
  void ProcessJitterAPPData(OVXVideoSendNetATE::Impl& s, const uint8_t* data, uint32_t length);
  void ProcessExtendAPPData(OVXVideoSendNetATE::Impl& s, const uint8_t* data, uint32_t length, uint32_t now);
  // Appends the numbers of a NACK list we sent to the statistics text, runs written as "a-b".
  void RecordNackText(const uint16_t* list, int count);
  RunLog nack_run;
  // The report's part of a received SR or RR; the round trip it gave, 0 for none.
  uint32_t ProcessSRorRRData(OVXVideoSendNetATE::Impl& s, const RTCPPacketInformation& info, uint32_t now);
  // Tells the IDR-request callback object of a key-frame request and counts it.
  void NoteIdrRequest();
  void LogRefusedRtcp() const;
  // A new key-frame request of the peer: a video channel answers it at most once a repair interval, a data
  // channel hands it on with its reason.
  void ProcessKeyFrameRtcpVideo(OVXVideoSendNetATE::Impl& s, uint32_t now);
  void ProcessKeyFrameRtcpDataConf(OVXVideoSendNetATE::Impl& s, const RTCPPacketInformation& info, uint32_t now,
                                   uint32_t fir_ssrc);
};

template <class F>
void OVXVideoSendNetATE::Impl::WithPaired(F&& f) {
  std::shared_ptr<ovx_engine::RecursiveMutex> lock;
  {
    std::lock_guard g(link_lock);
    lock = pair_lock;
  }
  if (!lock) return;
  std::lock_guard pair(*lock);
  OVXVideoRecvNetATE* recv;
  {
    std::lock_guard g(link_lock);
    recv = paired;
  }
  if (recv) f(recv->impl());
}

bool IsNetATEProtection(uint32_t protect_type);

}  // namespace ovx_v_netate
