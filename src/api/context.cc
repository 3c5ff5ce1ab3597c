#include "api/adapters.h"
#include "api/call_frame.h"
#include "api/engine_factory.h"
#include "api/handles.h"
#include "api/internal.h"
#include "api/packet_transport.h"
#include "api/receive_queue.h"

namespace ovx_api {
namespace {

constinit EngineFactory* engine_factory = nullptr;

VideoEngineContext& ContextSlot() {
  // Never destroyed: an application that calls exit() with a call running leaves the engine's threads working
  // on the handles' objects (their packet functions, queues, adapters) while the statics are torn down.
  static VideoEngineContext* const g_engineContext = new VideoEngineContext;
  return *g_engineContext;
}

}  // namespace

void SetEngineFactory(EngineFactory* factory) { engine_factory = factory; }
EngineFactory* GetEngineFactory() { return engine_factory; }

VideoEngineContext& Context() { return ContextSlot(); }

void ResetContext() {
  // Every handle has been deleted through its family by now, so nothing of the engine refers to what goes.
  ContextSlot() = VideoEngineContext{};
}

EncoderChannelHandle::EncoderChannelHandle() = default;
EncoderChannelHandle::~EncoderChannelHandle() = default;
DecoderChannelHandle::DecoderChannelHandle() = default;
DecoderChannelHandle::~DecoderChannelHandle() = default;
VideoCaptureHandle::VideoCaptureHandle() = default;
VideoCaptureHandle::~VideoCaptureHandle() = default;
VideoRenderHandle::VideoRenderHandle() = default;
VideoRenderHandle::~VideoRenderHandle() = default;

}  // namespace ovx_api
