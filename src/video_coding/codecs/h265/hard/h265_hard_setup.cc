// The hardware encoder's set-up: parameters, Media SDK components, rates, reset and release.
#include "video_coding/codecs/h265/hard/h265_hard_encoder_impl.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "system_wrappers/cpu_features.h"
#include "system_wrappers/mutex.h"
#include "video_coding/codecs/h265/msdk/msdk_log.h"

namespace ovx_engine {

using namespace h265_hard;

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

bool H265HardEncoder::Impl::WaitForDrain(std::unique_lock<ovx_engine::Mutex>& lock,
                                         ovx_engine::ConditionVariable& drained) {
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

}  // namespace ovx_engine
