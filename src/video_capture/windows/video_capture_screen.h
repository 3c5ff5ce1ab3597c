#pragma once
// Captures the desktop with GDI on "VideoCaptureThreadFunction": every 20 ms the desktop window's client area
// is copied, the mouse cursor drawn into it, and the picture handed to the capture base as RGB24 with its
// width brought to the nearest multiple of 16.
#include <windows.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "system_wrappers/mutex.h"
#include "system_wrappers/thread_wrapper.h"
#include "video_capture/video_capture_impl.h"

namespace ovx_engine {

class VideoCaptureScreen final : public VideoCaptureImpl {
 public:
  explicit VideoCaptureScreen(int32_t id);
  ~VideoCaptureScreen() override;

  int32_t Init();
  int32_t StartCapture(const VideoCaptureCapability& capability) override;
  int32_t StopCapture() override;
  bool CaptureStarted() override { return started_.load(); }
  int32_t GetCaptureSettings(VideoCaptureCapability& settings) override;
  int32_t GetCaptureType() const override { return 2; }

  // The nearest multiple of 16, a tie going down: 1366 gives 1360, 1356 gives 1360.
  static int32_t AlignedWidth(int32_t width);
  // Copies `lines` rows of a 24-bit DIB `width` pixels wide (rows padded to 4 bytes) into rows of
  // `aligned_width` pixels, centred: a wider DIB loses (width - aligned_width) / 2 pixels on the left and the
  // rest on the right; a narrower one lands (aligned_width - width) / 2 pixels in, with black margins.
  static void GetAlignData(uint8_t* dst, const uint8_t* dib, int32_t width, int32_t aligned_width, int32_t lines);

 private:
  bool VideoCaptureScreenProcess();
  int32_t CreateCapture();
  void ReleaseCapture();
  void SetCaptureScreenOutput(const VideoCaptureCapability& requested);

  const HWND window_;
  std::unique_ptr<ThreadWrapper> thread_;
  std::atomic<bool> started_{false};
  ovx_engine::Mutex output_lock_;
  VideoCaptureCapability output_;
  int32_t width_ = 0;
  int32_t height_ = 0;
  int32_t aligned_width_ = 0;
  int32_t lines_ = 0;
  HDC window_dc_ = nullptr;
  HDC memory_dc_ = nullptr;
  HBITMAP bitmap_ = nullptr;
  BITMAPINFO header_{};
  std::vector<uint8_t> frame_;  // aligned width x lines x 3
  std::vector<uint8_t> dib_;    // the DIB's own rows, padded to 4 bytes
};

}  // namespace ovx_engine
