#pragma once
#include <cstdint>

#include "h264_decoder/h264_decoder_api.h"

namespace ovx_h264d {

// The caller's log callback with its two context words. Messages name the function, then " : " and
// the fault, and end with a line feed; level 0 is an error, 1 a warning. Nothing is logged on success.
struct Logger {
  uint32_t ctx0 = 0;
  uint32_t ctx1 = 0;
  IKV264D_LOG_FXN fxn = nullptr;

  template <typename... Args>
  void Error(const char* format, Args... args) const {
    if (fxn != nullptr) fxn(ctx0, ctx1, 0, format, args...);
  }
  template <typename... Args>
  void Warning(const char* format, Args... args) const {
    if (fxn != nullptr) fxn(ctx0, ctx1, 1, format, args...);
  }
};

// Result codes, as signed words like the C interface returns them.
namespace result {
constexpr int32_t kOk = 0;
constexpr int32_t kNullHandle = IKV264D_ERR_NULL_HANDLE;
constexpr int32_t kBadHandle = IKV264D_ERR_BAD_HANDLE;
constexpr int32_t kNoMemory = IKV264D_ERR_NO_MEMORY;
constexpr int32_t kNullPointer = IKV264D_ERR_NULL_POINTER;
constexpr int32_t kStreamTooShort = IKV264D_ERR_STREAM_TOO_SHORT;
constexpr int32_t kSpsProfile = IKV264D_ERR_SPS_PROFILE;
constexpr int32_t kSpsLevel = IKV264D_ERR_SPS_LEVEL;
constexpr int32_t kSpsSize = IKV264D_ERR_SPS_SIZE;
constexpr int32_t kSpsRefFrames = IKV264D_ERR_SPS_REF_FRAMES;
constexpr int32_t kSpsField = IKV264D_ERR_SPS_FIELD;
constexpr int32_t kPpsWeighted = IKV264D_ERR_PPS_WEIGHTED;
constexpr int32_t kSps = IKV264D_ERR_SPS;
constexpr int32_t kPps = IKV264D_ERR_PPS;
constexpr int32_t kNal = IKV264D_ERR_NAL;
constexpr int32_t kSlice = IKV264D_ERR_SLICE;
constexpr int32_t kNoSps = IKV264D_ERR_NO_SPS;
constexpr int32_t kNoPps = IKV264D_ERR_NO_PPS;
constexpr int32_t kSliceInfo = IKV264D_ERR_SLICE_INFO;
constexpr int32_t kFrameNumGap = IKV264D_ERR_FRAME_NUM_GAP;
constexpr int32_t kRepeatedPoc = IKV264D_ERR_REPEATED_POC;
constexpr int32_t kNotFirstSlice = IKV264D_ERR_NOT_FIRST_SLICE;
}  // namespace result

}  // namespace ovx_h264d
