#pragma once
#include "video_engine/interfaces/ref_counted_impl.h"
#include "video_engine/interfaces/vie_render.h"

namespace ovx_engine {

// The render interface: finds a stream's frame source (a channel below 256, a capturer from 256 up), keeps
// the window bookkeeping in the render manager and registers the window's renderer on the source. Where the
// platform draws into no window, renderers cannot be made and the window operations find none.
class ViERenderImpl : public RefCountedImpl<ViERender> {
 public:
  explicit ViERenderImpl(ViESharedData& shared);
  ~ViERenderImpl() override;

  // Every release also lets go of the platform renderers' shared drawing object.
  int32_t Release() override;

  int32_t RegisterVideoRenderModule(VideoRender& module) override;
  int32_t DeRegisterVideoRenderModule(VideoRender& module) override;
  ViERenderer* CreateRenderer(void* window, RenderType type) override;
  int32_t DeleteRenderer(void* window) override;
  int32_t AddRenderer(uint32_t stream_id, void* window) override;
  int32_t RemoveRenderer(uint32_t stream_id, void* window) override;
  int32_t StartRender(uint32_t stream_id, void* window) override;
  int32_t StopRender(uint32_t stream_id, void* window) override;
  int32_t IsWindowInUse(void* window) override;
  int32_t MirrorRenderStream(uint32_t stream_id, void* window, bool enable, bool mirror_x, bool mirror_y) override;
  int32_t SetRoation(uint32_t stream_id, void* window, int32_t rotation) override;
  int32_t SetRenderSurface(uint32_t stream_id, void* window, void* surface) override;
  int32_t SetRenderMode(void* window, int32_t mode) override;
  int32_t SetDisplayMode(uint32_t stream_id, void* window, int32_t mode) override;
  int32_t SetNeedRemainFrame(uint32_t stream_id, void* window, int32_t flag) override;
  int32_t SetDevOrientation(uint32_t stream_id, void* window, int32_t orientation) override;
  int32_t SetRegion(void* window, int32_t left, int32_t top, int32_t width, int32_t height) override;
  int32_t GetRegion(void* window, int32_t& left, int32_t& top, int32_t& width, int32_t& height) override;
  int32_t SetRenderScaleRate(uint32_t stream_id, void* window, float x, float y, float scale) override;
  int32_t SetLayer(void* window, int32_t layer) override;
  int32_t SetRenderFrameRate(void* window, uint32_t fps) override;
  int32_t RegisterRenderLost(void* window, RenderLost* listener) override;
  int32_t DeregisterRenderLost(void* window) override;
  int32_t RegisterRenderDataHook(uint32_t stream_id, void* window, DataHook* hook) override;
  int32_t DeregisterRenderDataHook(uint32_t stream_id, void* window) override;
  int32_t RegisterRenderInputDataHook(uint32_t stream_id, void* window, DataHook* hook) override;
  int32_t SetRenderInPreRecord(uint32_t stream_id, void* window, DataHook* record) override;
  int32_t SetRenderOutPreRecord(void* window, DataHook* record) override;
  int32_t RegisterRenderHook(uint32_t stream_id, void* window, DataHook* hook, int32_t format) override;
  int32_t DeregisterRenderHook(uint32_t stream_id, void* window) override;
  int32_t RegisterRenderRdrInfoCB(uint32_t stream_id, void* window, RenderRdrInfoCallback* callback) override;
  int32_t DeRegisterRenderRdrInfoCB(uint32_t stream_id, void* window) override;
  int32_t RegisterRenderFailNotify(uint32_t stream_id, void* window, RenderFailNotify* callback) override;
  int32_t DeRegisterRenderFailNotify(uint32_t stream_id, void* window) override;
  int32_t GetCurFrameTS(uint32_t stream_id, void* window, uint32_t& time_stamp) override;
  int32_t GetIncomingFrameRate(void* window, uint32_t stream_id) override;
  int64_t GetIncomingRenderTime(void* window, uint32_t stream_id) override;
  void GetRenderChrStatics(void* window, uint32_t stream_id, ChrRenderStatistics& stats) override;

 private:
  // The window's renderer, or null after logging and storing 12200; the caller holds the manager lock.
  ViERenderer* WindowRenderer(void* window, uint32_t stream_id = 0);
  // Runs f on the window's renderer under the manager lock; -1 with 12200 when there is none.
  template <typename F>
  int32_t WithRenderer(void* window, uint32_t stream_id, F f);
  // Takes the renderer off the frame source of the stream id; -1 with 12200 when there is no source.
  int32_t DetachFromSource(uint32_t stream_id, ViERenderer& renderer);
  int32_t Fail(int32_t error);
};

}  // namespace ovx_engine
