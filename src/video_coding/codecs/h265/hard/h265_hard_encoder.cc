#include "video_coding/codecs/h265/hard/h265_hard_encoder.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "system_wrappers/clock.h"
#include "system_wrappers/cpu_features.h"
#include "system_wrappers/thread_wrapper.h"
#include "video_coding/codecs/h265/hard/intel_enc_task_pool.h"
#include "video_coding/codecs/h265/msdk/frame_allocator.h"
#include "video_coding/codecs/h265/msdk/msdk_log.h"
#include "video_coding/codecs/h265/msdk/msdk_platform.h"
#include "video_coding/codecs/h265/param_set_rewriter.h"

namespace ovx_engine {
namespace {

constexpr int32_t kOk = 0;
constexpr int32_t kFail = -1;
constexpr int32_t kNoObject = -3;
constexpr int32_t kBadArgument = -4;
constexpr int32_t kDrainTimedOut = -6;
constexpr int32_t kNotInitialised = -7;

constexpr auto kDrainWait = std::chrono::milliseconds(5000);
constexpr auto kQueueWait = std::chrono::milliseconds(5000);
constexpr uint32_t kMaxFrameRate = 60;
constexpr uint16_t kMaxGopPicSize = 65535;
constexpr uint32_t kTaskPoolExtra = 3;  // tasks beyond AsyncDepth
constexpr size_t kKeptStreamRecords = 12;
constexpr int kMaxSubmitAttempts = 5;
constexpr int kQueryIOSurfRetries = 3;
constexpr int64_t kFreeSurfaceWindowMs = 10000;
constexpr uint32_t kReportedFreeSurfaceFailures = 3;
constexpr uint32_t kHierarchyThreeLayers = 3;
constexpr uint32_t kManyProcessors = 10;
constexpr uint16_t kIdrControl = MFX_FRAMETYPE_I | MFX_FRAMETYPE_REF | MFX_FRAMETYPE_IDR;  // 0xC1
constexpr int32_t kKeyFrameOut = kEncKeyFrame;
constexpr int32_t kDeltaFrameOut = kEncRefDeltaFrame;

constexpr uint32_t Align16(uint32_t value) { return (value + 15u) & ~15u; }
constexpr uint32_t Align32(uint32_t value) { return (value + 31u) & ~31u; }

// Shared by every hardware encoder of the process.
std::atomic<uint64_t> g_key_frames{0};
std::atomic<uint64_t> g_delta_frames{0};
std::atomic<uint64_t> g_bytes{0};
std::atomic<uint32_t> g_slow_encode_ms{0};

struct EncodeQueueItem {
  uint64_t time_stamp = 0;
  uint16_t frame_type = 0;
  uint64_t submitted = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint16_t orientation = 0;
  uint32_t vpp_has_more_output = 0;
  GraphicSurface* surface = nullptr;  // none marks the quit item
  IntelEncTask* task = nullptr;
  int64_t encode_request_ms = 0;
};

// One encoded frame on its way to the callback, with the buffer it owns.
struct EncodedRecord {
  EncodedImage image;
  std::vector<uint8_t> buffer;
};

struct EncodeTimeStats {
  uint32_t sum = 0;
  uint32_t count = 0;
  int64_t window_start = 0;
  bool started = false;
  bool first_window_done = false;
  uint32_t current = 0;
  uint32_t maximum = 0;
  uint32_t minimum = 0;
  uint32_t overall = 0;
  uint64_t total_time = 0;
  uint64_t total_frames = 0;
  uint64_t slow_frames = 0;
};

}  // namespace

struct H265HardEncoder::Impl final : IntelEncTaskOwner {
  Impl(const Clock& clock, int32_t id, MsdkPlatform& platform)
      : clock_(clock), id_(id), platform_(platform), enc_pool_(clock), vpp_pool_(clock) {}

  // ---- set-up ----
  int32_t InitEncode(const VideoCodec* settings);
  void PrintCodecParams(const VideoCodec& settings, bool is_new);
  void InitMfxEncParams(const VideoCodec& settings);
  int32_t InitMfxVppParams(const VideoCodec& settings);
  int32_t InitVppFilters();
  void ReleaseVppFilters();
  void UpdateEncSupportCapability();
  int32_t ResetMFXComponents();
  void TearDownComponents();
  void ComputeThresholds();
  int32_t SetRates(uint32_t bitrate_kbps, uint32_t frame_rate);
  int32_t RefreshRates(uint32_t bitrate_kbps, uint32_t frame_rate);
  int32_t ResetEncoderAfterParamChanged();
  int32_t Reset();
  int32_t Release(bool from_destructor);
  bool WaitForDrain(std::unique_lock<std::mutex>& lock, std::condition_variable& drained);
  void ReturnQueuedStreams();
  static void DeviceResetListener(void* context);

  // ---- intake ----
  int32_t Encode(const RawImage& frame, int32_t* frame_type, int32_t extra);
  int32_t CheckImageIfEncNeedChangeForDefaultSurf(const RawImage& frame);
  int32_t CheckImageForDefaultSurfWithoutVpp(const RawImage& frame);
  int32_t CheckImageForDefaultSurfWithVpp(const RawImage& frame);
  int32_t MoveInputImageToSurface(GraphicSurface* surface, const RawImage& frame);
  int32_t AllocFrames();
  void DeleteFrames(bool vpp_existed);
  int32_t ClearLeftFrames();
  void ProcessFreeSurfaceFail();
  mfxStatus RunVpp(mfxFrameSurface1* in, mfxFrameSurface1* out, mfxSyncPoint* sync_point);

  // ---- output ----
  bool BeforeEncodeProcess();
  void EncodeProcessing(EncodeQueueItem& item);
  mfxStatus SubmitTask(IntelEncTask* task, mfxFrameSurface1* surface);
  bool DispatchStream();
  void AfterEncodeProcess(IntelEncTask* task) override;
  void ClearEncodeState(IntelEncTask* task) override;
  void SetKeyFrameFlag() override { key_frame_flag_ = true; }
  int32_t AllocateSufficientBuffer(IntelEncTask* task);
  std::unique_ptr<EncodedRecord> GetFreeEncodedStreamBuffer();
  void ReturnEncodedStreamBuffer(std::unique_ptr<EncodedRecord> record);
  void ReleaseStreamBufferPool();
  void UpdateEncodeStatistics(int64_t begin_ms, int64_t end_ms);

  mfxVideoParam& enc() { return enc_params_.param(); }
  mfxVideoParam& vpp() { return vpp_params_.param(); }

  const Clock& clock_;
  const int32_t id_;
  MsdkPlatform& platform_;

  // The caller's entries run one at a time; a stopping encoder first wakes any surface wait of Encode.
  std::recursive_mutex api_lock_;
  std::atomic<bool> stopping_{false};

  VideoCodec settings_{};
  std::atomic<uint32_t> codec_type_{0};  // of settings_, for the encode thread
  IntelMsdkSession* msdk_session_ = nullptr;
  FrameAllocator* allocator_ = nullptr;
  std::unique_ptr<MsdkEncode> encoder_;
  std::unique_ptr<MsdkVpp> vpp_;
  MfxVideoParamsWrapper enc_params_;
  MfxVideoParamsWrapper vpp_params_;
  std::vector<mfxU32> vpp_do_not_use_;
  int32_t mem_type_ = SYSTEM_MEMORY;
  bool use_picture_surfaces_ = false;
  SurfaceHandle enc_pool_;
  SurfaceHandle vpp_pool_;
  bool vpp_pool_allocated_ = false;
  std::map<uint64_t, EncodeQueueItem> enc_info_map_;  // encode thread only
  IntelEncTaskPool task_pool_;
  uint64_t frame_order_ = 0;
  std::atomic<uint64_t> submitted_{0};
  std::atomic<bool> key_frame_flag_{false};
  std::atomic<uint32_t> ctrl_width_{0}, ctrl_height_{0};  // also read by the adapter without the API lock
  uint32_t alloc_width_ = 0, alloc_height_ = 0;
  uint32_t vpp_in_width_ = 0, vpp_in_height_ = 0;
  uint32_t last_orientation_ = 0;
  uint16_t picture_orientation_ = 0;

  std::mutex free_list_lock_;
  std::vector<std::unique_ptr<EncodedRecord>> free_list_;
  std::mutex dispatch_lock_;
  std::condition_variable dispatch_changed_;
  std::deque<std::unique_ptr<EncodedRecord>> dispatch_queue_;  // null is the quit marker

  std::mutex input_lock_;
  std::condition_variable new_item_;
  std::condition_variable drained_;
  std::condition_variable release_drained_;
  std::deque<EncodeQueueItem> input_queue_;
  bool initialised_ = false;  // input lock
  bool waiting_ = false;      // input lock
  bool need_vpp_ = false;
  std::atomic<bool> force_reset_{false};

