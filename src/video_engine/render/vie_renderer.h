#pragma once
// The sink between one frame source (a decoding channel or a capturer) and the drawing of one window. Each
// picture passes the window's frame-rate cap, is copied once, is shown to the data hooks and the render-input
// dump, and goes to the incoming render stream that the window's module made for it.
//
// Locks: the frame source's callback lock, then the delivery lock, which serialises deliveries from several
// sources and guards the render stream pointer, the cap and the scratch frame; the module's own locks are
// taken inside the module. Hook changes wait for a running hook.
#include <atomic>
#include <cstdint>
#include <mutex>

#include "system_wrappers/clock.h"
#include "system_wrappers/mutex.h"
#include "video_engine/capture/frame_provider.h"
#include "video_engine/common/hook_frame.h"
#include "video_processing/preprocess/video_decimator.h"
#include "video_render/video_render.h"

namespace ovx_engine {

// What keeps the renderers' streams (the render manager): told when a frame source that a renderer draws goes
// away, so that its stream id leaves the window it fed.
class RenderStreamOwner {
 public:
  virtual int32_t RemoveRenderStream(uint32_t stream_id) = 0;

 protected:
  ~RenderStreamOwner() = default;
};

class ViERenderer : public ViEFrameCallback, public AttachedRenderer {
 public:
  ViERenderer(int32_t engine_id, VideoRender& module, RenderStreamOwner& manager, const Clock& clock = RealClock());
  ~ViERenderer() override;
  ViERenderer(const ViERenderer&) = delete;
  ViERenderer& operator=(const ViERenderer&) = delete;

  // Adds the module's incoming render stream for `stream_id` and draws into it from now on; -1 when the
  // module refuses, and then the renderer keeps the stream and stream id it had.
  int32_t Init(uint32_t stream_id, uint32_t z_order, float left, float top, float right, float bottom);
  // The id of the stream drawn into: the last one given to a successful Init.
  uint32_t StreamId() const { return stream_id_.load(); }
  bool HasRenderStream() const;
  // Forgets the render stream when it is the one of `stream_id`, after any delivery into it has returned;
  // true when it was. The caller deletes the stream from the module.
  bool ForgetRenderStream(uint32_t stream_id);

  // ViEFrameCallback
  void DeliverFrame(int32_t provider_id, const VideoFrame& picture, int32_t* motion_slot) override;
  void ProviderDestroyed(int32_t provider_id) override;

  int32_t StartRender();
  int32_t StopRender();
  int32_t EnableMirroring(uint32_t stream_id, bool enable, bool mirror_x, bool mirror_y);
  int32_t SetRotation(uint32_t stream_id, int32_t rotation);
  int32_t SetRenderStartImage(const VideoFrame& frame);
  int32_t SetTimeoutImage(const VideoFrame& frame, uint32_t timeout_ms);

  int32_t RegisterRenderDataHook(DataHook* hook);
  int32_t DeregisterRenderDataHook();
  int32_t RegisterRenderInputDataHook(DataHook* hook);
  int32_t SetRenderInPreRecord(DataHook* record);
  int32_t GetCurFrameTS(uint32_t stream_id, uint32_t& time_stamp);
  int32_t RegisterRenderRdrInfoCB(uint32_t stream_id, RenderRdrInfoCallback* callback);
  int32_t DeRegisterRenderRdrInfoCB();
  int32_t RegisterRenderFailNotify(RenderFailNotify* callback);
  int32_t DeRegisterRenderFailNotify();
  // 0 leaves the cap as it is; above 30 the cap stays at 30.
  int32_t SetRenderFrameRate(uint32_t fps);

 private:
  int32_t TraceId() const;
  // Shows the frame to one hook and takes back what fits its buffer.
  void RunHook(const HookSlot& hook, bool take_back);

  const int32_t engine_id_;
  VideoRender& module_;
  RenderStreamOwner& manager_;
  std::atomic<uint32_t> stream_id_{0};

  mutable ovx_engine::Mutex deliver_lock_;
  VideoRenderCallback* render_stream_ = nullptr;
  VPMVideoDecimator frame_rate_cap_;
  VideoFrame scratch_;

  HookSlot data_hook_;
  HookSlot input_data_hook_;
  HookSlot in_dump_;
};

}  // namespace ovx_engine
