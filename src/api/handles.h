#pragma once
// The records behind the handles the application holds, and the one global record of the interface layer:
// the handle tables and the engine interfaces. Everything here is read and written under the API lock.
#include <array>
#include <cstdint>
#include <memory>

#include "api/dumps.h"
#include "api/engine_factory.h"
#include "api/hooks.h"
#include "ovx/video_engine.h"

namespace ovx_api {

class MessageAdapter;
class TransportImpl;
class GetBufPtrCallbackImpl;
class ViENetworkInputImpl;

// Kind tags: every record starts its life with its family's word, so internal code that gets a record
// without a table search can still tell what it holds.
constexpr uint32_t kCaptureTag = 0x20202020;
constexpr uint32_t kRenderTag = 0x30303030;
constexpr uint32_t ENCODER_CHANNEL_MASK = 0x40404040;
constexpr uint32_t kDecoderTag = 0x50505050;
constexpr uint32_t kRecorderTag = 0x60606060;

constexpr int kCaptureSlots = OVX_V_MAX_CAPTURE_HANDLES_MCU;
constexpr int kEncoderSlots = OVX_V_MAX_ENCODER_HANDLES_MCU;
constexpr int kDecoderSlots = OVX_V_MAX_DECODER_HANDLES_MCU;
constexpr int kRenderSlots = OVX_V_MAX_RENDER_HANDLES_MCU;
constexpr int kRecorderSlots = OVX_V_MAX_RECORDER_HANDLES_MCU;
constexpr int32_t kFirstCaptureId = 4097;
constexpr int32_t kFirstRenderChannelId = 0x3000;

struct DecoderChannelHandle;
struct VideoCaptureHandle;

// What a channel handle of either kind keeps of its media protection: SRTP and SRTCP, each enabled with its
// parameters, and the payload types of private FEC and redundancy packets.
struct ChannelProtection {
  bool bSrtpEnable = false;
  bool bSrtcpEnable = false;
  OVX_V_SRTP_PARAMS_MCU stSrtpParams{};
  OVX_V_SRTP_PARAMS_MCU stSrtcpParams{};
  bool bPrivateFecSet = false;
  uint32_t uiFecPktPT = 0;
  uint32_t uiRedPktPT = 0;
};

struct EncoderChannelHandle : ChannelProtection {
  static constexpr uint32_t kTag = ENCODER_CHANNEL_MASK;
  int32_t iChannelId = -1;
  uint32_t iEncChannelMask = ENCODER_CHANNEL_MASK;
  HookAdapter pEncInHookCB;
  HookAdapter pEncOutHookCB;
  HookAdapter pEncryptHookCB;
  HookAdapter pSendHookCB;
  DumpRecorder pstEncInPreRecord;
  DumpRecorder pstEncOutPreRecord;
  DumpRecorder pstSendPreRecord;
  bool bParamsSet = false;
  OVX_V_ENC_PARAMS_MCU stEncParams{};
  // The picture and ladder sizes as the application gave them, sides made even. The SVC codec type reports its
  // sizes raised to whole macroblocks in stEncParams, yet the engine codes these: the encoder pads to whole
  // macroblocks and writes the crop into its sequence parameter set, so that receivers show the size sent.
  struct SentSizes {
    uint32_t uiWidth = 0;
    uint32_t uiHeight = 0;
    uint32_t auiLadderWidth[12] = {};
    uint32_t auiLadderHeight[12] = {};
  } stSentSizes{};
  bool bH264ParamsSet = false;
  OVX_V_H264_PARAMS_MCU stH264Params{};
  bool bH265ParamsSet = false;
  OVX_V_H265_PARAMS_MCU stH265Params{};
  bool bArsEnable = false;
  OVX_V_ARS_PARAMS_MCU stArsParams{};
  bool bRtcpParamsSet = false;
  OVX_V_RTCP_PARAMS_MCU stRtcpParams{};
  bool bSendParamsSet = false;
  OVX_V_SEND_PARAMS_MCU stSendParams{};
  bool bFecParamsSet = false;
  OVX_V_FEC_PARAMS_MCU stFecParams{};
  uint32_t uiPktStoreTime = 200;
  OVX_V_PREPROCESS_PARAMS_MCU stPreProcessParams{0, 0, 2};
  bool bComplexityControlQP = false;
  bool bStarted = false;
  uint32_t eChannelType = OVX_V_DATATYPE_RTP_RTCP_MCU;
  bool bExternalSend = false;
  DecoderChannelHandle* ahDecHandle = nullptr;
  VideoCaptureHandle* hCapHandle = nullptr;
  std::unique_ptr<TransportImpl> pTransport;
  std::unique_ptr<MessageAdapter> pUpResampleCB;

