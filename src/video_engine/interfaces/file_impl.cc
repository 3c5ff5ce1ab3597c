#include "video_engine/interfaces/file_impl.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "common_video/jpeg/jpeg.h"
#include "video_engine/capture/vie_capturer.h"
#include "video_engine/common/hook_frame.h"
#include "video_engine/managers/input_manager.h"

namespace ovx_engine {
namespace {

// How long a snapshot waits for the capturer's next picture.
constexpr auto kSnapshotWait = std::chrono::seconds(2);

// A one-shot sink: keeps a copy of the next picture a capturer delivers.
class ViECaptureSnapshot : public ViEFrameCallback {
 public:
  void DeliverFrame(int32_t, const VideoFrame& picture, int32_t*) override {
    std::lock_guard lock(mutex_);
    if (taken_) return;
    CopyPicture(copy_, picture);
    taken_ = true;
    ready_.notify_all();
  }
  bool Wait(VideoFrame& out) {
    std::unique_lock lock(mutex_);
    if (!ready_.wait_for(lock, kSnapshotWait, [this] { return taken_; })) return false;
    out.SwapFrame(copy_);
    return true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  VideoFrame copy_;
  bool taken_ = false;
};

}  // namespace

ViEFileImpl::ViEFileImpl(ViESharedData& shared) : RefCountedImpl("ViEFile", shared) {}
ViEFileImpl::~ViEFileImpl() = default;

int32_t ViEFileImpl::NoRenderer() {
  // This platform draws into no window, so no renderer has a picture to give or show.
  VIE_LOG(kError, TraceId(), "No renderer for this window");
  shared().SetLastError(kViEFileInvalidArgument);
  return -1;
}

int32_t ViEFileImpl::GetRenderSnapshot(uint32_t, void*, ViEPicture&) { return NoRenderer(); }

int32_t ViEFileImpl::GetCaptureDeviceSnapshot(int32_t capture_id, ViEPicture& picture) {
  if (picture.type != PictureType::kI420 && picture.type != PictureType::kJpeg) {
    shared().SetLastError(kViEFileInvalidArgument);
    return -1;
  }
  ViECaptureSnapshot snapshot;
  {
    ViEInputManagerScoped inputs(shared().input_manager());
    ViECapturer* capturer = inputs.Capture(capture_id);
    if (capturer == nullptr) {
      shared().SetLastError(kViEFileInvalidCaptureId);
      return -1;
    }
    if (capturer->RegisterFrameCallback(-1, &snapshot) != 0) return -1;
  }
  VideoFrame taken;
  const bool got = snapshot.Wait(taken);
  {
    ViEInputManagerScoped inputs(shared().input_manager());
    if (ViECapturer* capturer = inputs.Capture(capture_id)) capturer->DeregisterFrameCallback(&snapshot);
  }
  if (!got) {
    shared().SetLastError(kViEFileInvalidArgument);
    return -1;
  }
  auto* data = static_cast<uint8_t*>(std::malloc(taken.Length()));
  if (data == nullptr) return -1;
  std::memcpy(data, taken.Buffer(), taken.Length());
  uint32_t size = taken.Length();
  if (picture.type == PictureType::kJpeg) {
    RawImage image;
    image.width = PictureWidth(taken);
    image.height = PictureHeight(taken);
    image.buffer = data;
    image.length = taken.Length();
    image.size = taken.Length();
    // A JPEG that does not fit where the picture was is an error, not a picture.
    if (JpegEncoder().Encode(image) != 0) {
      std::free(data);
      shared().SetLastError(kViEFileInvalidFile);
      return -1;
    }
    size = image.size;
  }
  picture.data = data;
  picture.size = size;
  picture.width = PictureWidth(taken);
  picture.height = PictureHeight(taken);
  return 0;
}

int32_t ViEFileImpl::FreePicture(ViEPicture& picture) {
  std::free(picture.data);
  picture.data = nullptr;
  picture.size = picture.width = picture.height = 0;
  picture.type = PictureType::kNone;
  return 0;
}

int32_t ViEFileImpl::SetCaptureDeviceImage(int32_t capture_id, const ViEPicture&) {
  ViEInputManagerScoped inputs(shared().input_manager());
  if (inputs.Capture(capture_id) == nullptr) {
    shared().SetLastError(kViEFileInvalidCaptureId);
    return -1;
  }
  // Only a capture module shows a device image; an application's capturer has none.
  shared().SetLastError(kViEFileSetStartImageError);
  return -1;
}

int32_t ViEFileImpl::SetRenderStartImage(void*, const ViEPicture&) { return NoRenderer(); }
int32_t ViEFileImpl::SetRenderTimeoutImage(void*, const ViEPicture&, uint32_t) { return NoRenderer(); }
int32_t ViEFileImpl::DisplayImage(void*, const uint8_t*, uint32_t, uint32_t) { return NoRenderer(); }
int32_t ViEFileImpl::DisplayYuvImage(void*, const uint8_t*, uint32_t, uint32_t) { return NoRenderer(); }

int32_t ViEFileImpl::DecodeJpgFile(const ViEPicture& jpeg, ViEPicture& output) {
  if (jpeg.type != PictureType::kJpeg || jpeg.data == nullptr || jpeg.size == 0 || output.data == nullptr) {
    shared().SetLastError(kViEFileInvalidArgument);
    return -1;
  }
  RawImage decoded;
  if (JpegDecoder().Decode(std::span<const uint8_t>(jpeg.data, jpeg.size), 0, decoded) != 0) {
    AlignedFree16(decoded.buffer);
    shared().SetLastError(kViEFileInvalidFile);
    return -1;
  }
  // The caller's buffer must hold the whole picture.
  if (decoded.length > output.size) {
    AlignedFree16(decoded.buffer);
    shared().SetLastError(kViEFileInvalidArgument);
    return -1;
  }
  std::memcpy(output.data, decoded.buffer, decoded.length);
  output.size = decoded.length;
  output.width = decoded.width;
  output.height = decoded.height;
  output.type = PictureType::kI420;
  AlignedFree16(decoded.buffer);
  return 0;
}

}  // namespace ovx_engine
