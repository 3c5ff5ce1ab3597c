/*
 * Brings I420 frames to a stored target size by copying, enlarging by fixed factors, cutting or
 * padding, or running the general scaler. ResampleFrame turns the target to the input's
 * orientation, settles the cases that need no resizing, tries a same-shape enlargement and leaves
 * the rest to CutPadOrScale; the gray form starts at the settling step. A turned target stays
 * turned for later calls and for the getters. The scaler state, the staging copy and the
 * enlargement buffer are reused from frame to frame, so calls must not overlap. Outside copy-only
 * mode a target must be set first, or resampling returns -3.
 */
#include "video_processing/preprocess/spatial_resampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "common_video/buffer/image_buffer.h"
#include "common_video/scale/i420_scale.h"
#include "common_video/scale/resize_scaler.h"
#include "system_wrappers/aligned_malloc.h"
#include "system_wrappers/trace.h"
#include "video_processing/preprocess/frame_access.h"

namespace ovx_engine {
namespace {

// The first two are compared with resampling_mode_, the third with the per-frame scale_mode; the
// two numberings are separate, so the default resampling mode 2 does not mean this 2.
constexpr int32_t kCopyOnly = 6;
constexpr int32_t kCutOrPadOnly = 0;
constexpr int32_t kCutWhenOneSideMatches = 2;

size_t Up8(size_t v) { return (v + 7) & ~static_cast<size_t>(7); }

// The scaler's planes: luma at the start of a 16-byte aligned buffer, each chroma plane on an 8-byte
// boundary after the one before.
ResizePicture ScalerPlanes(uint8_t* base, uint32_t width, uint32_t height) {
  // For 100x50 the luma takes 5000 bytes and each chroma plane 1250, so V starts at 5000 + 1256 =
  // 6256 here but at 6250 in the packed layout.
  const size_t luma = size_t{width} * height, chroma = size_t{width / 2} * (height / 2);
  uint8_t* u = base + Up8(luma);
  return {base, u, u + Up8(chroma)};
}
size_t ScalerBytes(uint32_t width, uint32_t height) {
  return Up8(size_t{width} * height) + 2 * Up8(size_t{width / 2} * (height / 2)) + 16;
}

}  // namespace

// A smallest of 0 means nothing has been noted yet, so the first value replaces it instead of
// losing to it.
void VPMSimpleSpatialResampler::Extremes::Add(uint32_t v) {
  largest = std::max(largest, v);
  smallest = smallest == 0 ? v : std::min(smallest, v);
}

VPMSimpleSpatialResampler::VPMSimpleSpatialResampler()
    : work_(std::make_unique<VideoFrame>()), staging_(std::make_unique<VideoFrame>()) {}
// enlarged_ is a raw aligned allocation and needs the matching free. The scaler handle needs none,
// because it lives in the memory work_ owns.
VPMSimpleSpatialResampler::~VPMSimpleSpatialResampler() { AlignedFree16(enlarged_); }

void VPMSimpleSpatialResampler::SetTargetCodecType(int32_t codec_type) {
  OVX_TRACE(kModuleAll, kLevelInfo, id_, "codecType:%d", codec_type);
  codec_type_ = codec_type;
}

int32_t VPMSimpleSpatialResampler::SetTargetFrameSize(uint32_t width, uint32_t height) {
  if (resampling_mode_ == kCopyOnly) return 0;
  if (width == 0 || height == 0) {
    OVX_TRACE(kModuleAll, kLevelError, id_, "Error. width:%u height:%u", width, height);
    return -3;
  }
  target_width_ = requested_width_ = width;
  target_height_ = requested_height_ = height;
  NoteTarget();
  return 0;
}

// The longer side goes to widths_ and the shorter to heights_, whatever the orientation: 640x360
// and 360x640 both note 640 and 360. The extremes the getters return are therefore long and short
// sides.
void VPMSimpleSpatialResampler::NoteTarget() {
  widths_.Add(std::max(target_width_, target_height_));
  heights_.Add(std::min(target_width_, target_height_));
}

// Clearing the target makes resampling fail with -3 until a new size is set. The noted extremes,
// the fired flag of the callback and the built scaler survive.
void VPMSimpleSpatialResampler::Reset() {
  resampling_mode_ = 2;
  target_width_ = target_height_ = 0;
}

uint32_t VPMSimpleSpatialResampler::GetTargetWidth(int32_t which) const {
  switch (which) {
    case 0:
    case 1:
      return target_width_;
    case 2:
      return widths_.smallest;
    case 3:
      return widths_.largest;
    default:
      return 0;
  }
}
uint32_t VPMSimpleSpatialResampler::GetTargetHeight(int32_t which) const {
  switch (which) {
    case 0:
    case 1:
      return target_height_;
    case 2:
      return heights_.smallest;
    case 3:
      return heights_.largest;
    default:
      return 0;
  }
}

// True when both sides grow by the same factor of 1, 2, 4 or 8: 320x180 to 640x360 passes, while
// 320x180 to 960x540 (factor 3) does not.
bool VPMSimpleSpatialResampler::ExactMultiple(uint32_t in_w, uint32_t in_h) const {
  if (in_w == 0 || in_h == 0 || target_width_ % in_w != 0 || target_height_ % in_h != 0) return false;
  const uint32_t qw = target_width_ / in_w, qh = target_height_ / in_h;
  return qw == qh && (qw == 1 || qw == 2 || qw == 4 || qw == 8);
}

// What both forms settle before resizing: a copy, a missing target, a short input or equal sizes.
std::optional<int32_t> VPMSimpleSpatialResampler::SettleWithoutResizing(const VideoFrame& in, VideoFrame& out) const {
  const uint32_t in_w = frame::Width(in), in_h = frame::Height(in);
  // This comes before the target check, so copy-only mode works with no target set.
  if (resampling_mode_ == kCopyOnly) return frame::Copy(out, in);
  if (target_width_ < 1 || target_height_ < 1) {
    OVX_TRACE(kModuleAll, kLevelError, id_, "Error. width:%u height:%u", target_width_, target_height_);
    return -3;
  }
  // Later steps read a whole packed frame from the input and divide by its height, so short or
  // empty input has to stop here.
  if (in_w == 0 || in_h == 0 || frame::Length(in) < frame::I420Bytes(in_w, in_h)) return -1;
  if (in_w == target_width_ && in_h == target_height_) return frame::Copy(out, in) == 0 ? 0 : -1;
  // An empty result tells the caller that real resizing is still to be done.
  return std::nullopt;
}

int32_t VPMSimpleSpatialResampler::CutPadOrScale(const VideoFrame& in, VideoFrame& out, int32_t scale_mode, bool gray) {
  // With scale_mode 2 and one side already right, cutting or padding the other side is enough and
  // no pixels are rescaled. Resampling mode 0 takes this way regardless of the sides.
  const bool one_side = frame::Width(in) == target_width_ || frame::Height(in) == target_height_;
  if ((one_side && scale_mode == kCutWhenOneSideMatches) || resampling_mode_ == kCutOrPadOnly) {
    return CutOrPad(in, out);
  }
  return Scale(in, out, scale_mode, gray);
}

// The target turns with the input's orientation, unless the owner asks to keep it.
void VPMSimpleSpatialResampler::TurnTargetWith(const VideoFrame& in, int32_t scale_mode) {
  // A square input counts as landscape and a square target as portrait. So 480x480 input turns a
  // 360x640 target into 640x360, while a square target merely swaps equal sides.
  const bool target_landscape = target_height_ < target_width_;
  const bool input_landscape = frame::Width(in) >= frame::Height(in);
  if (target_landscape != input_landscape && target_width_ != 0) {
    if (scale_mode != 4 && scale_mode != 5) std::swap(target_width_, target_height_);
    NoteTarget();
  }
}

// Must agree with the equal-size case of SettleWithoutResizing. The turn made here persists, and a
// following ResampleFrame with the same arguments finds the target already turned.
bool VPMSimpleSpatialResampler::KeepsFrameAsItIs(const VideoFrame& in, int32_t scale_mode) {
  TurnTargetWith(in, scale_mode);
  const uint32_t in_w = frame::Width(in), in_h = frame::Height(in);
  return resampling_mode_ != kCopyOnly && in_w != 0 && in_w == target_width_ && in_h == target_height_ &&
         frame::Data(in) != nullptr && frame::Length(in) >= frame::I420Bytes(in_w, in_h);
}

int32_t VPMSimpleSpatialResampler::ResampleFrame(const VideoFrame& in, VideoFrame& out, int32_t scale_mode) {
  const uint32_t in_w = frame::Width(in), in_h = frame::Height(in);
  // The turn has to precede the size comparison: a 360x640 input with a 640x360 target becomes an
  // equal-size copy instead of a resize.
  TurnTargetWith(in, scale_mode);
  if (const auto settled = SettleWithoutResizing(in, out)) return *settled;

  if (target_width_ > in_w || target_height_ > in_h) {
    // The flag is set before the call, so a callback that leads back here does not fire twice.
    // With no callback registered it stays clear, and one registered later still fires.
    if (up_resample_ && !up_resample_fired_) {
      up_resample_fired_ = true;
      up_resample_();
    }
    const float target_aspect = static_cast<float>(target_width_) / static_cast<float>(target_height_);
    const float input_aspect = static_cast<float>(in_w) / static_cast<float>(in_h);
    // The shapes are compared as floats, hence the tolerance. 400x300 to 640x480 matches; 320x240
    // to 640x360 does not and goes on to CutPadOrScale.
    if (std::fabs(target_aspect - input_aspect) < 0.000001f) {
      // A same-shaped enlargement: the fixed factors, or the scaler when none reaches the target.
      if (frame::Reserve(out, frame::I420Bytes(target_width_, target_height_)) != 0) {
        OVX_TRACE(kModuleAll, kLevelError, id_, "outFrame.VerifyAndAllocate failed.");
        return -3;
      }
      OVX_TRACE(kModuleAll, kLevelInfo, id_, "input: width(%u) height(%u) output: width(%u) height(%u)", in_w, in_h,
                target_width_, target_height_);
      // A ratio above 4 has no fixed plan, so UpsampleFrame returns -1 and the scaler finishes the
      // job, even in resampling mode 0.
      if (UpsampleFrame(in, out) == 0) return 0;
      return Scale(in, out, scale_mode, false);
    }
  }
  return CutPadOrScale(in, out, scale_mode, false);
}

int32_t VPMSimpleSpatialResampler::ResampleFrameGray(const VideoFrame& in, VideoFrame& out, int32_t scale_mode) {
  if (const auto settled = SettleWithoutResizing(in, out)) return *settled;
  return CutPadOrScale(in, out, scale_mode, true);
}

// Enlarges by the fixed factors that bracket the ratio, in the resampler's own aligned buffer, cuts the
// centre to the target and copies it to out. -1 when no factor reaches it (out is then not a result).
int32_t VPMSimpleSpatialResampler::UpsampleFrame(const VideoFrame& in, VideoFrame& out) {
  const uint32_t in_w = frame::Width(in), in_h = frame::Height(in);
  const float rw = static_cast<float>(target_width_) / static_cast<float>(in_w);
  const float rh = static_cast<float>(target_height_) / static_cast<float>(in_h);
  if (rw <= 1 && rh <= 1) {
    OVX_TRACE(kModuleAll, kLevelError, id_, "Invaild ratio.ratioWidth:%f ratioHeight:%f", rw, rh);
    return -1;
  }
  enum Step { kThreeHalves, kDouble };
  // limit is the largest ratio the steps can reach. Just the first count entries of steps are run,
  // so the second entry of a one-step plan is filler.
  struct Plan {
    float limit;
    int count;
    Step steps[2];
  };
  // The limits must stay ascending, because the first plan that covers both ratios wins and
  // overshoots least. 400x300 to 640x480 has ratio 1.6, skips 1.5 and takes 2.0: it is doubled to
  // 800x600, then 80 columns go from each side and 60 rows from top and bottom.
  static constexpr Plan kPlans[] = {{1.5f, 1, {kThreeHalves, kThreeHalves}},
                                    {2.0f, 1, {kDouble, kDouble}},
                                    {2.25f, 2, {kThreeHalves, kThreeHalves}},
                                    {3.0f, 2, {kDouble, kThreeHalves}},
                                    {4.0f, 2, {kDouble, kDouble}}};
  const Plan* plan = nullptr;
  for (const Plan& p : kPlans) {
    if (rw <= p.limit && rh <= p.limit) {
      plan = &p;
      break;
    }
  }
  if (plan == nullptr) {
    OVX_TRACE(kModuleAll, kLevelError, id_, "Invaild scale. scaledWidth:%u scaledHeight:%u", 0u, 0u);
    return -1;
  }
  const uint32_t in_bytes = frame::I420Bytes(in_w, in_h);
  // The enlargers work in place, so the read-only input is first copied into the resampler's own
  // buffer.
  if (!VerifyAndAllocate(&enlarged_, enlarged_size_, in_bytes)) {
    OVX_TRACE(kModuleAll, kLevelError, 0, "could not copy frame inFrame to outFrame ");
    return -1;
  }
  enlarged_size_ = std::max(enlarged_size_, in_bytes);
  std::memcpy(enlarged_, frame::Data(in), in_bytes);
  uint32_t w = in_w, h = in_h;
  for (int i = 0; i < plan->count; ++i) {
    uint32_t nw = 0, nh = 0;
    const int32_t r = plan->steps[i] == kDouble
                          ? DoubleI420InPlace(w, h, &enlarged_, enlarged_size_, &nw, &nh)
                          : ScaleI420ThreeHalvesInPlace(w, h, &enlarged_, enlarged_size_, &nw, &nh);
    // The enlargers may replace and grow the buffer; a positive return updates the recorded
    // capacity that the next step and the next frame rely on.
    if (r > 0) enlarged_size_ = std::max(enlarged_size_, static_cast<uint32_t>(r));
    w = nw;
    h = nh;
    if (w == 0 || h == 0) break;
  }
  // Also catches a step that reported a zero size and ended the loop early.
  if (w < target_width_ || h < target_height_) {
    OVX_TRACE(kModuleAll, kLevelError, id_, "Invaild scale. scaledWidth:%u scaledHeight:%u", w, h);
    return -1;
  }
  if ((w > target_width_ || h > target_height_) &&
      CropI420InPlace(enlarged_, w, h, target_width_, target_height_) < 0) {
    return -1;
  }
  const uint32_t out_bytes = frame::I420Bytes(target_width_, target_height_);
  if (frame::Reserve(out, out_bytes) != 0) return -1;
  std::memcpy(frame::Data(out), enlarged_, out_bytes);
  frame::SetSize(out, target_width_, target_height_);
  frame::SetTimeStamp(out, frame::TimeStamp(in));
  frame::SetLength(out, out_bytes);
  return 0;
}

int32_t VPMSimpleSpatialResampler::CutOrPad(const VideoFrame& in, VideoFrame& out) {
  const uint32_t in_w = frame::Width(in), in_h = frame::Height(in);
  // A factor of 8 passes ExactMultiple but exceeds the largest plan, so 80x60 to 640x480 falls
  // through and is padded instead.
  if (target_width_ > in_w && ExactMultiple(in_w, in_h)) {
    if (UpsampleFrame(in, out) == 0) return 0;
  }
  uint32_t cut_w = target_width_, cut_h = target_height_;
  // Tries the largest multiple of the target that fits inside the input, to keep as much of the
  // picture as possible. 1920x1080 to 640x360 fails at 8 and 4, then cuts 1280x720 at 2. Without a
  // match the cut is the target size itself, padded where the input is smaller.
  for (const uint32_t k : {8u, 4u, 2u}) {
    if (in_w >= k * target_width_ && in_h >= k * target_height_) {
      cut_w = k * target_width_;
      cut_h = k * target_height_;
      break;
    }
  }
  if (frame::Reserve(out, frame::I420Bytes(cut_w, cut_h) + 16) != 0) return -3;
  if (FitI420Frame(frame::Data(in), in_w, in_h, frame::Data(out), cut_w, cut_h) < 0) return -3;
  uint32_t w = cut_w, h = cut_h;
  // The cut is the target times a power of two, so halving lands exactly on it: 1280x720 for a
  // 160x90 target takes three rounds.
  while (w / target_width_ >= 2 && h / target_height_ >= 2) {
    HalveI420InPlace(w, h, frame::Data(out));
    w /= 2;
    h /= 2;
  }
  frame::SetSize(out, w, h);
  frame::SetTimeStamp(out, frame::TimeStamp(in));
  frame::SetLength(out, frame::I420Bytes(w, h));
  return 0;
}

int32_t VPMSimpleSpatialResampler::Scale(const VideoFrame& in, VideoFrame& out, int32_t scale_mode, bool luma_only) {
  const uint32_t in_w = frame::Width(in), in_h = frame::Height(in);
  // Modes 4 and 5 differ from 1 and 2 for the orientation turn alone, so the scaler gets them as 1
  // and 2.
  const int32_t mode = scale_mode > 3 ? scale_mode - 3 : scale_mode;
  // The key holds the unreduced scale_mode, so switching between 1 and 4 rebuilds the scaler
  // although its own mode is the same.
  const ScalerKey key{in_w, in_h, target_width_, target_height_, scale_mode, resampling_mode_};
  if (scaler_ == nullptr || !(key == scaler_key_)) {
    // The handle points into work_, which the Reserve below may move, so it is dropped first. A
    // failed build leaves it null and the next call tries again.
    scaler_ = nullptr;
    size_t bytes = 0;
    if (RESIZE_QuerryMem(in_w, in_h, in_w, target_width_, target_height_, target_width_, &bytes, mode) != kResizeOk ||
        bytes > 0x7FFFFFEF) {
      OVX_TRACE(kModuleAll, kLevelError, -1, "RESIZE_QuerryMem failed!");
      return -3;
    }
    if (frame::Reserve(*work_, static_cast<uint32_t>(bytes)) != 0) {
      OVX_TRACE(kModuleAll, kLevelError, id_, "Malloc memory for resize frame failed!");
      return -3;
    }
    if (RESIZE_Create(&scaler_, in_w, in_h, in_w, target_width_, target_height_, target_width_, frame::Data(*work_),
                      frame::Capacity(*work_), mode) != kResizeOk) {
      OVX_TRACE(kModuleAll, kLevelError, id_, "RESIZE_Create failed!");
      scaler_ = nullptr;
      return -3;
    }
    scaler_key_ = key;
    ++scaler_builds_;
  }
  // The scaler wants its chroma planes on 8-byte boundaries; a packed input whose planes are not is staged
  // through an aligned copy rather than moved in the caller's buffer.
  const uint8_t* src = frame::Data(in);
  ResizePicture ip = ScalerPlanes(const_cast<uint8_t*>(src), in_w, in_h);
  const size_t in_luma = size_t{in_w} * in_h, in_chroma = size_t{in_w / 2} * (in_h / 2);
  // The packed layout equals the scaler's when the base is aligned and both plane sizes are
  // multiples of 8. 640x360 (230400 and 57600) can be read directly from an aligned base; 100x50
  // is staged because 1250 is not a multiple of 8.
  const bool packed_aligned = (reinterpret_cast<uintptr_t>(src) & 15) == 0 && in_luma % 8 == 0 && in_chroma % 8 == 0;
  if (!packed_aligned) {
    if (frame::Reserve(*staging_, static_cast<uint32_t>(ScalerBytes(in_w, in_h))) != 0) return -3;
    ip = ScalerPlanes(frame::Data(*staging_), in_w, in_h);
    std::memcpy(ip.y, src, in_luma);
    if (!luma_only) {
      std::memcpy(ip.u, src + in_luma, in_chroma);
      std::memcpy(ip.v, src + in_luma + in_chroma, in_chroma);
    }
  } else {
    ip = {const_cast<uint8_t*>(src), const_cast<uint8_t*>(src) + in_luma,
          const_cast<uint8_t*>(src) + in_luma + in_chroma};
  }
  // The scaler writes with gaps between the planes, so out needs room for that layout as well as
  // for the packed one.
  const uint32_t out_bytes = static_cast<uint32_t>(ScalerBytes(target_width_, target_height_));
  if (frame::Reserve(out, std::max(out_bytes, frame::I420Bytes(target_width_, target_height_) + 16)) != 0) {
    OVX_TRACE(kModuleAll, kLevelError, id_, "outFrame.VerifyAndAllocate failed.");
    return -3;
  }
  const ResizePicture op = ScalerPlanes(frame::Data(out), target_width_, target_height_);
  const int32_t r = luma_only ? RESIZE_ZoomY(scaler_, ip.y, op.y, mode) : RESIZE_Zoom(scaler_, &ip, &op, mode);
  if (r != kResizeOk) {
    const auto handle = static_cast<unsigned>(reinterpret_cast<uintptr_t>(scaler_));
    if (luma_only) {
      OVX_TRACE(kModuleAll, kLevelError, id_, "RESIZE_Zoom Error. _resizeHandle:0x%x", handle);
    } else {
      OVX_TRACE(kModuleAll, kLevelError, id_, "RESIZE_Zoom Error. _resizeHandle:0x%x ret =%d", handle, r);
    }
    return -3;
  }
  if (!luma_only) {
    // Back to the packed layout: V follows U directly.
    const size_t out_luma = size_t{target_width_} * target_height_;
    const size_t out_chroma = size_t{target_width_ / 2} * (target_height_ / 2);
    // U must move before V. At 90x50, U lies at 4504 to 5628 and V's packed place starts at 5625,
    // so moving V first would overwrite U's last four bytes. The ranges can overlap, hence
    // memmove.
    std::memmove(frame::Data(out) + out_luma, op.u, out_chroma);
    std::memmove(frame::Data(out) + out_luma + out_chroma, op.v, out_chroma);
  }
  frame::SetSize(out, target_width_, target_height_);
  frame::SetTimeStamp(out, frame::TimeStamp(in));
  // The length covers a full I420 frame in the luma-only case too, although just the Y plane was
  // scaled.
  frame::SetLength(out, frame::I420Bytes(target_width_, target_height_));
  return 0;
}

}  // namespace ovx_engine