  EncoderChannelHandle();
  ~EncoderChannelHandle();
};

struct DecoderChannelHandle : ChannelProtection {
  static constexpr uint32_t kTag = kDecoderTag;
  int32_t iChannelId = -1;
  uint32_t uiHandleTag = kDecoderTag;
  HookAdapter pRecvHookCB;
  HookAdapter pDecInHookCB;
  HookAdapter pDecOutHookCB;
  HookAdapter pDecRgbHookCB;
  HookAdapter pDecYuy2HookCB;
  HookAdapter pDecTextureHookCB;
  HookAdapter pDecryptHookCB;
  HookAdapter pDecI420HookCB;
  HookAdapter pDecRgbaHookCB;
  HookAdapter pDecBgraHookCB;
  DumpRecorder pstRecvPreRecord;
  DumpRecorder pstDecInPreRecord;
  DumpRecorder pstDecOutPreRecord;
  bool bParamsSet = false;
  bool bExternalRecv = false;
  OVX_V_DEC_PARAMS_MCU stDecParams{};
  OVX_V_DEC_POSTPROCESS_PARAMS_MCU stPostProcessParams{};
  bool bRecvParamsSet = false;
  OVX_V_RECV_PARAMS_MCU stRecvParams{};
  int32_t eFirMethod = 0;
  uint32_t uiArqLatency = 200;
  bool bStarted = false;
  std::unique_ptr<MessageAdapter> pPtChangeCB;
  std::unique_ptr<MessageAdapter> pFreezeCB;
  std::unique_ptr<MessageAdapter> pIdrRequestCB;
  std::unique_ptr<MessageAdapter> pIdrReceiveCB;
  std::unique_ptr<MessageAdapter> pJBIsFullCB;
  EncoderChannelHandle* hLinkedEncHandle = nullptr;
  std::unique_ptr<ViENetworkInputImpl> pNetworkInput;
  std::unique_ptr<GetBufPtrCallbackImpl> pGetBufPtrCB;
  uint32_t uiLastRecvTimestamp = 0;
  uint8_t ucCVOID = 0;
  uint8_t ucHarqIdExtId = 0;
  int32_t bCurDataChannel = 0;
  int32_t eCurChannelMode = 0;
  uint32_t eChannelType = OVX_V_DATATYPE_RTP_RTCP_MCU;

  DecoderChannelHandle();
  ~DecoderChannelHandle();
};

struct VideoCaptureHandle {
  static constexpr uint32_t kTag = kCaptureTag;
  int32_t iCaptureId = -1;
  uint32_t uiHandleTag = kCaptureTag;
  CaptureDataHooks pCapDataHookCB;
  CaptureRenderHooks pCapRenderHookCB;
  DumpRecorder pstCapInPreRecord;
  DumpRecorder pstCapOutPreRecode;
  uint32_t eCaptureType = OVX_V_CAPTURE_EXTERNAL;
  bool bParamsSet = false;
  OVX_V_CAPTURE_PARAMS_MCU stCapParams{};
  bool bStarted = false;
  std::array<EncoderChannelHandle*, 6> ahConnectedEnc{};
  uint32_t uiConnectedNum = 0;
  OVX_V_CAMERA_INFO_MCU stCameraInfo{};
  std::unique_ptr<MessageAdapter> pCapFirFrameCB;

  VideoCaptureHandle();
  ~VideoCaptureHandle();
};

// A picture the render handle holds for the engine (start and time-out images).
struct HeldImage {
  int32_t eFormat = 0;
  uint32_t uiWidth = 0;
  uint32_t uiHeight = 0;
  std::unique_ptr<uint8_t[]> data;
  uint32_t uiDataLen = 0;
  bool Held() const { return data != nullptr; }
};

struct VideoRenderHandle {
  static constexpr uint32_t kTag = kRenderTag;
  uint32_t uiHandleTag = kRenderTag;
  HookAdapter pRenderDataHook;
  HookAdapter pRenderHook;
  DumpRecorder pstRenderInPreRecord;
  DumpRecorder pstRenderOutPreRecord;
  void* pWnd = nullptr;
  bool bStarted = false;
  bool bExternalRender = false;
  void* hStreamHandle = nullptr;
  int32_t iStreamId = -1;
  int32_t iRenderChannelId = 0;
  OVX_V_RENDER_PARAMS_MCU stRenderParams{};
  HeldImage stFrameStartImage;
  HeldImage stFrameTimeOutImage;
  uint32_t uiTimeOutTime = 0;
  bool bRendererCreated = false;
  int32_t eRenderType = 0;
  std::unique_ptr<MessageAdapter> pRdrInfoChangeCB;
  std::unique_ptr<MessageAdapter> pRdrFailCB;

