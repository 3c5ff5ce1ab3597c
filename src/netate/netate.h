#pragma once
// NetATE: the default transport of a channel. A send object per encoder channel turns encoded H.264 and
// H.265 frames into paced RTP with FEC and retransmission and builds the channel's RTCP; a receive object
// per decoder channel takes RTP and RTCP in, repairs losses, rebuilds Annex-B frames and measures the
// network. NetATE owns no thread: the engine's encoder, sending, network and decoding threads call in.
//
// Locks, outermost first. A paired send and receive object share the receive object's receive lock
// (re-entrant); it is taken before any lock of the send object, so a send-side operation that reaches
// its paired receive object does so before it takes its own locks. Then the send object's NACK lock
// before its queue lock; the receive object's jitter-buffer lock; a packet pool's lock always innermost.
// The receive estimator's lock is taken alone or with a pool lock inside it.
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>

#include "system_wrappers/clock.h"
#include "system_wrappers/recursive_mutex.h"

namespace ovx_v_netate {

class OVXVideoSendNetATE;
class OVXVideoRecvNetATE;

// Result codes of the NetATE operations.
enum NetATEResult : int32_t {
  kNetATEOk = 0,
  kNetATENullArgument = 1,
  kNetATEBadCodec = 2,
  kNetATENoMemory = 3,
  kNetATENoPayload = 10,
  kNetATEBadParameter = 18,
  kNetATENoFreeSlot = 19,
  kNetATEOutOfRange = 34,
  kNetATENothingToSend = 52,
};

enum OVX_V_NETATE_CHANNEL_TYPE : uint32_t {
  OVX_V_NETATE_CHANNEL_RTP_RTCP = 0,
  OVX_V_NETATE_CHANNEL_RTP = 1,
  OVX_V_NETATE_CHANNEL_RTCP = 2,
};

// Protection kinds of eProtectType (the API's anti-packet-loss setting).
enum class Protection : uint32_t {
  kNone = 0,
  kFecOld10 = 10,
  kFecOld11 = 11,
  kSec3 = 12,
  kNack = 20,
  kNack21 = 21,
  kNack22 = 22,
  kNackInApp = 23,
  kSec3Nack = 30,
  kSec3NackInApp = 31,
  kSec5 = 32,
  kSec3Nack33 = 33,
  kSec3Nack34 = 34,
  kOther40 = 40,
};

constexpr int kMaxResolutionLevels = 11;
constexpr size_t kMaxRtpPacketBytes = 1500;
// Send_RtcpDueInMs: no RTCP will come without a further call or packet.
constexpr uint32_t kNoRtcpDue = UINT32_MAX;
constexpr size_t kCNameBytes = 256;

// One entry of the resolution ladder; read as 16-bit values.
struct OVX_V_NetATE_RESOLUTION_STRU {
  uint32_t uiWidth;
  uint32_t uiHeight;
  uint32_t uiMinFrameRate;
  uint32_t uiMaxFrameRate;
  uint32_t uiMinQmRate;
  uint32_t uiMaxQmRate;
};

// The send parameter record, bit rates in kbit/s. The engine keeps one per encoder channel, reads it back
// with GetSendParams, changes what an API setter concerns and applies it with SetSendParams.
struct OVX_V_NetATE_SEND_PARAMS_STRU {
  uint32_t eChannelType;  // OVX_V_NETATE_CHANNEL_TYPE
  uint32_t eStreamMode;   // 0, 1 or 2
  uint32_t bEnableTMMBR;
  uint32_t bMotionDetect;
  uint32_t bAutoResolutionArch;  // 1 when the engine generated the ladder itself
  uint32_t bDataChannel;         // 1 for a data (screen-sharing) channel
  uint32_t eConnectMode;         // 0 or 1
  uint32_t uiWidth;
  uint32_t uiHeight;
  uint32_t uiFrameRate;
  uint32_t bEnableARS;
  uint32_t bQualityMode;
  uint32_t uiResolutionLevel;  // ladder entries used, at most kMaxResolutionLevels
  OVX_V_NetATE_RESOLUTION_STRU stResolutionArch[kMaxResolutionLevels];
  uint32_t uiCurBandWidth;
  uint32_t uiMaxBandWidth;
  uint32_t uiMinBandWidth;
  uint32_t uiDivideOption;
  uint32_t bDateTrafficShaping;
  uint32_t eH264RtpType;  // packetisation mode 0, 1 or 2
  uint32_t eH265RtpType;  // packetisation mode 0, 1 or 2
  uint32_t uiMaxPktLen;   // 255 to 1500; larger values are clamped to 1500
  uint32_t bMultiFrm;
  uint32_t eProtectType;  // Protection
  uint32_t bECAutoCtrl;
  uint32_t uiARQMaxStorePktCount;  // packets kept for retransmission, at most 5000
  uint8_t ucKeyFrameFecRate;       // percent, at most 100
  uint8_t ucNonKeyFrameFecRate;    // percent, at most 100
  uint8_t ucPayloadType;
  uint32_t eCodecType;  // 1 H.264, 2 H.265
  uint32_t uiReserved1;
  void* hEncHandle;
  uint32_t uiReserved2;
  uint32_t bSvcPacsiNal;
  uint32_t uiLocalRtpSSRC;
  uint32_t uiLocalRtcpSSRC;
  uint8_t ucRtpPriorityId;  // 0 to 63
  char szCName[kCNameBytes];
  uint8_t ucFecOption;
  uint32_t uiScalePNum;
  uint32_t bBandWidthRiseCtrl;
  uint32_t bEnableLtrf;
  uint32_t uiReserved3;
};

// The receive parameter record: thirteen 32-bit words, bit rates in kbit/s.
struct OVX_V_NetATE_RECV_PARAMS_STRU {
  uint32_t eStreamMode;
  uint32_t eCodecType;  // 1 H.264, 2 H.265
  uint32_t bDataChannel;
  uint32_t uiPayloadType;
  uint32_t uiCurBitRate;
  uint32_t uiMinBitRate;
  uint32_t uiMaxBitRate;
  uint32_t eKeyFrameReqType;  // 1 video FIR, 2 data-conference FIR, 9 the kind the peer last asked for
  uint32_t uiReserved1;
  uint32_t eProtectType;  // Protection; 32 selects SEC5 decoding
  uint32_t uiJbOption;
  uint32_t uiReserved2;
  uint32_t uiReserved3;
};
static_assert(sizeof(OVX_V_NetATE_RECV_PARAMS_STRU) == 52);

// Bit rate (kbit/s), frame rate, height, width of the paired encoder.
struct NetATEEncoderSettings {
  uint32_t uiBitRate;
  uint32_t uiFrameRate;
  uint32_t uiHeight;
  uint32_t uiWidth;
};

// The log function: source file, line, function, log type (2 error, 4 general, 6 receive, 7 send, 8 TMMBR),
// level (0 error to 3 debug), trace id, printf format.
using NetATELogFxn = void (*)(const char* file, int line, const char* function, int log_type, int level, int trace_id,
                              const char* format, ...);

}  // namespace ovx_v_netate

