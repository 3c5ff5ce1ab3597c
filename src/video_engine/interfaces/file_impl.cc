#include "video_engine/interfaces/file_impl.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <shared_mutex>

#include "common_video/jpeg/jpeg.h"
#include "system_wrappers/mutex.h"
#include "video_engine/capture/vie_capturer.h"
#include "video_engine/common/hook_frame.h"
#include "video_engine/managers/input_manager.h"
#include "video_engine/managers/render_manager.h"
#include "video_engine/render/vie_renderer.h"

namespace ovx_engine {
namespace {

// How long a snapshot waits for the capturer's next picture.
constexpr auto kSnapshotWait = std::chrono::seconds(5);
// A time-out image shows after this long without pictures, bounded.
constexpr uint32_t kMinTimeoutImageMs = 33;
constexpr uint32_t kMaxTimeoutImageMs = 10000;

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
  ovx_engine::Mutex mutex_;
  ovx_engine::ConditionVariable ready_;
  VideoFrame copy_;
  bool taken_ = false;
};

}  // namespace

ViEFileImpl::ViEFileImpl(ViESharedData& shared) : RefCountedImpl("ViEFile", shared) {}
ViEFileImpl::~ViEFileImpl() = default;

int32_t ViEFileImpl::GetCaptureDeviceSnapshot(int32_t capture_id, ViEPicture& picture) {
  VIE_LOG(kInfo, TraceId(), "GetCaptureDeviceSnapshot %d ", capture_id);
  // JPEG when asked for, I420 otherwise.
  if (picture.type != PictureType::kJpeg) picture.type = PictureType::kI420;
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
  return TakePicture(taken, picture);
}

