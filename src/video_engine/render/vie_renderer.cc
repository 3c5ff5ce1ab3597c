/*
 * Carries each delivered picture through the cap, the copy, the hooks and the dump to the module's
 * render stream, and turns the window controls into module calls on a stream id. Init obtains the
 * stream; DeliverFrame draws into it until ForgetRenderStream or the destructor detaches the
 * pointer. The delivery lock makes a detach wait for the picture in flight, and later deliveries
 * find null. Control calls such as StartRender do not take that lock, which is why the stream id
 * is an atomic.
 */
#include "video_engine/render/vie_renderer.h"

#include <algorithm>

#include "video_engine/common/vie_trace.h"

namespace ovx_engine {
namespace {

constexpr const char* kDfxTag = "Dfx_1_Bs_Rnd ";
// A new renderer starts capped at 30 frames a second and warms up as every frame-rate decimator does.
constexpr int32_t kCapWarmUp = 0;

}  // namespace

ViERenderer::ViERenderer(int32_t engine_id, VideoRender& module, RenderStreamOwner& manager, const Clock& clock)
    : engine_id_(engine_id), module_(module), manager_(manager), frame_rate_cap_(kCapWarmUp, clock) {}

// The pointer is cleared under the lock, so a running delivery ends first, and the module is
// called after the lock is released. A stream already given up through ForgetRenderStream leaves
// null here and is not deleted a second time. StreamId() still names the stream, because detaching
// does not reset the id.
ViERenderer::~ViERenderer() {
  VideoRenderCallback* stream;
  {
    std::lock_guard lock(deliver_lock_);
    stream = render_stream_;
    render_stream_ = nullptr;
  }
  if (stream != nullptr) module_.DeleteIncomingRenderStream(StreamId());
}

int32_t ViERenderer::TraceId() const { return ViETraceId(engine_id_, -1); }

int32_t ViERenderer::Init(uint32_t stream_id, uint32_t, float left, float top, float right, float bottom) {
  // The stream always goes to the bottom layer; the window's renderer orders its streams itself.
  VideoRenderCallback* stream = module_.AddIncomingRenderStream(stream_id, 0, left, top, right, bottom);
  if (stream == nullptr) {
    // The stream drawn so far stays: forgetting it would leave it in the module with nothing feeding it.
    VIE_LOG(kError, TraceId(), "%s _ptrRenderCallback == NULL, StreamId:0x%x ", kDfxTag, stream_id);
    return -1;
  }
  // Pointer and id change under one lock, so a delivery cannot draw into the new stream with the
  // old id.
  std::lock_guard lock(deliver_lock_);
  render_stream_ = stream;
  stream_id_.store(stream_id);
  return 0;
}

bool ViERenderer::HasRenderStream() const {
  std::lock_guard lock(deliver_lock_);
  return render_stream_ != nullptr;
}

// After Init with id 7, a call with 5 returns false and drawing goes on; a call with 7 detaches
// and returns true. A second call with 7 returns false: the id is still 7, but the pointer is
// null.
bool ViERenderer::ForgetRenderStream(uint32_t stream_id) {
  std::lock_guard lock(deliver_lock_);
  if (render_stream_ == nullptr || stream_id != StreamId()) return false;
  render_stream_ = nullptr;
  return true;
}

// Runs with deliver_lock_ held by DeliverFrame, since the hook gets a pointer straight into
// scratch_. With take_back false the hook's answer is ignored, so the dump cannot change the
// length or size that is drawn.
void ViERenderer::RunHook(const HookSlot& hook, bool take_back) {
  if (hook.Empty()) return;
  DataHookFrameInfo info;
  info.raw_video_type = kHookRawI420;
  info.codec_type = kHookCodecRaw;
  info.width = scratch_.Width();
  info.height = scratch_.Height();
  info.data = scratch_.Buffer();
  info.buffer_size = scratch_.Size();
  info.length = scratch_.Length();
  const std::optional<HookResult> result = hook.Run(info);
  if (!take_back || !result) return;
  // The slot accepts only a length within the buffer and a size whose picture that length holds.
  scratch_.SetLength(result->length);
  scratch_.SetWidth(static_cast<int32_t>(result->width));
  scratch_.SetHeight(static_cast<int32_t>(result->height));
}

void ViERenderer::DeliverFrame(int32_t, const VideoFrame& picture, int32_t*) {
  std::lock_guard lock(deliver_lock_);
  // The cap decides before the copy, so a dropped frame costs nothing.
  frame_rate_cap_.UpdateIncomingFrameRate();
  // The arrival was counted just above, before this decision, so dropped pictures are part of the
  // incoming rate too.
  if (frame_rate_cap_.DropFrame()) {
    VIE_LOG(kWarning, TraceId(), "Render Drop");
    return;
  }
  // Hooks work on this copy, never on the source's frame that other sinks receive.
  if (scratch_.CopyFrame(picture) != 0) return;
  // Order matters: the input hook sees what the data hook left, and the dump comes last so that it
  // records what is drawn. All three run even when no render stream is attached.
  RunHook(data_hook_, true);
  RunHook(input_data_hook_, true);
  RunHook(in_dump_, false);
  if (render_stream_ != nullptr) render_stream_->RenderFrame(StreamId(), scratch_);
}

// The source's id doubles as the stream id. No lock is held here, so the owner may call
// ForgetRenderStream, which takes deliver_lock_.
void ViERenderer::ProviderDestroyed(int32_t provider_id) {
  manager_.RemoveRenderStream(static_cast<uint32_t>(provider_id));
}

int32_t ViERenderer::StartRender() {
  VIE_LOG(kInfo, TraceId(), "StreamId:0x%x", StreamId());
  return module_.StartRender(StreamId());
}

int32_t ViERenderer::StopRender() {
  VIE_LOG(kInfo, TraceId(), "StreamId:0x%x", StreamId());
  return module_.StopRender(StreamId());
}

int32_t ViERenderer::EnableMirroring(uint32_t stream_id, bool enable, bool mirror_x, bool mirror_y) {
  VIE_LOG(kInfo, TraceId(), "StreamId:0x%x enable:%d mirrorXAxis:%d mirrorYAxis:%d", StreamId(), enable, mirror_x,
          mirror_y);
  return module_.MirrorRenderStream(stream_id, enable, mirror_x, mirror_y);
}

int32_t ViERenderer::SetRotation(uint32_t stream_id, int32_t rotation) {
  VIE_LOG(kInfo, TraceId(), "StreamId:0x%x roation:%d", StreamId(), rotation);
  return module_.SetRotation(stream_id, rotation);
}

int32_t ViERenderer::SetRenderStartImage(const VideoFrame& frame) {
  VIE_LOG(kInfo, TraceId(), "StreamId:0x%x", StreamId());
  return module_.SetStartImage(StreamId(), frame);
}

int32_t ViERenderer::SetTimeoutImage(const VideoFrame& frame, uint32_t timeout_ms) {
  VIE_LOG(kInfo, TraceId(), "StreamId:0x%x timeoutValue:%d", StreamId(), static_cast<int32_t>(timeout_ms));
  return module_.SetTimeoutImage(StreamId(), frame, timeout_ms);
}

int32_t ViERenderer::RegisterRenderDataHook(DataHook* hook) {
  data_hook_.Set(hook);
  return 0;
}

int32_t ViERenderer::DeregisterRenderDataHook() {
  data_hook_.Clear();
  return 0;
}

int32_t ViERenderer::RegisterRenderInputDataHook(DataHook* hook) {
  input_data_hook_.Set(hook);
  return 0;
}

int32_t ViERenderer::SetRenderInPreRecord(DataHook* record) {
  in_dump_.Set(record);
  return 0;
}

// The return value is 0 whatever the module answers; the same holds for the callback registrations
// below.
int32_t ViERenderer::GetCurFrameTS(uint32_t stream_id, uint32_t& time_stamp) {
  module_.GetCurFrameTS(stream_id, &time_stamp);
  return 0;
}

int32_t ViERenderer::RegisterRenderRdrInfoCB(uint32_t stream_id, RenderRdrInfoCallback* callback) {
  module_.RegisterRenderRdrCB(stream_id, callback);
  return 0;
}

int32_t ViERenderer::DeRegisterRenderRdrInfoCB() {
  module_.DeRegisterRenderRdrCB(StreamId());
  return 0;
}

int32_t ViERenderer::RegisterRenderFailNotify(RenderFailNotify* callback) {
  module_.RegisterRenderFailNotify(callback);
  return 0;
}

int32_t ViERenderer::DeRegisterRenderFailNotify() {
  module_.DeRegisterRenderFailNotify();
  return 0;
}

int32_t ViERenderer::SetRenderFrameRate(uint32_t fps) {
  if (fps == 0) return 0;
  std::lock_guard lock(deliver_lock_);
  // Clamping comes before the cast: 3000000000 would turn into a negative int32_t, and becomes
  // 2147483647 instead.
  frame_rate_cap_.SetTargetFrameRate(static_cast<int32_t>(std::min<uint32_t>(fps, INT32_MAX)));
  return 0;
}

}  // namespace ovx_engine