// The callback record given to OVX_V_NetATE_Adapt_Create. A receive object refuses a record whose entries
// 0, 1, 2, 3 or 5 are null; a send object needs only the clock (entry 3) and takes the log function. The
// public header names this record without its fields, so it is declared where that header declares it, in
// the global namespace.
struct _OVX_V_NetATE_RECV_CALLBACK_STRU {
  int32_t (*fxnGetEncoderSettings)(void* context, ovx_v_netate::NetATEEncoderSettings* settings);
  int32_t (*fxnSetEncoderSettings)(void* context, ovx_v_netate::NetATEEncoderSettings settings, uint32_t packet_rate);
  int32_t (*fxnKeyFrameRequest)(void* context);
  // Every NetATE timer reads this clock, as unsigned 32-bit milliseconds.
  const ovx_engine::Clock* pClock;
  ovx_v_netate::NetATELogFxn fxnLog;  // may be null: nothing is logged
  int32_t (*fxnReserved)();
};

namespace ovx_v_netate {

using ::_OVX_V_NetATE_RECV_CALLBACK_STRU;
using OVX_V_NetATE_RECV_CALLBACK_STRU = _OVX_V_NetATE_RECV_CALLBACK_STRU;

// Caller-supplied allocation for the objects and their packet-slot blocks. Null functions use the C heap.
struct OVX_V_NetATE_ALLOC_STRU {
  void* (*fxnAlloc)(void* context, size_t bytes);
  void (*fxnFree)(void* context, void* block);
  void* pvContext;
};

// The lock that OVX_V_NetATE_Adapt_Create hands to the engine beside each object; NetATE never takes it.
class NetATELock {
 public:
  void Enter() { mutex_.lock(); }
  void Leave() { mutex_.unlock(); }
  ovx_engine::RecursiveMutex& native() { return mutex_; }

