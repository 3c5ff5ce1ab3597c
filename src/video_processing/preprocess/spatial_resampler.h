#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace ovx_engine {

class VideoFrame;
struct ResizeHandle;

// Scales I420 frames to a target size: a plain copy, fixed-factor enlargement (3/2, 2, 9/4, 3, 4) with a
// centred cut, a centred cut-or-pad followed by halving, or the general cubic scaler. No thread and no
// lock: the owner serialises the calls.
class VPMSpatialResampler {
 public:
  virtual ~VPMSpatialResampler() = default;
  // 0, or -3 when a side is 0 (ignored, 0, in copy-only mode).
  virtual int32_t SetTargetFrameSize(uint32_t width, uint32_t height) = 0;
  // 6 copies only; 0 always cuts or pads and halves; any other value chooses among every way.
  virtual void SetResamplingMode(int32_t mode) = 0;
  // Called once in the resampler's life, the first time a frame must be enlarged.
  virtual void SetUpResampleCallback(std::function<void()> callback) = 0;
  virtual void SetTargetCodecType(int32_t codec_type) = 0;
  virtual void Reset() = 0;
  // scale_mode is the owner's per-frame choice: 4 and 5 keep the target's orientation, values above 3 reach
  // the scaler reduced by 3 (0 stretch, 1 fit inside with black bars, 2 cut to the target's shape), and 2
  // cuts or pads when one side already matches. 0, -1 (copy or enlargement failed) or -3.
  virtual int32_t ResampleFrame(const VideoFrame& in, VideoFrame& out, int32_t scale_mode) = 0;
  // The same without the orientation turn, on the luma plane only.
  virtual int32_t ResampleFrameGray(const VideoFrame& in, VideoFrame& out, int32_t scale_mode) = 0;
  // which: 0 or 1 the target, 2 the smallest seen, 3 the largest seen, other 0.
  virtual uint32_t GetTargetWidth(int32_t which) const = 0;
  virtual uint32_t GetTargetHeight(int32_t which) const = 0;
  virtual int32_t Release() = 0;
};

class VPMSimpleSpatialResampler final : public VPMSpatialResampler {
 public:
  VPMSimpleSpatialResampler();
  ~VPMSimpleSpatialResampler() override;

  int32_t SetTargetFrameSize(uint32_t width, uint32_t height) override;
  void SetResamplingMode(int32_t mode) override { resampling_mode_ = mode; }
  void SetUpResampleCallback(std::function<void()> callback) override { up_resample_ = std::move(callback); }
  void SetTargetCodecType(int32_t codec_type) override;
  void Reset() override;
  int32_t ResampleFrame(const VideoFrame& in, VideoFrame& out, int32_t scale_mode) override;
  int32_t ResampleFrameGray(const VideoFrame& in, VideoFrame& out, int32_t scale_mode) override;
  uint32_t GetTargetWidth(int32_t which) const override;
  uint32_t GetTargetHeight(int32_t which) const override;
  int32_t Release() override { return 0; }

  // Whether ResampleFrame would make `in` a plain copy of itself at the same size, so that the owner may use
  // `in` as it is. Turns the target with the input's orientation first, as ResampleFrame does.
  bool KeepsFrameAsItIs(const VideoFrame& in, int32_t scale_mode);

  // How many times a scaler configuration was built (each new combination of sizes and modes builds one).
  uint32_t scaler_builds() const { return scaler_builds_; }

 private:
  struct Extremes {
    uint32_t largest = 0, smallest = 0;
    void Add(uint32_t v);
  };
  struct ScalerKey {
    uint32_t in_w = 0, in_h = 0, out_w = 0, out_h = 0;
    int32_t scale_mode = 2, resampling_mode = 0;
    bool operator==(const ScalerKey&) const = default;
  };

  void NoteTarget();
  void TurnTargetWith(const VideoFrame& in, int32_t scale_mode);
  int32_t UpsampleFrame(const VideoFrame& in, VideoFrame& out);
  std::optional<int32_t> SettleWithoutResizing(const VideoFrame& in, VideoFrame& out) const;
  int32_t CutPadOrScale(const VideoFrame& in, VideoFrame& out, int32_t scale_mode, bool gray);
  int32_t CutOrPad(const VideoFrame& in, VideoFrame& out);
  int32_t Scale(const VideoFrame& in, VideoFrame& out, int32_t scale_mode, bool luma_only);
  bool ExactMultiple(uint32_t in_w, uint32_t in_h) const;

  int32_t resampling_mode_ = 2;
  uint32_t target_width_ = 0, target_height_ = 0;
  uint32_t requested_width_ = 0, requested_height_ = 0;
  Extremes widths_, heights_;
  std::unique_ptr<VideoFrame> work_;     // the scaler's memory
  std::unique_ptr<VideoFrame> staging_;  // an input copied to the scaler's plane alignment
  uint8_t* enlarged_ = nullptr;          // 16-byte aligned, grown by the in-place enlargers
  uint32_t enlarged_size_ = 0;
  ResizeHandle* scaler_ = nullptr;  // lives inside work_
  ScalerKey scaler_key_;
  std::function<void()> up_resample_;
  bool up_resample_fired_ = false;
  int32_t codec_type_ = 1;
  int32_t id_ = 0;
  uint32_t scaler_builds_ = 0;
};

}  // namespace ovx_engine
