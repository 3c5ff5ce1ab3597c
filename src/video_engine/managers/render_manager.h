#pragma once
// Owns the render modules, one per application window, and for each module the stream ids (channel or
// capture ids) that feed its one renderer. The render interface looks windows up while holding the manager
// lock shared; removals wait for such look-ups to finish before they change anything.
//
// Locks: manager lock, then list lock; the modules' own locks are taken inside them.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "system_wrappers/mutex.h"
#include "system_wrappers/shared_mutex.h"
#include "video_engine/common/vie_types.h"
#include "video_engine/render/vie_renderer.h"
#include "video_render/video_render.h"

namespace ovx_engine {

class Clock;

// Makes the module of a window (trace id, window, render type); null when the window cannot be drawn into.
using RenderModuleFactory = std::function<std::unique_ptr<VideoRender>(int32_t, void*, int32_t)>;

enum RenderManagerError : int32_t {
  kRenderTooManyModules = 12203,
  kRenderWindowInUse = 12204,
  kRenderModuleCreateFailed = 12206,
};

class ViERenderManager final : public RenderStreamOwner {
 public:
  static constexpr size_t kMaxRenderModules = 32;
  // A module takes another stream only while it has at most this many.
  static constexpr uint32_t kMaxStreamsBeforeAdd = 8;

  ViERenderManager(int32_t engine_id, Clock& clock, RenderModuleFactory factory = {});
  ~ViERenderManager();
  ViERenderManager(const ViERenderManager&) = delete;
  ViERenderManager& operator=(const ViERenderManager&) = delete;

  int32_t engine_id() const { return engine_id_; }
  // Held shared by callers for as long as they use a module or renderer they looked up.
  ovx_engine::SharedMutex& lock() const { return lock_; }
  uint32_t GetChannelNum() const;

  // The window's module and its renderer; callers hold the manager lock shared.
  VideoRender* FindRenderModule(void* window) const;
  ViERenderer* FindRenderer(void* window) const;
  bool IsWindowInUse(void* window) const;

  int32_t RegisterVideoRenderModule(VideoRender& module);
  int32_t DeRegisterVideoRenderModule(VideoRender& module);
  // 0, or 12203, 12204 or 12206.
  int32_t CreateRenderer(void* window, int32_t render_type);
  ViERenderer* CreateRenderStream(void* window);
  ViERenderer* AddRenderStream(uint32_t stream_id, void* window);
  int32_t RemoveRenderStream(uint32_t stream_id, void* window);
  // A frame source went away: its stream id leaves whichever window it fed.
  int32_t RemoveRenderStream(uint32_t stream_id) override;
  int32_t DeleteRenderer(void* window);
  // The stream ids mapped to the window's renderer, in order.
  int32_t GetVieRenderMap(void* window, std::vector<uint32_t>& stream_ids);

  int32_t MirrorRenderStream(uint32_t stream_id, void* window, bool enable, bool mirror_x, bool mirror_y);
  int32_t SetRoation(uint32_t stream_id, void* window, int32_t rotation);
  int32_t SetLayer(void* window, int32_t layer);
  int32_t GetIncomingFrameRate(void* window, uint32_t stream_id);
  int64_t GetIncomingRenderTime(void* window, uint32_t stream_id);
  void GetRenderChrStatics(void* window, uint32_t stream_id, ChrRenderStatistics& stats);
  int32_t RegisterRenderLost(void* window, RenderLost* listener);
  int32_t DeregisterRenderLost(void* window);
  int32_t RegisterRenderHook(uint32_t stream_id, void* window, DataHook* hook);
  int32_t DeregisterRenderHook(uint32_t stream_id, void* window);
  int32_t SetRenderOutPreRecord(void* window, DataHook* record);
  int32_t SetDisplayMode(uint32_t stream_id, void* window, int32_t mode);
  int32_t SetNeedRemainFrame(uint32_t stream_id, void* window, int32_t flag);
  int32_t SetDevOrientation(uint32_t stream_id, void* window, int32_t orientation);
  int32_t SetRegion(void* window, int32_t left, int32_t top, int32_t width, int32_t height);
  int32_t GetRegion(void* window, int32_t& left, int32_t& top, int32_t& width);
  int32_t SetRenderScaleRate(uint32_t stream_id, void* window, float x, float y, float scale);

 private:
  // One listed module. A module made here is owned; a registered one stays its registrant's.
  struct Window {
    VideoRender* module = nullptr;
    std::unique_ptr<VideoRender> owned;
    bool has_map = false;
    std::map<uint32_t, ViERenderer*> streams;
  };
  // The one listener every module's loss is forwarded to.
  class RenderLostImpl : public RenderLost {
   public:
    void OnRenderLost(void* window) override;
    void SetCallback(RenderLost* listener);

   private:
    ovx_engine::Mutex lock_;
    RenderLost* listener_ = nullptr;
  };

  int32_t TraceId() const;
  Window* FindWindow(void* window);
  const Window* FindWindow(void* window) const;
  // Waits until no caller holds the manager lock shared.
  void WaitForLookups() const;
  // Drops the stream id from the window and deletes its incoming stream.
  void DropStream(Window& window, uint32_t stream_id);
  void DestroyWindow(size_t index);
  template <typename F>
  int32_t WithModule(void* window, bool take_list_lock, F f);
  template <typename F>
  int32_t WithRenderer(void* window, F f);

  const int32_t engine_id_;
  const Clock& clock_;
  RenderModuleFactory factory_;
  mutable ovx_engine::SharedMutex lock_;
  mutable ovx_engine::Mutex list_lock_;
  std::vector<Window> windows_;  // creation and registration order
  RenderLostImpl lost_forwarder_;
};

}  // namespace ovx_engine
