#include <map>
#include <mutex>

#include "system_wrappers/critical_section_wrapper.h"
#include "system_wrappers/trace.h"
#include "video_render/incoming_video_stream.h"
#include "video_render/video_render.h"

namespace ovx_engine {
namespace {

constexpr int32_t kProcessIntervalMs = 50;
constexpr const char* kDfxTag = "Dfx_1_Bs_Rnd ";

class ModuleVideoRenderImpl final : public VideoRender {
 public:
  ModuleVideoRenderImpl(int32_t id, void* window, std::unique_ptr<IVideoRender> layer)
      : id_(id), window_(window), layer_(std::move(layer)) {}

  ~ModuleVideoRenderImpl() override {
    // The attached renderer removes its stream through this module, so it goes while the module is whole.
    renderer_.reset();
    CriticalSectionScoped lock(lock_);
    // Each stream stops and lets go of its channel before the layer deletes the channels.
    streams_.clear();
  }

  int32_t TimeUntilNextProcess() override { return kProcessIntervalMs; }
  int32_t Process() override { return 0; }

  void* GetWindow() override {
    CriticalSectionScoped lock(lock_);
    return window_;
  }

  int32_t ChangeWindow(void* window) override {
    CriticalSectionScoped lock(lock_);
    if (!HasLayer("No renderer")) return -1;
    return layer_->ChangeWindow(window);
  }

  VideoRenderCallback* AddIncomingRenderStream(uint32_t stream_id, uint32_t z_order, float left, float top, float right,
                                               float bottom) override {
    CriticalSectionScoped lock(lock_);
    OVX_TRACE(kModuleAll, kLevelInfo, id_, "stream: %u", stream_id);
    if (!layer_) {
      OVX_TRACE(kModuleAll, kLevelError, id_, "%s No renderer", kDfxTag);
      return nullptr;
    }
    if (streams_.count(stream_id) != 0) {
      OVX_TRACE(kModuleAll, kLevelError, id_, "%s stream already exists", kDfxTag);
      return nullptr;
    }
    // The stream is filed before the layer makes its channel, and taken out again when that fails (also by
    // running out of memory): a channel never outlives a failed add, nor keeps the layer drawing for nothing.
    const auto slot = streams_.emplace(stream_id, std::make_unique<IncomingVideoStream>(id_, stream_id)).first;
    VideoRenderCallback* channel = nullptr;
    try {
      channel = layer_->AddIncomingRenderStream(stream_id, z_order, left, top, right, bottom);
    } catch (...) {
      streams_.erase(slot);
      throw;
    }
    if (channel == nullptr) {
      OVX_TRACE(kModuleAll, kLevelError, id_, "Can't create incoming stream in renderer");
      streams_.erase(slot);
      return nullptr;
    }
    slot->second->SetRenderCallback(channel);
    return slot->second.get();
  }

  int32_t DeleteIncomingRenderStream(uint32_t stream_id) override {
    CriticalSectionScoped lock(lock_);
    OVX_TRACE(kModuleAll, kLevelInfo, id_, "stream: %u", stream_id);
    if (!HasLayer("No renderer")) return -1;
    auto it = streams_.find(stream_id);
    if (it == streams_.end()) {
      OVX_TRACE(kModuleAll, kLevelError, id_, "stream doesn't exist");
      return -1;
    }
    // The stream stops and lets go of the channel before the layer deletes it.
    it->second->Stop();
    it->second->SetRenderCallback(nullptr);
    layer_->DeleteIncomingRenderStream(stream_id);
    streams_.erase(it);
    return 0;
  }

  int32_t AddExternalRenderCallback(uint32_t stream_id, VideoRenderCallback* callback) override {
    return WithStream(stream_id, -1, -1, "No renderer",
                      [&](IncomingVideoStream& s) { return s.SetExternalCallback(callback); });
  }

  uint32_t GetIncomingFrameRate(uint32_t stream_id) override {
    CriticalSectionScoped lock(lock_);
    IncomingVideoStream* stream = Find(stream_id);
    return stream ? stream->RenderFrameRate() : 0;
  }

  uint32_t GetIncomingRenderTime(uint32_t stream_id) override {
    CriticalSectionScoped lock(lock_);
    IncomingVideoStream* stream = Find(stream_id);
    return stream ? static_cast<uint32_t>(stream->AverageRenderTimeUs()) : 0;
  }

