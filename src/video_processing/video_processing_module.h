#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "system_wrappers/clock.h"
#include "system_wrappers/cpu_info.h"
#include "system_wrappers/recursive_mutex.h"
#include "system_wrappers/video_frame.h"
#include "video_processing/background/background_process.h"
#include "video_processing/beauty/algorithm_engine.h"
#include "video_processing/filters/contrast_enhancement.h"
#include "video_processing/filters/deflickering.h"
#include "video_processing/filters/denoising.h"
#include "video_processing/filters/frame_stats.h"
#include "video_processing/preprocess/frame_preprocessor.h"

namespace ovx_engine {

// What SetProcessParams applies; `mask` says which fields count.
struct ProcessParams {
  enum Bits : uint32_t {
    kColorEnhancement = 0x1,
    kContrastEnhancement = 0x2,
    kBrightening = 0x4,
    kDeflickering = 0x10,
    kDenoising = 0x20,
    kMultiFrameDenoising = 0x40,  // carried for the capturer
    kFaceBeauty = 0x80,
    kBackgroundMode = 0x100,
  };
  uint32_t mask = 0;
  int32_t color_enhancement = 0;
  int32_t contrast_enhancement = 0;
  int32_t brightening = 0;
  int32_t reserved = 0;
  int32_t deflickering = 0;
  int32_t denoising = 0;
  int32_t multi_frame_denoising = 0;
  int32_t face_beauty = 0;
  int32_t reserved2 = 0;
  int32_t background_mode = 0;
  std::string background_image_path;
};

// What the algorithm initialisation of the C interface hands over for the shared segmentation resources.
struct AlgoInitParams {
  static constexpr uint32_t kBackgroundProcess = 0x2;
  uint32_t algo_mask = 0;
  uint8_t bp_ability_mask = 0;  // the inference modes of CheckOpenvinoMode
  const char* model_directory = nullptr;
  const char* seg_proc_directory = nullptr;
  const char* seg_coord_directory = nullptr;
};

// What decides which segmentation inference paths a machine runs.
struct MachineFacts {
  bool native_64bit = false;
  std::string os_name;
  std::string cpu_brand;
  std::vector<std::string> adapters;  // display adapter names
};

// Inference-mode bits of the segmentation helper.
inline constexpr uint8_t kInferOnCpu = 0x1;
inline constexpr uint8_t kInferOnGpu = 0x2;

// The per-owner bundle of picture filters that the engine attaches to a capturer, and, for an encoder, the
// send-side preprocessor. One lock guards every operation.
class VideoProcessingModule {
 public:
  static std::unique_ptr<VideoProcessingModule> Create(int32_t id, bool with_preprocessor,
                                                       const Clock& clock = RealClock(),
                                                       const CpuInfo& cpu = DetectCpu());
  // Logs and deletes the module; the pointer becomes null. Nothing for a null pointer.
  static void Destroy(std::unique_ptr<VideoProcessingModule>& module);
  VideoProcessingModule(int32_t id, bool with_preprocessor, const Clock& clock, const CpuInfo& cpu);
  ~VideoProcessingModule();

  static int32_t GetFrameStats(FrameStats& stats, const VideoFrame& frame);
  // Leaves the picture as it is: colour enhancement has no effect on the picture. 0 or -1.
  static int32_t ColorEnhancement(uint8_t* buffer, uint32_t width, uint32_t height);
  // Loads the engine's segmentation helper when the background family is asked for. 0, -3 for no record,
  // or the helper service's refusal.
  static int32_t LoadAlgoCommonResources(const AlgoInitParams* params);
  // The inference modes this machine supports (kInferOnCpu, kInferOnGpu); never fails: what cannot be
  // established leaves its bit clear.
  static uint8_t CheckOpenvinoMode();
  static uint8_t CheckOpenvinoMode(const MachineFacts& facts);

  void Reset();
  void GetDenoisingPasses(int32_t& passes, int32_t& reserved);
  // 0, or -3 when a switch could not be applied.
  int32_t SetProcessParams(const ProcessParams& params);
  int32_t ColorEnhancement(VideoFrame& frame);
  // -2 when the filter is off, else its result.
  int32_t Deflickering(VideoFrame& frame, FrameStats* stats);
  int32_t Denoising(VideoFrame& frame);
  int32_t ContrastEnhancement(VideoFrame& frame);
  void Brightening(VideoFrame& frame);
  // -5 when face beauty is off, -2 without the algorithm engine, 1 when it cannot run at this size, else 0.
  int32_t FaceBeauty(VideoFrame& frame);
  // True when face beauty runs its box filter, which takes the place of the multi-frame denoising.
  bool IsFaceBeautyReady();
  // -8 while no mask is ready: the capturer drops the frame.
  int32_t BackgroundProcess(VideoFrame& frame);

  // Send side; -2 (or nothing) without a preprocessor.
  void EnableTemporalDecimation(bool enable);
  int32_t SetTargetResolution(uint32_t width, uint32_t height, uint32_t frame_rate);
  void SetEnable16BitCrop(bool enable);
  void SetTargetCodecType(int32_t codec_type);
  int32_t SetMaxFrameRate(uint32_t max_frame_rate);
  uint32_t DecimatedFrameRate();
  int32_t GetTargetFrameRate();
  void SetResamplingMode(int32_t mode);
  // The processed frame is read-only: it may be the input itself. When it is not, it is the working frame,
  // which the caller may stamp and change until the next call (null without a preprocessor).
  int32_t PreprocessFrame(const VideoFrame* frame, const VideoFrame** out, int32_t scale_mode);
  VideoFrame* WorkingFrame();
  const std::array<int32_t, 12>* GetContentMetrics();
  int32_t PreprocessTextureFrame(const TextureFrame* frame, TextureFrame* out);
  void SetUpResampleCallback(std::function<void()> callback);
  int32_t RegisterControlVideoSourceCB(ControlVideoSourceCallback* callback);
  void EnableMirrorLeftRight(bool enable);
  void SetResampleFlag(int32_t flag);

 private:
  void ToggleColorEnhancement(int32_t enable);
  int32_t ToggleDeflickering(bool enable);
  int32_t ToggleContrastEnhancement(bool enable);
  int32_t ToggleDenoising(bool enable);
  int32_t ToggleBackgroundProcess(int32_t mode, const std::string& path);
  template <class T, class... Args>
  bool CreateMember(std::unique_ptr<T>& member, int line, Args&&... args);

  const int32_t id_;
  const CpuInfo cpu_;
  RecursiveMutex lock_;
  std::unique_ptr<VPMDeflickering> deflickering_;
  std::unique_ptr<VPMDenoising> denoising_;
  std::unique_ptr<VPMContrastEnhancement> contrast_;
  ZUBEngineAPI* engine_ = nullptr;  // brightening and face beauty
  std::unique_ptr<VPMFramePreprocessor> preprocessor_;
  std::unique_ptr<ovx_engine::BackgroundProcess> background_;
  int32_t background_mode_ = 0;
  std::string background_path_;
};

}  // namespace ovx_engine
