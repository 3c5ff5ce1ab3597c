#pragma once
// The render module: the engine's handle on one application window. It owns the platform's drawing of the
// window and one incoming video stream per stream id drawn into it, forwards every window and stream setting,
// and owns the engine renderer object attached to it.
#include <cstdint>
#include <memory>

#include "utility/module.h"
#include "video_render/video_render_defines.h"

namespace ovx_engine {

// The engine's object attached to a render module; the module deletes it first when it goes.
class AttachedRenderer {
 public:
  virtual ~AttachedRenderer() = default;
};

class VideoRender : public Module {
 public:
  // A module drawing into `window` with the renderer of `render_type` (13 and 12 as given, anything else
  // Direct3D 9). Null when the platform cannot draw into the window (always where there is no window system).
  static std::unique_ptr<VideoRender> CreateVideoRender(int32_t id, void* window, int32_t render_type);
  // The same over a given drawing layer.
  static std::unique_ptr<VideoRender> CreateVideoRender(int32_t id, void* window, std::unique_ptr<IVideoRender> layer);

  ~VideoRender() override = default;

  virtual void* GetWindow() = 0;
  virtual int32_t ChangeWindow(void* window) = 0;
  // The stream's frame sink, or null.
  virtual VideoRenderCallback* AddIncomingRenderStream(uint32_t stream_id, uint32_t z_order, float left, float top,
                                                       float right, float bottom) = 0;
  virtual int32_t DeleteIncomingRenderStream(uint32_t stream_id) = 0;
  virtual int32_t AddExternalRenderCallback(uint32_t stream_id, VideoRenderCallback* callback) = 0;
  virtual uint32_t GetIncomingFrameRate(uint32_t stream_id) = 0;
  virtual uint32_t GetIncomingRenderTime(uint32_t stream_id) = 0;
  virtual uint32_t GetNumIncomingRenderStreams() = 0;
  virtual bool HasIncomingRenderStream(uint32_t stream_id) = 0;
  virtual int32_t GetLastRenderedFrame(uint32_t stream_id, VideoFrame& frame) = 0;
  virtual int32_t StartRender(uint32_t stream_id) = 0;
  virtual int32_t SetRenderMode(int32_t render_type) = 0;
  virtual int32_t SetRenderSurface(void* surface, int32_t flag) = 0;
  virtual int32_t StopRender(uint32_t stream_id) = 0;
  virtual int32_t ResetRender() = 0;
  virtual uint32_t RenderFrameRate(uint32_t stream_id) = 0;
  virtual int32_t SetStartImage(uint32_t stream_id, const VideoFrame& frame) = 0;
  virtual int32_t DisplayImage(uint32_t stream_id, const uint8_t* rgb, uint32_t width, uint32_t height) = 0;
  virtual int32_t DisplayYuvImage(uint32_t stream_id, const uint8_t* i420, uint32_t width, uint32_t height) = 0;
  virtual int32_t SetTimeoutImage(uint32_t stream_id, const VideoFrame& frame, uint32_t timeout_ms) = 0;
  virtual int32_t MirrorRenderStream(uint32_t stream_id, bool software, bool mirror_x, bool mirror_y) = 0;
  virtual int32_t GetRenderData(uint32_t stream_id) = 0;
  virtual int32_t SetRotation(uint32_t stream_id, int32_t degrees) = 0;
  virtual int32_t RegisterRenderLost(RenderLost* callback) = 0;
  virtual int32_t DeregisterRenderLost() = 0;
  virtual void SetRenderer(std::unique_ptr<AttachedRenderer> renderer) = 0;
  virtual AttachedRenderer* GetRenderer() = 0;
  virtual int32_t RegisterRenderHook(uint32_t stream_id, DataHook* hook) = 0;
  virtual int32_t DeregisterRenderHook() = 0;
  virtual int32_t SetRenderOutPreRecord(DataHook* record) = 0;
  virtual int32_t GetCurFrameTS(uint32_t stream_id, uint32_t* time_stamp) = 0;
  virtual int32_t Init() = 0;
  virtual int32_t SetDisplayMode(uint32_t stream_id, uint32_t mode) = 0;
  virtual int32_t SetNeedRemainFrame(uint32_t stream_id, int32_t flag) = 0;
  virtual int32_t SetDevOrientation(uint32_t stream_id, uint32_t orientation) = 0;
  virtual int32_t SetRegion(int32_t a, int32_t b, int32_t c, int32_t d) = 0;
  virtual int32_t GetRegion(int32_t* a, int32_t* b, int32_t* c) = 0;
  virtual int32_t SetRenderScaleRate(uint32_t stream_id, float x, float y, float scale) = 0;
  virtual int32_t SetLayer(int32_t layer) = 0;
  virtual int32_t RegisterRenderRdrCB(uint32_t stream_id, RenderRdrInfoCallback* listener) = 0;
  virtual int32_t DeRegisterRenderRdrCB(uint32_t stream_id) = 0;
  virtual int32_t RegisterRenderFailNotify(RenderFailNotify* callback) = 0;
  virtual int32_t DeRegisterRenderFailNotify() = 0;
  // Fills the record for the stream; a missing stream leaves it untouched.
  virtual void GetRenderChrStatics(uint32_t stream_id, RenderChrStatistics& statistics) = 0;
};

// The platform's drawing layer for a window, or null where it cannot draw into one.
std::unique_ptr<IVideoRender> CreatePlatformRender(int32_t id, void* window, int32_t render_type);
// Lets go of what the platform's renderers share across windows (on Windows the process-wide Direct3D 9
// object); for the engine's render interface at each release. Renderers still drawing keep
// their own references. Always 0.
int32_t DeleteD3D9Device();

}  // namespace ovx_engine