  uint32_t GetNumIncomingRenderStreams() override {
    CriticalSectionScoped lock(lock_);
    return static_cast<uint32_t>(streams_.size());
  }

  bool HasIncomingRenderStream(uint32_t stream_id) override {
    CriticalSectionScoped lock(lock_);
    return streams_.count(stream_id) != 0;
  }

  // A missing stream fails: the caller's frame has not been filled.
  int32_t GetLastRenderedFrame(uint32_t stream_id, VideoFrame& frame) override {
    return WithStream(stream_id, -1, -1, "No renderer",
                      [&](IncomingVideoStream& s) { return s.GetLastRenderedFrame(frame); });
  }

  int32_t StartRender(uint32_t stream_id) override {
    CriticalSectionScoped lock(lock_);
    OVX_TRACE(kModuleAll, kLevelInfo, id_, "(%u)", stream_id);
    if (!layer_) {
      OVX_TRACE(kModuleAll, kLevelError, id_, "%s _ptrRenderer == NULL", kDfxTag);
      return -1;
    }
    IncomingVideoStream* stream = Find(stream_id);
    if (stream == nullptr) {
      OVX_TRACE(kModuleAll, kLevelError, id_, "%s Could find render stream %u", kDfxTag, stream_id);
      return -1;
    }
    if (stream->Start() == -1) {
      OVX_TRACE(kModuleAll, kLevelError, id_, " %s Could not start stream %u", kDfxTag, stream->StreamId());
      return -1;
    }
    if (layer_->StartRender() == -1) {
      OVX_TRACE(kModuleAll, kLevelError, id_, "%s Could not start renderer", kDfxTag);
      return -1;
    }
    return 0;
  }

  int32_t StopRender(uint32_t stream_id) override {
    CriticalSectionScoped lock(lock_);
    if (!layer_) {
      OVX_TRACE(kModuleAll, kLevelError, id_, "%s (%u): No renderer", kDfxTag, stream_id);
      return -1;
    }
    IncomingVideoStream* stream = Find(stream_id);
    if (stream == nullptr) {
      OVX_TRACE(kModuleAll, kLevelError, id_, "%s Could find render stream %u", kDfxTag, stream_id);
      return -1;
    }
    if (stream->Stop() == -1) {
      OVX_TRACE(kModuleAll, kLevelError, id_, "%s Could not Stop stream %u", kDfxTag, stream_id);
      return -1;
    }
    if (layer_->StopRender() == -1) {
      OVX_TRACE(kModuleAll, kLevelError, id_, "%s Could not stop renderer, StreamId: 0x%x", kDfxTag, stream_id);
      return -1;
    }
    return 0;
  }

  int32_t SetRenderMode(int32_t render_type) override {
    return layer_ && layer_->SetRenderMode(render_type) != -1 ? 0 : -1;
  }

  int32_t SetRenderSurface(void* surface, int32_t flag) override {
    OVX_TRACE(kModuleAll, kLevelInfo, id_, "SetRenderSurface...");
    return layer_ && layer_->SetRenderSurface(surface, flag) != -1 ? 0 : -1;
  }

  int32_t ResetRender() override {
    CriticalSectionScoped lock(lock_);
    for (auto& [stream_id, stream] : streams_) stream->ResetRender();
    return 0;
  }

  uint32_t RenderFrameRate(uint32_t stream_id) override {
    CriticalSectionScoped lock(lock_);
    OVX_TRACE(kModuleAll, kLevelInfo, id_, "streamId: %u", stream_id);
    if (!HasLayer("No renderer")) return 0;
    return layer_->RenderFrameRate(stream_id);
  }

  int32_t SetStartImage(uint32_t stream_id, const VideoFrame& frame) override {
    OVX_TRACE(kModuleAll, kLevelInfo, id_, "SetStartImage");
    return WithStream(stream_id, -1, -1, "No renderer", [&](IncomingVideoStream& s) { return s.SetStartImage(frame); });
  }

  int32_t DisplayImage(uint32_t stream_id, const uint8_t* rgb, uint32_t width, uint32_t height) override {
    return WithStream(stream_id, -1, -1, "No renderer",
                      [&](IncomingVideoStream& s) { return s.DisplayImage(rgb, width, height); });
  }

