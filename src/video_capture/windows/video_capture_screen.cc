#include "video_capture/windows/video_capture_screen.h"

#include <algorithm>
#include <cstring>

#include "system_wrappers/tick_time.h"
#include "system_wrappers/trace.h"

namespace ovx_engine {
namespace {

constexpr int32_t kGrabIntervalMs = 20;
constexpr DWORD kCaptureBlt = SRCCOPY | CAPTUREBLT;

}  // namespace

VideoCaptureScreen::VideoCaptureScreen(int32_t id) : VideoCaptureImpl(id), window_(GetDesktopWindow()) {
  OVX_TRACE(kModuleAll, kLevelInfo, id, "VideoCaptureScreen");
  SetDeviceUniqueName("screen_capture");
}

VideoCaptureScreen::~VideoCaptureScreen() {
  StopCapture();
  thread_.reset();
  ReleaseCapture();
}

int32_t VideoCaptureScreen::AlignedWidth(int32_t width) {
  const int32_t up = ((width + 15) & ~15) - width;
  const int32_t down = width - (width & ~15);
  return up < down ? width + up : width - down;
}

void VideoCaptureScreen::GetAlignData(uint8_t* dst, const uint8_t* dib, int32_t width, int32_t aligned_width,
                                      int32_t lines) {
  const size_t dib_row = (size_t(width) * 3 + 3) & ~size_t{3};
  const size_t row = size_t(aligned_width) * 3;
  // The picture keeps the desktop's middle: a crop takes its columns from half the excess in, a pad puts
  // them half the shortfall in.
  const size_t skip = width > aligned_width ? size_t(width - aligned_width) / 2 * 3 : 0;
  const size_t left = width < aligned_width ? size_t(aligned_width - width) / 2 * 3 : 0;
  const size_t copy = std::min(row - left, size_t(width) * 3 - skip);
  for (int32_t y = 0; y < lines; ++y) {
    uint8_t* destination = dst + size_t(y) * row;
    std::memset(destination, 0, left);
    std::memcpy(destination + left, dib + size_t(y) * dib_row + skip, copy);
    std::memset(destination + left + copy, 0, row - left - copy);
  }
}

int32_t VideoCaptureScreen::Init() {
  thread_ = std::make_unique<ThreadWrapper>([this] { return VideoCaptureScreenProcess(); }, kHighPriority,
                                            "VideoCaptureThreadFunction");
  if (CreateCapture() != 0) {
    OVX_TRACE(kModuleAll, kLevelError, id(), "CreateCapture failed");
    return -1;
  }
  SetCaptureScreenOutput(RequestedCapability());
  return 0;
}

void VideoCaptureScreen::ReleaseCapture() {
  if (bitmap_ != nullptr) DeleteObject(bitmap_);
  if (memory_dc_ != nullptr) DeleteDC(memory_dc_);
  if (window_dc_ != nullptr) ReleaseDC(window_, window_dc_);
  bitmap_ = nullptr;
  memory_dc_ = nullptr;
  window_dc_ = nullptr;
}

// The GDI objects and buffers for the desktop's present size. The size is recorded only once everything for
// it exists, so a failure is retried with the next picture.
int32_t VideoCaptureScreen::CreateCapture() {
  ReleaseCapture();
  RECT client{};
  GetClientRect(window_, &client);
  const int32_t width = client.right - client.left, height = client.bottom - client.top;
  const int32_t lines = height & ~1;
  const int32_t aligned = AlignedWidth(width);
  const int64_t dib_size = int64_t{((width + 1) * 3) & ~3} * lines;
  const int64_t image_size = int64_t{aligned} * lines * 3;
  if (dib_size < 1 || image_size < 1) {
    OVX_TRACE(kModuleAll, kLevelError, id(), "(_imageSize:%lld) or (_imageBitSize:%lld) <= 0",
              static_cast<long long>(image_size), static_cast<long long>(dib_size));
    return -1;
  }
  window_dc_ = GetDC(window_);
  if (window_dc_ == nullptr) {
    OVX_TRACE(kModuleAll, kLevelError, id(), "GetDC failed %lx", GetLastError());
    return -1;
  }
  memory_dc_ = CreateCompatibleDC(window_dc_);
  if (memory_dc_ == nullptr) {
    OVX_TRACE(kModuleAll, kLevelError, id(), "CreateCompatibleDC failed %lx", GetLastError());
    ReleaseCapture();
    return -1;
  }
  bitmap_ = CreateCompatibleBitmap(window_dc_, width, height);
  if (bitmap_ == nullptr) {
    OVX_TRACE(kModuleAll, kLevelError, id(), "CreateDIBSection or CreateCompatibleBitmap failed");
    ReleaseCapture();
    return -1;
  }
  frame_.assign(static_cast<size_t>(image_size), 0);
  dib_.assign(static_cast<size_t>(dib_size), 0);
  header_ = {};
  header_.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  header_.bmiHeader.biWidth = width;
  header_.bmiHeader.biHeight = height;  // bottom-up, as RGB24 frames are
  header_.bmiHeader.biPlanes = 1;
  header_.bmiHeader.biBitCount = 24;
  header_.bmiHeader.biCompression = BI_RGB;
  header_.bmiHeader.biSizeImage = static_cast<DWORD>(dib_size);
  width_ = width;
  height_ = height;
  aligned_width_ = aligned;
  lines_ = lines;
  return 0;
}

void VideoCaptureScreen::SetCaptureScreenOutput(const VideoCaptureCapability& requested) {
  VideoCaptureImpl::StartCapture(requested);  // records the request
  std::lock_guard lock(output_lock_);
  output_ = {};
  output_.width = static_cast<uint32_t>(aligned_width_);
  output_.height = static_cast<uint32_t>(lines_);
  output_.maxFps = requested.maxFps;
  output_.rawType = RawVideoType::kRGB24;
  output_.codecType = kCodecTypeRaw;
}

int32_t VideoCaptureScreen::StartCapture(const VideoCaptureCapability& capability) {
  OVX_TRACE(kModuleAll, kLevelInfo, id(), "StartCapture width %u, height %u, frameRate %u", capability.width,
            capability.height, capability.maxFps);
  if (!thread_) return -1;
  SetCaptureScreenOutput(capability);
  started_ = true;
  if (!thread_->Start()) {
    started_ = false;
    OVX_TRACE(kModuleAll, kLevelError, id(), "_videoCaptureThread->Start failed");
    return -1;
  }
  return 0;
}

int32_t VideoCaptureScreen::StopCapture() {
  started_ = false;
  if (thread_ && !thread_->Stop()) OVX_TRACE(kModuleAll, kLevelError, id(), "_videoCaptureThread->Stop failed");
  return 0;
}

int32_t VideoCaptureScreen::GetCaptureSettings(VideoCaptureCapability& settings) {
  settings = RequestedCapability();
  return 0;
}

bool VideoCaptureScreen::VideoCaptureScreenProcess() {
  if (!started_.load()) {
    TickTime::SleepMS(1);
    return true;
  }
  TickTime::SleepMS(kGrabIntervalMs);
  RECT client{};
  GetClientRect(window_, &client);
  if (client.right - client.left != width_ || client.bottom - client.top != height_ || bitmap_ == nullptr) {
    if (CreateCapture() != 0) {
      OVX_TRACE(kModuleAll, kLevelError, id(), "CreateCapture failed");
      return true;
    }
    SetCaptureScreenOutput(RequestedCapability());
  }
  HGDIOBJ previous = SelectObject(memory_dc_, bitmap_);
  if (previous == nullptr) {
    OVX_TRACE(kModuleAll, kLevelError, id(), "SelectObject failed");
    return true;
  }
  if (!BitBlt(memory_dc_, 0, 0, width_, height_, window_dc_, 0, 0, kCaptureBlt)) {
    OVX_TRACE(kModuleAll, kLevelError, id(), "%s%lu", "BitBlt Failed", GetLastError());
  }
  CURSORINFO cursor{};
  cursor.cbSize = sizeof cursor;
  if (GetCursorInfo(&cursor) && cursor.flags != 0) {
    DrawIconEx(memory_dc_, cursor.ptScreenPos.x, cursor.ptScreenPos.y, cursor.hCursor, 0, 0, 0, nullptr,
               DI_NORMAL | DI_COMPAT);
  }
  // GetDIBits needs the bitmap out of the memory DC.
  SelectObject(memory_dc_, previous);
  if (aligned_width_ == width_) {
    if (GetDIBits(memory_dc_, bitmap_, 0, static_cast<UINT>(lines_), frame_.data(), &header_, DIB_RGB_COLORS) == 0) {
      OVX_TRACE(kModuleAll, kLevelError, id(), "%s%lu", "GetDIBits Failed", GetLastError());
    }
  } else {
    if (GetDIBits(memory_dc_, bitmap_, 0, static_cast<UINT>(lines_), dib_.data(), &header_, DIB_RGB_COLORS) == 0) {
      OVX_TRACE(kModuleAll, kLevelError, id(), "%s%lu", "GetDIBits Failed", GetLastError());
    }
    GetAlignData(frame_.data(), dib_.data(), width_, aligned_width_, lines_);
  }
  VideoCaptureCapability output;
  {
    std::lock_guard lock(output_lock_);
    output = output_;
  }
  IncomingFrame(frame_.data(), static_cast<int32_t>(frame_.size()), output, 0, 0);
  return true;
}

}  // namespace ovx_engine
