/*
 * Gives a VideoFrame the length, width and height that match its bytes. ResizeI420 writes the
 * description only after the size check and the allocation have both succeeded.
 */
#include "video_engine/common/i420_frame.h"

#include "video_engine/common/hook_frame.h"

namespace ovx_engine {
namespace {
// No picture the engine handles comes near this; a larger one is a forged size.
constexpr uint64_t kMaxPictureBytes = 64ull << 20;
}  // namespace

bool FitsI420(uint32_t width, uint32_t height) {
  const uint64_t bytes = I420Bytes(width, height);
  return bytes != 0 && bytes <= kMaxPictureBytes;
}

bool ResizeI420(VideoFrame& frame, uint32_t width, uint32_t height) {
  if (!FitsI420(width, height)) return false;
  // The check above caps this at 64 MiB (67108864), so the casts to 32 bits lose nothing.
  const uint64_t bytes = I420Bytes(width, height);
  if (frame.VerifyAndAllocate(static_cast<uint32_t>(bytes)) != 0) return false;
  frame.SetLength(static_cast<uint32_t>(bytes));
  frame.SetWidth(static_cast<int32_t>(width));
  frame.SetHeight(static_cast<int32_t>(height));
  frame.SetRawVideoType(0);
  return true;
}

void CopyPicture(VideoFrame& to, const VideoFrame& from) {
  // The copy is tried last, only for a source with bytes. If it fails, the target ends as for an
  // empty source: no size, but the source's times.
  if (from.Buffer() == nullptr || from.Length() == 0 || to.CopyFrame(from) != 0) {
    to.SetLength(0);
    to.SetWidth(0);
    to.SetHeight(0);
    to.SetTimeStamp(from.TimeStamp());
    to.SetRenderTime(from.RenderTimeMs());
    to.SetCaptureTime(from.CaptureTimeMs());
  }
}

}  // namespace ovx_engine