  int32_t DisplayYuvImage(uint32_t stream_id, const uint8_t* i420, uint32_t width, uint32_t height) override {
    return WithStream(stream_id, -1, -1, "No renderer",
                      [&](IncomingVideoStream& s) { return s.DisplayYuvImage(i420, width, height); });
  }

  int32_t SetTimeoutImage(uint32_t stream_id, const VideoFrame& frame, uint32_t timeout_ms) override {
    OVX_TRACE(kModuleAll, kLevelInfo, id_, "SetTimeoutImage");
    return WithStream(stream_id, -1, -1, "No renderer",
                      [&](IncomingVideoStream& s) { return s.SetTimeoutImage(frame, timeout_ms); });
  }

  int32_t MirrorRenderStream(uint32_t stream_id, bool software, bool mirror_x, bool mirror_y) override {
    OVX_TRACE(kModuleAll, kLevelInfo, id_, "MirrorRenderStream");
    return WithStream(stream_id, -1, 0, "No renderer",
                      [&](IncomingVideoStream& s) { return s.EnableMirroring(software, mirror_x, mirror_y); });
  }

  int32_t GetRenderData(uint32_t stream_id) override {
    return WithStream(stream_id, -1, 0, "GetRenderData: No renderer", [&](IncomingVideoStream&) {
      OVX_TRACE(kModuleAll, kLevelError, id_, "This function just support by wp8 os");
      return -1;
    });
  }

  int32_t SetRotation(uint32_t stream_id, int32_t degrees) override {
    return WithStream(stream_id, -1, 0, "No renderer", [&](IncomingVideoStream& s) { return s.SetRotation(degrees); });
  }

  int32_t RegisterRenderLost(RenderLost* callback) override {
    return WithLayer("No renderer", [&] { return layer_->RegisterRenderLost(callback); });
  }
  int32_t DeregisterRenderLost() override {
    return WithLayer("No renderer", [&] { return layer_->DeregisterRenderLost(); });
  }

  void SetRenderer(std::unique_ptr<AttachedRenderer> renderer) override { renderer_ = std::move(renderer); }
  AttachedRenderer* GetRenderer() override { return renderer_.get(); }

  int32_t RegisterRenderHook(uint32_t, DataHook* hook) override {
    OVX_TRACE(kModuleAll, kLevelInfo, id_, "RegisterRenderHook");
    return WithLayer("No renderer", [&] { return layer_->RegisterRenderHook(hook); });
  }
  int32_t DeregisterRenderHook() override {
    return WithLayer("No renderer", [&] { return layer_->DeregisterRenderHook(); });
  }
  int32_t SetRenderOutPreRecord(DataHook* record) override {
    return WithLayer(" No renderer", [&] { return layer_->SetRenderOutPreRecord(record); });
  }

  int32_t GetCurFrameTS(uint32_t stream_id, uint32_t* time_stamp) override {
    OVX_TRACE(kModuleAll, kLevelInfo, id_, "GetCurFrameTS");
    return WithStream(stream_id, -1, 0, "No renderer",
                      [&](IncomingVideoStream& s) { return s.GetCurFrameTS(time_stamp); });
  }

  int32_t Init() override { return layer_ && layer_->Init() != -1 ? 0 : -1; }

  int32_t SetDisplayMode(uint32_t stream_id, uint32_t mode) override {
    return WithStream(stream_id, -1, 0, " No renderer", [&](IncomingVideoStream& s) { return s.SetDisplayMode(mode); });
  }

  int32_t SetNeedRemainFrame(uint32_t, int32_t) override {
    return WithLayer(" No renderer", [] { return 0; });
  }

  int32_t SetDevOrientation(uint32_t stream_id, uint32_t orientation) override {
    return WithStream(stream_id, -1, 0, " No renderer",
                      [&](IncomingVideoStream& s) { return s.SetDevOrientation(orientation); });
  }

  int32_t SetRegion(int32_t a, int32_t b, int32_t c, int32_t d) override {
    if (!HasLayer("No renderer")) return -1;
    return layer_->SetRegion(a, b, c, d);
  }
  int32_t GetRegion(int32_t* a, int32_t* b, int32_t* c) override {
    if (!HasLayer("No renderer")) return -1;
    return layer_->GetRegion(a, b, c);
  }

  int32_t SetRenderScaleRate(uint32_t, float, float, float) override {
    OVX_TRACE(kModuleAll, kLevelError, id_, "not Android platform, could not call this function");
    return -1;
  }

