#include "video_engine/interfaces/render_impl.h"

namespace ovx_engine {

ViERenderImpl::ViERenderImpl(ViESharedData& shared) : RefCountedImpl("ViERender", shared) {
  VIE_LOG(kInfo, shared.instance_id(), "ViERenderImpl::ViERenderImpl() Ctor");
}

ViERenderImpl::~ViERenderImpl() = default;

int32_t ViERenderImpl::NoRenderer(int32_t error) {
  VIE_LOG(kError, TraceId(), " No renderer exist.");
  shared().SetLastError(error);
  return -1;
}

int32_t ViERenderImpl::RegisterVideoRenderModule(VideoRender&) { return NoRenderer(kViERenderUnknownError); }
int32_t ViERenderImpl::DeRegisterVideoRenderModule(VideoRender&) { return NoRenderer(kViERenderUnknownError); }

ViERenderer* ViERenderImpl::CreateRenderer(void* window, RenderType type) {
  if (!CheckInitialized()) return nullptr;
  VIE_LOG(kError, TraceId(), "window %p: this platform has no window renderer (type %d)", window,
          static_cast<int32_t>(type));
  shared().SetLastError(kViERenderUnknownError);
  return nullptr;
}

int32_t ViERenderImpl::DeleteRenderer(void*) {
  if (!CheckInitialized()) return -1;
  return NoRenderer(kViERenderInvalidRenderId);
}

int32_t ViERenderImpl::AddRenderer(uint32_t, void*) {
  if (!CheckInitialized()) return -1;
  return NoRenderer(kViERenderInvalidRenderId);
}

int32_t ViERenderImpl::RemoveRenderer(uint32_t, void*) {
  if (!CheckInitialized()) return -1;
  return NoRenderer(kViERenderInvalidRenderId);
}

int32_t ViERenderImpl::StartRender(uint32_t, void*) { return NoRenderer(kViERenderInvalidRenderId); }
int32_t ViERenderImpl::StopRender(uint32_t, void*) { return NoRenderer(kViERenderInvalidRenderId); }
int32_t ViERenderImpl::IsWindowInUse(void*) { return 0; }
int32_t ViERenderImpl::MirrorRenderStream(uint32_t, void*, bool, bool, bool) {
  return NoRenderer(kViERenderUnknownError);
}
int32_t ViERenderImpl::SetRoation(uint32_t, void*, int32_t) { return NoRenderer(kViERenderRotationFailed); }
int32_t ViERenderImpl::SetRenderSurface(uint32_t, void*, void*) { return NoRenderer(kViERenderInvalidRenderId); }
int32_t ViERenderImpl::SetRenderMode(void*, int32_t) { return NoRenderer(kViERenderInvalidRenderId); }
int32_t ViERenderImpl::SetDisplayMode(uint32_t, void*, int32_t) { return NoRenderer(kViERenderDisplayModeFailed); }
int32_t ViERenderImpl::SetNeedRemainFrame(uint32_t, void*, int32_t) { return NoRenderer(kViERenderUnknownError); }
int32_t ViERenderImpl::SetDevOrientation(uint32_t, void*, int32_t) { return NoRenderer(kViERenderUnknownError); }
int32_t ViERenderImpl::SetRegion(void*, int32_t, int32_t, int32_t, int32_t) {
  return NoRenderer(kViERenderUnknownError);
}
int32_t ViERenderImpl::GetRegion(void*, int32_t&, int32_t&, int32_t&, int32_t&) {
  return NoRenderer(kViERenderUnknownError);
}
int32_t ViERenderImpl::SetRenderScaleRate(uint32_t, void*, float, float, float) {
  return NoRenderer(kViERenderUnknownError);
}
int32_t ViERenderImpl::SetLayer(void*, int32_t) { return NoRenderer(kViERenderUnknownError); }
// A frame rate for a window without a renderer changes nothing; the call is not refused.
int32_t ViERenderImpl::SetRenderFrameRate(void*, uint32_t) { return 0; }
int32_t ViERenderImpl::RegisterRenderLost(void*, RenderLost*) { return NoRenderer(kViERenderUnknownError); }
int32_t ViERenderImpl::DeregisterRenderLost(void*) { return NoRenderer(kViERenderUnknownError); }
int32_t ViERenderImpl::RegisterRenderDataHook(uint32_t, void*, DataHook*) {
  return NoRenderer(kViERenderInvalidRenderId);
}
int32_t ViERenderImpl::DeregisterRenderDataHook(uint32_t, void*) { return NoRenderer(kViERenderInvalidRenderId); }
int32_t ViERenderImpl::RegisterRenderInputDataHook(uint32_t, void*, DataHook*) {
  return NoRenderer(kViERenderInvalidRenderId);
}
int32_t ViERenderImpl::SetRenderInPreRecord(uint32_t, void*, DataHook*) {
  return NoRenderer(kViERenderInvalidRenderId);
}
int32_t ViERenderImpl::SetRenderOutPreRecord(void*, DataHook*) { return NoRenderer(kViERenderInvalidRenderId); }
int32_t ViERenderImpl::RegisterRenderHook(uint32_t, void*, DataHook*, int32_t) {
  return NoRenderer(kViERenderInvalidRenderId);
}
int32_t ViERenderImpl::DeregisterRenderHook(uint32_t, void*) { return NoRenderer(kViERenderInvalidRenderId); }
int32_t ViERenderImpl::RegisterRenderRdrInfoCB(uint32_t, void*, RenderRdrInfoCallback*) {
  return NoRenderer(kViERenderInvalidRenderId);
}
int32_t ViERenderImpl::DeRegisterRenderRdrInfoCB(uint32_t, void*) { return NoRenderer(kViERenderInvalidRenderId); }
int32_t ViERenderImpl::RegisterRenderFailNotify(uint32_t, void*, RenderFailNotify*) {
  return NoRenderer(kViERenderInvalidRenderId);
}
int32_t ViERenderImpl::DeRegisterRenderFailNotify(uint32_t, void*) { return NoRenderer(kViERenderInvalidRenderId); }
int32_t ViERenderImpl::GetCurFrameTS(uint32_t, void*, uint32_t&) { return NoRenderer(kViERenderInvalidRenderId); }
int32_t ViERenderImpl::GetIncomingFrameRate(void*, uint32_t) { return 0; }
int64_t ViERenderImpl::GetIncomingRenderTime(void*, uint32_t) { return 0; }
void ViERenderImpl::GetRenderChrStatics(void*, uint32_t, ChrRenderStatistics&) {}

}  // namespace ovx_engine