 private:
  ovx_engine::RecursiveMutex mutex_;
};

// Told when the peer asks for a key frame. Not owned.
class NetATEIDRReqReceive {
 public:
  virtual ~NetATEIDRReqReceive() = default;
  virtual void IDRRequestReceived() = 0;
};

// Told, with the low 32 bits of the re-initialisation count, after every forced jitter-buffer reset.
class NetATEJBIsFull {
 public:
  virtual ~NetATEJBIsFull() = default;
  virtual void JBIsFull(uint32_t count) = 0;
};

// One encoded frame for Send_PutFrame.
struct NetATEFrameInfo {
  uint32_t uiFrameType;  // 3 key frame, 4 delta frame; 5, 6 and 8 as the coding module gives them
  uint32_t uiTimeStamp;  // RTP time stamp
  uint32_t uiWidth;
  uint32_t uiHeight;
  uint16_t usRotation;  // degrees
  uint8_t ucCamera;
  uint8_t ucFlip;
};

// Frame descriptors that Recv_GetFrame hands out beside the frame.
struct NetATEFrameOut {
  uint32_t uiOk;         // 1 when the frame was copied whole
  uint32_t uiFrameType;  // 3 key, 6 reference delta, 4 non-reference delta, 7 reference-led, 0 unknown
  uint32_t uiFirNeeded;
  uint32_t uiPliNeeded;
  uint8_t ucPayloadType;
  uint32_t uiTimeStamp;
  uint16_t usRotation;
  uint32_t uiGaps;  // 1 when frames were lost before this one
  // 1 when the frame predicts from an intact long-term reference: it decodes whatever frame numbers were
  // lost before it.
  uint32_t uiFromLongTerm;
};

struct NetATERecvNetStatus {
  uint32_t uiLossRate;     // percent
  uint32_t uiRtt;          // ms
  uint32_t uiJitter;       // ms
  uint32_t uiRecvBitRate;  // kbit/s
  uint32_t uiPacketRate;   // packets/s
  uint32_t uiPacketsThisSecond;
  uint8_t ucCodecType;
};

struct NetATESendNetStatus {
  uint32_t uiLossRate;
  uint32_t uiFrameRate;
  uint32_t uiBitRate;  // kbit/s
  uint32_t uiRedRate;  // percent
  uint32_t uiPacketRate;
  uint32_t uiPutBitRate;  // kbit/s
};

constexpr size_t kStatisticsTextBytes = 512;

struct NetATESendChrStatistics {
  uint32_t uiLadderWidth, uiLadderHeight, uiLadderFrameRate;
  uint32_t uiFirstSeq;
  uint64_t ullFramesPut, ullBytesPut, ullBytesSent;
  uint32_t uiRtcpPacketsSent;
  uint32_t uiPutDurationMax, uiPutDurationMin, uiPutDurationMean, uiPutDurationLast;
  uint32_t uiRedRateCur, uiRedRateMean, uiRedRateMax;
  uint64_t ullCurBitrate, ullSlowPuts, ullResentBytes, ullFecBytes;
  uint32_t uiRepeatCount;
  uint32_t uiAssignedTmmbr;
  uint32_t uiEncoderBitrate;
  char szKeyFrameLog[kStatisticsTextBytes];
  char szNackLog[kStatisticsTextBytes];
  char szResendLog[kStatisticsTextBytes];
  uint32_t uiFramesWaiting;
  uint64_t ullFramesLowNri, ullFramesHighNri;
  uint32_t uiFrameInputRate;
  // The key-frame requests (FIR) this object's reports carried to the peer.
  uint32_t uiFirSent;
};

struct NetATERecvChrStatistics {
  uint32_t uiJitter, uiRtt, uiFirstSeq, uiOtherPayloadPackets;
  uint32_t uiCallerWord0, uiCallerWord1;
  uint64_t ullBytes, ullJbFrames, ullPackets;
  uint32_t uiFramesPerMille;
  uint32_t uiFirAnswered;
  uint32_t uiFecTimeMax, uiFecTimeMin, uiFecTimeAvg, uiFecTimeLast;
  uint64_t ullFecBytes, ullFramesOut, ullKeyFramesOut, ullSlowFec;
  uint32_t uiMaxLossRun;
  char szNackText[kStatisticsTextBytes];
  char szCallerBlock[kStatisticsTextBytes];
  char szJbText[3][kStatisticsTextBytes];
  uint32_t uiJbCounter;
  uint64_t ullJbCounters[2];
  uint32_t uiJbValues[3];
  uint32_t uiZero;
  // The feedback the paired sender sent for this stream: NACK lists and key-frame requests (FIR or PLI).
  uint32_t uiNackListsSent;
  uint32_t uiKeyRequestsSent;
};

// The report values last received from the peer (GetSentRTCPStatistics).
struct NetATESentRtcpStatistics {
  uint32_t uiWords[4];
  uint16_t usHalfWords[2];
  uint8_t ucBytes[2];
};

// Callback signatures registered by the engine.
using NetATESenderTmmbrFxn = void (*)(uint32_t user_id_low, uint32_t user_id_high, uint32_t message,
                                      const uint32_t* tmmbr_kbps);
using NetATERecvTmmbrFxn = void (*)(uint64_t user_id, uint32_t message, const uint32_t* bitrate_kbps);
using NetATEStreamIdChangeFxn = void (*)(void* context, uint64_t user_id, uint32_t message, const uint64_t* stream_id);
// Event 304: the sender answers a key-frame request of the peer; `reason` is the code the peer gave for
// the request of a data conference (0 when it gave none).
using NetATEForceKeyFrameFxn = void (*)(uint64_t user_id, uint32_t message, const uint32_t* reason);

// The NetATE send side of one encoder channel.
// The SSRCs a send object's RTP packets and RTCP reports carry.
struct NetATELocalSSRC {
  uint32_t rtp = 0;
  uint32_t rtcp = 0;
};

class OVXVideoSendNetATE {
 public:
  OVXVideoSendNetATE(const OVXVideoSendNetATE&) = delete;
  OVXVideoSendNetATE& operator=(const OVXVideoSendNetATE&) = delete;

