#pragma once
// Render interface: render modules and windows, the renderers of channels and capturers, their streams,
// hooks, display options and statistics.
#include <cstdint>

#include "video_engine/common/vie_types.h"

namespace ovx_engine {

class VideoEngine;
class ViERenderer;

enum RenderError : int32_t {
  kViERenderInvalidRenderId = 12200,
  kViERenderUnknownError = 12201,
  kViERenderNoManager = 12202,
  kViERenderCreateRendererFailed = 12207,
  kViERenderRegisterFailed = 12209,
  kViERenderStartFailed = 12210,
  kViERenderAddChannelStreamFailed = 12211,
  kViERenderAddCaptureStreamFailed = 12212,
  kViERenderMirrorFailed = 12213,
  kViERenderDisplayModeFailed = 12214,
  kViERenderRotationFailed = 12215,
};

// Stream ids from this one up are capture ids; below it, channel ids.
constexpr uint32_t kFirstCaptureStreamId = 256;

// Render types a window renderer can ask for.
enum class RenderType : int32_t { kDefault = 0, kD3D11 = 1, kD3D9 = 2, kGdi = 3, kExternal = 4 };

class ViERender {
 public:
  static ViERender* GetInterface(VideoEngine* engine);
  virtual int32_t Release() = 0;

  virtual int32_t RegisterVideoRenderModule(VideoRender& module) = 0;
  virtual int32_t DeRegisterVideoRenderModule(VideoRender& module) = 0;

  // A renderer draws one window; streams (a channel id or a capture id) are added to it.
  // CreateRenderer answers the renderer, or null when the window cannot be drawn here (always where there
  // is no window system).
  virtual ViERenderer* CreateRenderer(void* window, RenderType type) = 0;
  virtual int32_t DeleteRenderer(void* window) = 0;
  virtual int32_t AddRenderer(uint32_t stream_id, void* window) = 0;
  virtual int32_t RemoveRenderer(uint32_t stream_id, void* window) = 0;
  virtual int32_t StartRender(uint32_t stream_id, void* window) = 0;
  virtual int32_t StopRender(uint32_t stream_id, void* window) = 0;
  virtual int32_t IsWindowInUse(void* window) = 0;

  virtual int32_t MirrorRenderStream(uint32_t stream_id, void* window, bool enable, bool mirror_x, bool mirror_y) = 0;
  virtual int32_t SetRoation(uint32_t stream_id, void* window, int32_t rotation) = 0;
  virtual int32_t SetRenderSurface(uint32_t stream_id, void* window, void* surface) = 0;
  virtual int32_t SetRenderMode(void* window, int32_t mode) = 0;
  virtual int32_t SetDisplayMode(uint32_t stream_id, void* window, int32_t mode) = 0;
  virtual int32_t SetNeedRemainFrame(uint32_t stream_id, void* window, int32_t flag) = 0;
  virtual int32_t SetDevOrientation(uint32_t stream_id, void* window, int32_t orientation) = 0;
  virtual int32_t SetRegion(void* window, int32_t left, int32_t top, int32_t width, int32_t height) = 0;
  virtual int32_t GetRegion(void* window, int32_t& left, int32_t& top, int32_t& width, int32_t& height) = 0;
  virtual int32_t SetRenderScaleRate(uint32_t stream_id, void* window, float x, float y, float scale) = 0;
  virtual int32_t SetLayer(void* window, int32_t layer) = 0;
  virtual int32_t SetRenderFrameRate(void* window, uint32_t fps) = 0;

  virtual int32_t RegisterRenderLost(void* window, RenderLost* listener) = 0;
  virtual int32_t DeregisterRenderLost(void* window) = 0;
  virtual int32_t RegisterRenderDataHook(uint32_t stream_id, void* window, DataHook* hook) = 0;
  virtual int32_t DeregisterRenderDataHook(uint32_t stream_id, void* window) = 0;
  virtual int32_t RegisterRenderInputDataHook(uint32_t stream_id, void* window, DataHook* hook) = 0;
  virtual int32_t SetRenderInPreRecord(uint32_t stream_id, void* window, DataHook* record) = 0;
  virtual int32_t SetRenderOutPreRecord(void* window, DataHook* record) = 0;
  // The render hook gets each rendered picture in `format` (0 I420, 15 RGBA, 19 BGRA).
  virtual int32_t RegisterRenderHook(uint32_t stream_id, void* window, DataHook* hook, int32_t format) = 0;
  virtual int32_t DeregisterRenderHook(uint32_t stream_id, void* window) = 0;
  virtual int32_t RegisterRenderRdrInfoCB(uint32_t stream_id, void* window, RenderRdrInfoCallback* callback) = 0;
  virtual int32_t DeRegisterRenderRdrInfoCB(uint32_t stream_id, void* window) = 0;
  virtual int32_t RegisterRenderFailNotify(uint32_t stream_id, void* window, RenderFailNotify* callback) = 0;
  virtual int32_t DeRegisterRenderFailNotify(uint32_t stream_id, void* window) = 0;

  virtual int32_t GetCurFrameTS(uint32_t stream_id, void* window, uint32_t& time_stamp) = 0;
  virtual int32_t GetIncomingFrameRate(void* window, uint32_t stream_id) = 0;
  virtual int64_t GetIncomingRenderTime(void* window, uint32_t stream_id) = 0;
  virtual void GetRenderChrStatics(void* window, uint32_t stream_id, ChrRenderStatistics& stats) = 0;

 protected:
  virtual ~ViERender() = default;
};

}  // namespace ovx_engine
