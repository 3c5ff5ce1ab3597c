#pragma once
// Records and callback interfaces of the render module, its streams and the platform renderers.
#include <cstdint>

#include "system_wrappers/video_frame.h"
#include "video_processing/preprocess/frame_preprocessor.h"

namespace ovx_engine {

// Which renderer draws a window.
enum class WindowRenderType : int32_t {
  kGdi = 10,  // GDI drawing inside the Direct3D 9 renderer
  kDirect3D9 = 11,
  kDirect3D9Eager = 12,  // Direct3D 9 with its device made at construction
  kDirect3D11 = 13,      // falls back to Direct3D 9
};

// The answer of a Windows window's render layer to GetRenderLayerType.
inline constexpr int32_t kWindowsRenderLayer = 0xF001;

// Where a stream's frames go: implemented by the incoming video stream and by the renderers' channels.
class VideoRenderCallback {
 public:
  virtual ~VideoRenderCallback() = default;
  virtual int32_t RenderFrame(uint32_t stream_id, VideoFrame& frame) = 0;
  virtual int32_t RenderTextureFrame(uint32_t /*stream_id*/, const TextureFrame& /*frame*/) { return 0; }
  virtual int32_t RenderRGBFrame(uint32_t stream_id, const uint8_t* rgb, uint32_t width, uint32_t height) = 0;
  virtual int32_t RenderBuffer(uint32_t /*stream_id*/, const uint8_t* /*i420*/, uint32_t /*width*/,
                               uint32_t /*height*/) {
    return 0;
  }
  virtual int32_t RenderStartImage(const VideoFrame& frame) = 0;
  virtual int32_t SetDisplayMode(uint32_t mode) = 0;
  virtual int32_t GetFrame(uint32_t /*stream_id*/, int32_t /*wait_ms*/) { return 0; }
  virtual int32_t IsRendering() { return 0; }
  virtual void SetStopDisplay(uint32_t /*flag*/) {}
  virtual void SetMirror(uint32_t /*mirror_x*/, uint32_t /*mirror_y*/) {}
  virtual void SetRenderRotation(int32_t /*degrees*/) {}
};

// Told when a window's device is lost.
class RenderLost {
 public:
  virtual void OnRenderLost(void* window) = 0;

 protected:
  virtual ~RenderLost() = default;
};

// Told the size of a stream's pictures when it changes, and again after a pause.
class RenderRdrInfoCallback {
 public:
  virtual void OnRenderInfo(uint32_t stream_id, int32_t width, int32_t height) = 0;

 protected:
  virtual ~RenderRdrInfoCallback() = default;
};

// Told when a renderer cannot draw.
class RenderFailNotify {
 public:
  virtual void OnRenderFail(int32_t reason) = 0;

 protected:
  virtual ~RenderFailNotify() = default;
};

// Per-stream render statistics.
struct RenderChrStatistics {
  uint32_t width = 0;
  uint32_t height = 0;
  uint64_t total_frames = 0;
  uint64_t short_stalls = 0;   // gaps of 201 to 600 ms
  uint64_t medium_stalls = 0;  // 601 to 1000 ms
  uint64_t long_stalls = 0;    // above 1000 ms
  uint64_t short_stall_ms = 0;
  uint64_t medium_stall_ms = 0;
  uint64_t long_stall_ms = 0;
  uint32_t display_state = 0;  // 1, 2 or 4
};

// The platform's drawing of one window. The render module owns one per window.
class IVideoRender {
 public:
  virtual ~IVideoRender() = default;
  virtual int32_t Init() = 0;
  virtual int32_t ChangeWindow(void* window) = 0;
  // The stream's channel, owned by the layer, or null.
  virtual VideoRenderCallback* AddIncomingRenderStream(uint32_t stream_id, uint32_t z_order, float left, float top,
                                                       float right, float bottom) = 0;
  virtual int32_t DeleteIncomingRenderStream(uint32_t stream_id) = 0;
  virtual int32_t StartRender() = 0;
  virtual int32_t StopRender() = 0;
  virtual int32_t SetRenderMode(int32_t render_type) = 0;
  virtual int32_t SetRenderSurface(void* /*surface*/, int32_t /*flag*/) { return 0; }
  // What kind of layer this is; a Windows window's layer answers kWindowsRenderLayer.
  virtual int32_t GetRenderLayerType() = 0;
  virtual uint32_t RenderFrameRate(uint32_t /*stream_id*/) { return 0; }
  virtual int32_t RegisterRenderLost(RenderLost* /*callback*/) { return 0; }
  virtual int32_t DeregisterRenderLost() { return 0; }
  virtual int32_t RegisterRenderHook(DataHook* /*hook*/) { return 0; }
  virtual int32_t DeregisterRenderHook() { return 0; }
  virtual int32_t RegisterRenderFailNotify(RenderFailNotify* /*callback*/) { return 0; }
  virtual int32_t DeRegisterRenderFailNotify() { return 0; }
  virtual int32_t SetRenderOutPreRecord(DataHook* /*record*/) { return 0; }
  virtual int32_t SetDisplayMode(int32_t /*mode*/) { return 0; }
  virtual int32_t SetRegion(int32_t /*a*/, int32_t /*b*/, int32_t /*c*/, int32_t /*d*/) { return 0; }
  virtual int32_t GetRegion(int32_t* /*a*/, int32_t* /*b*/, int32_t* /*c*/) { return 0; }
  virtual int32_t SetLayer(int32_t /*layer*/) { return -1; }
};

}  // namespace ovx_engine
