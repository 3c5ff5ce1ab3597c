/*
 * Thins, scales, pads and mirrors captured frames before they are handed on. A frame first meets
 * the decimator, which may drop it; the target size then decides between a plain resample and
 * padding to a multiple of 16. The result is built in a working frame owned by the object, or the
 * caller's own frame is passed through when nothing has to change. Texture frames share the
 * decimator and its counters but get at most a new size in their description. The target
 * resolution has to be set before frames are scaled, since the resampler and the table lookup both
 * depend on it.
 */
#include "video_processing/preprocess/frame_preprocessor.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "common_video/convert/i420_convert.h"
#include "system_wrappers/trace.h"
#include "video_processing/preprocess/frame_access.h"

namespace ovx_engine {
namespace {

// Sizes whose encoded height is padded to the next multiple of 16 (landscape form).
struct StandardSize {
  uint32_t width, height;
};
constexpr StandardSize kStandardSizes[] = {{1920, 1080}, {1120, 630}, {960, 540}, {800, 450}, {640, 360},
                                           {480, 270},   {320, 180},  {160, 90},  {480, 360}, {160, 120}};

// 1080 gives 67 x 16 + 16 = 1088. A height that already is a multiple of 16 would grow by a full
// 16, but the table holds none.
uint32_t Padded(uint32_t height) { return height / 16 * 16 + 16; }

}  // namespace

// Matches the padded size in either orientation: 1920 x 1088 and 1088 x 1920 both give 0, while
// 1920 x 1080 gives -1 and is scaled without padding. Widths 480 and 160 appear twice, so the
// height is needed to tell the entries apart.
int VPMFramePreprocessor::StandardSizeIndex(uint32_t width, uint32_t height) {
  const uint32_t large = std::max(width, height), small = std::min(width, height);
  for (int i = 0; i < static_cast<int>(std::size(kStandardSizes)); ++i) {
    if (kStandardSizes[i].width == large && Padded(kStandardSizes[i].height) == small) return i;
  }
  return -1;
}

VPMFramePreprocessor::VPMFramePreprocessor(int32_t id, const Clock& clock)
    : id_(id),
      clock_(clock),
      working_(std::make_unique<VideoFrame>()),
      mirror_frame_(std::make_unique<VideoFrame>()),
      standard_frame_(std::make_unique<VideoFrame>()),
      decimator_(4, clock) {}

VPMFramePreprocessor::~VPMFramePreprocessor() { Reset(); }

void VPMFramePreprocessor::SetUpResampleCallback(std::function<void()> callback) {
  resampler_.SetUpResampleCallback(std::move(callback));
}

// A rate requested while no callback was registered is delivered on registration. Passing null
// tells the old callback a rate of 0 and forgets the pending one. The requester is the low 16 bits
// of the id.
int32_t VPMFramePreprocessor::RegisterControlVideoSourceCB(ControlVideoSourceCallback* callback) {
  const auto requester = static_cast<uint16_t>(id_ & 0xFFFF);
  if (callback != nullptr) {
    if (pending_frame_rate_ != 0) callback->CVS_SetFrameRate(requester, pending_frame_rate_);
  } else if (control_ != nullptr) {
    control_->CVS_SetFrameRate(requester, 0);
    pending_frame_rate_ = 0;
  }
  control_ = callback;
  return 0;
}

int32_t VPMFramePreprocessor::SetTargetResolution(uint32_t width, uint32_t height, uint32_t frame_rate) {
  if (width == 0 || height == 0 || frame_rate == 0) {
    OVX_TRACE(kModuleAll, kLevelError, id_, "Invaild argument. width:%u height:%u frameRate:%u", width, height,
              frame_rate);
    return -3;
  }
  // The resampler goes first: if it refuses the size, the old target stays in force and nobody is
  // notified.
  const int32_t resized = resampler_.SetTargetFrameSize(width, height);
  if (resized < 0) {
    OVX_TRACE(kModuleAll, kLevelError, id_, "SetTargetResolution failed!width:%u height:%u frameRate:%u", width, height,
              frame_rate);
    return resized;
  }
  target_width_ = width;
  target_height_ = height;
  const auto requester = static_cast<uint16_t>(id_ & 0xFFFF);
  if (control_ != nullptr) {
    control_->CVS_SetResolution(requester, width, height);
    control_->CVS_SetFrameRate(requester, frame_rate);
  } else {
    pending_frame_rate_ = frame_rate;
  }
  // The rate is capped so that the conversion to a signed value cannot turn it negative. A failure
  // here is returned although the new size has already been stored and announced.
  const int32_t rated = decimator_.SetTargetFrameRate(static_cast<int32_t>(std::min<uint32_t>(frame_rate, 0x7FFFFFFF)));
  if (rated < 0) {
    OVX_TRACE(kModuleAll, kLevelError, id_, "SetTargetFrameRate frameRate:%u failed!", frame_rate);
    return rated;
  }
  return 0;
}

void VPMFramePreprocessor::SetMaxFrameRate(int32_t max_frame_rate) {
  max_frame_rate_ = max_frame_rate;
  decimator_.SetMaxFrameRate(max_frame_rate);
}

// Clears the counting windows and resets the decimator and the resampler. The target size, the
// mirror and resample flags and the cached table index keep their values.
void VPMFramePreprocessor::Reset() {
  decimator_.Reset();
  window_ = {};
  drop_window_start_ms_ = 0;
  drops_in_window_ = 0;
  content_.fill(0);
  resampler_.Reset();
}

void VPMFramePreprocessor::EnableMirrorLeftRight(bool enable) {
  OVX_TRACE(kModuleAll, kLevelInfo, id_, "EnableMirrorLeftRight enable:%d", enable ? 1 : 0);
  mirror_ = enable;
}

void VPMFramePreprocessor::SetResampleFlag(int32_t flag) {
  OVX_TRACE(kModuleAll, kLevelInfo, id_, "set resample flag %d", flag);
  resample_flag_ = flag;
}

// Once a second: the counts of the finished window are reported when they moved by more than one frame from
// the window before, or the target rate changed, and become the new comparison.
void VPMFramePreprocessor::CountWindow(int64_t now, bool texture) {
  // A start of 0 means that no window is open, as after Reset, so the first frame opens one.
  if (window_.start_ms == 0) window_.start_ms = now;
  // Only an arriving frame closes a window, so after a pause it may cover far more than a second.
  // Decimate counts that frame after this call, which puts it in the new window.
  if (now - window_.start_ms > 1000) {
    const int32_t target = decimator_.GetTargetFrameRate();
    const bool moved = std::abs(window_.in - window_.last_in) > 1 || std::abs(window_.kept - window_.last_kept) > 1 ||
                       target != window_.last_target;
    if (moved && texture) {
      OVX_TRACE(kModuleAll, kLevelWarning, 0,
                "_inComeRate:%2d, _oldRate:%2d, _newRate:%2d, TargetFrameRate:%2d, _lastInComeRate:%2d, "
                "_lastNewRate:%2d, _lastTargetFrameRate:%2d",
                window_.in, 0, window_.kept, target, window_.last_in, window_.last_kept, window_.last_target);
    } else if (moved) {
      OVX_TRACE(kModuleCapt, kLevelWarning, 0,
                "obj: %p, _inComeRate:%2d, _oldRate:%2d, _newRate:%2d, TargetFrameRate:%2d, _lastInComeRate:%2d, "
                "_lastNewRate:%2d, _lastTargetFrameRate:%2d",
                static_cast<const void*>(&decimator_), window_.in, 0, window_.kept, target, window_.last_in,
                window_.last_kept, window_.last_target);
    }
    if (moved) ++windows_reported_;
    window_.start_ms = now;
    // The comparison moves on even when nothing was reported, so a slow drift such as 30, 31, 32
    // frames is not logged, while a jump from 30 to 32 is.
    window_.last_in = window_.in;
    window_.last_kept = window_.kept;
    window_.last_target = target;
    window_.in = window_.kept = 0;
  }
}

// Counts the frame and asks the decimator; true when it is dropped.
bool VPMFramePreprocessor::Decimate(int64_t now, bool texture) {
  CountWindow(now, texture);
  decimator_.UpdateIncomingFrameRate();
  ++window_.in;
  // The decimator is told of the frame before it is asked, so its decision can take this frame
  // into account.
  if (decimator_.DropFrameNew()) {
    ++drops_in_window_;
    if (drop_window_start_ms_ == 0) drop_window_start_ms_ = now;
    // The window opens with a drop and is checked on drops alone: the first one more than 5000 ms
    // later logs the count, itself included, and starts the next window.
    if (now - drop_window_start_ms_ > 5000) {
      if (texture) {
        OVX_TRACE(kModuleAll, kLevelInfo, 0, "New Drop frame due to frame rate : %u in 5s", drops_in_window_);
      } else {
        OVX_TRACE(kModuleCapt, kLevelInfo, 0, "id(%d) Drop frame due to frame rate : %u in 5s", id_ & 0xFFFF,
                  drops_in_window_);
      }
      drop_window_start_ms_ = now;
      drops_in_window_ = 0;
    }
    return true;
  }
  ++window_.kept;
  return false;
}

// Searches the table again only after the target has changed; otherwise the index found earlier is
// reused for each frame.
void VPMFramePreprocessor::RefreshStandardIndex() {
  if (target_width_ != looked_up_width_ || target_height_ != looked_up_height_) {
    looked_up_width_ = target_width_;
    looked_up_height_ = target_height_;
    standard_index_ = StandardSizeIndex(target_width_, target_height_);
  }
}

// Returns 0 with *out set, 1 for a dropped frame, or an error; in the last two cases *out is not
// written. *out may point to the caller's frame or to the working frame, which a later call
// overwrites, so it must be used before then.
int32_t VPMFramePreprocessor::PreprocessFrame(const VideoFrame* frame, const VideoFrame** out, int32_t scale_mode) {
  if (frame == nullptr || out == nullptr || frame::Width(*frame) == 0 || frame::Height(*frame) == 0) return -3;
  // Passing frames through comes before Decimate, so with the flag set they are neither counted
  // nor dropped.
  if (resample_flag_ != 0) {
    *out = frame;
    return 0;
  }
  if (Decimate(clock_.NowMs(), false)) return 1;

  RefreshStandardIndex();
  int32_t result = 0;
  if (standard_index_ < 0) {
    // A picture of the target size would only be copied into the working frame: it is handed on as it is.
    if (!mirror_ && resampler_.KeepsFrameAsItIs(*frame, scale_mode)) {
      *out = frame;
      return 0;
    }
    result = resampler_.ResampleFrame(*frame, *working_, scale_mode);
  } else {
    result = PadToStandard(*frame, scale_mode);
  }
  if (result != 0) return result;
  // Mirroring changes the picture, and the input is const. That is why the shortcut above is
  // barred while mirroring is on and the work is done on the working frame.
  if (mirror_) I420FrameMirrorProcess(*working_);
  *out = working_.get();
  return 0;
}

// Scales to the standard size and then either places it at the top of the padded picture, the rows below
// repeating its last row (encoders see no stale memory), or stretches it to the padded size.
int32_t VPMFramePreprocessor::PadToStandard(const VideoFrame& frame, int32_t scale_mode) {
  const StandardSize standard = kStandardSizes[standard_index_];
  const bool landscape_target = target_width_ >= target_height_;
  // Set again for each frame because the resampler keeps one target, and the stretching path below
  // replaces it with the padded size.
  int32_t sum = landscape_target ? resampler_.SetTargetFrameSize(standard.width, standard.height)
                                 : resampler_.SetTargetFrameSize(standard.height, standard.width);
  sum += resampler_.ResampleFrame(frame, *standard_frame_, scale_mode);
  if (sum != 0) return sum;
  const uint32_t large = std::max(target_width_, target_height_), small = std::min(target_width_, target_height_);
  if (!pad_to_16_) {
    sum += resampler_.SetTargetFrameSize(large, small);
    sum += resampler_.ResampleFrame(*standard_frame_, *working_, 1);
    return sum;
  }
  const uint32_t sw = frame::Width(*standard_frame_), sh = frame::Height(*standard_frame_);
  // The layout follows the scaled picture. A 1920 x 1080 picture gets pitch 1920 and 1088 rows; a
  // 1080 x 1920 one gets pitch 1088 and 1920 rows, so there the padding falls on the right.
  const bool landscape_picture = sw >= sh;
  const uint32_t pitch = landscape_picture ? large : small;
  const uint32_t rows = landscape_picture ? small : large;
  // The resampler gives the standard size; anything larger cannot be placed in the padded picture, and a
  // picture under 2 pixels has no chroma sample to repeat.
  if (sw < 2 || sh < 2 || sw > pitch || sh > rows || frame::Length(*standard_frame_) < frame::I420Bytes(sw, sh)) {
    return -1;
  }
  const uint32_t padded_bytes = frame::I420Bytes(target_width_, target_height_) + 16;
  const int32_t grown = frame::Reserve(*working_, padded_bytes);
  if (grown != 0) {
    OVX_TRACE(kModuleError, kLevelError, id_, "VerifyAndAllocate() failed!size=%d", static_cast<int32_t>(padded_bytes));
    return grown;
  }
  const uint8_t* src = frame::Data(*standard_frame_);
  // Fetched after Reserve has succeeded, so that it points into a buffer of the reserved size.
  uint8_t* dst = frame::Data(*working_);
  struct PlaneCopy {
    size_t src_offset, dst_offset;
    uint32_t src_w, src_h, dst_w, dst_h;
  };
  const size_t src_luma = size_t{sw} * sh, dst_luma = size_t{pitch} * rows;
  const size_t src_chroma = size_t{sw / 2} * (sh / 2), dst_chroma = size_t{pitch / 2} * (rows / 2);
  const PlaneCopy planes[3] = {{0, 0, sw, sh, pitch, rows},
                               {src_luma, dst_luma, sw / 2, sh / 2, pitch / 2, rows / 2},
                               {src_luma + src_chroma, dst_luma + dst_chroma, sw / 2, sh / 2, pitch / 2, rows / 2}};
  for (const PlaneCopy& p : planes) {
    for (uint32_t r = 0; r < p.dst_h; ++r) {
      // Past the end of the source the row index sticks at its last row: for 1080 padded to 1088,
      // luma rows 1080 to 1087 repeat row 1079 and chroma rows 540 to 543 repeat row 539.
      const uint8_t* s = src + p.src_offset + size_t{std::min(r, p.src_h - 1)} * p.src_w;
      uint8_t* d = dst + p.dst_offset + size_t{r} * p.dst_w;
      std::memcpy(d, s, p.src_w);
      // Fills the columns to the right with the row's last sample, the portrait counterpart of the
      // repeated rows.
      if (p.dst_w > p.src_w) std::memset(d + p.src_w, s[p.src_w - 1], p.dst_w - p.src_w);
    }
  }
  frame::SetSize(*working_, pitch, rows);
  frame::SetLength(*working_, frame::I420Bytes(pitch, rows));
  // The time stamp comes from the input frame, so it does not depend on what the resampler put
  // into the intermediate one.
  frame::SetTimeStamp(*working_, frame::TimeStamp(frame));
  return 0;
}

int32_t VPMFramePreprocessor::I420FrameMirrorProcess(VideoFrame& frame) {
  // Reserves the full capacity, not just the picture's length, because the two buffers change
  // places below and the frame should not end up with a smaller one.
  const int32_t grown = frame::Reserve(*mirror_frame_, frame::Capacity(frame));
  if (grown != 0) {
    OVX_TRACE(kModuleError, kLevelError, id_, "VerifyAndAllocate() failed!size=%d",
              static_cast<int32_t>(frame::Capacity(frame)));
    return grown;
  }
  const uint32_t w = frame::Width(frame), h = frame::Height(frame);
  const int32_t mirrored = MirrorI420LeftRight(frame::Data(frame), frame::Data(*mirror_frame_), w, h);
  if (mirrored != 0) {
    OVX_TRACE(kModuleError, kLevelError, id_, "inFrame=%p, outFrame=%p, width=%d, height=%d",
              static_cast<const void*>(&frame), static_cast<const void*>(mirror_frame_.get()), static_cast<int>(w),
              static_cast<int>(h));
    return mirrored;
  }
  // The mirror takes every descriptive field, then the two frames change places.
  frame::CopyDescription(*mirror_frame_, frame);
  frame::SetLength(*mirror_frame_, frame::Length(frame));
  // Swapping last means that a failure above leaves the frame unmirrored but whole. The old buffer
  // stays behind as scratch for the next call.
  frame::Swap(frame, *mirror_frame_);
  return 0;
}

int32_t VPMFramePreprocessor::PreprocessTextureFrame(const TextureFrame* frame, TextureFrame* out) {
  if (frame == nullptr || out == nullptr || frame->texture == 0 || frame->handle < 0) return -3;
  if (resample_flag_ != 0) {
    *out = *frame;
    return 0;
  }
  if (Decimate(clock_.NowMs(), true)) return 1;
  RefreshStandardIndex();
  *out = *frame;
  // Compares the aspect ratios by cross multiplication in 64 bits, without rounding or overflow.
  // 1280 x 720 with target 640 x 360 gives 460800 on both sides and takes the target size; with
  // 1920 x 1088 it gives 1392640 against 1382400 and keeps its own.
  if (int64_t{out->width} * target_height_ == int64_t{out->height} * target_width_) {
    out->width = static_cast<int32_t>(target_width_);
    out->height = static_cast<int32_t>(target_height_);
  }
  return 0;
}

}  // namespace ovx_engine