  int32_t SetLayer(int32_t layer) override {
    if (!HasLayer("No renderer")) return -1;
    return layer_->SetLayer(layer);
  }

  int32_t RegisterRenderRdrCB(uint32_t stream_id, RenderRdrInfoCallback* listener) override {
    OVX_TRACE(kModuleAll, kLevelInfo, id_, "streamId:%u", stream_id);
    return WithStream(stream_id, -1, -1, "No renderer",
                      [&](IncomingVideoStream& s) { return s.RegisterRenderRdrInfo(stream_id, listener); });
  }
  int32_t DeRegisterRenderRdrCB(uint32_t stream_id) override {
    return WithStream(stream_id, -1, -1, "No renderer",
                      [&](IncomingVideoStream& s) { return s.RegisterRenderRdrInfo(stream_id, nullptr); });
  }

  int32_t RegisterRenderFailNotify(RenderFailNotify* callback) override {
    return WithLayer("No renderer", [&] { return layer_->RegisterRenderFailNotify(callback); });
  }
  int32_t DeRegisterRenderFailNotify() override {
    return WithLayer("No renderer", [&] { return layer_->DeRegisterRenderFailNotify(); });
  }

  void GetRenderChrStatics(uint32_t stream_id, RenderChrStatistics& statistics) override {
    CriticalSectionScoped lock(lock_);
    IncomingVideoStream* stream = Find(stream_id);
    if (stream == nullptr) {
      OVX_TRACE(kModuleAll, kLevelError, id_, "stream doesn't exist");
      return;
    }
    statistics = stream->StallStatistics();
    statistics.width = stream->NotifiedWidth();
    statistics.height = stream->NotifiedHeight();
    statistics.display_state = stream->DisplayState();
  }

 private:
  bool HasLayer(const char* missing) {
    if (layer_) return true;
    OVX_TRACE(kModuleAll, kLevelError, id_, "%s", missing);
    return false;
  }

  IncomingVideoStream* Find(uint32_t stream_id) {
    const auto it = streams_.find(stream_id);
    return it == streams_.end() ? nullptr : it->second.get();
  }

  template <typename F>
  int32_t WithLayer(const char* missing, F f) {
    CriticalSectionScoped lock(lock_);
    return HasLayer(missing) ? f() : -1;
  }

  // Runs f on the stream under the module lock; no layer gives no_layer, no stream gives missing.
  template <typename F>
  int32_t WithStream(uint32_t stream_id, int32_t no_layer, int32_t missing, const char* no_layer_text, F f) {
    CriticalSectionScoped lock(lock_);
    if (!HasLayer(no_layer_text)) return no_layer;
    IncomingVideoStream* stream = Find(stream_id);
    if (stream == nullptr) {
      OVX_TRACE(kModuleAll, kLevelError, id_, "stream doesn't exist");
      return missing;
    }
    return f(*stream);
  }

  std::unique_ptr<AttachedRenderer> renderer_;
  const int32_t id_;
  CriticalSectionWrapper lock_;
  void* const window_;
  std::unique_ptr<IVideoRender> layer_;
  std::map<uint32_t, std::unique_ptr<IncomingVideoStream>> streams_;
};

int32_t LayerRenderType(int32_t render_type) {
  if (render_type == static_cast<int32_t>(WindowRenderType::kDirect3D11) ||
      render_type == static_cast<int32_t>(WindowRenderType::kDirect3D9Eager)) {
    return render_type;
  }
  return static_cast<int32_t>(WindowRenderType::kDirect3D9);
}

}  // namespace

std::unique_ptr<VideoRender> VideoRender::CreateVideoRender(int32_t id, void* window, int32_t render_type) {
  OVX_TRACE(kModuleAll, kLevelInfo, id, "CreateVideoRender( window: %p), type:%d", window, render_type);
  return CreateVideoRender(id, window, CreatePlatformRender(id, window, LayerRenderType(render_type)));
}

std::unique_ptr<VideoRender> VideoRender::CreateVideoRender(int32_t id, void* window,
                                                            std::unique_ptr<IVideoRender> layer) {
  auto module = std::make_unique<ModuleVideoRenderImpl>(id, window, std::move(layer));
  if (module->Init() != 0) {
    OVX_TRACE(kModuleAll, kLevelError, id, "VideoRender init failed!");
    return nullptr;
  }
  return module;
}

}  // namespace ovx_engine