  int32_t SetSendParams(OVX_V_NetATE_SEND_PARAMS_STRU* params);
  int32_t GetSendParams(OVX_V_NetATE_SEND_PARAMS_STRU* params);
  int32_t EnableRTCP(uint32_t enable);
  int32_t SetQRLConnectModeParam(uint32_t local_qrl, uint32_t remote_qrl);
  int32_t SetOverAdjRate(float rate);
  void SetBitrateRange(uint32_t max_kbps, uint32_t min_kbps);
  void SetFlowCtrlBitrate(int32_t kbps);
  void SetCurBitrate(int32_t kbps);
  int32_t GetRedRate();
  void AddMotionStat(uint32_t motion);

  // Pairing with the receive object of a decoder channel; see the lock order above.
  int32_t ConnectRecvNetATE(OVXVideoRecvNetATE* recv);
  int32_t DisconnectRecvNetATE();

  uint32_t IsNetATEEnabled() const;
  uint32_t ChannelType() const;
  NetATELocalSSRC GetLocalSSRC();

  // Frame input (encoder thread). `flag_element` adds the flag header element to the frame's packets.
  int32_t Send_PutFrame(const uint8_t* data, uint32_t length, const NetATEFrameInfo& frame, uint32_t flag_element,
                        uint32_t* drop_flag);
  // One RTP packet into a buffer of at least 1500 bytes; *length 0 when nothing is due now.
  int32_t Send_GetRTP(uint8_t* buffer, uint32_t* length);
  // At most one compound RTCP packet; *length 0 when none is due. `capacity` bytes of buffer.
  int32_t Send_GetRTCP(uint8_t* buffer, uint32_t* length, uint32_t capacity = kMaxRtpPacketBytes);
  // How many milliseconds from now Send_GetRTCP will next have a report, or the NACK list once a loss the
  // paired receive side noted is old enough to ask for. 0 when one is due now; kNoRtcpDue when neither will
  // come unasked (no RTCP, or no paired receive side). Repeated key-frame requests and what other threads
  // raise (TMMBN, BYE) are not counted: they wait for the caller's next look.
  uint32_t Send_RtcpDueInMs();
  // A compound RTCP packet with a key-frame request, built at once.
  int32_t GetFIR(uint8_t* buffer, uint32_t* length, uint32_t capacity = kMaxRtpPacketBytes);