  VideoRenderHandle();
  ~VideoRenderHandle();
};

struct VideoRecorderHandle {
  static constexpr uint32_t kTag = kRecorderTag;
  uint32_t uiHandleTag = kRecorderTag;
  OVX_V_RECORDER_PARAMS_MCU stRecParams{};
  bool bParamConfig = false;
  // The channel of stRecParams was deleted: its address may belong to a new handle by now, which is not
  // this recorder's channel.
  bool bVideoChannelGone = false;
};

// A fixed table of handle records. A handle is valid exactly while its record is in the table; lookups
// compare addresses and never read through the application's pointer.
template <typename Record, int kSlots>
class HandleTable {
 public:
  static constexpr int kCapacity = kSlots;

  // The lowest free slot, or kSlots when every slot is taken.
  int OVX_Video_Channel_FindFreeIndex() const {
    for (int i = 0; i < kSlots; ++i) {
      if (!slots_[i]) return i;
    }
    return kSlots;
  }
  Record* Find(const void* handle) const {
    if (handle == nullptr) return nullptr;
    for (const auto& slot : slots_) {
      if (slot.get() == handle) return slot.get();
    }
    return nullptr;
  }
  int IndexOf(const void* handle) const {
    for (int i = 0; i < kSlots; ++i) {
      if (slots_[i] && slots_[i].get() == handle) return i;
    }
    return -1;
  }
  Record* Put(int index, std::unique_ptr<Record> record) {
    slots_[index] = std::move(record);
    return slots_[index].get();
  }
  std::unique_ptr<Record> Take(int index) { return std::move(slots_[index]); }
  Record* At(int index) const { return slots_[index].get(); }
  int Count() const {
    int n = 0;
    for (const auto& slot : slots_) n += slot ? 1 : 0;
    return n;
  }
  void Clear() {
    for (auto& slot : slots_) slot.reset();
  }

 private:
  std::array<std::unique_ptr<Record>, kSlots> slots_;
};

struct VideoEngineContext {
  HandleTable<VideoCaptureHandle, kCaptureSlots> pstCapHandle;
  HandleTable<EncoderChannelHandle, kEncoderSlots> pstEncHandle;
  HandleTable<DecoderChannelHandle, kDecoderSlots> pstDecHandle;
  HandleTable<VideoRenderHandle, kRenderSlots> pstRenHandle;
  HandleTable<VideoRecorderHandle, kRecorderSlots> pstRecHandle;
  EngineInterfaces vie;
  uint32_t uiCodecNum = 0;
  uint32_t uiCpuLoadOptimization = 0;
  uint32_t uiCpuLoadThreshold = 0;
  // Engine-wide message adapters.
  std::unique_ptr<MessageAdapter> pBWEChangedCB;
  std::unique_ptr<MessageAdapter> pCapDeviceChangeCB;
  std::unique_ptr<MessageAdapter> pTraceReportCB;
  std::unique_ptr<MessageAdapter> pTraceKeyLogCB;
  // Event 102 is kept and never raised.
  OVX_V_MSG_CALLBACK fxnLogMsg = nullptr;
  uint64_t uiLogMsgUserId = 0;
};

// The one instance, and the tables of each family.
VideoEngineContext& Context();
template <typename Record>
auto& TableOf();
template <>
inline auto& TableOf<VideoCaptureHandle>() {
  return Context().pstCapHandle;
}
template <>
inline auto& TableOf<EncoderChannelHandle>() {
  return Context().pstEncHandle;
}
template <>
inline auto& TableOf<DecoderChannelHandle>() {
  return Context().pstDecHandle;
}
template <>
inline auto& TableOf<VideoRenderHandle>() {
  return Context().pstRenHandle;
}
template <>
inline auto& TableOf<VideoRecorderHandle>() {
  return Context().pstRecHandle;
}

}  // namespace ovx_api