  std::unique_ptr<ThreadWrapper> encode_thread_;
  std::unique_ptr<ThreadWrapper> dispatch_thread_;
  std::atomic<EncodedImageCallback*> callback_{nullptr};
  std::atomic<EncodeChrCallback*> chr_callback_{nullptr};
  std::atomic<uint32_t> enc_inner_and_snd_max_us_{10};
  std::atomic<uint32_t> snd_max_us_{10};
  bool support_skip_frame_ = false;
  int32_t pvc_key_frame_request_ = 0;
  int32_t pvc_qp_ = 0;
  uint64_t log_throttle_ = 0;
  int64_t free_surface_window_start_ = 0;
  uint32_t free_surface_fail_count_ = 0;
  uint32_t free_surface_fail_max_ = 0;
  std::mutex stats_lock_;
  EncodeTimeStats stats_;
};

// ================================================================ set-up

void H265HardEncoder::Impl::PrintCodecParams(const VideoCodec& s, bool is_new) {
  OVX_MSDK_LOG(kLevelInfo,
               is_new ? "New HardCodec w:[%d], h:[%d], codecType:[%d], br:[%d], minBr:[%d], maxBr:[%d], startBr:[%d], "
                        "maxFr:[%d]"
                      : "Old HardCodec w:[%d], h:[%d], codecType:[%d], br:[%d], minBr:[%d], maxBr:[%d], startBr:[%d], "
                        "maxFr:[%d]",
               s.width, s.height, s.codecType, s.sendBitrate, s.minBitrate, s.maxBitrate, s.startBitrate,
               s.maxFramerate);
  if (s.codecType == kVideoCodecH265Hard || s.codecType == kVideoCodecH264Intel) {
    const auto& h = s.codecSpecific.H265Hard;
    OVX_MSDK_LOG(kLevelInfo, "keyFrmInterval:[%d], profile:[%d], level:[%d]", h.keyInterval, h.profile, h.level);
  } else {
    const auto& h = s.codecSpecific.H265;
    OVX_MSDK_LOG(kLevelInfo, "keyFrmInterval:[%d], profile:[%d], level:[%d]", h.keyInterval, h.hardProfile,
                 h.hardLevel);
  }
}

namespace {

// The fields of the codec-specific block the hardware encoder reads, whichever block holds them.
struct HardBlock {
  uint32_t profile, level, key_interval, rc_method, hierarchy, hardware_rc;
};
HardBlock ReadBlock(const VideoCodec& s) {
  if (s.codecType == kVideoCodecH265Auto) {
    const auto& h = s.codecSpecific.H265;
    return {h.hardProfile, h.hardLevel, h.keyInterval, h.hardRcMode, h.hierarchical, h.hardInternalBitrateCtrl};
  }
  if (s.codecType == kVideoCodecH264Intel) {
    const auto& h = s.codecSpecific.H264;
    return {h.profile, 0, h.keyInterval, 0, 0, 0};
  }
  const auto& h = s.codecSpecific.H265Hard;
  return {h.profile, h.level, h.keyInterval, h.rcMode, h.temporalLayerNum, h.internalBitrateCtrl};
}

}  // namespace

int32_t H265HardEncoder::Impl::InitEncode(const VideoCodec* s) {
  if (s == nullptr) {
    OVX_MSDK_LOG(kLevelError, "inst == NULL");
    return kBadArgument;
  }
  if (s->maxFramerate < 1 || s->maxFramerate > kMaxFrameRate) {
    OVX_MSDK_LOG(kLevelError, "inst->maxFramerate:%d", s->maxFramerate);
    return kBadArgument;
  }
  if (s->width == 0 || s->height == 0) {
    OVX_MSDK_LOG(kLevelError, "inst->width:%d,inst->height:%d", s->width, s->height);
    return kBadArgument;
  }
  const HardBlock block = ReadBlock(*s);
  if (s->codecType == kVideoCodecH264Intel || s->codecType == kVideoCodecH265Hard ||
      s->codecType == kVideoCodecH265Auto) {
    const uint32_t wanted = s->codecType == kVideoCodecH264Intel ? 100 : 1;
    if (block.profile != wanted) {
      OVX_MSDK_LOG(kLevelError, "Not support profile %d!", block.profile);
      return kBadArgument;
    }
  } else {
    OVX_MSDK_LOG(kLevelError, "Not support codec type:%d!", s->codecType);
    return kBadArgument;
  }
  PrintCodecParams(*s, true);

  bool initialised;
  {
    std::lock_guard lock(input_lock_);
    initialised = initialised_;
  }
  bool recreate = false;
  bool set_rates = false;
  if (initialised) {
    const HardBlock old = ReadBlock(settings_);
    if (s->width != settings_.width || s->height != settings_.height || block.profile != old.profile ||
        block.level != old.level) {
      OVX_MSDK_LOG(kLevelInfo, "Need to reCreate encoder");
      last_orientation_ = 0;
      PrintCodecParams(settings_, false);
      recreate = true;
    } else if ((s->sendBitrate != settings_.sendBitrate || s->minBitrate != settings_.minBitrate ||
                s->maxBitrate != settings_.maxBitrate || s->startBitrate != settings_.startBitrate ||
                s->maxFramerate != settings_.maxFramerate) &&
               s->codecType != kVideoCodecH264Intel && block.hardware_rc != 0) {
      OVX_MSDK_LOG(kLevelInfo, "Need to setRates encoder");
      PrintCodecParams(settings_, false);
      set_rates = true;
    } else {
      OVX_MSDK_LOG(kLevelInfo, "No need to reCreate/setRates encoder");
      return kOk;
    }
  }
  settings_ = *s;
  codec_type_ = s->codecType;
  if (set_rates) return SetRates(s->startBitrate, s->maxFramerate);

  InitMfxEncParams(*s);
  alloc_width_ = s->width;
  alloc_height_ = s->height;
  if (enc().mfx.FrameInfo.FrameRateExtD == 0) {
    OVX_MSDK_LOG(kLevelError, "FrameRateExtD is invalid");
    return kFail;
  }
  const int32_t vpp_status = InitMfxVppParams(*s);
  if (vpp_status < 0) {
    OVX_MSDK_LOG(kLevelError, "InitMfxVppParams fail code[%d]", vpp_status);
    return vpp_status;
  }
  vpp_in_width_ = s->width;
  ctrl_width_ = s->width;
  vpp_in_height_ = s->height;
  ctrl_height_ = s->height;
  if (recreate) {
    OVX_MSDK_LOG(kLevelInfo, "Do reCreate encoder!!!");
    return Reset();
  }

  const int32_t status = ResetMFXComponents();
  if (status < 0) {
    OVX_MSDK_LOG(kLevelError, "ResetMFXComponents fail code[%d]", status);
    TearDownComponents();
    return status;
  }
  uint32_t cores = 0, logical = 0;
  if (!CpuWrapper::GetProcessorCounts(cores, logical)) logical = std::thread::hardware_concurrency();
  const int priority = logical < kManyProcessors ? kHighestPriority : kRealtimePriority;
  {
    // Set before the threads start: the encode thread ends at once when it finds the encoder uninitialised.
    std::lock_guard lock(input_lock_);
    initialised_ = true;
  }
  encode_thread_ =
      std::make_unique<ThreadWrapper>([this] { return BeforeEncodeProcess(); }, priority, "IntelEncodeThreadFunction");
  dispatch_thread_ =
      std::make_unique<ThreadWrapper>([this] { return DispatchStream(); }, priority, "DispatchStreamFunction");
  uint32_t tid = 0;
  const bool encode_started = encode_thread_->Start(tid);
  if (encode_started) OVX_MSDK_LOG(kLevelInfo, "CreateThread and start succeed, tid[%d]", static_cast<int>(tid));
  const bool dispatch_started = encode_started && dispatch_thread_->Start(tid);
  if (!dispatch_started) {
    OVX_MSDK_LOG(kLevelError, encode_started ? "_streamSendThread->Start failed" : "_videoCaptureThread->Start failed");
    {
      std::lock_guard lock(input_lock_);
      initialised_ = false;
      new_item_.notify_all();
    }
    encode_thread_->Stop();
    encode_thread_.reset();
    dispatch_thread_.reset();
    TearDownComponents();
    return kFail;
  }
  OVX_MSDK_LOG(kLevelInfo, "CreateThread and start succeed, tid[%d]", static_cast<int>(tid));
  key_frame_flag_ = true;
  return kOk;
}

void H265HardEncoder::Impl::InitMfxEncParams(const VideoCodec& s) {
  if (const MfxVideoParamsWrapper* defaults = platform_.providers().GetDefaultEncParams(mem_type_)) {
    enc_params_ = *defaults;
  } else {
    OVX_MSDK_LOG(kLevelError, "GetDefaultParams failed!");
  }
  const HardBlock block = ReadBlock(s);
  const bool hevc = s.codecType != kVideoCodecH264Intel;
  mfxInfoMFX& m = enc().mfx;
  m.CodecId = hevc ? MFX_CODEC_HEVC : MFX_CODEC_AVC;
  m.GopRefDist = 1;
  m.TargetUsage = MFX_TARGETUSAGE_4;
  m.GopPicSize = block.key_interval == 0 || block.key_interval > kMaxGopPicSize
                     ? kMaxGopPicSize
                     : static_cast<mfxU16>(block.key_interval);
  if (hevc) {
    m.RateControlMethod =
        block.hardware_rc != 0 ? static_cast<mfxU16>(block.rc_method) : static_cast<mfxU16>(MFX_RATECONTROL_CQP);
  }
  m.CodecProfile = static_cast<mfxU16>(block.profile);
  m.CodecLevel = static_cast<mfxU16>(block.level);
  m.NumRefFrame = hevc ? 2 : 1;
  m.GopOptFlag = 0;
  m.IdrInterval = 0;
  m.InitialDelayInKB = 0;
  m.MaxKbps = m.BufferSizeInKB = m.TargetKbps = static_cast<mfxU16>(s.startBitrate);
  m.NumSlice = 0;
  ConvertFrameRate(s.maxFramerate, m.FrameInfo.FrameRateExtN, m.FrameInfo.FrameRateExtD);
  m.EncodedOrder = 0;
  enc().IOPattern = mem_type_ == SYSTEM_MEMORY ? MFX_IOPATTERN_IN_SYSTEM_MEMORY : MFX_IOPATTERN_IN_VIDEO_MEMORY;
  m.FrameInfo.FourCC = MFX_FOURCC_NV12;
  m.FrameInfo.ChromaFormat = MFX_CHROMAFORMAT_YUV420;
  m.FrameInfo.PicStruct = MFX_PICSTRUCT_PROGRESSIVE;
  m.FrameInfo.Shift = 0;
  m.FrameInfo.Width = static_cast<mfxU16>(Align16(s.width));
  m.FrameInfo.Height = static_cast<mfxU16>(Align16(s.height));
  m.FrameInfo.CropX = m.FrameInfo.CropY = 0;
  m.FrameInfo.CropW = s.width;
  m.FrameInfo.CropH = s.height;
  enc().AsyncDepth = 1;
  OVX_MSDK_LOG(kLevelInfo, "CodecProfile %d, TargetKbps %d, maxFramerate %d, [%d x %d]", m.CodecProfile, m.TargetKbps,
               s.maxFramerate, m.FrameInfo.Width, m.FrameInfo.Height);

  if (!enc_params_.Has(MFX_EXTBUFF_CODING_OPTION)) {
    auto* o = enc_params_.Add<mfxExtCodingOption>(MFX_EXTBUFF_CODING_OPTION);
    o->NalHrdConformance = o->AUDelimiter = o->PicTimingSEI = MFX_CODINGOPTION_OFF;
  }
  if (!enc_params_.Has(MFX_EXTBUFF_CODING_OPTION2)) {
    auto* o = enc_params_.Add<mfxExtCodingOption2>(MFX_EXTBUFF_CODING_OPTION2);
    o->RepeatPPS = MFX_CODINGOPTION_OFF;
    o->BRefType = MFX_B_REF_OFF;
  }
  if (!enc_params_.Has(MFX_EXTBUFF_CODING_OPTION3)) enc_params_.Add<mfxExtCodingOption3>(MFX_EXTBUFF_CODING_OPTION3);
  if (hevc) {
    auto* o3 = enc_params_.Find<mfxExtCodingOption3>(MFX_EXTBUFF_CODING_OPTION3);
    o3->GPB = MFX_CODINGOPTION_OFF;
    o3->TransformSkip = MFX_CODINGOPTION_ON;
    if (block.hierarchy == kHierarchyThreeLayers) {
      for (int i = 0; i < 8; ++i) o3->NumRefActiveP[i] = o3->NumRefActiveBL0[i] = o3->NumRefActiveBL1[i] = 1;
      OVX_MSDK_LOG(kLevelDebug, "GPB %d, TransformSkip %d", o3->GPB, o3->TransformSkip);
      if (!enc_params_.Has(MFX_EXTBUFF_AVC_TEMPORAL_LAYERS)) {
        auto* layers = enc_params_.Add<mfxExtAvcTemporalLayers>(MFX_EXTBUFF_AVC_TEMPORAL_LAYERS);
        layers->BaseLayerPID = 0;
        layers->Layer[0].Scale = 1;
        layers->Layer[1].Scale = 2;
        layers->Layer[2].Scale = 4;
      }
    }
  }
  UpdateEncSupportCapability();
}

void H265HardEncoder::Impl::UpdateEncSupportCapability() {
  auto* o2 = enc_params_.Find<mfxExtCodingOption2>(MFX_EXTBUFF_CODING_OPTION2);
  support_skip_frame_ = o2 != nullptr && o2->SkipFrame == 1;
  if (o2 != nullptr) {
    OVX_MSDK_LOG(kLevelInfo, "Option2->SkipFrame %d, _supportSkipFrame %d, Option2->ExtBRC %d", o2->SkipFrame,
                 support_skip_frame_ ? 1 : 0, o2->ExtBRC);
  }
}

int32_t H265HardEncoder::Impl::InitMfxVppParams(const VideoCodec& s) {
  if (const MfxVideoParamsWrapper* defaults = platform_.providers().GetDefaultVppParams(mem_type_)) {
    vpp_params_ = *defaults;
  } else {
    OVX_MSDK_LOG(kLevelError, "GetDefaultParams failed!");
  }
  vpp().IOPattern = mem_type_ == SYSTEM_MEMORY ? MFX_IOPATTERN_IN_SYSTEM_MEMORY | MFX_IOPATTERN_OUT_SYSTEM_MEMORY
                                               : MFX_IOPATTERN_IN_VIDEO_MEMORY | MFX_IOPATTERN_OUT_VIDEO_MEMORY;
  mfxFrameInfo& in = vpp().vpp.In;
  in.PicStruct = MFX_PICSTRUCT_PROGRESSIVE;
  ConvertFrameRate(s.maxFramerate, in.FrameRateExtN, in.FrameRateExtD);
  in.Width = static_cast<mfxU16>(Align16(s.width));
  in.Height = static_cast<mfxU16>(in.PicStruct == MFX_PICSTRUCT_PROGRESSIVE ? Align16(s.height) : Align32(s.height));
  in.CropW = s.width;
  in.CropH = s.height;
  vpp().vpp.Out = in;
  for (mfxFrameInfo* info : {&vpp().vpp.In, &vpp().vpp.Out}) {
    info->FourCC = MFX_FOURCC_NV12;
    info->ChromaFormat = MFX_CHROMAFORMAT_YUV420;
    info->Shift = 0;
  }
  vpp_params_.Remove(MFX_EXTBUFF_VPP_ROTATION);
  InitVppFilters();
  vpp().AsyncDepth = 1;
  return kOk;
}

int32_t H265HardEncoder::Impl::InitVppFilters() {
  vpp_do_not_use_ = {MFX_EXTBUFF_VPP_DENOISE, MFX_EXTBUFF_VPP_SCENE_ANALYSIS, MFX_EXTBUFF_VPP_DETAIL,
                     MFX_EXTBUFF_VPP_PROCAMP};
  auto* dont = vpp_params_.Add<mfxExtVPPDoNotUse>(MFX_EXTBUFF_VPP_DONOTUSE);
  if (dont == nullptr) {
    OVX_MSDK_LOG(kLevelError, "Malloc memory failed!");
    return kBadArgument;
  }
  dont->NumAlg = static_cast<mfxU32>(vpp_do_not_use_.size());
  dont->AlgList = vpp_do_not_use_.data();
  return kOk;
}

void H265HardEncoder::Impl::ReleaseVppFilters() {
  vpp_params_.Remove(MFX_EXTBUFF_VPP_DONOTUSE);
  vpp_do_not_use_.clear();
}

void H265HardEncoder::Impl::DeviceResetListener(void* /*context*/) {
  OVX_MSDK_LOG(kLevelInfo, "Hardware device has been reseted!");
}

void H265HardEncoder::Impl::TearDownComponents() {
  const bool vpp_existed = vpp_ != nullptr;
  encoder_.reset();
  vpp_.reset();
  DeleteFrames(vpp_existed);
  task_pool_.Close();
}

void H265HardEncoder::Impl::ComputeThresholds() {
  const uint32_t rate = enc().mfx.FrameInfo.FrameRateExtN;
  const uint32_t interval_us = (1000000 + rate - 1) / rate;
  enc_inner_and_snd_max_us_ = (interval_us * 8 + 9) / 10;
  snd_max_us_ = (interval_us * 2 + 9) / 10;
}

int32_t H265HardEncoder::Impl::ResetMFXComponents() {
  OVX_MSDK_LOG(kLevelInfo, "ResetMFXComponents enter");
  const bool vpp_existed = vpp_ != nullptr;
  encoder_.reset();
  vpp_.reset();
  OVX_MSDK_LOG(kLevelInfo, "free allocated frames");
  DeleteFrames(vpp_existed);
  task_pool_.Close();

  msdk_session_ = platform_.sessions().Instance(mem_type_);
  if (msdk_session_ == nullptr) {
    std::fprintf(stderr, "_msdkSession pointer is NULL\n");
    return MFX_ERR_NULL_PTR;
  }
  if (!SupporHwEncode(platform_)) {
    OVX_MSDK_LOG(kLevelError, "This platform does not support this intel msdk!");
    return kNoObject;
  }
  allocator_ = msdk_session_->allocator();
  if (allocator_ == nullptr) {
    OVX_MSDK_LOG(kLevelError, "Get frameAllocator fail!");
    return MFX_ERR_NULL_PTR;
  }
  use_picture_surfaces_ = mem_type_ != SYSTEM_MEMORY;
  allocator_->RegisterResetCallback(this, &Impl::DeviceResetListener);
  encoder_ = msdk_session_->session()->CreateEncode();
  if (encoder_ == nullptr) {
    OVX_MSDK_LOG(kLevelError, "new mfxVideoENCODE fail!");
    return MFX_ERR_NULL_PTR;
  }
  OVX_MSDK_LOG(kLevelInfo, "needVPP:%d", need_vpp_ ? 1 : 0);
  if (need_vpp_) {
    vpp_ = msdk_session_->session()->CreateVpp();
    if (vpp_ == nullptr) OVX_MSDK_LOG(kLevelError, "new MFXVideoVPP fail!");
  }
  mfxStatus status = static_cast<mfxStatus>(AllocFrames());
  if (status < MFX_ERR_NONE) {
    OVX_MSDK_LOG(kLevelError, "AllocFrames fail code[%d]", static_cast<int>(status));
    return status;
  }
  if (vpp_ != nullptr) {
    enc().mfx.FrameInfo.FourCC = vpp().vpp.Out.FourCC;
    enc().mfx.FrameInfo.ChromaFormat = vpp().vpp.Out.ChromaFormat;
  }
  status = encoder_->Init(enc_params_.get());
  if (status == MFX_WRN_PARTIAL_ACCELERATION) {
    OVX_MSDK_LOG(kLevelWarning, "WARNING: partial acceleration");
  } else if (status < MFX_ERR_NONE) {
    OVX_MSDK_LOG(kLevelError, "mfxENC Init fail code[%d]", static_cast<int>(status));
    return status;
  }
  if (vpp_ != nullptr) {
    status = vpp_->Init(vpp_params_.get());
    if (status == MFX_WRN_PARTIAL_ACCELERATION) {
      OVX_MSDK_LOG(kLevelWarning, "WARNING: partial acceleration");
    } else if (status == MFX_WRN_FILTER_SKIPPED) {
      OVX_MSDK_LOG(kLevelWarning, "mfxVPP Init fail code[%d]", static_cast<int>(status));
    } else if (status < MFX_ERR_NONE) {
      OVX_MSDK_LOG(kLevelError, "mfxVPP Init  fail code[%d]", static_cast<int>(status));
      return status;
    }
  }
  status = task_pool_.Init(msdk_session_->session(), enc().AsyncDepth + kTaskPoolExtra, this);
  if (status < MFX_ERR_NONE) {
    OVX_MSDK_LOG(kLevelError, "TaskPool.Init fail code[%d]", static_cast<int>(status));
    return status;
  }
  if (enc().mfx.FrameInfo.FrameRateExtN == 0) {
    OVX_MSDK_LOG(kLevelError, "_mfxEncParams.mfx.FrameInfo.FrameRateExtN is zero!");
    return kFail;
  }
  ComputeThresholds();
  key_frame_flag_ = true;
  OVX_MSDK_LOG(kLevelInfo, "ResetMFXComponents leave, _encInnerAndSndStmMaxUs[%d] _sndStmMaxUs[%d]",
               static_cast<int>(enc_inner_and_snd_max_us_.load()), static_cast<int>(snd_max_us_.load()));
  return kOk;
}

bool H265HardEncoder::Impl::WaitForDrain(std::unique_lock<std::mutex>& lock, std::condition_variable& drained) {
  waiting_ = true;
  if (!input_queue_.empty() && !drained.wait_for(lock, kDrainWait, [&] { return input_queue_.empty(); })) {
    OVX_MSDK_LOG(kLevelInfo, "Wait timeout, some frame buffers can't be processed");
    waiting_ = false;
    return false;
  }
  return true;
}

int32_t H265HardEncoder::Impl::SetRates(uint32_t bitrate_kbps, uint32_t frame_rate) {
  OVX_MSDK_LOG(kLevelInfo, "newBitRateKbit %d, newFrameRate %d", static_cast<int>(bitrate_kbps),
               static_cast<int>(frame_rate));
  std::unique_lock lock(input_lock_);
  if (!initialised_) return kNotInitialised;
  if (frame_rate < 1 || frame_rate > kMaxFrameRate) return kBadArgument;
  if (enc().mfx.TargetKbps == bitrate_kbps && enc().mfx.FrameInfo.FrameRateExtN == frame_rate) {
    OVX_MSDK_LOG(kLevelError, "newFrameRate and newBitRateKbit is not different");
    return kBadArgument;
  }
  OVX_MSDK_LOG(kLevelInfo, "ResetRates");
  if (!WaitForDrain(lock, drained_)) return kFail;
  lock.unlock();
  const int32_t result = RefreshRates(bitrate_kbps, frame_rate);
  lock.lock();
  waiting_ = false;
  return result;
}

int32_t H265HardEncoder::Impl::RefreshRates(uint32_t bitrate_kbps, uint32_t frame_rate) {
  enc().mfx.TargetKbps = static_cast<mfxU16>(bitrate_kbps);
  ConvertFrameRate(frame_rate, enc().mfx.FrameInfo.FrameRateExtN, enc().mfx.FrameInfo.FrameRateExtD);
  if (enc().mfx.FrameInfo.FrameRateExtD == 0) {
    OVX_MSDK_LOG(kLevelError, "FrameRateExtD is invalid");
    return kBadArgument;
  }
  if (enc().mfx.FrameInfo.FrameRateExtN == 0) {
    OVX_MSDK_LOG(kLevelError, "_mfxEncParams.mfx.FrameInfo.FrameRateExtN is zero!");
    return kFail;
  }
  ComputeThresholds();
  ConvertFrameRate(frame_rate, vpp().vpp.In.FrameRateExtN, vpp().vpp.In.FrameRateExtD);
  const int32_t result = ResetEncoderAfterParamChanged();
  if (result != kOk) {
    OVX_MSDK_LOG(kLevelError, "ResetEncoderAfterParamChanged failed:%d", result);
    return kFail;
  }
  OVX_MSDK_LOG(kLevelInfo, "RefreshRates return %d", 0);
  return kOk;
}

int32_t H265HardEncoder::Impl::ResetEncoderAfterParamChanged() {
  const mfxStatus status = encoder_ ? encoder_->Reset(enc_params_.get()) : MFX_ERR_NOT_INITIALIZED;
  if (status >= MFX_ERR_NONE) return kOk;
  OVX_MSDK_LOG(kLevelError, "_p_mfxEncoder->Reset failed! return %d", static_cast<int>(status));
  const int32_t rebuilt = ResetMFXComponents();
  if (rebuilt < 0) {
    OVX_MSDK_LOG(kLevelError, "ResetMFXComponents failed! return %d", rebuilt);
    return kFail;
  }
  return kOk;
}

void H265HardEncoder::Impl::ReturnQueuedStreams() {
  OVX_MSDK_LOG(kLevelInfo, "Return Encoded Stream Buffer");
  std::deque<std::unique_ptr<EncodedRecord>> queued;
  {
    std::lock_guard lock(dispatch_lock_);
    queued.swap(dispatch_queue_);
  }
  for (auto& record : queued) {
    if (record != nullptr) ReturnEncodedStreamBuffer(std::move(record));
  }
  OVX_MSDK_LOG(kLevelInfo, "Return finish");
}

int32_t H265HardEncoder::Impl::Reset() {
  OVX_MSDK_LOG(kLevelInfo, "ResetEncoder");
  {
    std::unique_lock lock(input_lock_);
    if (!WaitForDrain(lock, drained_)) return kDrainTimedOut;
  }
  ReturnQueuedStreams();
  const int32_t result = ResetMFXComponents();
  std::lock_guard lock(input_lock_);
  waiting_ = false;
  return result;
}

int32_t H265HardEncoder::Impl::Release(bool from_destructor) {
  std::unique_lock lock(input_lock_);
  if (!initialised_) {
    if (!from_destructor) OVX_MSDK_LOG(kLevelError, "Not init");
    return kFail;
  }
  waiting_ = true;
  if (!input_queue_.empty()) {
    OVX_MSDK_LOG(kLevelWarning, "Gonna wait for encoded");
    if (!release_drained_.wait_for(lock, kDrainWait, [&] { return input_queue_.empty(); })) {
      OVX_MSDK_LOG(kLevelInfo, "Wait timeout, some frame buffers can't be processed");
      waiting_ = false;
      // The destructor cannot leave the threads running over a destroyed encoder: it stops them anyway.
      if (!from_destructor) return kDrainTimedOut;
    }
  }
  waiting_ = false;
  initialised_ = false;
  OVX_MSDK_LOG(kLevelWarning, "notify to Quit encode processing thread");
  input_queue_.push_back(EncodeQueueItem{});
  new_item_.notify_all();
  lock.unlock();
  enc_pool_.Wake();
  vpp_pool_.Wake();
  if (encode_thread_) encode_thread_->Stop();
  encode_thread_.reset();
  {
    // Pictures the encode thread never reached give their surfaces and tasks back.
    std::lock_guard relock(input_lock_);
    for (auto& item : input_queue_) {
      if (item.surface != nullptr && item.task != nullptr) enc_pool_.Queue(item.surface);
    }
    input_queue_.clear();
  }
  for (auto& [stamp, item] : enc_info_map_) {
    if (item.surface != nullptr) enc_pool_.Queue(item.surface);
  }
  enc_info_map_.clear();

  ReturnQueuedStreams();
  {
    std::lock_guard dispatch(dispatch_lock_);
    OVX_MSDK_LOG(kLevelWarning, "notify to Quit Dispatch Stream thread");
    dispatch_queue_.push_back(nullptr);
    dispatch_changed_.notify_all();
  }
  if (dispatch_thread_) dispatch_thread_->Stop();
  dispatch_thread_.reset();
  {
    std::lock_guard dispatch(dispatch_lock_);
    dispatch_queue_.clear();
  }
  ReleaseStreamBufferPool();
  const bool vpp_existed = vpp_ != nullptr;
  encoder_.reset();
  vpp_.reset();
  ReleaseVppFilters();
  OVX_MSDK_LOG(kLevelInfo, "free allocated frames");
  DeleteFrames(vpp_existed);
  task_pool_.Close();
  enc_pool_.ClearWake();
  vpp_pool_.ClearWake();

  mfxPlatform platform{};
  mfxVersion version{};
  if (msdk_session_ != nullptr) msdk_session_->QueryBasicInfo(&platform, &version);
  std::string os_name;
  DisplayAdapterTable adapters;
  platform_.GetSystemInfo(os_name, adapters);
  std::string gpu;
  for (const auto& [name, driver] : adapters) {
    if (name.find("Intel(R)") != std::string::npos) {
      gpu = name;
      break;
    }
  }
  const std::string cpu = CPUFeatures::GetCpuBrand();
  static constexpr const char* kFormat =
      "max free surface fail cnt in 10 secs[%u], codeName[%u], msdk version[%u.%u %u], cpu[%s], gpu[%s]";
  if (free_surface_fail_max_ > kReportedFreeSurfaceFailures) {
    const bool short_names = cpu.size() + gpu.size() <= 300;
    Trace::AddReport("ENC_MAX_SURF_FAIL_TAG", kFormat, free_surface_fail_max_, platform.CodeName, version.Major,
                     version.Minor, version.Version, short_names ? cpu.c_str() : "NA",
                     short_names ? gpu.c_str() : "NA");
  }
  OVX_MSDK_LOG(kLevelInfo, kFormat, free_surface_fail_max_, platform.CodeName, version.Major, version.Minor,
               version.Version, cpu.c_str(), gpu.c_str());
  free_surface_window_start_ = 0;
  free_surface_fail_count_ = 0;
  free_surface_fail_max_ = 0;
  return kOk;
}

// ================================================================ intake

int32_t H265HardEncoder::Impl::Encode(const RawImage& frame, int32_t* frame_type, int32_t extra) {
  EncodedImageCallback* callback = callback_.load();
  {
    std::lock_guard lock(input_lock_);
    if (!initialised_) {
      OVX_MSDK_LOG(kLevelError, "Capture deliver frame to encoder, drop frame!");
      return kNotInitialised;
    }
  }
  const int32_t requested = frame_type != nullptr ? *frame_type : kDeltaFrameOut;
  const int32_t record_needs_idr = callback != nullptr ? callback->KeyFrameQuery() : 0;
  if (record_needs_idr != 0 || requested == kEncKeyFrame) {
    OVX_MSDK_LOG(kLevelInfo, "frameTypes: %d IsRecordNeedIDR: %d", requested, record_needs_idr);
    key_frame_flag_ = true;
  }
  picture_orientation_ = frame.orientation;
  if (force_reset_) {
    OVX_MSDK_LOG(kLevelWarning, "Force reset encoder!!!");
    if (allocator_ != nullptr) {
      const mfxStatus status = allocator_->ResetDevice();
      if (status < MFX_ERR_NONE) OVX_MSDK_LOG(kLevelError, "ResetDevice fail code[%d]", static_cast<int>(status));
    }
    Reset();
    force_reset_ = false;
  }
  int32_t status = CheckImageIfEncNeedChangeForDefaultSurf(frame);
  if (status < 0) {
    OVX_MSDK_LOG(kLevelError, "CheckImageIfNeedVPP fail code[%d], Capture deliver frame to encoder, drop frame!",
                 status);
    return status;
  }
  IntelEncTask* task = nullptr;
  const mfxStatus task_status = task_pool_.GetFreeTask(&task);
  if (task_status != MFX_ERR_NONE) {
    OVX_MSDK_LOG(kLevelError,
                 "GetFreeTask Fail, encoder is too busy drop this frame[%u], Capture deliver frame to encoder, drop "
                 "frame!",
                 frame.time_stamp);
    if (task_status == MFX_ERR_NOT_INITIALIZED || task_status == MFX_ERR_NULL_PTR) {
      OVX_MSDK_LOG(kLevelWarning, "taskpool not init or init failed, need reset encoder!");
      force_reset_ = true;
    }
    return task_status;
  }
  if (free_surface_window_start_ == 0) free_surface_window_start_ = clock_.NowMs();
  GraphicSurface* enc_surface = enc_pool_.Dequeue();
  if (enc_surface == nullptr) {
    task_pool_.ReleaseTask(&task);
    OVX_MSDK_LOG(kLevelError,
                 "GetFreeSurface Fail, encoder is too busy drop this frame[%u], Capture deliver frame to encoder, "
                 "drop frame!",
                 frame.time_stamp);
    ProcessFreeSurfaceFail();
    return kBadArgument;
  }
  GraphicSurface* input = enc_surface;
  if (vpp_ != nullptr) {
    input = vpp_pool_.GetFreeSurface();
    if (input == nullptr) {
      enc_pool_.Queue(enc_surface);
      task_pool_.ReleaseTask(&task);
      std::fprintf(stderr, "pVppSurf pointer is NULL\n");
      return kBadArgument;
    }
  }
  input->surface().Info.FrameId.ViewId = 0;
  input->surface().Info.FrameId.DependencyId = 0;
  status = MoveInputImageToSurface(input, frame);
  if (status < 0) {
    enc_pool_.Queue(enc_surface);
    task_pool_.ReleaseTask(&task);
    OVX_MSDK_LOG(kLevelError, "MoveInputImageToSurface fail code[%d], Capture deliver frame to encoder, drop frame!",
                 status);
    return status;
  }
  uint32_t vpp_more = 0;
  if (vpp_ != nullptr) {
    mfxSyncPoint vpp_sync = nullptr;
    const mfxStatus vpp_status = RunVpp(&input->surface(), &enc_surface->surface(), &vpp_sync);
    if (vpp_status == MFX_ERR_MORE_SURFACE) {
      OVX_MSDK_LOG(kLevelError, "vpp fail[%d].", static_cast<int>(vpp_status));
      vpp_more = 1;
    } else if (vpp_status == MFX_ERR_MORE_DATA) {
      enc_pool_.Queue(enc_surface);
      task_pool_.ReleaseTask(&task);
      OVX_MSDK_LOG(kLevelError, "Capture deliver frame to encoder, drop frame!");
      return kFail;
    } else if (vpp_status != MFX_ERR_NONE) {
      OVX_MSDK_LOG(kLevelError, "vpp fail[%d]. Capture deliver frame to encoder, drop frame!",
                   static_cast<int>(vpp_status));
      enc_pool_.Queue(enc_surface);
      task_pool_.ReleaseTask(&task);
      return kFail;
    }
    if (vpp_sync != nullptr) task->dependent_sync_points.push_back(vpp_sync);
  }
  const bool key = key_frame_flag_.exchange(false);
  if (frame_type != nullptr) *frame_type = key ? kKeyFrameOut : kDeltaFrameOut;
  task->_mfxEncCtrl.FrameType = key || pvc_key_frame_request_ == 1 ? kIdrControl : 0;
  task->_mfxEncCtrl.SkipFrame = extra != 0 && support_skip_frame_ ? 1 : 0;
  task->_mfxEncCtrl.QP = static_cast<mfxU16>(pvc_qp_);
  EncodeQueueItem item;
  item.time_stamp = frame.time_stamp;
  item.frame_type = task->_mfxEncCtrl.FrameType;
  item.submitted = submitted_;
  item.width = ctrl_width_;
  item.height = ctrl_height_;
  item.orientation = picture_orientation_;
  item.vpp_has_more_output = vpp_more;
  item.surface = enc_surface;
  item.task = task;
  item.encode_request_ms = frame.encode_start_time_ms;
  {
    std::lock_guard lock(input_lock_);
    input_queue_.push_back(item);
    new_item_.notify_all();
  }
  if (callback != nullptr) callback->OnInputPicture(frame.time_stamp);
  return kOk;
}

mfxStatus H265HardEncoder::Impl::RunVpp(mfxFrameSurface1* in, mfxFrameSurface1* out, mfxSyncPoint* sync_point) {
  while (true) {
    const mfxStatus status = vpp_->RunFrameVPPAsync(in, out, nullptr, sync_point);
    if (status <= MFX_ERR_NONE) return status;
    if (*sync_point != nullptr) return MFX_ERR_NONE;  // a warning with output is success
    if (status == MFX_WRN_DEVICE_BUSY) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (stopping_) return MFX_ERR_ABORTED;
  }
}

int32_t H265HardEncoder::Impl::CheckImageIfEncNeedChangeForDefaultSurf(const RawImage& frame) {
  const bool cropped = frame.encode_width != 0 && frame.encode_height != 0 &&
                       (frame.encode_width != frame.width || frame.encode_height != frame.height);
  return cropped ? CheckImageForDefaultSurfWithVpp(frame) : CheckImageForDefaultSurfWithoutVpp(frame);
}

int32_t H265HardEncoder::Impl::CheckImageForDefaultSurfWithoutVpp(const RawImage& frame) {
  bool changed = false;
  if (mem_type_ != SYSTEM_MEMORY) {
    mem_type_ = SYSTEM_MEMORY;
    enc().IOPattern = MFX_IOPATTERN_IN_SYSTEM_MEMORY;
    vpp().IOPattern = MFX_IOPATTERN_IN_SYSTEM_MEMORY | MFX_IOPATTERN_OUT_SYSTEM_MEMORY;
    OVX_MSDK_LOG(kLevelInfo, "memType change to %d", 0);
    changed = true;
  }
  mfxFrameInfo& info = enc().mfx.FrameInfo;
  // Only the very same size is unchanged: a picture turned by 90 degrees no longer fits the surfaces.
  const bool same = ctrl_width_ == frame.width && ctrl_height_ == frame.height && info.FourCC == MFX_FOURCC_NV12 &&
                    alloc_width_ >= frame.width && alloc_height_ >= frame.height;
  if (frame.orientation == 0 && !same) {
    OVX_MSDK_LOG(kLevelInfo, "_ctrl[%d, %d], image[%d, %d], FrameInfo.Crop[%d, %d], image._crop[%d, %d] FourCC[%d]",
                 ctrl_width_.load(), ctrl_height_.load(), frame.width, frame.height, info.CropW, info.CropH,
                 frame.encode_width, frame.encode_height, static_cast<int>(info.FourCC));
    info.Width = static_cast<mfxU16>(Align16(frame.width));
    info.Height = static_cast<mfxU16>(Align16(frame.height));
    info.CropW = static_cast<mfxU16>(frame.width);
    info.CropH = static_cast<mfxU16>(frame.height);
    info.FourCC = MFX_FOURCC_NV12;
    info.ChromaFormat = MFX_CHROMAFORMAT_YUV420;
    key_frame_flag_ = true;
    ctrl_width_ = frame.width;
    ctrl_height_ = frame.height;
    // The surfaces are allocated for the real size of the picture they will hold.
    alloc_width_ = info.Width;
    alloc_height_ = info.Height;
    changed = true;
  }
  if (need_vpp_) {
    need_vpp_ = false;
    if (vpp_ != nullptr) changed = true;
  } else if (vpp_ != nullptr) {
    changed = true;
  }
  if (!changed) return kOk;
  auto* o2 = enc_params_.Find<mfxExtCodingOption2>(MFX_EXTBUFF_CODING_OPTION2);
  const auto log_params = [&](const char* format) {
    OVX_MSDK_LOG(kLevelInfo, format, enc().AsyncDepth, enc().Protected, enc().IOPattern, o2 ? o2->ExtBRC : 0,
                 static_cast<int>(info.FourCC), info.ChromaFormat, enc().mfx.CodecProfile, enc().mfx.TargetKbps,
                 info.Width, info.Height, info.CropW, info.CropH);
  };
  log_params(
      "before qurey AsyncDepth %d Protected %d IOPattern %d ExtBRC %d FourCC %d Chroma %d Profile %d TargetKbps %d "
      "size[%d, %d] [%d, %d]");
  if (encoder_ != nullptr) {
    const mfxStatus status = encoder_->Query(enc_params_.get(), enc_params_.get());
    OVX_MSDK_LOG(kLevelInfo, "_p_mfxEncoder->Query return %d", static_cast<int>(status));
  }
  log_params(
      "after query AsyncDepth %d Protected %d IOPattern %d ExtBRC %d FourCC %d Chroma %d Profile %d TargetKbps %d "
      "size[%d, %d] [%d, %d]");
  key_frame_flag_ = true;
  return Reset();
}

int32_t H265HardEncoder::Impl::CheckImageForDefaultSurfWithVpp(const RawImage& frame) {
  bool changed = false;
  mfxFrameInfo& in = vpp().vpp.In;
  mfxFrameInfo& out = vpp().vpp.Out;
  mfxFrameInfo& info = enc().mfx.FrameInfo;
  const uint32_t target_w = frame.encode_width;
  const uint32_t target_h = frame.encode_height;
  // A new source size alone also needs new VPP input surfaces.
  if (ctrl_width_ != target_w || ctrl_height_ != target_h || vpp_in_width_ != frame.width ||
      vpp_in_height_ != frame.height) {
    OVX_MSDK_LOG(kLevelInfo, "Size different, convert target size from [%d, %d] to [%d, %d]", ctrl_width_.load(),
                 ctrl_height_.load(), target_w, target_h);
    in.Width = static_cast<mfxU16>(Align16(frame.width));
    in.Height = static_cast<mfxU16>(Align16(frame.height));
    in.CropW = static_cast<mfxU16>(frame.width);
    in.CropH = static_cast<mfxU16>(frame.height);
    out.Width = static_cast<mfxU16>(Align16(target_w));
    out.Height = static_cast<mfxU16>(Align16(target_h));
    out.CropW = static_cast<mfxU16>(target_w);
    out.CropH = static_cast<mfxU16>(target_h);
    info.Width = out.Width;
    info.Height = out.Height;
    info.CropW = out.CropW;
    info.CropH = out.CropH;
    info.FourCC = MFX_FOURCC_NV12;
    ctrl_width_ = target_w;
    ctrl_height_ = target_h;
    alloc_width_ = out.Width;
    alloc_height_ = out.Height;
    vpp_in_width_ = frame.width;
    vpp_in_height_ = frame.height;
    changed = true;
  }
  if (mem_type_ != SYSTEM_MEMORY) {
    OVX_MSDK_LOG(kLevelInfo, "Memtype different, convert _memType [%d] to [%d]", mem_type_, 0);
    mem_type_ = SYSTEM_MEMORY;
    enc().IOPattern = MFX_IOPATTERN_IN_SYSTEM_MEMORY;
    vpp().IOPattern = MFX_IOPATTERN_IN_SYSTEM_MEMORY | MFX_IOPATTERN_OUT_SYSTEM_MEMORY;
    changed = true;
  }
  need_vpp_ = true;
  if (vpp_ == nullptr) changed = true;
  if (!changed) return kOk;
  const int32_t result = Reset();
  key_frame_flag_ = true;
  return result;
}

int32_t H265HardEncoder::Impl::MoveInputImageToSurface(GraphicSurface* surface, const RawImage& frame) {
  MappedSurfaceView view;
  mfxStatus status = surface->Map(&view);
  if (status < MFX_ERR_NONE) {
    OVX_MSDK_LOG(kLevelError, "Allocator Lock fail code[%d]", static_cast<int>(status));
    return status;
  }
  const uint32_t width = frame.width;
  const uint32_t height = frame.height;
  const size_t needed = size_t{width} * height + 2 * (size_t{width / 2} * (height / 2));
  const mfxFrameInfo& info = surface->surface().Info;
  // Both sides are bounded: the caller's planes and the surface the picture goes into.
  if (frame.buffer == nullptr || std::max(frame.length, frame.size) < needed ||
      view.format != MappedSurfaceView::kNv12 || view.pitch < width || info.Height < height) {
    OVX_MSDK_LOG(kLevelError, "DoMoveInputImageToSurface fail code[%d]", static_cast<int>(MFX_ERR_NOT_ENOUGH_BUFFER));
    surface->Unmap();
    return MFX_ERR_NOT_ENOUGH_BUFFER;
  }
  const uint8_t* y = frame.buffer;
  const uint8_t* u = y + size_t{width} * height;
  const uint8_t* v = u + size_t{width / 2} * (height / 2);
  if (width == view.pitch) {
    std::memcpy(view.planes[0], y, size_t{width} * height);
  } else {
    for (uint32_t row = 0; row < height; ++row) {
      std::memcpy(view.planes[0] + size_t{row} * view.pitch, y + size_t{row} * width, width);
    }
  }
  for (uint32_t row = 0; row < height / 2; ++row) {
    uint8_t* uv = view.planes[2] + size_t{row} * view.pitch;
    const uint8_t* u_row = u + size_t{row} * (width / 2);
    const uint8_t* v_row = v + size_t{row} * (width / 2);
    for (uint32_t i = 0; i < width / 2; ++i) {
      uv[2 * i] = u_row[i];
      uv[2 * i + 1] = v_row[i];
    }
  }
  status = surface->Unmap();
  if (status < MFX_ERR_NONE) OVX_MSDK_LOG(kLevelError, "Allocator Unlock fail code[%d]", static_cast<int>(status));
  return status;
}

int32_t H265HardEncoder::Impl::AllocFrames() {
  if (encoder_ == nullptr) {
    std::fprintf(stderr, "_p_mfxEncoder pointer is NULL\n");
    return MFX_ERR_NOT_INITIALIZED;
  }
  mfxFrameAllocRequest enc_request{};
  mfxStatus status = encoder_->QueryIOSurf(enc_params_.get(), &enc_request);
  if (status < MFX_ERR_NONE) {
    OVX_MSDK_LOG(kLevelError, "QueryIOSurf (for encoder) failed code[%d], start retry!", static_cast<int>(status));
    for (int retry = 0; retry < kQueryIOSurfRetries && status < MFX_ERR_NONE; ++retry) {
      enc_request = {};
      status = encoder_->QueryIOSurf(enc_params_.get(), &enc_request);
      OVX_MSDK_LOG(kLevelInfo, "QueryIOSurf retryCnt:[%u], result:[%d]", static_cast<unsigned>(retry),
                   static_cast<int>(status));
    }
    if (status < MFX_ERR_NONE) return status;
  }
  if (enc_request.NumFrameSuggested < enc().AsyncDepth) return MFX_ERR_MEMORY_ALLOC;
  OVX_MSDK_LOG(kLevelInfo, "EncSurfNum:%u, mfxVPP:%p", enc_request.NumFrameSuggested, static_cast<void*>(vpp_.get()));
  mfxFrameAllocRequest vpp_request[2] = {};
  uint16_t count = enc_request.NumFrameSuggested;
  if (vpp_ != nullptr) {
    status = vpp_->QueryIOSurf(vpp_params_.get(), vpp_request);
    if (status < MFX_ERR_NONE) {
      OVX_MSDK_LOG(kLevelError, "VPP QueryIOSurf failed code[%d]", static_cast<int>(status));
      return status;
    }
    count =
        static_cast<uint16_t>(enc_request.NumFrameSuggested + vpp_request[0].NumFrameSuggested - enc().AsyncDepth + 1);
    OVX_MSDK_LOG(kLevelInfo, "EncSurfNum:%u, VppSurfNum:%u", count, vpp_request[0].NumFrameSuggested);
  }
  enc_request.NumFrameMin = enc_request.NumFrameSuggested = count;
  enc_request.Info = enc().mfx.FrameInfo;
  if (vpp_ != nullptr) enc_request.Type |= MFX_MEMTYPE_FROM_VPPOUT;
  enc_request.Info.Width = static_cast<mfxU16>(Align16(alloc_width_));
  enc_request.Info.Height = static_cast<mfxU16>(Align16(alloc_height_));
  status = allocator_->AllocFrame(enc_request, enc_pool_);
  if (status != MFX_ERR_NONE) {
    OVX_MSDK_LOG(kLevelError, "Allocator Alloc fail code[%d]", static_cast<int>(status));
    return status < MFX_ERR_NONE ? status : MFX_ERR_MEMORY_ALLOC;
  }
  if (vpp_ != nullptr) {
    mfxFrameAllocRequest& in_request = vpp_request[0];
    in_request.NumFrameMin = in_request.NumFrameSuggested;
    in_request.Info = vpp().vpp.In;
    in_request.Info.Width = static_cast<mfxU16>(Align16(vpp_in_width_));
    in_request.Info.Height = static_cast<mfxU16>(Align16(vpp_in_height_));
    status = allocator_->AllocFrame(in_request, vpp_pool_);
    if (status != MFX_ERR_NONE) {
      OVX_MSDK_LOG(kLevelError, "VPP Allocator Alloc fail code[%d]", static_cast<int>(status));
      return status < MFX_ERR_NONE ? status : MFX_ERR_MEMORY_ALLOC;
    }
    vpp_pool_allocated_ = true;
    mfxFrameInfo in_info = vpp().vpp.In;
    in_info.Width = in_request.Info.Width;
    in_info.Height = in_request.Info.Height;
    vpp_pool_.SetSurfaceFrameInfo(in_info);
  }
  mfxFrameInfo enc_info = enc().mfx.FrameInfo;
  enc_info.Width = enc_request.Info.Width;
  enc_info.Height = enc_request.Info.Height;
  enc_pool_.SetSurfaceFrameInfo(enc_info);
  return kOk;
}

void H265HardEncoder::Impl::DeleteFrames(bool vpp_existed) {
  if (allocator_ == nullptr) return;
  if (enc_pool_.initialised()) allocator_->FreeFrame(enc_pool_);
  if ((vpp_existed || vpp_pool_allocated_) && vpp_pool_.initialised()) allocator_->FreeFrame(vpp_pool_);
  vpp_pool_allocated_ = false;
  allocator_->UnregisterResetCallback(this, &Impl::DeviceResetListener);
}

void H265HardEncoder::Impl::ProcessFreeSurfaceFail() {
  const int64_t now = clock_.NowMs();
  if (now - free_surface_window_start_ <= kFreeSurfaceWindowMs) {
    OVX_MSDK_LOG(kLevelError, "Capture deliver frame to encoder, drop frame!");
    ++free_surface_fail_count_;
    free_surface_fail_max_ = std::max(free_surface_fail_max_, free_surface_fail_count_);
  } else {
    free_surface_window_start_ = now;
    free_surface_fail_count_ = 1;
  }
}

int32_t H265HardEncoder::Impl::ClearLeftFrames() {
  if (vpp_ == nullptr) {
    OVX_MSDK_LOG(kLevelError, "No vpp");
    return MFX_ERR_NULL_PTR;
  }
  while (true) {
    GraphicSurface* surface = enc_pool_.GetFreeSurface();
    if (surface == nullptr) {
      std::fprintf(stderr, "pEncSurf pointer is NULL\n");
      return MFX_ERR_MEMORY_ALLOC;
    }
    mfxSyncPoint vpp_sync = nullptr;
    const mfxStatus status = RunVpp(nullptr, &surface->surface(), &vpp_sync);
    if (status == MFX_ERR_MORE_SURFACE) continue;
    if (status != MFX_ERR_NONE) return status;
    IntelEncTask* task = nullptr;
    if (task_pool_.GetFreeTask(&task) != MFX_ERR_NONE) return MFX_ERR_NOT_FOUND;
    if (vpp_sync != nullptr) task->dependent_sync_points.push_back(vpp_sync);
    surface->surface().Data.FrameOrder = static_cast<mfxU32>(frame_order_++);
    task->_mfxEncCtrl.FrameType = 0;
    key_frame_flag_ = false;
    EncodeQueueItem item;
    item.submitted = submitted_;
    item.width = ctrl_width_;
    item.height = ctrl_height_;
    item.orientation = static_cast<uint16_t>(last_orientation_);
    item.task = task;
    enc_info_map_[0] = item;
    OVX_MSDK_LOG(kLevelWarning, "before enc timestamp[%lld]", 0LL);
    task->bitstream.TimeStamp = 0;
    const mfxStatus submitted = SubmitTask(task, &surface->surface());
    ++submitted_;
    if (submitted != MFX_ERR_NONE) {
      ClearEncodeState(task);
      task_pool_.ResetTask(task);
      return submitted;
    }
    task_pool_.SynchronizeTask(task);
  }
}

// ================================================================ output

bool H265HardEncoder::Impl::BeforeEncodeProcess() {
  std::unique_lock lock(input_lock_);
  if (!initialised_) {
    OVX_MSDK_LOG(kLevelError, "Not init");
    return false;
  }
  if (input_queue_.empty() && !new_item_.wait_for(lock, kQueueWait, [&] { return !input_queue_.empty(); })) {
    return true;
  }
  EncodeQueueItem item = input_queue_.front();
  if (item.surface == nullptr) {
    OVX_MSDK_LOG(kLevelWarning, "Quit encode processing thread");
    input_queue_.pop_front();
    return false;
  }
  if (item.task == nullptr) {
    OVX_MSDK_LOG(kLevelError, "currentTask is null");
    input_queue_.pop_front();
    return true;
  }
  lock.unlock();
  EncodeProcessing(item);
  lock.lock();
  input_queue_.pop_front();
  if (waiting_ && input_queue_.empty()) {
    drained_.notify_all();
    release_drained_.notify_all();
  }
  return true;
}

mfxStatus H265HardEncoder::Impl::SubmitTask(IntelEncTask* task, mfxFrameSurface1* surface) {
  mfxStatus status = MFX_ERR_NONE;
  int attempts = 0;
  while (attempts < kMaxSubmitAttempts) {
    status = encoder_->EncodeFrameAsync(&task->_mfxEncCtrl, surface, &task->bitstream, &task->sync_point);
    if (status > MFX_ERR_NONE && task->sync_point != nullptr) return MFX_ERR_NONE;
    if (status > MFX_ERR_NONE) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } else if (status == MFX_ERR_NOT_ENOUGH_BUFFER) {
      const int32_t grown = AllocateSufficientBuffer(task);
      if (grown < 0) {
        OVX_MSDK_LOG(kLevelError, "AllocateSufficientBuffer fail code[%d]", grown);
        return static_cast<mfxStatus>(grown);
      }
      status = MFX_ERR_NONE;
    } else if (status == MFX_ERR_MORE_BITSTREAM) {
      return MFX_ERR_NONE;
    } else {
      return status;
    }
    ++attempts;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  OVX_MSDK_LOG(kLevelError, "EncodeFrameAsync retry for max times");
  return status;
}

void H265HardEncoder::Impl::EncodeProcessing(EncodeQueueItem& item) {
  IntelEncTask* task = item.task;
  mfxFrameSurface1& surface = item.surface->surface();
  surface.Data.FrameOrder = static_cast<mfxU32>(frame_order_++);
  surface.Data.TimeStamp = item.time_stamp;
  enc_info_map_[item.time_stamp] = item;
  task->bitstream.TimeStamp = item.time_stamp;
  if (task->_mfxEncCtrl.FrameType & (MFX_FRAMETYPE_I | MFX_FRAMETYPE_IDR)) {
    OVX_MSDK_LOG(kLevelWarning, "_mfxEncCtrl.FrameType %d, keyFrame!", task->_mfxEncCtrl.FrameType);
  }
  const int64_t begin = clock_.NowMs();
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const mfxStatus status = SubmitTask(task, &surface);
  ++submitted_;
  if (status == MFX_ERR_NONE) {
    const mfxStatus synced = task_pool_.SynchronizeTask(task);
    if (synced < MFX_ERR_NONE) {
      OVX_MSDK_LOG(kLevelError, "SynchronizeTask frame[%lld] fail code[%d]!", static_cast<long long>(item.time_stamp),
                   static_cast<int>(synced));
      if (synced == MFX_ERR_DEVICE_FAILED || synced == MFX_ERR_DEVICE_LOST || synced == MFX_ERR_UNDEFINED_BEHAVIOR) {
        force_reset_ = true;
      }
      // Also a submission that never produced a sync point: the frame is lost, the receiver needs an IDR.
      key_frame_flag_ = true;
      ClearEncodeState(task);
      task_pool_.ResetTask(task);
    }
  } else {
    OVX_MSDK_LOG(kLevelError, "EncodeFrameAsync frame[%lld] fail code[%d]", static_cast<long long>(item.time_stamp),
                 static_cast<int>(status));
    force_reset_ = true;
    key_frame_flag_ = true;
    ClearEncodeState(task);
    task_pool_.ResetTask(task);
  }
  if (item.vpp_has_more_output != 0) ClearLeftFrames();
  const int64_t end = clock_.NowMs();
  if (EncodeChrCallback* chr = chr_callback_.load()) {
    chr->ChrCallback(1, begin, end);
  } else {
    UpdateEncodeStatistics(begin, end);
  }
  if (end - begin > static_cast<int64_t>(enc_inner_and_snd_max_us_ / 1000)) {
    OVX_MSDK_LOG(kLevelWarning, "Attention[%llu]! Encode one frame and send it cost too many time, [%lld]",
                 static_cast<unsigned long long>(item.time_stamp), static_cast<long long>(end - begin));
  }
  if (end < begin) {
    OVX_MSDK_LOG(kLevelError, "endTime[%lld] is smaller than beginTime[%lld], timestamp[%llu]",
                 static_cast<long long>(end), static_cast<long long>(begin),
                 static_cast<unsigned long long>(item.time_stamp));
  }
}

void H265HardEncoder::Impl::ClearEncodeState(IntelEncTask* task) {
  if (task == nullptr) {
    OVX_MSDK_LOG(kLevelError, "pMfxBitstream is null.");
    return;
  }
  const auto it = enc_info_map_.find(task->bitstream.TimeStamp);
  if (it == enc_info_map_.end()) {
    OVX_MSDK_LOG(kLevelError, "_encInfoMap does not contain %lld.", static_cast<long long>(task->bitstream.TimeStamp));
    return;
  }
  const EncodeQueueItem item = it->second;
  enc_info_map_.erase(it);
  if (item.surface != nullptr) enc_pool_.Queue(item.surface);
}

void H265HardEncoder::Impl::AfterEncodeProcess(IntelEncTask* task) {
  if (task == nullptr) {
    OVX_MSDK_LOG(kLevelError, "pMfxBitstream is null.");
    return;
  }
  const auto it = enc_info_map_.find(task->bitstream.TimeStamp);
  if (it == enc_info_map_.end()) {
    OVX_MSDK_LOG(kLevelError, "_encInfoMap does not contain %llu.",
                 static_cast<unsigned long long>(task->bitstream.TimeStamp));
    return;
  }
  const EncodeQueueItem item = it->second;
  ClearEncodeState(task);
  const mfxBitstream& bs = task->bitstream;
  uint32_t length = bs.DataLength;
  if (length == 0) return;
  // Offset and length come from the runtime: a unit that would reach past our buffer is not read.
  if (size_t{bs.DataOffset} + length > bs.MaxLength) {
    key_frame_flag_ = true;
    OVX_MSDK_LOG(kLevelError, "Bitstream reaches past its buffer, discard it, offset[%u] length[%u] max[%u]",
                 static_cast<unsigned>(bs.DataOffset), static_cast<unsigned>(length),
                 static_cast<unsigned>(bs.MaxLength));
    return;
  }
  const uint8_t* data = bs.Data + bs.DataOffset;
  const bool key = (bs.FrameType & (MFX_FRAMETYPE_I | MFX_FRAMETYPE_IDR)) != 0;
  if (key) OVX_MSDK_LOG(kLevelWarning, "pMfxBitstream->FrameType %d, keyFrame!", bs.FrameType);
  while (length > 1 && data[length - 1] == 0) --length;
  if (length > kMaxEncodedBytes) {
    key_frame_flag_ = true;
    OVX_MSDK_LOG(kLevelError, "This bitstream is too large, discard it, length[%ld]", static_cast<long>(length));
    return;
  }
  std::unique_ptr<EncodedRecord> record = GetFreeEncodedStreamBuffer();
  if (record == nullptr) {
    OVX_MSDK_LOG(kLevelError, "GetFreeEncodedStreamBuffer fails.");
    key_frame_flag_ = true;
    return;
  }
  (key ? g_key_frames : g_delta_frames)++;
  EncodedImage& image = record->image;
  image = EncodedImage(record->buffer.data(), length, static_cast<uint32_t>(record->buffer.size()));
  image._width = item.width;
  image._height = item.height;
  image._timeStamp = static_cast<uint32_t>(item.time_stamp);
  image._frameType = key ? kKeyFrameOut : kDeltaFrameOut;
  image._completeFrame = 1;
  image._orientation = item.orientation;
  image._codecType = codec_type_;
  image._codecVariant = 1;
  image._statTime = static_cast<uint64_t>(item.encode_request_ms);
  std::memcpy(record->buffer.data(), data, length);
  if (key) RewriteHevcParamSets(std::span<uint8_t>(record->buffer), image._length);
  std::lock_guard lock(dispatch_lock_);
  dispatch_queue_.push_back(std::move(record));
  dispatch_changed_.notify_one();
}

bool H265HardEncoder::Impl::DispatchStream() {
  std::unique_ptr<EncodedRecord> record;
  {
    std::unique_lock lock(dispatch_lock_);
    if (dispatch_queue_.empty() &&
        !dispatch_changed_.wait_for(lock, kQueueWait, [&] { return !dispatch_queue_.empty(); })) {
      return true;
    }
    record = std::move(dispatch_queue_.front());
    dispatch_queue_.pop_front();
    if (record == nullptr) {
      OVX_MSDK_LOG(kLevelWarning, "Quit Dispatch Stream thread");
      return false;
    }
  }
  const int64_t t0 = clock_.NowUs();
  EncodedImageCallback* callback = callback_.load();
  const int32_t result = callback != nullptr ? callback->Encoded(record->image, nullptr, nullptr) : -1;
  if (result < 0) {
    OVX_MSDK_LOG(kLevelError, "_encodedCompleteCallback Encoded failed.");
    key_frame_flag_ = true;
  } else {
    g_bytes += record->image._length;
  }
  const int64_t spent = clock_.NowUs() - t0;
  if (spent > static_cast<int64_t>(snd_max_us_)) {
    OVX_MSDK_LOG(kLevelWarning, "Attention! Send one frame stream cost too many time, [%lld]",
                 static_cast<long long>(spent));
  }
  ReturnEncodedStreamBuffer(std::move(record));
  return true;
}

std::unique_ptr<EncodedRecord> H265HardEncoder::Impl::GetFreeEncodedStreamBuffer() {
  {
    std::lock_guard lock(free_list_lock_);
    if (!free_list_.empty()) {
      std::unique_ptr<EncodedRecord> record = std::move(free_list_.front());
      free_list_.erase(free_list_.begin());
      return record;
    }
  }
  auto record = std::make_unique<EncodedRecord>();
  record->buffer.resize(IntelEncTask::kBitstreamBytes);
  return record;
}

void H265HardEncoder::Impl::ReturnEncodedStreamBuffer(std::unique_ptr<EncodedRecord> record) {
  if (record == nullptr) {
    OVX_MSDK_LOG(kLevelError, "buffer is null");
    return;
  }
  record->image = EncodedImage();
  std::lock_guard lock(free_list_lock_);
  if (free_list_.size() < kKeptStreamRecords) free_list_.push_back(std::move(record));
}

void H265HardEncoder::Impl::ReleaseStreamBufferPool() {
  std::lock_guard lock(free_list_lock_);
  free_list_.clear();
}

int32_t H265HardEncoder::Impl::AllocateSufficientBuffer(IntelEncTask* task) {
  if (encoder_ == nullptr) return MFX_ERR_NOT_INITIALIZED;
  mfxVideoParam current{};
  const mfxStatus status = encoder_->GetVideoParam(&current);
  if (status < MFX_ERR_NONE) {
    OVX_MSDK_LOG(kLevelError, "GetFirstEncoder fail code[%d]", static_cast<int>(status));
    return status;
  }
  const size_t needed = size_t{current.mfx.BufferSizeInKB} * 1000;
  if (task->bitstream.MaxLength < needed && !task->GrowBuffer(needed)) return MFX_ERR_MEMORY_ALLOC;
  return kOk;
}

void H265HardEncoder::Impl::UpdateEncodeStatistics(int64_t begin_ms, int64_t end_ms) {
  std::lock_guard lock(stats_lock_);
  EncodeTimeStats& s = stats_;
  const uint32_t d = static_cast<uint32_t>(end_ms - begin_ms);
  if (d > g_slow_encode_ms) ++s.slow_frames;
  s.sum += d;
  ++s.count;
  s.total_time += d;
  ++s.total_frames;
  if (!s.first_window_done) {
    s.current = s.sum / s.count;
    s.overall = static_cast<uint32_t>(s.total_time / s.total_frames);
    if (s.started) {
      s.minimum = std::min(s.minimum, s.current);
      s.maximum = std::max(s.maximum, s.current);
    } else {
      s.window_start = begin_ms;
      s.started = true;
      s.minimum = s.maximum = s.current;
    }
  }
  if (end_ms - s.window_start > 1000) {
    s.window_start = end_ms;
    if (s.count != 0) s.current = s.sum / s.count;
    s.overall = static_cast<uint32_t>(s.total_time / s.total_frames);
    s.sum = s.count = 0;
    s.first_window_done = true;
    s.minimum = std::min(s.minimum, s.current);
    s.maximum = std::max(s.maximum, s.current);
  }
}

// ================================================================ the public face

H265HardEncoder::H265HardEncoder(const Clock& clock, int32_t id, MsdkPlatform* platform)
    : impl_(std::make_unique<Impl>(clock, id, platform != nullptr ? *platform : MsdkPlatform::Process())) {
  EncParamsProvider* provider = impl_->platform_.providers().GetDefaultEncProvider(SYSTEM_MEMORY);
  if (provider == nullptr || provider->IsSuccess() == 0) OVX_MSDK_LOG(kLevelError, "error get default enc provider");
}

H265HardEncoder::~H265HardEncoder() {
  OVX_MSDK_LOG(kLevelInfo, "dying");
  impl_->stopping_ = true;
  impl_->enc_pool_.Wake();
  impl_->vpp_pool_.Wake();
  std::lock_guard lock(impl_->api_lock_);
  impl_->Release(true);
}

int32_t H265HardEncoder::InitEncode(const VideoCodec* settings, int32_t, uint32_t, uint32_t) {
  std::lock_guard lock(impl_->api_lock_);
  return impl_->InitEncode(settings);
}

int32_t H265HardEncoder::Encode(const RawImage& frame, const CodecSpecificInfo*, int32_t* frame_type, int32_t extra) {
  std::lock_guard lock(impl_->api_lock_);
  return impl_->Encode(frame, frame_type, extra);
}

int32_t H265HardEncoder::EncodeWithPvcInfo(const RawImage& frame, const CodecSpecificInfo* info, int32_t* frame_type,
                                           int32_t extra, int32_t key_frame_request, int32_t qp) {
  std::lock_guard lock(impl_->api_lock_);
  impl_->pvc_key_frame_request_ = key_frame_request;
  impl_->pvc_qp_ = qp;
  return Encode(frame, info, frame_type, extra);
}

int32_t H265HardEncoder::RegisterEncodeCompleteCallback(EncodedImageCallback* callback) {
  impl_->callback_ = callback;
  return 0;
}

int32_t H265HardEncoder::GetEncoderStatistics(EncoderStatistics* stats) {
  if (stats == nullptr) return kBadArgument;
  std::lock_guard lock(impl_->stats_lock_);
  const EncodeTimeStats& s = impl_->stats_;
  stats->encFrameCounts = g_delta_frames + g_key_frames;
  stats->currentEncodeDelay = s.current;
  stats->maxEncodeDelay = s.maximum;
  stats->minEncodeDelay = s.minimum;
  stats->meanEncodeDelay = s.overall;
  stats->sndFirFrameCount = static_cast<uint32_t>(g_key_frames.load());
  stats->encOverTimeCnt = s.slow_frames;
  return 0;
}

int32_t H265HardEncoder::Release() {
  impl_->stopping_ = true;
  impl_->enc_pool_.Wake();
  impl_->vpp_pool_.Wake();
  std::lock_guard lock(impl_->api_lock_);
  const int32_t result = impl_->Release(false);
  impl_->enc_pool_.ClearWake();
  impl_->vpp_pool_.ClearWake();
  impl_->stopping_ = false;
  return result;
}

int32_t H265HardEncoder::Reset() {
  std::lock_guard lock(impl_->api_lock_);
  return impl_->Reset();
}

int32_t H265HardEncoder::SetRates(uint32_t bitrate_kbps, uint32_t frame_rate) {
  std::lock_guard lock(impl_->api_lock_);
  return impl_->SetRates(bitrate_kbps, frame_rate);
}

int32_t H265HardEncoder::SetEncodeTimeThreshold(const uint32_t* threshold_ms) {
  if (threshold_ms != nullptr) g_slow_encode_ms = *threshold_ms;
  return 0;
}

int32_t H265HardEncoder::GetCodecResolution(uint32_t* width, uint32_t* height) {
  if (width == nullptr || height == nullptr) {
    OVX_MSDK_LOG(kLevelError, "width[%p] or height[%p] is null!", static_cast<void*>(width),
                 static_cast<void*>(height));
    return kBadArgument;
  }
  *width = impl_->ctrl_width_;
  *height = impl_->ctrl_height_;
  return 0;
}

void H265HardEncoder::SetEncodeChrCallback(EncodeChrCallback* callback) { impl_->chr_callback_ = callback; }

}  // namespace ovx_engine