  int32_t SelectStreamTag(const int16_t* values, uint32_t count, uint32_t divisor);
  uint32_t GetUnsentFrameCount();
  void WhetherDropNextFrame();
  uint32_t NeedDropNextFrame() const;
  uint32_t TrafficShapingEnabled() const;  // the encoder reads the drop flag when this is 1
  int32_t DropFramebyBitRateDataConf(uint32_t now_ms, uint32_t frame_interval_ms);

  // Written by the engine before each RTP pull / frame.
  void SetUnsentPktCount(int32_t count);
  void SetSocketUnsentDataLen(int32_t bytes);

  void SetWIFIInfo(int32_t rssi, int32_t link_speed, int32_t frequency, const char* bssid);
  int32_t SenderTmmbrCallback(void* enc_handle, uint32_t user_id_low, uint32_t user_id_high,
                              NetATESenderTmmbrFxn callback);
  void RegisterForceKeyFrameCallback(NetATEForceKeyFrameFxn callback, uint64_t user_id);
  void SetAssignedTMMBR(uint32_t kbps);

  // Sending mark: sender reports while set; clearing it sends a BYE with the next report.
  void SetSending(uint32_t sending);
  void SetNetATERtpExtHeader(uint32_t enable);
  void SetNetATERTPExtHeadHARQID(uint32_t extension_type, uint8_t id);
  void SetNetATERTPExtHeadStreamID(uint32_t extension_type, uint8_t id, uint64_t stream_id);
  void SetNetATESendRtpSeq(uint16_t sequence_number);
  void SetSlowPutThreshold(uint32_t ms);
  void SetEnable16BitCrop(uint8_t enable);
  // Key-frame requests of the peer are answered at most once in this interval; until it is set the
  // interval follows the round trip: twice it, at least 200 ms.
  void SetFirRespondInterval(uint32_t ms);
  void SetCNAME(const char* cname);

  void GetSendNetStatus(uint32_t kind, NetATESendNetStatus* status);
  void GetChrSndRTPRTCPStatistics(NetATESendChrStatistics* statistics);

  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  friend int32_t OVX_V_NetATE_Adapt_Create(void*, void**, NetATELock**, uint32_t,
                                           const _OVX_V_NetATE_RECV_CALLBACK_STRU*, uint32_t,
                                           const OVX_V_NetATE_ALLOC_STRU*);
  friend int32_t OVX_V_NetATE_Adapt_Delete(void*, NetATELock*, uint32_t);
  explicit OVXVideoSendNetATE(Impl* impl) : impl_(impl) {}
  ~OVXVideoSendNetATE() = default;
  Impl* impl_;
};

// The NetATE receive side of one decoder channel.
class OVXVideoRecvNetATE {
 public:
  OVXVideoRecvNetATE(const OVXVideoRecvNetATE&) = delete;
  OVXVideoRecvNetATE& operator=(const OVXVideoRecvNetATE&) = delete;

  int32_t SetRecvParams(const OVX_V_NetATE_RECV_PARAMS_STRU* params);
  // SetRecvParams for a payload-type change seen on the wire: applies the codec and the payload type but
  // leaves the paired sender's rates and ceilings where its estimator has them.
  int32_t SetRecvCodecParams(const OVX_V_NetATE_RECV_PARAMS_STRU* params);
  void GetRecvParams(OVX_V_NetATE_RECV_PARAMS_STRU* params);
  int32_t GetCodecTypeFromPT(uint32_t payload_type);
  // Names the codec (1 H.264, 2 H.265) of a payload type the decoder was given, without changing the stream.
  void SetPayloadCodec(uint32_t payload_type, uint32_t codec_type);
  void SetQRLParam(uint32_t frame_build_delay_ms);

  int32_t ConnectSendNetATE(OVXVideoSendNetATE* send);
  int32_t DisconnectSendNetATE();
  // The re-entrant receive lock; the channel manager holds it around pairing.
  ovx_engine::RecursiveMutex& RecvLock();
  // Those of the paired send object, which answers the repair requests of this object's peer; false when
  // there is none.
  bool GetPairedLocalSSRC(NetATELocalSSRC* ssrc);

