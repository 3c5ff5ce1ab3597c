/*
 * Holds one owner's set of optional picture filters, plus a send-side preprocessor when one is
 * asked for, and hands frames to them. SetProcessParams creates or drops the filter objects, and a
 * later frame call either finds its object or answers that the filter is off. Brightening and face
 * beauty live in one engine made with the module, so their switches go to that engine instead. A
 * single recursive lock covers member access, because a switch can take it again while the
 * settings call already holds it. The static functions need no module: they load the shared
 * segmentation resources and work out which inference modes a machine can run.
 */
#include "video_processing/video_processing_module.h"

#include <algorithm>
#include <new>
#include <string_view>

#include "system_wrappers/cpu_features.h"
#include "system_wrappers/recursive_mutex.h"
#include "system_wrappers/trace.h"
#include "video_processing/segmentation/ipc.h"

namespace ovx_engine {
namespace {

// Negative sides become 0 here, because a plain cast would turn -1 into 4294967295 and make the
// frame look huge.
uint32_t Side(int32_t v) { return v > 0 ? static_cast<uint32_t>(v) : 0; }

bool Contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// The processor generation after the dash of a brand such as "Core(TM) i7-8550U": the first digit (g1) and
// the first two digits (g2) read as numbers, 0 where no digit leads.
struct Generation {
  int g1 = 0, g2 = 0;
};
// Both numbers stop at the first character that is not a digit: i7-8550U gives 8 and 85, i7-10700
// gives 1 and 10, m3-7Y30 gives 7 and 7. The dash must be a real position, since npos + 1 wraps to
// 0 and would read the start of the brand; both callers test for npos first.
Generation GenerationAfterDash(std::string_view brand, size_t dash) {
  auto leading = [&](size_t n) {
    int value = 0;
    // The size test comes before the character is read, so a brand that ends in a dash gives 0.
    for (size_t i = dash + 1; i < brand.size() && i <= dash + n && brand[i] >= '0' && brand[i] <= '9'; ++i) {
      value = value * 10 + (brand[i] - '0');
    }
    return value;
  };
  return {leading(1), leading(2)};
}

// Processors named by model that run the CPU inference although their brand says neither Core nor Xeon.
constexpr std::string_view kCpuInferenceModels[] = {"Z3460", "Z3480", "Z3530", "Z3560", "Z3570",
                                                    "Z3580", "Z3590", "N3350", "N3450", "N4200"};

}  // namespace

std::unique_ptr<VideoProcessingModule> VideoProcessingModule::Create(int32_t id, bool with_preprocessor,
                                                                     const Clock& clock, const CpuInfo& cpu) {
  OVX_TRACE(kModuleAll, kLevelInfo, id, "VideoProcessingModule::Create()");
  // The nothrow form covers only the module's own storage, and null is returned when that fails. A
  // bad_alloc rethrown by the constructor still reaches the caller.
  return std::unique_ptr<VideoProcessingModule>(new (std::nothrow)
                                                    VideoProcessingModule(id, with_preprocessor, clock, cpu));
}

// The engine is created before the body runs and is held by a raw pointer, so each way out of this
// class has to destroy it by hand. The other owned parts are smart pointers and start out empty,
// apart from the preprocessor made here on request.
VideoProcessingModule::VideoProcessingModule(int32_t id, bool with_preprocessor, const Clock& clock, const CpuInfo& cpu)
    : id_(id), cpu_(cpu), engine_(ZUBEngineAPI::Create(static_cast<uint32_t>(id), cpu)) {
  if (with_preprocessor) {
    std::lock_guard<RecursiveMutex> hold(lock_);
    // Two failures are told apart. No storage for the preprocessor itself gives a null pointer,
    // and the module lives on with its send-side calls answering as if none was requested. A
    // bad_alloc thrown while the preprocessor is being constructed lands in the handler and ends
    // the module's construction.
    try {
      preprocessor_.reset(new (std::nothrow) VPMFramePreprocessor(id, clock));
    } catch (const std::bad_alloc&) {
      // The preprocessor's own parts ran out of memory: the destructor will not run, so the engine goes here.
      ZUBEngineAPI::Destroy(&engine_);
      throw;
    }
    if (!preprocessor_) OVX_TRACE(kModuleAll, kLevelError, id_, "failed to create VPMFramePreprocessor!!!");
  }
  OVX_TRACE(kModuleAll, kLevelInfo, id_, "constructor");
}

VideoProcessingModule::~VideoProcessingModule() {
  OVX_TRACE(kModuleAll, kLevelInfo, id_, "destructor");
  // The guard is released at the end of this body, before the members are destroyed, so lock_ is
  // no longer held when it goes away itself.
  std::lock_guard<RecursiveMutex> hold(lock_);
  background_.reset();
  ZUBEngineAPI::Destroy(&engine_);
  contrast_.reset();
  OVX_TRACE(kModuleAll, kLevelInfo, id_, "ZUBEngineAPI::Destroy");
  deflickering_.reset();
  denoising_.reset();
  preprocessor_.reset();
}

void VideoProcessingModule::Destroy(std::unique_ptr<VideoProcessingModule>& module) {
  if (!module) return;
  int32_t id = 0;
  {
    // This block has to close before the module is deleted: the guard refers to lock_ inside the
    // module and would otherwise unlock freed memory. The id is copied out for the trace, and the
    // destructor takes the lock again for itself.
    std::lock_guard<RecursiveMutex> hold(module->lock_);
    id = module->id_;
  }
  OVX_TRACE(kModuleAll, kLevelInfo, id, "VideoProcessingModule::destroy()");
  module.reset();
}

int32_t VideoProcessingModule::LoadAlgoCommonResources(const AlgoInitParams* params) {
  if (params == nullptr) {
    OVX_TRACE(kModuleError, kLevelError, kNoTraceId, "pstAlgoInitParams is nullptr.");
    return -3;
  }
  // Without the background bit this succeeds at once and the segmentation service is not touched,
  // so the directories may stay null in that case.
  if ((params->algo_mask & AlgoInitParams::kBackgroundProcess) == 0) return 0;
  // These resources go into the same service instance that ToggleBackgroundProcess later gives to
  // each background processor. A refusal is passed on with the service's own code.
  const int32_t r = SegmentationService::Instance().LoadSegResources(
      params->model_directory, params->seg_proc_directory, params->seg_coord_directory, params->bp_ability_mask);
  if (r != 0) OVX_TRACE(kModuleError, kLevelError, kNoTraceId, "LoadBPResources failed");
  return r;
}

uint8_t VideoProcessingModule::CheckOpenvinoMode() {
  MachineFacts facts;
  facts.native_64bit = seg::IsNative64BitSystem();
  facts.os_name = OperatingSystemName();
  // The brand and the adapters matter only on 64-bit Windows 10; the check below asks for them no sooner.
  if (Contains(facts.os_name, "Windows 10") && facts.native_64bit) {
    facts.cpu_brand = CPUFeatures::GetCpuBrand();
    for (const auto& adapter : DisplayAdapters()) facts.adapters.push_back(adapter.first);
  }
  return CheckOpenvinoMode(facts);
}

// Works only from the facts it is given, so a result can be reproduced for a machine other than
// the one it runs on. The graphics and CPU bits are decided separately, and either can be set
// without the other.
uint8_t VideoProcessingModule::CheckOpenvinoMode(const MachineFacts& facts) {
  OVX_TRACE(kModuleAll, kLevelInfo, kNoTraceId, "OSInfo:%s", facts.os_name.c_str());
  Trace::AddReport("LOG_BACK_GROUND", "OSInfo:%s", facts.os_name.c_str());
  if (!Contains(facts.os_name, "Windows 10") || !facts.native_64bit) return 0;
  const std::string_view brand = facts.cpu_brand;
  OVX_TRACE(kModuleAll, kLevelInfo, kNoTraceId, "CPUInfo:%s", facts.cpu_brand.c_str());
  OVX_TRACE(kModuleAll, kLevelInfo, kNoTraceId, "GPUInfos size:%d", static_cast<int>(facts.adapters.size()));
  Trace::AddReport("LOG_BACK_GROUND", "CPUInfo:%s", facts.cpu_brand.c_str());
  uint8_t modes = 0;
  // The graphics inference needs an Intel HD or Iris Pro adapter beside a Xeon or a Core of generation 6
  // or later (or 10 and later, whose two digits start with 1).
  for (const std::string& adapter : facts.adapters) {
    Trace::AddReport("LOG_BACK_GROUND", "GPUInfo:%s", adapter.c_str());
    // The match is on substrings, so "Intel(R) UHD Graphics 620" passes through the "HD" inside
    // "UHD".
    if (!Contains(adapter, "Intel(R)") || !(Contains(adapter, "Iris(TM) Pro") || Contains(adapter, "HD"))) continue;
    if (Contains(brand, "Xeon")) {
      modes = kInferOnGpu;
      break;
    }
    // The brand is the same for each adapter, so for a processor that is neither Xeon nor Core the
    // rest of the loop only reports adapter names.
    if (!Contains(brand, "Core")) continue;
    const size_t dash = brand.find('-');
    // A Core brand without a dash, such as "Intel(R) Core(TM) Ultra 7 155H", has no generation to
    // read. The CPU test for Intel Core needs the dash as well, so leaving here with 0 loses
    // nothing for it.
    if (dash == std::string_view::npos) return 0;
    const Generation g = GenerationAfterDash(brand, dash);
    // An i7-8550U passes on its first digit, 8. An i7-10700 reads as 1 and 10 and passes only by
    // the second test, while an i7-4770 reads as 4 and 47 and fails both.
    if (g.g1 >= 6 || g.g2 == 10) {
      modes = kInferOnGpu;
      break;
    }
  }
  // The CPU bit does not depend on the adapters and is added to whatever the loop found. Xeons and
  // the listed models get it without any generation test.
  if (Contains(brand, "Intel(R) Core")) {
    const size_t dash = brand.find('-');
    if (dash != std::string_view::npos) {
      const Generation g = GenerationAfterDash(brand, dash);
      if (g.g1 >= 6 || g.g2 <= 11) modes |= kInferOnCpu;
    }
  } else if (Contains(brand, "Intel(R) Xeon") ||
             std::any_of(std::begin(kCpuInferenceModels), std::end(kCpuInferenceModels),
                         [&](std::string_view model) { return Contains(brand, model); })) {
    modes |= kInferOnCpu;
  }
  return modes;
}

int32_t VideoProcessingModule::GetFrameStats(FrameStats& stats, const VideoFrame& frame) {
  // A frame whose length does not hold its luma plane is refused as a frame of no size.
  const uint32_t w = Side(frame.Width()), h = Side(frame.Height());
  // The product is taken in 64 bits because 65536 x 65536 would wrap to 0 in 32 bits and pass for
  // any length.
  const bool holds = uint64_t{w} * h <= frame.Length();
  // The namespace has to be spelled out: inside the class the plain name finds this member and
  // hides the free function that does the counting.
  return ovx_engine::GetFrameStats(stats, frame.Buffer(), holds ? w : 0, holds ? h : 0);
}

// Only the arguments are checked; the buffer is neither read nor written.
int32_t VideoProcessingModule::ColorEnhancement(uint8_t* buffer, uint32_t width, uint32_t height) {
  if (buffer == nullptr) {
    OVX_TRACE(kModuleAll, kLevelError, kNoTraceId, "Null frame pointer");
    return -1;
  }
  if (width == 0 || height == 0) {
    OVX_TRACE(kModuleAll, kLevelError, kNoTraceId, "Invalid frame size");
    return -1;
  }
  return 0;
}

// The filter objects stay in place and only their state is cleared, with contrast enhancement
// merely marked to start afresh. Background processing is not touched, so its mode and image path
// survive a reset.
void VideoProcessingModule::Reset() {
  std::lock_guard<RecursiveMutex> hold(lock_);
  if (contrast_) contrast_->MarkForReinitialisation();
  if (engine_ != nullptr) {
    engine_->ReleaseFaceBeauty();
    engine_->ReleaseBrightening();
  }
  if (deflickering_) deflickering_->Reset();
  if (denoising_) denoising_->Reset();
  if (preprocessor_) preprocessor_->Reset();
}

void VideoProcessingModule::GetDenoisingPasses(int32_t& passes, int32_t& reserved) {
  std::lock_guard<RecursiveMutex> hold(lock_);
  // With denoising off both outputs keep what the caller put in them, so they need a value
  // beforehand.
  if (denoising_) denoising_->GetDenoisingPasses(passes, reserved);
}

// Each selected switch is tried even after another has failed, and those already applied are not
// undone. A result of -3 therefore means at least one failed, not that nothing changed.
int32_t VideoProcessingModule::SetProcessParams(const ProcessParams& p) {
  std::lock_guard<RecursiveMutex> hold(lock_);
  int32_t failed = 0;
  if (p.mask & ProcessParams::kColorEnhancement) ToggleColorEnhancement(p.color_enhancement);
  if (p.mask & ProcessParams::kContrastEnhancement) failed |= ToggleContrastEnhancement(p.contrast_enhancement != 0);
  // The mask is tested first, so a missing engine counts as a failure only when brightening was
  // actually requested.
  if ((p.mask & ProcessParams::kBrightening) &&
      (engine_ == nullptr || engine_->ToggleBrighteningHandle(p.brightening) != 0)) {
    failed = 1;
  }
  if (p.mask & ProcessParams::kDeflickering) failed |= ToggleDeflickering(p.deflickering != 0);
  if (p.mask & ProcessParams::kDenoising) failed |= ToggleDenoising(p.denoising != 0);
  if ((p.mask & ProcessParams::kFaceBeauty) &&
      (engine_ == nullptr || engine_->ToggleFaceBeautyHandle(p.face_beauty) != 0)) {
    failed = 1;
  }
  if (p.mask & ProcessParams::kBackgroundMode) {
    failed |= ToggleBackgroundProcess(p.background_mode, p.background_image_path);
  }
  // The switches return different negative codes, and ORing them together keeps only the fact that
  // one was not zero.
  return failed != 0 ? -3 : 0;
}

// Creates a member without throwing; false, with the creating line logged, without memory.
template <class T, class... Args>
bool VideoProcessingModule::CreateMember(std::unique_ptr<T>& member, int line, Args&&... args) {
  // Callers check that the member is empty first, because reset would otherwise replace a running
  // filter and lose its state.
  member.reset(new (std::nothrow) T(std::forward<Args>(args)...));
  if (!member) OVX_TRACE(kModuleAll, kLevelError, kNoTraceId, "failed to create member at LINE(%d)!!!", line);
  return member != nullptr;
}

// Colour enhancement changes no picture; its switch is accepted and logged.
void VideoProcessingModule::ToggleColorEnhancement(int32_t enable) {
  OVX_TRACE(kModuleAll, kLevelInfo, id_, "modify color enhancement params, bEnable=%d", enable);
}

// Takes no lock itself and relies on SetProcessParams holding it. Enabling a filter that is
// already on keeps the object and its state; turning it off and on again starts with a new one.
int32_t VideoProcessingModule::ToggleDeflickering(bool enable) {
  OVX_TRACE(kModuleAll, kLevelInfo, id_, "modify deflickering params, bEnable=%d", enable ? 1 : 0);
  if (!enable) {
    deflickering_.reset();
  } else if (!deflickering_ && !CreateMember(deflickering_, __LINE__)) {
    return -2;
  }
  return 0;
}

int32_t VideoProcessingModule::ToggleContrastEnhancement(bool enable) {
  OVX_TRACE(kModuleAll, kLevelInfo, id_, "modify contrast enhancement params, bEnable=%d", enable ? 1 : 0);
  if (!enable) {
    contrast_.reset();
  } else if (!contrast_ && !CreateMember(contrast_, __LINE__)) {
    return -2;
  }
  return 0;
}

int32_t VideoProcessingModule::ToggleDenoising(bool enable) {
  OVX_TRACE(kModuleAll, kLevelInfo, id_, "modify denoising params, bEnable=%d", enable ? 1 : 0);
  if (!enable) {
    denoising_.reset();
    return 0;
  }
  if (!denoising_ && !CreateMember(denoising_, __LINE__, cpu_)) return -2;
  denoising_->InitializeDenoising();  // enabling again restarts it
  return 0;
}

int32_t VideoProcessingModule::ToggleBackgroundProcess(int32_t mode, const std::string& path) {
  OVX_TRACE(kModuleAll, kLevelInfo, id_, "modify background process params, mode=%d, filePath=%p", mode,
            static_cast<const void*>(path.c_str()));
  // SetProcessParams already holds this lock on the same thread, so a mutex that is not recursive
  // would deadlock here.
  std::lock_guard<RecursiveMutex> hold(lock_);
  if (mode == 0) {
    background_.reset();
  } else {
    if (!background_) {
      // The processor stays in a local pointer until InitFixedPara succeeds. On failure
      // background_ remains empty, the stored mode is unchanged and the next request tries again.
      // The type is qualified because the member function BackgroundProcess hides its name inside
      // the class.
      std::unique_ptr<ovx_engine::BackgroundProcess> process(
          new (std::nothrow) ovx_engine::BackgroundProcess(SegmentationService::Instance(), cpu_));
      if (!process) {
        OVX_TRACE(kModuleError, kLevelError, id_, "failed to create background process instance!");
        return -2;
      }
      const int32_t r = process->InitFixedPara();
      if (r != 0) {
        OVX_TRACE(kModuleError, kLevelError, id_, "failed to create background process instance!");
        return r;
      }
      OVX_TRACE(kModuleAll, kLevelInfo, id_, "succeeded to create background process instance(0x%p)!",
                static_cast<const void*>(process.get()));
      background_ = std::move(process);
    }
    // The path is stored only for replacement; other modes leave the previous one in place, and it
    // is still passed along with each frame.
    if (mode == ovx_engine::BackgroundProcess::kReplace) background_path_ = path;
  }
  background_mode_ = mode;
  Trace::AddReport("LOG_BACK_GROUND", "mode = %d", mode);
  return 0;
}

int32_t VideoProcessingModule::ColorEnhancement(VideoFrame& frame) {
  return ColorEnhancement(frame.Buffer(), Side(frame.Width()), Side(frame.Height()));
}

int32_t VideoProcessingModule::Deflickering(VideoFrame& frame, FrameStats* stats) {
  // The lock is held through the whole filter run, so a settings change on another thread cannot
  // delete the filter in the middle of a frame.
  std::lock_guard<RecursiveMutex> hold(lock_);
  if (!deflickering_) return -2;
  // A frame whose length does not hold its luma plane goes in as a frame of no height, which is refused.
  const uint32_t w = Side(frame.Width()), h = Side(frame.Height());
  // A 640 x 480 frame needs 307200 luma bytes; with a length of 300000 it is passed on with 0 rows
  // and its width unchanged.
  const uint32_t rows = uint64_t{w} * h <= frame.Length() ? h : 0;
  return deflickering_->ProcessFrame(frame.Buffer(), w, rows, frame.TimeStamp(), stats);
}

int32_t VideoProcessingModule::Denoising(VideoFrame& frame) {
  std::lock_guard<RecursiveMutex> hold(lock_);
  if (!denoising_) return -2;
  if (frame.Length() < Side(frame.Width()) * Side(frame.Height()) * 3 / 2) return -1;
  return denoising_->ProcessFrame(frame.Buffer(), Side(frame.Width()), Side(frame.Height()));
}

int32_t VideoProcessingModule::ContrastEnhancement(VideoFrame& frame) {
  std::lock_guard<RecursiveMutex> hold(lock_);
  if (!contrast_) return -2;
  const uint32_t w = Side(frame.Width()), h = Side(frame.Height());
  if (frame.Length() < w * h * 3 / 2) return -1;
  return contrast_->ProcessFrame(frame.Buffer(), w, h);
}

// Nothing is returned, so the caller cannot tell a skipped frame from a processed one.
void VideoProcessingModule::Brightening(VideoFrame& frame) {
  std::lock_guard<RecursiveMutex> hold(lock_);
  if (engine_ != nullptr && frame.Length() >= Side(frame.Width()) * Side(frame.Height())) {
    engine_->ProcessBrightening(frame.Buffer(), Side(frame.Width()), Side(frame.Height()));
  }
}

int32_t VideoProcessingModule::FaceBeauty(VideoFrame& frame) {
  std::lock_guard<RecursiveMutex> hold(lock_);
  // The engine exists whether or not face beauty is switched on, so -2 means there is no engine,
  // and the switched-off case is answered by the engine itself.
  if (engine_ == nullptr) return -2;
  const uint32_t w = Side(frame.Width()), h = Side(frame.Height());
  if (frame.Length() < w * h * 3 / 2) return 1;  // the buffer cannot hold the picture
  return engine_->ProcessFaceBeauty(frame.Buffer(), w, h);
}

bool VideoProcessingModule::IsFaceBeautyReady() {
  std::lock_guard<RecursiveMutex> hold(lock_);
  return engine_ != nullptr && engine_->IsFaceBeautyBoxFilter();
}

int32_t VideoProcessingModule::BackgroundProcess(VideoFrame& frame) {
  std::lock_guard<RecursiveMutex> hold(lock_);
  if (!background_) return -2;
  const uint32_t w = Side(frame.Width()), h = Side(frame.Height());
  if (frame.Length() < w * h * 3 / 2) return -1;
  // Mode and path go in with each frame, so a switch between nonzero modes takes effect on the
  // next frame without rebuilding the processor.
  return background_->ProcessFrame(frame.Buffer(), w, h, background_mode_, background_path_);
}

// The preprocessor is made only in the constructor, so a module created without one ignores this
// setting for its whole life; nothing is remembered for later.
void VideoProcessingModule::EnableTemporalDecimation(bool enable) {
  std::lock_guard<RecursiveMutex> hold(lock_);
  if (preprocessor_) preprocessor_->EnableTemporalDecimation(enable);
}

int32_t VideoProcessingModule::SetTargetResolution(uint32_t width, uint32_t height, uint32_t frame_rate) {
  std::lock_guard<RecursiveMutex> hold(lock_);
  return preprocessor_ ? preprocessor_->SetTargetResolution(width, height, frame_rate) : -2;
}

void VideoProcessingModule::SetEnable16BitCrop(bool enable) {
  std::lock_guard<RecursiveMutex> hold(lock_);
  if (!preprocessor_) return;
  OVX_TRACE(kModuleAll, kLevelInfo, id_, "iEnable16BitCrop:%d", enable ? 1 : 0);
  preprocessor_->SetEnable16BitCrop(enable);
}

void VideoProcessingModule::SetTargetCodecType(int32_t codec_type) {
  std::lock_guard<RecursiveMutex> hold(lock_);
  if (preprocessor_) preprocessor_->SetTargetCodecType(codec_type);
}

int32_t VideoProcessingModule::SetMaxFrameRate(uint32_t max_frame_rate) {
  std::lock_guard<RecursiveMutex> hold(lock_);
  if (!preprocessor_) return -2;
  // The preprocessor is checked first, so a rate of 0 gives -2 on a module without one and -3 only
  // when there is one.
  if (max_frame_rate == 0) {
    OVX_TRACE(kModuleAll, kLevelError, id_, "maxFrameRate == 0");
    return -3;
  }
  // The rate is capped before the cast because larger values would turn negative: 3000000000
  // becomes 2147483647 instead of -1294967296.
  preprocessor_->SetMaxFrameRate(static_cast<int32_t>(std::min<uint32_t>(max_frame_rate, 0x7FFFFFFF)));
  return 0;
}

uint32_t VideoProcessingModule::DecimatedFrameRate() {
  std::lock_guard<RecursiveMutex> hold(lock_);
  // 30 is also a possible real rate, so the result does not show whether a preprocessor exists.
  return preprocessor_ ? preprocessor_->DecimatedFrameRate() : 30;
}

int32_t VideoProcessingModule::GetTargetFrameRate() {
  std::lock_guard<RecursiveMutex> hold(lock_);
  return preprocessor_ ? preprocessor_->GetTargetFrameRate() : 30;
}

void VideoProcessingModule::SetResamplingMode(int32_t mode) {
  std::lock_guard<RecursiveMutex> hold(lock_);
  if (preprocessor_) preprocessor_->SetResamplingMode(mode);
}

int32_t VideoProcessingModule::PreprocessFrame(const VideoFrame* frame, const VideoFrame** out, int32_t scale_mode) {
  std::lock_guard<RecursiveMutex> hold(lock_);
  // When -2 is returned here, the output pointer has not been written, so the result has to be
  // checked before it is used.
  return preprocessor_ ? preprocessor_->PreprocessFrame(frame, out, scale_mode) : -2;
}

// The lock covers only the lookup. The caller uses the returned pointer after it is released, and
// must neither overlap that with another preprocessing call nor keep the pointer beyond the
// module's life.
VideoFrame* VideoProcessingModule::WorkingFrame() {
  std::lock_guard<RecursiveMutex> hold(lock_);
  return preprocessor_ ? &preprocessor_->WorkingFrame() : nullptr;
}

const std::array<int32_t, 12>* VideoProcessingModule::GetContentMetrics() {
  std::lock_guard<RecursiveMutex> hold(lock_);
  return preprocessor_ ? &preprocessor_->GetContentMetrics() : nullptr;
}

int32_t VideoProcessingModule::PreprocessTextureFrame(const TextureFrame* frame, TextureFrame* out) {
  std::lock_guard<RecursiveMutex> hold(lock_);
  return preprocessor_ ? preprocessor_->PreprocessTextureFrame(frame, out) : -2;
}

void VideoProcessingModule::SetUpResampleCallback(std::function<void()> callback) {
  std::lock_guard<RecursiveMutex> hold(lock_);
  // Without a preprocessor the callback is discarded when this returns and is never called.
  if (preprocessor_) preprocessor_->SetUpResampleCallback(std::move(callback));
}

int32_t VideoProcessingModule::RegisterControlVideoSourceCB(ControlVideoSourceCallback* callback) {
  std::lock_guard<RecursiveMutex> hold(lock_);
  return preprocessor_ ? preprocessor_->RegisterControlVideoSourceCB(callback) : -2;
}

void VideoProcessingModule::EnableMirrorLeftRight(bool enable) {
  std::lock_guard<RecursiveMutex> hold(lock_);
  if (preprocessor_) preprocessor_->EnableMirrorLeftRight(enable);
}

void VideoProcessingModule::SetResampleFlag(int32_t flag) {
  std::lock_guard<RecursiveMutex> hold(lock_);
  if (preprocessor_) preprocessor_->SetResampleFlag(flag);
}

}  // namespace ovx_engine
