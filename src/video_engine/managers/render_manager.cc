/*
 * Keeps the list of windows being drawn into and routes each per-window call to that window's
 * render module or to the renderer the module holds. An entry comes from CreateRenderer, which
 * makes and owns a module, or from RegisterVideoRenderModule, which borrows one.
 * CreateRenderStream then gives the module its renderer and AddRenderStream binds stream ids to
 * it, in that order, since adding fails without a renderer. list_lock_ guards the list, while the
 * manager lock, held shared by callers, keeps a looked-up pointer usable after list_lock_ is
 * released. Settings go through WithModule or WithRenderer, which find the window, report a
 * missing one and run the given lambda.
 */
#include "video_engine/managers/render_manager.h"

#include "video_engine/common/vie_trace.h"
#include "video_engine/render/vie_renderer.h"

namespace ovx_engine {
namespace {

constexpr const char* kDfxTag = "Dfx_1_Bs_Rnd ";

std::unique_ptr<VideoRender> PlatformModule(int32_t id, void* window, int32_t render_type) {
  return VideoRender::CreateVideoRender(id, window, render_type);
}

}  // namespace

void ViERenderManager::RenderLostImpl::OnRenderLost(void* window) {
  // The lock is held during the call, so once SetCallback has returned, the previous listener is
  // neither running nor called again.
  std::lock_guard lock(lock_);
  if (listener_ != nullptr) listener_->OnRenderLost(window);
}

void ViERenderManager::RenderLostImpl::SetCallback(RenderLost* listener) {
  std::lock_guard lock(lock_);
  listener_ = listener;
}

// An empty factory is replaced by PlatformModule, so CreateRenderer can call factory_ without
// testing it.
ViERenderManager::ViERenderManager(int32_t engine_id, Clock& clock, RenderModuleFactory factory)
    : engine_id_(engine_id), clock_(clock), factory_(factory ? std::move(factory) : PlatformModule) {
  VIE_LOG(kInfo, TraceId(), "ViERenderManager::ViERenderManager(engineId: %d) - Constructor", engine_id);
}

ViERenderManager::~ViERenderManager() {
  VIE_LOG(kInfo, TraceId(), "ViERenderManager Destructor, engineId: %d", engine_id_);
  // DestroyWindow expects list_lock_ to be held and erases the entry it is given, so index 0 names
  // the next window on each pass.
  std::lock_guard lock(list_lock_);
  while (!windows_.empty()) DestroyWindow(0);
}

int32_t ViERenderManager::TraceId() const { return ViETraceId(engine_id_, -1); }

// An exclusive lock is granted only once the shared holders have left, and it is released again at
// the end of this body: this is a wait, not a hold. A thread that itself holds the manager lock
// shared would wait for itself, so it must not call the methods that use this.
void ViERenderManager::WaitForLookups() const { std::unique_lock wait(lock_); }

// Callers hold list_lock_. The result points into windows_, so it is good only until the next
// push_back or erase.
ViERenderManager::Window* ViERenderManager::FindWindow(void* window) {
  for (Window& w : windows_)
    if (w.module->GetWindow() == window) return &w;
  return nullptr;
}

// The cast is harmless because the non-const search changes nothing.
const ViERenderManager::Window* ViERenderManager::FindWindow(void* window) const {
  return const_cast<ViERenderManager*>(this)->FindWindow(window);
}

VideoRender* ViERenderManager::FindRenderModule(void* window) const {
  std::lock_guard lock(list_lock_);
  const Window* w = FindWindow(window);
  // The module pointer is copied out because the Window entry may move when the vector grows; the
  // module itself does not.
  return w ? w->module : nullptr;
}

ViERenderer* ViERenderManager::FindRenderer(void* window) const {
  std::lock_guard lock(list_lock_);
  const Window* w = FindWindow(window);
  // The cast is unchecked. It holds for the renderers CreateRenderStream installs, so a registered
  // module must not bring one of another type.
  return w ? static_cast<ViERenderer*>(w->module->GetRenderer()) : nullptr;
}

bool ViERenderManager::IsWindowInUse(void* window) const { return FindRenderModule(window) != nullptr; }

uint32_t ViERenderManager::GetChannelNum() const {
  std::lock_guard lock(list_lock_);
  return static_cast<uint32_t>(windows_.size());
}

int32_t ViERenderManager::RegisterVideoRenderModule(VideoRender& module) {
  std::lock_guard lock(list_lock_);
  if (Window* w = FindWindow(module.GetWindow())) {
    VIE_LOG(kError, TraceId(),
            "A module is already registered for this window (window=%p, current module=%p, registrant module=%p",
            module.GetWindow(), static_cast<void*>(w->module), static_cast<void*>(&module));
    return -1;
  }
  // has_map starts false here, unlike in CreateRenderer. Until an AddRenderStream sets it,
  // GetVieRenderMap fails for this window and RemoveRenderStream only warns.
  windows_.push_back(Window{&module, nullptr, false, {}});
  return 0;
}

int32_t ViERenderManager::DeRegisterVideoRenderModule(VideoRender& module) {
  std::lock_guard lock(list_lock_);
  // Incoming streams have to be removed first; a refused call leaves both the list and the
  // module's renderer as they were.
  if (const uint32_t streams = module.GetNumIncomingRenderStreams(); streams != 0) {
    VIE_LOG(kError, TraceId(), "There are still %d streams in this module, cannot de-register", streams);
    return -1;
  }
  for (auto it = windows_.begin(); it != windows_.end(); ++it) {
    if (it->module != &module) continue;
    // The renderer refers to this manager, so it goes; the module stays its registrant's.
    module.SetRenderer(nullptr);
    // Erasing invalidates the iterator, so the loop has to be left at once.
    windows_.erase(it);
    return 0;
  }
  VIE_LOG(kError, TraceId(), "Module not registered");
  return -1;
}

int32_t ViERenderManager::CreateRenderer(void* window, int32_t render_type) {
  std::lock_guard lock(list_lock_);
  // The check, the factory call and the insertion share one hold of list_lock_, so two calls for
  // the same window cannot both succeed.
  if (FindWindow(window) != nullptr) {
    VIE_LOG(kError, TraceId(), "Window: 0x%p is in use", window);
    return kRenderWindowInUse;
  }
  // Registered modules count towards the limit too: with 30 registered and 2 created, the size is
  // 32 and the next call returns 12203.
  if (windows_.size() >= kMaxRenderModules) {
    VIE_LOG(kError, TraceId(), "Maximum supported number of render channel(%u) already in use",
            static_cast<uint32_t>(kMaxRenderModules));
    return kRenderTooManyModules;
  }
  std::unique_ptr<VideoRender> module = factory_(TraceId(), window, render_type);
  if (!module) {
    VIE_LOG(kError, TraceId(), "Could not create new render module (window %p)", window);
    return kRenderModuleCreateFailed;
  }
  Window entry;
  // The raw pointer is read before the move empties the unique_ptr. It stays valid when entries
  // move, as only the pointers move and not the module.
  entry.module = module.get();
  entry.owned = std::move(module);
  entry.has_map = true;
  windows_.push_back(std::move(entry));
  return 0;
}

ViERenderer* ViERenderManager::CreateRenderStream(void* window) {
  std::lock_guard lock(list_lock_);
  Window* w = FindWindow(window);
  if (w == nullptr) return nullptr;
  auto renderer = std::make_unique<ViERenderer>(engine_id_, *w->module, *this, clock_);
  // Taken before ownership passes to the module. The returned pointer lasts until the module is
  // given another renderer or is destroyed.
  ViERenderer* made = renderer.get();
  // The module owns its one renderer; a new one replaces the old, whose streams leave the map with it.
  w->streams.clear();
  w->module->SetRenderer(std::move(renderer));
  return made;
}

ViERenderer* ViERenderManager::AddRenderStream(uint32_t stream_id, void* window) {
  std::lock_guard lock(list_lock_);
  Window* w = FindWindow(window);
  if (w == nullptr) return nullptr;
  // With 8 streams the test 8 > 8 is false and a ninth is accepted; with 9 the call is refused,
  // which is why the message prints the constant plus one. While has_map is still false, the limit
  // is not tested.
  if (w->has_map && w->module->GetNumIncomingRenderStreams() > kMaxStreamsBeforeAdd) {
    VIE_LOG(kError, TraceId(), "%s Maximum supported number of stream(%u) for render channel(%p) already in use",
            kDfxTag, kMaxStreamsBeforeAdd + 1, static_cast<void*>(w->module));
    return nullptr;
  }
  // Set before the renderer is checked, so even an add that fails below leaves the window with a
  // map, possibly an empty one.
  w->has_map = true;
  auto* renderer = static_cast<ViERenderer*>(w->module->GetRenderer());
  if (renderer == nullptr) {
    VIE_LOG(kError, TraceId(), "%s NULL == pVieRenderer ", kDfxTag);
    return nullptr;
  }
  // A stream id already drawn here keeps its working stream: the module would refuse a second one, and
  // initialising again would leave the renderer with none.
  if (w->module->HasIncomingRenderStream(stream_id)) {
    VIE_LOG(kError, TraceId(), "%s stream 0x%x already added to window %p", kDfxTag, stream_id, window);
    return nullptr;
  }
  if (renderer->Init(stream_id, 0, 0.0f, 0.0f, 1.0f, 1.0f) != 0) {
    VIE_LOG(kError, TraceId(), "%s pVieRenderer->Init error ", kDfxTag);
    return nullptr;
  }
  // Recorded only after Init has succeeded, so a stream that failed to start is not listed by
  // GetVieRenderMap.
  w->streams[stream_id] = renderer;
  return renderer;
}

// Callers hold list_lock_. Renderer and incoming stream are each tested first, because either may
// already be gone; the list of windows itself is not changed, so a caller may be iterating over
// it.
void ViERenderManager::DropStream(Window& window, uint32_t stream_id) {
  window.streams.erase(stream_id);
  auto* renderer = static_cast<ViERenderer*>(window.module->GetRenderer());
  if (renderer != nullptr) renderer->ForgetRenderStream(stream_id);
  // The renderer no longer delivers into it, so the module may delete it.
  if (window.module->HasIncomingRenderStream(stream_id)) window.module->DeleteIncomingRenderStream(stream_id);
}

int32_t ViERenderManager::RemoveRenderStream(uint32_t stream_id, void* window) {
  // The wait comes before list_lock_ to keep the lock order. The other way round, this thread
  // would hold list_lock_ while waiting for a shared holder that may itself be waiting for
  // list_lock_.
  WaitForLookups();
  std::lock_guard lock(list_lock_);
  Window* w = FindWindow(window);
  if (w == nullptr) {
    VIE_LOG(kError, TraceId(), "%s No window for this stream found, StreamId: 0x%x window: %p", kDfxTag, stream_id,
            window);
    return -1;
  }
  // An id that is not mapped counts as already removed, so a repeated removal returns 0 and not an
  // error.
  if (!w->has_map || w->streams.count(stream_id) == 0) {
    VIE_LOG(kWarning, TraceId(), "%s No renderer for this stream found, channelId", kDfxTag);
    return 0;
  }
  if (w->module->GetRenderer() == nullptr) {
    VIE_LOG(kError, TraceId(), "%s NULL == ptrViERenderer ", kDfxTag);
    w->streams.erase(stream_id);
    return -1;
  }
  DropStream(*w, stream_id);
  return 0;
}

int32_t ViERenderManager::RemoveRenderStream(uint32_t stream_id) {
  // Called from a frame source going away, possibly inside another operation of the interface: only the list
  // lock is taken, and the renderer itself stays.
  std::lock_guard lock(list_lock_);
  // The search ends at the first window that maps the id. An id found nowhere also gives 0, since
  // its stream may have been removed before its source went away.
  for (Window& w : windows_) {
    if (w.streams.count(stream_id) != 0) {
      DropStream(w, stream_id);
      return 0;
    }
  }
  VIE_LOG(kInfo, TraceId(), "%s No renderer for this stream found, channelId", kDfxTag);
  return 0;
}

// Callers hold list_lock_ and pass an index below windows_.size().
void ViERenderManager::DestroyWindow(size_t index) {
  Window& w = windows_[index];
  if (w.module->GetNumIncomingRenderStreams() != 0)
    VIE_LOG(kWarning, TraceId(), "ptrRenderer: 0x%p delete not complete", static_cast<void*>(w.module));
  VIE_LOG(kInfo, TraceId(), "DestroyVideoRender");
  // The module deletes its renderer, and the renderer its stream, before the module's own streams go. A
  // registered module is its registrant's to destroy.
  std::unique_ptr<VideoRender> owned = std::move(w.owned);
  if (!owned) w.module->SetRenderer(nullptr);
  // This ends the life of w, so everything needed from the entry is taken out above. With the
  // entry gone first, no search of the list can return the module while it is being destroyed.
  windows_.erase(windows_.begin() + static_cast<std::ptrdiff_t>(index));
  owned.reset();
}

int32_t ViERenderManager::DeleteRenderer(void* window) {
  WaitForLookups();
  std::lock_guard lock(list_lock_);
  for (size_t i = 0; i < windows_.size(); ++i) {
    if (windows_[i].module->GetWindow() != window) continue;
    // The entries behind i shift down by one here, so the loop must not go on with its index.
    DestroyWindow(i);
    return 0;
  }
  VIE_LOG(kError, TraceId(), "%s Window: 0x%p is not in use", kDfxTag, window);
  return -1;
}

int32_t ViERenderManager::GetVieRenderMap(void* window, std::vector<uint32_t>& stream_ids) {
  WaitForLookups();
  std::lock_guard lock(list_lock_);
  const Window* w = FindWindow(window);
  if (w == nullptr) {
    VIE_LOG(kError, TraceId(), "Window: 0x%p is not in use", window);
    return -1;
  }
  if (!w->has_map) {
    VIE_LOG(kError, TraceId(), "render: 0x%p has not vieRenderMap", static_cast<void*>(w->module));
    return -1;
  }
  // Cleared only after both checks, so a failing call leaves the caller's vector untouched. The
  // map is sorted by id: streams added as 7 and then 3 come out as 3, 7.
  stream_ids.clear();
  for (const auto& [id, renderer] : w->streams) stream_ids.push_back(id);
  return 0;
}

// With take_list_lock true, list_lock_ is held while f runs, so the window cannot be removed or
// changed through the manager meanwhile. With false it covers only the search, and f depends on
// the caller holding the manager lock shared, which makes removals wait. Returns -1 for an unknown
// window, otherwise whatever f returns.
template <typename F>
int32_t ViERenderManager::WithModule(void* window, bool take_list_lock, F f) {
  std::unique_lock lock(list_lock_, std::defer_lock);
  if (take_list_lock) lock.lock();
  VideoRender* module = nullptr;
  {
    // Taken only when the outer lock was not, so one call does not lock list_lock_ twice.
    std::unique_lock find(list_lock_, std::defer_lock);
    if (!take_list_lock) find.lock();
    if (Window* w = FindWindow(window)) module = w->module;
  }
  if (module == nullptr) {
    VIE_LOG(kError, TraceId(), "Has not create render with window(%p)", window);
    return -1;
  }
  return f(*module);
}

// Holds list_lock_ until f returns, so CreateRenderStream cannot replace the renderer while f is
// using it.
template <typename F>
int32_t ViERenderManager::WithRenderer(void* window, F f) {
  std::lock_guard lock(list_lock_);
  Window* w = FindWindow(window);
  if (w == nullptr) {
    VIE_LOG(kError, TraceId(), "ptrRenderer is NULL, can not find render moudle!");
    return -1;
  }
  auto* renderer = static_cast<ViERenderer*>(w->module->GetRenderer());
  if (renderer == nullptr) {
    VIE_LOG(kError, TraceId(), "pVieRenderer is NULL, can not get VieRender!");
    return -1;
  }
  return f(*w->module, *renderer);
}

int32_t ViERenderManager::MirrorRenderStream(uint32_t stream_id, void* window, bool enable, bool mirror_x,
                                             bool mirror_y) {
  return WithRenderer(window, [&](VideoRender&, ViERenderer& renderer) {
    return renderer.EnableMirroring(stream_id, enable, mirror_x, mirror_y);
  });
}

int32_t ViERenderManager::SetRoation(uint32_t stream_id, void* window, int32_t rotation) {
  return WithRenderer(window,
                      [&](VideoRender&, ViERenderer& renderer) { return renderer.SetRotation(stream_id, rotation); });
}

int32_t ViERenderManager::SetLayer(void* window, int32_t layer) {
  return WithModule(window, true, [&](VideoRender& m) { return m.SetLayer(layer); });
}

int32_t ViERenderManager::GetIncomingFrameRate(void* window, uint32_t stream_id) {
  return WithModule(window, false,
                    [&](VideoRender& m) { return static_cast<int32_t>(m.GetIncomingFrameRate(stream_id)); });
}

int64_t ViERenderManager::GetIncomingRenderTime(void* window, uint32_t stream_id) {
  // The time leaves through the capture because WithModule returns 32 bits, and a value such as
  // 5000000000 would not fit. If the window is unknown, -1 remains.
  int64_t time = -1;
  WithModule(window, false, [&](VideoRender& m) {
    time = m.GetIncomingRenderTime(stream_id);
    return 0;
  });
  return time;
}

// For an unknown window stats is left unchanged, so the caller should set it beforehand.
void ViERenderManager::GetRenderChrStatics(void* window, uint32_t stream_id, ChrRenderStatistics& stats) {
  WithModule(window, false, [&](VideoRender& m) {
    RenderChrStatistics record;
    m.GetRenderChrStatics(stream_id, record);
    stats.width = record.width;
    stats.height = record.height;
    stats.frames_rendered = static_cast<uint32_t>(record.total_frames);
    stats.frame_rate = m.GetIncomingFrameRate(stream_id);
    return 0;
  });
}

int32_t ViERenderManager::RegisterRenderLost(void* window, RenderLost* listener) {
  return WithModule(window, true, [&](VideoRender& m) {
    // One listener for the whole manager: a new one replaces it for every window.
    lost_forwarder_.SetCallback(listener);
    return m.RegisterRenderLost(&lost_forwarder_);
  });
}

int32_t ViERenderManager::DeregisterRenderLost(void* window) {
  // Detaches this module only; the shared listener stays set for the other windows.
  return WithModule(window, true, [&](VideoRender& m) { return m.DeregisterRenderLost(); });
}

int32_t ViERenderManager::RegisterRenderHook(uint32_t stream_id, void* window, DataHook* hook) {
  return WithModule(window, true, [&](VideoRender& m) { return m.RegisterRenderHook(stream_id, hook); });
}

// The stream id is ignored, because the module's call takes none.
int32_t ViERenderManager::DeregisterRenderHook(uint32_t, void* window) {
  return WithModule(window, true, [&](VideoRender& m) { return m.DeregisterRenderHook(); });
}

int32_t ViERenderManager::SetRenderOutPreRecord(void* window, DataHook* record) {
  return WithModule(window, true, [&](VideoRender& m) { return m.SetRenderOutPreRecord(record); });
}

int32_t ViERenderManager::SetDisplayMode(uint32_t stream_id, void* window, int32_t mode) {
  // The cast wraps negative modes: -1 reaches the module as 4294967295.
  return WithModule(window, true,
                    [&](VideoRender& m) { return m.SetDisplayMode(stream_id, static_cast<uint32_t>(mode)); });
}

int32_t ViERenderManager::SetNeedRemainFrame(uint32_t stream_id, void* window, int32_t flag) {
  return WithModule(window, true, [&](VideoRender& m) { return m.SetNeedRemainFrame(stream_id, flag); });
}

int32_t ViERenderManager::SetDevOrientation(uint32_t stream_id, void* window, int32_t orientation) {
  return WithModule(window, true,
                    [&](VideoRender& m) { return m.SetDevOrientation(stream_id, static_cast<uint32_t>(orientation)); });
}

int32_t ViERenderManager::SetRegion(void* window, int32_t left, int32_t top, int32_t width, int32_t height) {
  return WithModule(window, true, [&](VideoRender& m) { return m.SetRegion(left, top, width, height); });
}

int32_t ViERenderManager::GetRegion(void* window, int32_t& left, int32_t& top, int32_t& width) {
  // For an unknown window the three references keep the caller's values.
  return WithModule(window, true, [&](VideoRender& m) { return m.GetRegion(&left, &top, &width); });
}

int32_t ViERenderManager::SetRenderScaleRate(uint32_t stream_id, void* window, float x, float y, float scale) {
  // Runs without list_lock_, so the caller's shared hold on the manager lock is what keeps the
  // module alive here.
  return WithModule(window, false, [&](VideoRender& m) { return m.SetRenderScaleRate(stream_id, x, y, scale); });
}

}  // namespace ovx_engine
