/*
 * Builds fixed 1080p60 parameter sets for the HEVC encoder and for VPP, and lets the SDK check and
 * correct them in place. Each provider does this in its constructor through UsableSession and
 * records the outcome in success_, and GetParams copies the set out only when that is 1. The
 * factory creates providers on demand and caches one copy of the parameters per slot. Extended
 * buffers live in three parallel vectors, and Sync must follow each change to them so that the SDK
 * structure points at the current list.
 */
#include "video_coding/codecs/h265/msdk/params_provider.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <numeric>

#include "video_coding/codecs/h265/msdk/msdk_log.h"
#include "video_coding/codecs/h265/msdk/msdk_session.h"

namespace ovx_engine {

// Tries a whole rate, then an NTSC rate, then a reduced fraction over 10000. 60 gives 60/1 and 0
// gives 0/1.
void ConvertFrameRate(double frame_rate, mfxU32& numerator, mfxU32& denominator) {
  const double rounded = std::floor(frame_rate + 0.5);
  if (std::fabs(frame_rate - rounded) < 0.0001) {
    numerator = static_cast<mfxU32>(rounded);
    denominator = 1;
    return;
  }
  // For 29.97, ntsc is 30, and 29.97 * 1001 = 29999.97 lies within 10 of 30000, so the result is
  // 30000/1001.
  const double ntsc = std::floor(frame_rate * 1.001 + 0.5);
  if (std::fabs(frame_rate * 1001 - ntsc * 1000) < 10) {
    numerator = static_cast<mfxU32>(ntsc * 1000);
    denominator = 1001;
    return;
  }
  // For 12.5 this starts as 125000/10000; the common divisor 5000 reduces it to 25/2. Digits
  // beyond the fourth decimal are rounded away.
  numerator = static_cast<mfxU32>(frame_rate * 10000 + 0.5);
  denominator = 10000;
  const mfxU32 divisor = std::gcd(numerator, denominator);
  numerator /= divisor;
  denominator /= divisor;
}

// ---- the parameter wrapper ----

MfxVideoParams& MfxVideoParams::operator=(const MfxVideoParams& other) {
  if (this == &other) return *this;
  // Brings over the other object's ExtParam pointer too; Sync has to replace it, or both objects
  // would share one list.
  param_ = other.param_;
  storage_.clear();
  sizes_.clear();
  list_.clear();
  for (size_t i = 0; i < other.list_.size(); ++i) {
    void* copy = AddBuffer(other.list_[i]->BufferId, other.sizes_[i]);
    // Copies the buffer bytes as they are, so a pointer stored inside a buffer still refers to the
    // source's data.
    std::memcpy(copy, other.list_[i], other.sizes_[i]);
  }
  Sync();
  return *this;
}

// Does not look for an existing buffer with this id; Add does that first.
void* MfxVideoParams::AddBuffer(mfxU32 id, size_t bytes) {
  if (list_.size() >= kMaxExtBuffers) return nullptr;
  // Rounds up to whole 8-byte words, so 20 bytes take 3 words, and make_unique zeroes them.
  // BufferSz still gets the exact size.
  auto body = std::make_unique<uint64_t[]>((bytes + 7) / 8);
  auto* header = reinterpret_cast<mfxExtBuffer*>(body.get());
  header->BufferId = id;
  header->BufferSz = static_cast<mfxU32>(bytes);
  list_.push_back(header);
  sizes_.push_back(bytes);
  storage_.push_back(std::move(body));
  // push_back may have moved the pointer array that ExtParam refers to. The buffer bodies stay
  // where they are, so pointers returned earlier remain valid.
  Sync();
  return header;
}

void* MfxVideoParams::FindBuffer(mfxU32 id) {
  const auto it = std::find_if(list_.begin(), list_.end(), [&](const mfxExtBuffer* b) { return b->BufferId == id; });
  return it == list_.end() ? nullptr : *it;
}

// Frees the buffer, so pointers to it from Add or Find become invalid. An absent id changes
// nothing. The three erases use the same index to keep the vectors in step.
void MfxVideoParams::Remove(mfxU32 id) {
  for (size_t i = 0; i < list_.size(); ++i) {
    if (list_[i]->BufferId != id) continue;
    list_.erase(list_.begin() + static_cast<ptrdiff_t>(i));
    sizes_.erase(sizes_.begin() + static_cast<ptrdiff_t>(i));
    storage_.erase(storage_.begin() + static_cast<ptrdiff_t>(i));
    break;
  }
  Sync();
}

void MfxVideoParams::Sync() {
  param_.ExtParam = list_.empty() ? nullptr : list_.data();
  param_.NumExtParam = static_cast<mfxU16>(list_.size());
}

namespace {

// Rounds up to a multiple of 16: 1080 becomes 1088 and 1920 stays as it is.
constexpr mfxU16 kAlign16(uint32_t value) { return static_cast<mfxU16>((value + 15) & ~15u); }

IntelMsdkSession* UsableSession(IntelMsdkSessionFactory& sessions, int32_t memory_type) {
  IntelMsdkSession* session = sessions.Instance(memory_type);
  if (session == nullptr) {
    OVX_MSDK_LOG(kLevelError, "Get IntelMsdkSession fail!");
    return nullptr;
  }
  if (!session->Init()) {
    OVX_MSDK_LOG(kLevelError, "init capability querier for intel media sdk fail!");
    return nullptr;
  }
  if (!session->Support()) {
    OVX_MSDK_LOG(kLevelError, "This platform does not support this intel msdk!");
    return nullptr;
  }
  return session;
}

}  // namespace

// ---- encoder parameters ----

EncParamsProvider::EncParamsProvider(IntelMsdkSessionFactory& sessions, int32_t memory_type, uint16_t profile)
    : memory_type_(memory_type), profile_(profile) {
  OVX_MSDK_LOG(kLevelInfo, "memType %d, width %d, height %d, Profile %d, Level %d, bitrate %d, framerate %d",
               memory_type, kWidth, kHeight, profile, kLevel, kBitrateKbps, kFrameRate);
  std::lock_guard lock(mutex_);
  Init(sessions);
  // Says only that Init has finished, also after a failure; success_ carries the outcome.
  initialised_ = true;
  initialised_changed_.notify_all();
}

// Returning early leaves success_ at 0, so a missing session, a missing component or a refused
// Query all count as failure.
void EncParamsProvider::Init(IntelMsdkSessionFactory& sessions) {
  OVX_MSDK_LOG(kLevelInfo, "memType[%d]", memory_type_);
  IntelMsdkSession* session = UsableSession(sessions, memory_type_);
  if (session == nullptr) return;
  mfxVideoParam& p = params_.param();
  p.mfx.CodecId = MFX_CODEC_HEVC;
  OVX_MSDK_LOG(kLevelDebug, "CodecId:%d", static_cast<int>(p.mfx.CodecId));
  p.mfx.CodecProfile = profile_;
  p.mfx.CodecLevel = kLevel;
  p.mfx.TargetUsage = MFX_TARGETUSAGE_4;
  // The largest value of this 16-bit field, which makes the distance between I-frames as long as
  // it can express.
  p.mfx.GopPicSize = 65535;
  // A distance of 1 between reference frames means no B-frames.
  p.mfx.GopRefDist = 1;
  p.mfx.RateControlMethod = MFX_RATECONTROL_CQP;
  p.mfx.BufferSizeInKB = kBitrateKbps;
  p.mfx.TargetKbps = kBitrateKbps;
  p.mfx.MaxKbps = kBitrateKbps;
  p.mfx.NumRefFrame = 1;
  p.mfx.LowPower = MFX_CODINGOPTION_OFF;
  OVX_MSDK_LOG(kLevelDebug, "LowPower:%d", p.mfx.LowPower);
  ConvertFrameRate(kFrameRate, p.mfx.FrameInfo.FrameRateExtN, p.mfx.FrameInfo.FrameRateExtD);
  p.IOPattern = memory_type_ == SYSTEM_MEMORY ? MFX_IOPATTERN_IN_SYSTEM_MEMORY : MFX_IOPATTERN_IN_VIDEO_MEMORY;
  p.mfx.FrameInfo.FourCC = MFX_FOURCC_NV12;
  p.mfx.FrameInfo.ChromaFormat = MFX_CHROMAFORMAT_YUV420;
  // The crop holds the visible 1920x1080 picture, while Width and Height hold the aligned
  // 1920x1088 surface.
  p.mfx.FrameInfo.CropW = kWidth;
  p.mfx.FrameInfo.CropH = kHeight;
  p.mfx.FrameInfo.Width = kAlign16(kWidth);
  p.mfx.FrameInfo.Height = kAlign16(kHeight);
  p.mfx.FrameInfo.PicStruct = MFX_PICSTRUCT_PROGRESSIVE;

  // Buffers arrive zeroed, and the SDK reads zero in most option fields as unspecified, so the
  // driver picks what is not set here.
  auto* option = params_.Add<mfxExtCodingOption>(MFX_EXTBUFF_CODING_OPTION);
  option->NalHrdConformance = MFX_CODINGOPTION_OFF;
  option->AUDelimiter = MFX_CODINGOPTION_OFF;
  option->PicTimingSEI = MFX_CODINGOPTION_OFF;
  OVX_MSDK_LOG(kLevelDebug, "RateDistortionOpt:%d", option->RateDistortionOpt);
  auto* option2 = params_.Add<mfxExtCodingOption2>(MFX_EXTBUFF_CODING_OPTION2);
  option2->MaxFrameSize = 1000000;
  option2->RepeatPPS = MFX_CODINGOPTION_OFF;
  option2->BRefType = MFX_B_REF_OFF;
  option2->MinQPI = option2->MinQPP = option2->MinQPB = 21;
  option2->MaxQPI = option2->MaxQPP = option2->MaxQPB = 46;
  option2->EnableMAD = MFX_CODINGOPTION_ON;
  OVX_MSDK_LOG(kLevelDebug, "MBBRC:%d", option2->MBBRC);
  auto* option3 = params_.Add<mfxExtCodingOption3>(MFX_EXTBUFF_CODING_OPTION3);
  option3->EnableMBQP = MFX_CODINGOPTION_ON;
  option3->GPB = MFX_CODINGOPTION_OFF;
  p.AsyncDepth = 1;

  std::unique_ptr<MsdkEncode> encode = session->session()->CreateEncode();
  if (encode == nullptr) {
    OVX_MSDK_LOG(kLevelError, "new mfxVideoENCODE fail!");
    return;
  }
  // Input and output are the same structure, so the values the SDK corrects are the ones passed to
  // Init and later copied out.
  mfxStatus status = encode->Query(params_.get(), params_.get());
  OVX_MSDK_LOG(kLevelInfo, "ExtBRC[%d]", params_.Find<mfxExtCodingOption2>(MFX_EXTBUFF_CODING_OPTION2)->ExtBRC);
  // Only negative codes are errors; a positive warning, such as one for adjusted parameters, is
  // accepted.
  if (status < MFX_ERR_NONE) {
    OVX_MSDK_REPORT("_memType[%d] MFXVideoENCODE_Query failed[%d]", memory_type_, static_cast<int>(status));
    return;
  }
  status = encode->Init(params_.get());
  if (status < MFX_ERR_NONE) {
    OVX_MSDK_REPORT("_memType[%d] MFXVideoENCODE_Init failed[%d]", memory_type_, static_cast<int>(status));
    success_ = 0;
  } else {
    success_ = 1;
  }
  // Closes the trial encoder before another one is created on the same session.
  encode.reset();
  // For video memory, asks for the encoder's capability just to log it. A failure here leaves
  // success_ as it was.
  if (memory_type_ != SYSTEM_MEMORY) {
    std::unique_ptr<MsdkEncode> query = session->session()->CreateEncode();
    params_.Add<mfxExtEncoderCapability>(MFX_EXTBUFF_ENCODER_CAPABILITY);
    status = query ? query->Query(params_.get(), params_.get()) : MFX_ERR_NULL_PTR;
    if (status < MFX_ERR_NONE) {
      OVX_MSDK_LOG(kLevelWarning, "_memType[%d] Not support mfxExtEncoderCapability[%d]", memory_type_,
                   static_cast<int>(status));
    } else if (auto* capability = params_.Find<mfxExtEncoderCapability>(MFX_EXTBUFF_ENCODER_CAPABILITY)) {
      OVX_MSDK_LOG(kLevelInfo, "_memType[%d] EncoderCapability MBPerSec[%u]", memory_type_, capability->MBPerSec);
    }
    // The buffer served this query alone and must not travel with the copies handed out.
    params_.Remove(MFX_EXTBUFF_ENCODER_CAPABILITY);
  }
  OVX_MSDK_LOG(kLevelInfo, "exit EncParamsProvider Init");
}

int EncParamsProvider::IsSuccess() {
  std::unique_lock lock(mutex_);
  if (!initialised_) {
    OVX_MSDK_LOG(kLevelInfo, "EncParamsProvider not init, wait a second");
    // The wait releases the mutex while it sleeps; after two seconds without a finished Init the
    // answer is 0.
    initialised_changed_.wait_for(lock, std::chrono::milliseconds(2000), [&] { return initialised_; });
    if (!initialised_) {
      OVX_MSDK_LOG(kLevelError, "EncParamsProvider not init!");
      return 0;
    }
  }
  return success_;
}

int EncParamsProvider::GetParams(MfxVideoParams& out) {
  // IsSuccess locks mutex_ itself, so it has to return before the lock below is taken.
  if (IsSuccess() == 0) return 0;
  std::lock_guard lock(mutex_);
  out = params_;
  return 1;
}

// ---- VPP parameters ----

VppParamsProvider::VppParamsProvider(IntelMsdkSessionFactory& sessions, int32_t memory_type)
    : memory_type_(memory_type) {
  Init(sessions);
}

void VppParamsProvider::Init(IntelMsdkSessionFactory& sessions) {
  OVX_MSDK_LOG(kLevelInfo, "memType[%d]", memory_type_);
  IntelMsdkSession* session = UsableSession(sessions, memory_type_);
  if (session == nullptr) return;
  // Taken after the session lookup, so this mutex is not held while a session is being opened.
  std::lock_guard lock(mutex_);
  mfxVideoParam& p = params_.param();
  p.IOPattern = memory_type_ == SYSTEM_MEMORY ? MFX_IOPATTERN_IN_SYSTEM_MEMORY | MFX_IOPATTERN_OUT_SYSTEM_MEMORY
                                              : MFX_IOPATTERN_IN_VIDEO_MEMORY | MFX_IOPATTERN_OUT_VIDEO_MEMORY;
  mfxFrameInfo& in = p.vpp.In;
  in.PicStruct = MFX_PICSTRUCT_PROGRESSIVE;
  ConvertFrameRate(kFrameRate, in.FrameRateExtN, in.FrameRateExtD);
  in.Width = kAlign16(kWidth);
  in.Height = kAlign16(kHeight);
  in.CropW = kWidth;
  in.CropH = kHeight;
  // Output equals input in size and rate, so these defaults ask for neither scaling nor rate
  // conversion.
  p.vpp.Out = in;
  for (mfxFrameInfo* info : {&p.vpp.In, &p.vpp.Out}) {
    info->FourCC = MFX_FOURCC_NV12;
    info->ChromaFormat = MFX_CHROMAFORMAT_YUV420;
    info->Shift = 0;
  }
  // Switches these four filters off. The list is a member because AlgList holds only a pointer to
  // it, and it must stay alive through Query.
  do_not_use_ = {MFX_EXTBUFF_VPP_DENOISE, MFX_EXTBUFF_VPP_SCENE_ANALYSIS, MFX_EXTBUFF_VPP_DETAIL,
                 MFX_EXTBUFF_VPP_PROCAMP};
  auto* dont = params_.Add<mfxExtVPPDoNotUse>(MFX_EXTBUFF_VPP_DONOTUSE);
  dont->NumAlg = static_cast<mfxU32>(do_not_use_.size());
  dont->AlgList = do_not_use_.data();
  p.AsyncDepth = 1;
  std::unique_ptr<MsdkVpp> vpp = session->session()->CreateVpp();
  // Query alone decides here; no VPP component is initialised. A component that cannot be created
  // becomes an error status and takes the failure branch.
  const mfxStatus status = vpp ? vpp->Query(params_.get(), params_.get()) : MFX_ERR_INVALID_HANDLE;
  if (status >= MFX_ERR_NONE) {
    success_ = 1;
  } else {
    success_ = 0;
    OVX_MSDK_REPORT("_memType[%d] MFXVideoVPP_Query failed[%d]", memory_type_, static_cast<int>(status));
  }
  // Must go before params_ is copied: the copy would keep the AlgList pointer into do_not_use_,
  // which is emptied next.
  params_.Remove(MFX_EXTBUFF_VPP_DONOTUSE);
  do_not_use_.clear();
}

int VppParamsProvider::IsSuccess() {
  std::lock_guard lock(mutex_);
  return success_;
}

int VppParamsProvider::GetParams(MfxVideoParams& out) {
  std::lock_guard lock(mutex_);
  // Reads success_ directly because the mutex that IsSuccess would lock is already held.
  if (success_ == 0) return 0;
  out = params_;
  return 1;
}

// ---- the factory ----

const MfxVideoParams* VidParamsProviderFactory::GetDefaultEncParams(int32_t memory_type) {
  std::lock_guard lock(mutex_);
  OVX_MSDK_LOG(kLevelInfo, "memType %d", memory_type);
  const int slot = Slot(memory_type);
  // Type 0 uses slot 0 and type 2 uses slot 1; type 1, for example, gets -1 and therefore null.
  if (slot < 0) return nullptr;
  // The HEVC Main profile: the hardware encoder never asks for another.
  if (enc_providers_[slot] == nullptr) {
    enc_providers_[slot] = std::make_unique<EncParamsProvider>(sessions_, memory_type, MFX_PROFILE_HEVC_MAIN);
  }
  if (enc_params_[slot] != nullptr) return enc_params_[slot].get();
  auto copy = std::make_unique<MfxVideoParams>();
  // The provider stays in its slot after a failed proof, so later calls return null without trying
  // the hardware again until ReleaseAll. On success the returned pointer is valid until
  // ReleaseAll.
  if (enc_providers_[slot]->GetParams(*copy) == 0) return nullptr;
  enc_params_[slot] = std::move(copy);
  return enc_params_[slot].get();
}

const MfxVideoParams* VidParamsProviderFactory::GetDefaultVppParams(int32_t memory_type) {
  std::lock_guard lock(mutex_);
  const int slot = Slot(memory_type);
  if (slot < 0) return nullptr;
  // Once cached, the copy is returned without asking the provider again.
  if (vpp_params_[slot] != nullptr) return vpp_params_[slot].get();
  if (vpp_providers_[slot] == nullptr)
    vpp_providers_[slot] = std::make_unique<VppParamsProvider>(sessions_, memory_type);
  auto copy = std::make_unique<MfxVideoParams>();
  if (vpp_providers_[slot]->GetParams(*copy) == 0) return nullptr;
  vpp_params_[slot] = std::move(copy);
  return vpp_params_[slot].get();
}

// The argument is only logged. Slot 0 is the one GetDefaultEncParams uses for type 0, so whichever
// runs first does the proof for both. The result is not null even when the proof failed; IsSuccess
// tells.
EncParamsProvider* VidParamsProviderFactory::GetDefaultEncProvider(int32_t memory_type) {
  std::lock_guard lock(mutex_);
  OVX_MSDK_LOG(kLevelInfo, "memType %d", memory_type);
  if (enc_providers_[0] == nullptr) {
    enc_providers_[0] = std::make_unique<EncParamsProvider>(sessions_, SYSTEM_MEMORY, MFX_PROFILE_HEVC_MAIN);
  }
  return enc_providers_[0].get();
}

VppParamsProvider* VidParamsProviderFactory::GetDefaultVppProvider(int32_t memory_type) {
  std::lock_guard lock(mutex_);
  OVX_MSDK_LOG(kLevelInfo, "memType %d", memory_type);
  if (vpp_providers_[0] == nullptr) vpp_providers_[0] = std::make_unique<VppParamsProvider>(sessions_, SYSTEM_MEMORY);
  return vpp_providers_[0].get();
}

// Invalidates the provider and parameter pointers handed out before, so callers must have stopped
// using them. The next request builds and proves a new provider.
void VidParamsProviderFactory::ReleaseAll() {
  std::lock_guard lock(mutex_);
  for (int i = 0; i < 2; ++i) {
    enc_providers_[i].reset();
    vpp_providers_[i].reset();
    enc_params_[i].reset();
    vpp_params_[i].reset();
  }
}

}  // namespace ovx_engine
