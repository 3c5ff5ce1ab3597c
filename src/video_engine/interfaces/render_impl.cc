#include "video_engine/interfaces/render_impl.h"

#include <mutex>
#include <shared_mutex>
#include <vector>

#include "video_engine/capture/vie_capturer.h"
#include "video_engine/channel/vie_channel.h"
#include "video_engine/managers/channel_manager.h"
#include "video_engine/managers/input_manager.h"
#include "video_engine/managers/render_manager.h"
#include "video_engine/render/vie_renderer.h"
#include "video_render/video_render.h"

namespace ovx_engine {
namespace {

constexpr const char* kDfxTag = "Dfx_1_Bs_Rnd ";

// The render module's renderer number of an interface render type.
int32_t ModuleRenderType(RenderType type) {
  switch (type) {
    case RenderType::kD3D11:
      return static_cast<int32_t>(WindowRenderType::kDirect3D11);
    case RenderType::kGdi:
      return static_cast<int32_t>(WindowRenderType::kGdi);
    default:
      return static_cast<int32_t>(WindowRenderType::kDirect3D9);
  }
}

bool IsCaptureStream(uint32_t stream_id) { return stream_id >= kFirstCaptureStreamId; }

}  // namespace

ViERenderImpl::ViERenderImpl(ViESharedData& shared) : RefCountedImpl("ViERender", shared) {
  VIE_LOG(kInfo, shared.TraceId(), "ViERenderImpl::ViERenderImpl() Ctor");
}

ViERenderImpl::~ViERenderImpl() { VIE_LOG(kInfo, TraceId(), "ViERenderImpl::~ViERenderImpl() Dtor"); }

int32_t ViERenderImpl::Fail(int32_t error) {
  shared().SetLastError(error);
  return -1;
}

int32_t ViERenderImpl::Release() {
  VIE_LOG(kInfo, TraceId(), "ViERender::Release()");
  DeleteD3D9Device();
  return ref().Release(false);
}

ViERenderer* ViERenderImpl::WindowRenderer(void* window, uint32_t stream_id) {
  ViERenderer* renderer = shared().render_manager().FindRenderer(window);
  if (renderer == nullptr) {
    VIE_LOG(kError, TraceId(), "%s No renderer with render Id %d exist. window %p", kDfxTag,
            static_cast<int32_t>(stream_id), window);
    shared().SetLastError(kViERenderInvalidRenderId);
  }
  return renderer;
}

template <typename F>
int32_t ViERenderImpl::WithRenderer(void* window, uint32_t stream_id, F f) {
  std::shared_lock lookup(shared().render_manager().lock());
  ViERenderer* renderer = WindowRenderer(window, stream_id);
  return renderer == nullptr ? -1 : f(*renderer);
}

int32_t ViERenderImpl::DetachFromSource(uint32_t stream_id, ViERenderer& renderer) {
  const auto id = static_cast<int32_t>(stream_id);
  if (!IsCaptureStream(stream_id)) {
    ViEChannelManagerScoped channels(shared().channel_manager());
    ViEChannel* channel = channels.Channel(id);
    if (channel == nullptr) {
      VIE_LOG(kError, TraceId(), "%s no channel with id %d exists ", kDfxTag, id);
      return Fail(kViERenderInvalidRenderId);
    }
    channel->decoded().DeregisterFrameCallback(&renderer);
    return 0;
  }
  ViEInputManagerScoped inputs(shared().input_manager());
  ViECapturer* capturer = inputs.Capture(id);
  if (capturer == nullptr) {
    VIE_LOG(kError, TraceId(), "%s no provider with id %d exists ", kDfxTag, id);
    return Fail(kViERenderInvalidRenderId);
  }
  capturer->DeregisterFrameCallback(&renderer);
  return 0;
}

int32_t ViERenderImpl::RegisterVideoRenderModule(VideoRender& module) {
  VIE_LOG(kInfo, TraceId(), "(&renderModule: %p)", static_cast<void*>(&module));
  if (shared().render_manager().RegisterVideoRenderModule(module) != 0) {
    VIE_LOG(kError, TraceId(), "(&renderModule:%p)", static_cast<void*>(&module));
    return Fail(kViERenderUnknownError);
  }
  return 0;
}

int32_t ViERenderImpl::DeRegisterVideoRenderModule(VideoRender& module) {
  VIE_LOG(kInfo, TraceId(), "(&renderModule: %p)", static_cast<void*>(&module));
  if (shared().render_manager().DeRegisterVideoRenderModule(module) != 0) {
    VIE_LOG(kError, TraceId(), "(&renderModule:%p)", static_cast<void*>(&module));
    return Fail(kViERenderUnknownError);
  }
  return 0;
}

ViERenderer* ViERenderImpl::CreateRenderer(void* window, RenderType type) {
  if (!CheckInitialized()) return nullptr;
  ViERenderManager& manager = shared().render_manager();
  if (const int32_t error = manager.CreateRenderer(window, ModuleRenderType(type)); error != 0) {
    shared().SetLastError(error);
    return nullptr;
  }
  ViEChannelManagerScoped channels(shared().channel_manager());
  ViERenderer* renderer = manager.CreateRenderStream(window);
  if (renderer == nullptr) shared().SetLastError(kViERenderCreateRendererFailed);
  return renderer;
}

int32_t ViERenderImpl::AddRenderer(uint32_t stream_id, void* window) {
  if (!CheckInitialized()) return -1;
  ViERenderManager& manager = shared().render_manager();
  const auto id = static_cast<int32_t>(stream_id);
  if (IsCaptureStream(stream_id)) {
    ViEInputManagerScoped inputs(shared().input_manager());
    ViECapturer* capturer = inputs.Capture(id);
    if (capturer == nullptr) {
      VIE_LOG(kError, TraceId(), " %s FrameProvider id %d doesn't exist", kDfxTag, id);
      return Fail(kViERenderInvalidRenderId);
    }
    ViERenderer* renderer = manager.AddRenderStream(stream_id, window);
    if (renderer == nullptr) {
      VIE_LOG(kError, TraceId(), "%s renderer == NULL StreamId: 0x%x", kDfxTag, stream_id);
      return Fail(kViERenderAddCaptureStreamFailed);
    }
    if (capturer->RegisterFrameCallback(id, renderer) != 0) return Fail(kViERenderRegisterFailed);
    return 0;
  }
  ViEChannelManagerScoped channels(shared().channel_manager());
  ViEChannel* channel = channels.Channel(id);
  if (channel == nullptr) {
    VIE_LOG(kError, TraceId(), "%s FrameProvider id %d doesn't exist", kDfxTag, id);
    return Fail(kViERenderInvalidRenderId);
  }
  ViERenderer* renderer = manager.AddRenderStream(stream_id, window);
  if (renderer == nullptr) {
    VIE_LOG(kError, TraceId(), "%s Unknown Error. StreamId: 0x%x", kDfxTag, stream_id);
    return Fail(kViERenderAddChannelStreamFailed);
  }
  if (channel->decoded().RegisterFrameCallback(id, renderer) != 0) return Fail(kViERenderRegisterFailed);
  return 0;
}

int32_t ViERenderImpl::RemoveRenderer(uint32_t stream_id, void* window) {
  VIE_LOG(kInfo, TraceId(), "window: 0x%p renderId:%d", window, static_cast<int32_t>(stream_id));
  if (!CheckInitialized()) return -1;
  ViERenderManager& manager = shared().render_manager();
  ViERenderer* renderer;
  {
    std::shared_lock lookup(manager.lock());
    renderer = WindowRenderer(window, stream_id);
    if (renderer == nullptr) return -1;
  }
  // The renderer stays until this window's DeleteRenderer, which runs under the same interface lock.
  if (DetachFromSource(stream_id, *renderer) != 0) return -1;
  if (manager.RemoveRenderStream(stream_id, window) != 0) return Fail(kViERenderUnknownError);
  return 0;
}

int32_t ViERenderImpl::DeleteRenderer(void* window) {
  VIE_LOG(kInfo, TraceId(), " window: %p", window);
  if (!CheckInitialized()) return -1;
  ViERenderManager& manager = shared().render_manager();
  std::vector<uint32_t> stream_ids;
  if (manager.GetVieRenderMap(window, stream_ids) != 0) {
    VIE_LOG(kError, TraceId(), "%s render not create with window(%p)", kDfxTag, window);
    return Fail(kViERenderInvalidRenderId);
  }
  for (uint32_t stream_id : stream_ids) {
    std::shared_lock lookup(manager.lock());
    ViERenderer* renderer = WindowRenderer(window, stream_id);
    if (renderer == nullptr) return -1;
    if (DetachFromSource(stream_id, *renderer) != 0) return -1;
  }
  if (manager.DeleteRenderer(window) != 0) return Fail(kViERenderUnknownError);
  return 0;
}

int32_t ViERenderImpl::StartRender(uint32_t stream_id, void* window) {
  VIE_LOG(kInfo, TraceId(), " window: 0x%p renderId:%d", window, static_cast<int32_t>(stream_id));
  std::shared_lock lookup(shared().render_manager().lock());
  ViERenderer* renderer = WindowRenderer(window, stream_id);
  if (renderer == nullptr) return -1;
  if (renderer->StartRender() != 0) {
    VIE_LOG(kError, TraceId(), "%s StreamId %d StartRender fail", kDfxTag, static_cast<int32_t>(stream_id));
    return Fail(kViERenderStartFailed);
  }
  return 0;
}

int32_t ViERenderImpl::StopRender(uint32_t stream_id, void* window) {
  VIE_LOG(kInfo, TraceId(), "channel: %d window:0x%p", static_cast<int32_t>(stream_id), window);
  std::shared_lock lookup(shared().render_manager().lock());
  ViERenderer* renderer = WindowRenderer(window, stream_id);
  if (renderer == nullptr) return -1;
  if (renderer->StopRender() != 0) {
    VIE_LOG(kError, TraceId(), "%s Stop StreamId 0x%x fails.", kDfxTag, stream_id);
    return Fail(kViERenderUnknownError);
  }
  return 0;
}

int32_t ViERenderImpl::IsWindowInUse(void* window) { return shared().render_manager().IsWindowInUse(window) ? 1 : 0; }

int32_t ViERenderImpl::MirrorRenderStream(uint32_t stream_id, void* window, bool enable, bool mirror_x, bool mirror_y) {
  VIE_LOG(kInfo, TraceId(), "renderId:0x%x window:%p enable:%d mirrorXAxis:%d mirrorYAxis:%d", stream_id, window,
          enable, mirror_x, mirror_y);
  if (shared().render_manager().MirrorRenderStream(stream_id, window, enable, mirror_x, mirror_y) != 0)
    return Fail(kViERenderUnknownError);
  return 0;
}

int32_t ViERenderImpl::SetRoation(uint32_t stream_id, void* window, int32_t rotation) {
  VIE_LOG(kInfo, TraceId(), "renderId:0x%x window:%p , rotate %d", stream_id, window, rotation);
  if (shared().render_manager().SetRoation(stream_id, window, rotation) != 0) return Fail(kViERenderRotationFailed);
  return 0;
}

int32_t ViERenderImpl::SetRenderSurface(uint32_t, void* window, void* surface) {
  VIE_LOG(kInfo, TraceId(), " window: 0x%p ", surface);
  std::shared_lock lookup(shared().render_manager().lock());
  if (WindowRenderer(window) == nullptr) return -1;
  VideoRender* module = shared().render_manager().FindRenderModule(window);
  if (module == nullptr || module->SetRenderSurface(surface, 0) != 0) {
    VIE_LOG(kError, TraceId(), " SetRenderSurface fail.");
    return Fail(kViERenderUnknownError);
  }
  return 0;
}

int32_t ViERenderImpl::SetRenderMode(void* window, int32_t mode) {
  VIE_LOG(kInfo, TraceId(), " window: 0x%p ", window);
  std::shared_lock lookup(shared().render_manager().lock());
  if (WindowRenderer(window) == nullptr) return -1;
  VideoRender* module = shared().render_manager().FindRenderModule(window);
  if (module == nullptr || module->SetRenderMode(ModuleRenderType(static_cast<RenderType>(mode))) != 0)
    return Fail(kViERenderUnknownError);
  return 0;
}

int32_t ViERenderImpl::SetDisplayMode(uint32_t stream_id, void* window, int32_t mode) {
  if (!CheckInitialized()) return -1;
  if (shared().render_manager().SetDisplayMode(stream_id, window, mode) != 0) return Fail(kViERenderDisplayModeFailed);
  return 0;
}

int32_t ViERenderImpl::SetNeedRemainFrame(uint32_t stream_id, void* window, int32_t flag) {
  if (!CheckInitialized()) return -1;
  if (shared().render_manager().SetNeedRemainFrame(stream_id, window, flag) != 0) return Fail(kViERenderUnknownError);
  return 0;
}

int32_t ViERenderImpl::SetDevOrientation(uint32_t stream_id, void* window, int32_t orientation) {
  if (!CheckInitialized()) return -1;
  return shared().render_manager().SetDevOrientation(stream_id, window, orientation);
}

int32_t ViERenderImpl::SetRegion(void* window, int32_t left, int32_t top, int32_t width, int32_t height) {
  if (!CheckInitialized()) return -1;
  if (shared().render_manager().SetRegion(window, left, top, width, height) != 0) return Fail(kViERenderUnknownError);
  return 0;
}

int32_t ViERenderImpl::GetRegion(void* window, int32_t& left, int32_t& top, int32_t& width, int32_t&) {
  if (!CheckInitialized()) return -1;
  if (shared().render_manager().GetRegion(window, left, top, width) != 0) return Fail(kViERenderUnknownError);
  return 0;
}

int32_t ViERenderImpl::SetRenderScaleRate(uint32_t stream_id, void* window, float x, float y, float scale) {
  if (!CheckInitialized()) return -1;
  if (shared().render_manager().SetRenderScaleRate(stream_id, window, x, y, scale) != 0)
    return Fail(kViERenderUnknownError);
  return 0;
}

int32_t ViERenderImpl::SetLayer(void* window, int32_t layer) {
  if (!CheckInitialized()) return -1;
  return shared().render_manager().SetLayer(window, layer);
}

// A frame rate for a window without a renderer changes nothing; the call is not refused.
int32_t ViERenderImpl::SetRenderFrameRate(void* window, uint32_t fps) {
  std::shared_lock lookup(shared().render_manager().lock());
  if (ViERenderer* renderer = shared().render_manager().FindRenderer(window)) renderer->SetRenderFrameRate(fps);
  return 0;
}

int32_t ViERenderImpl::RegisterRenderLost(void* window, RenderLost* listener) {
  if (!CheckInitialized()) return -1;
  return shared().render_manager().RegisterRenderLost(window, listener);
}

int32_t ViERenderImpl::DeregisterRenderLost(void* window) {
  if (!CheckInitialized()) return -1;
  return shared().render_manager().DeregisterRenderLost(window);
}

int32_t ViERenderImpl::RegisterRenderDataHook(uint32_t stream_id, void* window, DataHook* hook) {
  return WithRenderer(window, stream_id, [&](ViERenderer& renderer) { return renderer.RegisterRenderDataHook(hook); });
}

int32_t ViERenderImpl::DeregisterRenderDataHook(uint32_t stream_id, void* window) {
  return WithRenderer(window, stream_id, [&](ViERenderer& renderer) { return renderer.DeregisterRenderDataHook(); });
}

int32_t ViERenderImpl::RegisterRenderInputDataHook(uint32_t stream_id, void* window, DataHook* hook) {
  return WithRenderer(window, stream_id,
                      [&](ViERenderer& renderer) { return renderer.RegisterRenderInputDataHook(hook); });
}

int32_t ViERenderImpl::SetRenderInPreRecord(uint32_t stream_id, void* window, DataHook* record) {
  return WithRenderer(window, stream_id, [&](ViERenderer& renderer) { return renderer.SetRenderInPreRecord(record); });
}

int32_t ViERenderImpl::GetCurFrameTS(uint32_t stream_id, void* window, uint32_t& time_stamp) {
  return WithRenderer(window, stream_id,
                      [&](ViERenderer& renderer) { return renderer.GetCurFrameTS(stream_id, time_stamp); });
}

int32_t ViERenderImpl::RegisterRenderRdrInfoCB(uint32_t stream_id, void* window, RenderRdrInfoCallback* callback) {
  return WithRenderer(window, stream_id,
                      [&](ViERenderer& renderer) { return renderer.RegisterRenderRdrInfoCB(stream_id, callback); });
}

int32_t ViERenderImpl::DeRegisterRenderRdrInfoCB(uint32_t stream_id, void* window) {
  return WithRenderer(window, stream_id, [&](ViERenderer& renderer) { return renderer.DeRegisterRenderRdrInfoCB(); });
}

int32_t ViERenderImpl::RegisterRenderFailNotify(uint32_t stream_id, void* window, RenderFailNotify* callback) {
  return WithRenderer(window, stream_id,
                      [&](ViERenderer& renderer) { return renderer.RegisterRenderFailNotify(callback); });
}

int32_t ViERenderImpl::DeRegisterRenderFailNotify(uint32_t stream_id, void* window) {
  return WithRenderer(window, stream_id, [&](ViERenderer& renderer) { return renderer.DeRegisterRenderFailNotify(); });
}

int32_t ViERenderImpl::SetRenderOutPreRecord(void* window, DataHook* record) {
  if (!CheckInitialized()) return -1;
  return shared().render_manager().SetRenderOutPreRecord(window, record);
}

int32_t ViERenderImpl::RegisterRenderHook(uint32_t stream_id, void* window, DataHook* hook, int32_t) {
  if (!CheckInitialized()) return -1;
  return shared().render_manager().RegisterRenderHook(stream_id, window, hook);
}

int32_t ViERenderImpl::DeregisterRenderHook(uint32_t stream_id, void* window) {
  if (!CheckInitialized()) return -1;
  return shared().render_manager().DeregisterRenderHook(stream_id, window);
}

int32_t ViERenderImpl::GetIncomingFrameRate(void* window, uint32_t stream_id) {
  if (!CheckInitialized()) return -1;
  return shared().render_manager().GetIncomingFrameRate(window, stream_id);
}

int64_t ViERenderImpl::GetIncomingRenderTime(void* window, uint32_t stream_id) {
  if (!CheckInitialized()) return -1;
  return shared().render_manager().GetIncomingRenderTime(window, stream_id);
}

void ViERenderImpl::GetRenderChrStatics(void* window, uint32_t stream_id, ChrRenderStatistics& stats) {
  if (!CheckInitialized()) return;
  shared().render_manager().GetRenderChrStatics(window, stream_id, stats);
}

}  // namespace ovx_engine