  uint32_t IsNetATEEnabled() const;
  int32_t ReInitJitterBuffer();
  // Asks the peer for a key frame; `picture_ts`, the picture that cannot be decoded, when one is known: a
  // key frame received complete after it answers the request already.
  int32_t Recv_ForceFir(std::optional<uint32_t> picture_ts = std::nullopt);
  int32_t SetCVOID(uint8_t id);
  void SetRecvRTPExtHeadHARQID(uint32_t extension_type, uint8_t id);
  void SetRecvRTPExtHeadStreamID(uint32_t extension_type, uint8_t id);
  int32_t SetNetATEStreamID(uint64_t stream_id);
  void SetJBParam(uint32_t first, uint32_t second);
  void InitFirSeq(uint8_t sequence);
  void SetRecvTMMBR(uint32_t message, uint32_t bitrate_kbps);

  int32_t RecvTmmbrCallback(void* dec_handle, uint64_t user_id, NetATERecvTmmbrFxn callback);
  int32_t RecvStreamIdChangeCallback(void* context, NetATEStreamIdChangeFxn callback);
  int32_t RegisterIDRRequestRec(NetATEIDRReqReceive* callback);
  int32_t RegisterJBIsFull(NetATEJBIsFull* callback);

  // One received RTP packet (12 to 1500 bytes) with its arrival time; `from_app` 1 for a packet carried
  // inside an RTCP application block.
  int32_t Recv_PutRTP(const uint8_t* packet, uint32_t length, uint32_t arrival_ms, uint32_t from_app);
  // One received RTCP compound packet; 2 when it is not RTCP.
  int32_t Recv_PutRTCP(const uint8_t* packet, uint32_t* length);
  // Compounds refused as not RTCP: packets that do not fill the compound exactly, or a wrong first packet.
  uint32_t RefusedRtcpCount() const;
  // Size of the next complete frame, 0 when none is due. `second`, the decoder's hint to drop a picture
  // after decoding, is always 0: a buffer that runs behind spaces its frames closer instead.
  int32_t Recv_GetFrameSize(uint32_t* size, int32_t log2_max_frame_num, uint32_t* second);
  // Copies the next complete frame into `buffer` (capacity *size); *size becomes the frame's length, 0
  // when there was none or it did not fit.
  int32_t Recv_GetFrame(uint8_t* buffer, uint32_t* size, NetATEFrameOut* frame, uint32_t channel_id);

  // 1 once the peer named itself a NetATE endpoint in its CNAME.
  uint32_t IsNetATEPeer() const;
  void GetSentRTCPStatistics(NetATESentRtcpStatistics* statistics);
  void GetChrRcvRtpRtcpStatistics(NetATERecvChrStatistics* statistics);
  void GetRecvNetStatus(uint32_t kind, NetATERecvNetStatus* status);

  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  friend int32_t OVX_V_NetATE_Adapt_Create(void*, void**, NetATELock**, uint32_t,
                                           const _OVX_V_NetATE_RECV_CALLBACK_STRU*, uint32_t,
                                           const OVX_V_NetATE_ALLOC_STRU*);
  friend int32_t OVX_V_NetATE_Adapt_Delete(void*, NetATELock*, uint32_t);
  explicit OVXVideoRecvNetATE(Impl* impl) : impl_(impl) {}
  ~OVXVideoRecvNetATE() = default;
  Impl* impl_;
};

// Creates a send object (`recv` 0) or a receive object (`recv` 1) and the lock the engine keeps beside it.
// A receive object is initialised with `context` and a copy of the callback record; a send object takes
// the clock and the log function of the record. Returns 0, 1 when the record lacks an entry that the
// object needs (the object is still created, uninitialised, for a send object whose clock is missing),
// 3 when memory runs out (nothing is created), or an initialisation code.
int32_t OVX_V_NetATE_Adapt_Create(void* context, void** object, NetATELock** lock, uint32_t recv,
                                  const _OVX_V_NetATE_RECV_CALLBACK_STRU* callbacks, uint32_t channel_type,
                                  const OVX_V_NetATE_ALLOC_STRU* allocator = nullptr);
// Unpairs, tears down and frees an object and its lock; `recv` as at creation. 1 for a null argument.
int32_t OVX_V_NetATE_Adapt_Delete(void* object, NetATELock* lock, uint32_t recv);

}  // namespace ovx_v_netate