int32_t ViEFileImpl::TakePicture(const VideoFrame& taken, ViEPicture& picture) {
  if (taken.Length() == 0) {
    VIE_LOG(kError, TraceId(), "There are no picture currently!");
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

int32_t ViEFileImpl::PictureToFrame(const ViEPicture& picture, VideoFrame& frame) {
  if (picture.width % 8 != 0 || picture.height % 8 != 0 || picture.width == 0 || picture.height == 0) {
    VIE_LOG(kError, TraceId(), "image width or height can not be divided by 8!");
    return -1;
  }
  // The application's size is checked in 64 bits against the bytes it says it gave.
  const uint64_t bytes = uint64_t{picture.width} * picture.height * 3 / 2;
  if (picture.data == nullptr || bytes > picture.size || bytes > UINT32_MAX ||
      frame.VerifyAndAllocate(static_cast<uint32_t>(bytes)) != 0) {
    VIE_LOG(kError, TraceId(), "could not copy frame ipicture.data to videoFrame ");
    return -1;
  }
  std::memcpy(frame.Buffer(), picture.data, bytes);
  frame.SetLength(picture.empty_frame != 0 ? 0 : static_cast<uint32_t>(bytes));
  frame.SetWidth(static_cast<int32_t>(picture.width));
  frame.SetHeight(static_cast<int32_t>(picture.height));
  return 0;
}

int32_t ViEFileImpl::JpegToFrame(const ViEPicture& jpeg, VideoFrame& frame) {
  if (jpeg.data == nullptr || jpeg.size == 0) return -1;
  RawImage decoded;
  if (JpegDecoder().Decode(std::span<const uint8_t>(jpeg.data, jpeg.size), 0, decoded) != 0 ||
      frame.VerifyAndAllocate(decoded.length) != 0) {
    VIE_LOG(kError, TraceId(), "could decode file  from jpeg format");
    AlignedFree16(decoded.buffer);
    return -1;
  }
  std::memcpy(frame.Buffer(), decoded.buffer, decoded.length);
  frame.SetLength(decoded.length);
  frame.SetWidth(static_cast<int32_t>(decoded.width));
  frame.SetHeight(static_cast<int32_t>(decoded.height));
  AlignedFree16(decoded.buffer);
  return 0;
}

int32_t ViEFileImpl::FreePicture(ViEPicture& picture) {
  std::free(picture.data);
  picture.data = nullptr;
  picture.size = picture.width = picture.height = 0;
  picture.type = PictureType::kNone;
  return 0;
}

int32_t ViEFileImpl::SetCaptureDeviceImage(int32_t capture_id, const ViEPicture& picture) {
  VIE_LOG(kInfo, TraceId(), "(captureId: %d)", capture_id);
  if (picture.type != PictureType::kI420 && picture.type != PictureType::kJpeg) {
    VIE_LOG(kError, TraceId(), "(captureId: %d) Not a valid picture type(%d).", capture_id,
            static_cast<int32_t>(picture.type));
    shared().SetLastError(kViEFileInvalidArgument);
    return -1;
  }
  ViEInputManagerScoped inputs(shared().input_manager());
  ViECapturer* capturer = inputs.Capture(capture_id);
  if (capturer == nullptr) {
    shared().SetLastError(kViEFileInvalidCaptureId);
    return -1;
  }
  VideoFrame frame;
  const int32_t converted =
      picture.type == PictureType::kJpeg ? JpegToFrame(picture, frame) : PictureToFrame(picture, frame);
  if (converted != 0) {
    VIE_LOG(kError, TraceId(), "(captureId: %d) Failed to use picture.", capture_id);
    shared().SetLastError(kViEFileInvalidFile);
    return -1;
  }
  // Only a capture module shows a device image; an application's capturer has none.
  if (capturer->SetCaptureDeviceImage(frame) != 0) {
    shared().SetLastError(kViEFileSetStartImageError);
    return -1;
  }
  return 0;
}

template <class Fn>
int32_t ViEFileImpl::OnWindow(void* window, int32_t missing_error, Fn&& fn) {
  ViERenderManager& renders = shared().render_manager();
  std::shared_lock lock(renders.lock());
  VideoRender* module = renders.FindRenderModule(window);
  ViERenderer* renderer = renders.FindRenderer(window);
  if (module == nullptr || renderer == nullptr) {
    VIE_LOG(kError, TraceId(), "the relation between  window=%p is wrong!", window);
    if (missing_error != 0) shared().SetLastError(missing_error);
    return -1;
  }
  return fn(*module, *renderer);
}

int32_t ViEFileImpl::GetRenderSnapshot(uint32_t stream_id, void* window, ViEPicture& picture) {
  VideoFrame last;
  const int32_t found = OnWindow(window, kViEFileInvalidArgument, [&](VideoRender& module, ViERenderer&) {
    if (module.GetLastRenderedFrame(stream_id, last) != 0) {
      VIE_LOG(kError, TraceId(), "GetLastRenderedFrame() failed, videoChannel=%u!", stream_id);
      return -1;
    }
    return 0;
  });
  if (found != 0) return -1;
  return TakePicture(last, picture);
}

int32_t ViEFileImpl::SetRenderStartImage(void* window, const ViEPicture& picture) {
  return OnWindow(window, kViEFileInvalidArgument, [&](VideoRender& module, ViERenderer& renderer) {
    VideoFrame frame;
    if (PictureToFrame(picture, frame) != 0) {
      shared().SetLastError(kViEFileSetStartImageError);
      return -1;
    }
    VIE_LOG(kInfo, TraceId(), "StreamId:0x%x", renderer.StreamId());
    if (module.SetStartImage(renderer.StreamId(), frame) != 0) {
      shared().SetLastError(kViEFileSetRenderImageError);
      return -1;
    }
    return 0;
  });
}

int32_t ViEFileImpl::SetRenderTimeoutImage(void* window, const ViEPicture& picture, uint32_t timeout_ms) {
  if (picture.type != PictureType::kI420) {
    VIE_LOG(kError, TraceId(), " Not a valid picture type.");
    shared().SetLastError(kViEFileInvalidArgument);
    return -1;
  }
  return OnWindow(window, kViEFileInvalidArgument, [&](VideoRender&, ViERenderer& renderer) {
    VideoFrame frame;
    if (PictureToFrame(picture, frame) != 0) {
      shared().SetLastError(kViEFileSetStartImageError);
      return -1;
    }
    const uint32_t bounded = std::clamp<uint32_t>(timeout_ms, kMinTimeoutImageMs, kMaxTimeoutImageMs);
    if (bounded != timeout_ms) VIE_LOG(kWarning, TraceId(), " Invalid timeoutMs, using %u.", bounded);
    if (renderer.SetTimeoutImage(frame, bounded) != 0) {
      shared().SetLastError(kViEFileSetRenderTimeoutError);
      return -1;
    }
    return 0;
  });
}

int32_t ViEFileImpl::DisplayImage(void* window, const uint8_t* argb, uint32_t width, uint32_t height) {
  return OnWindow(window, 0, [&](VideoRender& module, ViERenderer& renderer) {
    if (module.DisplayImage(renderer.StreamId(), argb, width, height) != 0) {
      shared().SetLastError(kViEFileSetRenderImageError);
      return -1;
    }
    return 0;
  });
}

int32_t ViEFileImpl::DisplayYuvImage(void* window, const uint8_t* i420, uint32_t width, uint32_t height) {
  return OnWindow(window, 0, [&](VideoRender& module, ViERenderer& renderer) {
    if (module.DisplayYuvImage(renderer.StreamId(), i420, width, height) != 0) {
      shared().SetLastError(kViEFileSetRenderImageError);
      return -1;
    }
    return 0;
  });
}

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
