// The render layer of a Windows window: checks that the window exists, makes its renderer and forwards the
// window's settings to it under the layer lock.
#include <windows.h>

#include <memory>
#include <mutex>

#include "system_wrappers/mutex.h"
#include "system_wrappers/trace.h"
#include "video_render/video_render.h"
#include "video_render/windows/d3d11_renderer.h"
#include "video_render/windows/d3d9_renderer.h"

namespace ovx_engine {
namespace {

// Construction only stores the arguments; Init makes the renderer. Until it succeeds, renderer_ is
// null and the calls that need it return -1 or a null channel.
class VideoRenderWindowsImpl final : public IVideoRender {
 public:
  VideoRenderWindowsImpl(int32_t id, HWND window, int32_t render_type)
      : id_(id), window_(window), render_type_(render_type) {}

  int32_t Init() override {
    // Only the two ends of the range are checked; an accepted value other than kDirect3D11 goes to
    // VideoRenderDirect3D9 as it is.
    if (render_type_ < static_cast<int32_t>(WindowRenderType::kGdi) ||
        render_type_ > static_cast<int32_t>(WindowRenderType::kDirect3D11)) {
      return -1;
    }
    if (!WindowExists()) return -1;
    // Direct3D 11 where it is asked for and works, else Direct3D 9 (which draws with GDI where it must).
    std::unique_ptr<IVideoRenderWin> renderer;
    if (render_type_ == static_cast<int32_t>(WindowRenderType::kDirect3D11)) {
      // Local to this block, so a Direct3D 11 renderer that fails is destroyed before the Direct3D
      // 9 one is made for the same window.
      auto d3d11 = std::make_unique<VideoRenderDirect3D11>(window_);
      if (d3d11->HasDevice() && d3d11->Init() == 0) {
        renderer = std::move(d3d11);
      } else {
        // Changed before the fallback is built, because render_type_ is what that renderer is
        // given as its mode.
        render_type_ = static_cast<int32_t>(WindowRenderType::kDirect3D9);
      }
    }
    if (!renderer) renderer = std::make_unique<VideoRenderDirect3D9>(window_, render_type_);
    // The renderer is started before it is stored, so other calls never see one that is half set
    // up, and a failure leaves renderer_ as it was. The layer lock is not held during this slow
    // part.
    if (renderer->Init() != 0) return -1;
    std::lock_guard lock(lock_);
    renderer_ = std::move(renderer);
    return 0;
  }

  // The window is fixed for the object's lifetime; drawing elsewhere takes a new render object.
  int32_t ChangeWindow(void*) override { return -1; }
  int32_t GetRenderLayerType() override { return kWindowsRenderLayer; }

  VideoRenderCallback* AddIncomingRenderStream(uint32_t stream_id, uint32_t z_order, float left, float top, float right,
                                               float bottom) override {
    std::lock_guard lock(lock_);
    if (!WindowExists() || !HasRenderer()) return nullptr;
    // The renderer owns the returned channel, so the pointer is good only until the stream is
    // deleted or the renderer goes.
    return renderer_->CreateChannel(stream_id, z_order, left, top, right, bottom);
  }

  // Does not ask whether the window still exists, so streams can be removed after it was closed.
  int32_t DeleteIncomingRenderStream(uint32_t stream_id) override {
    std::lock_guard lock(lock_);
    return HasRenderer() ? renderer_->DeleteChannel(stream_id) : -1;
  }

  // Starts nothing: it only reports whether window and renderer are there. StopRender likewise
  // leaves the renderer drawing.
  int32_t StartRender() override {
    std::lock_guard lock(lock_);
    return WindowExists() && HasRenderer() ? 0 : -1;
  }
  int32_t StopRender() override {
    std::lock_guard lock(lock_);
    return HasRenderer() ? 0 : -1;
  }
  int32_t SetRenderMode(int32_t render_type) override {
    std::lock_guard lock(lock_);
    // Unlike the calls through Forward, a missing renderer gives -1 here without a trace.
    // render_type_ keeps the value from Init.
    return renderer_ ? renderer_->SetRenderMode(render_type) : -1;
  }
  int32_t RegisterRenderLost(RenderLost* callback) override {
    return Forward([&] { return renderer_->RegisterRenderLost(callback); });
  }
  int32_t DeregisterRenderLost() override {
    return Forward([&] { return renderer_->DeregisterRenderLost(); });
  }
  int32_t RegisterRenderHook(DataHook* hook) override {
    return Forward([&] { return renderer_->RegisterRenderHook(hook); });
  }
  int32_t DeregisterRenderHook() override {
    return Forward([&] { return renderer_->DeregisterRenderHook(); });
  }
  int32_t SetRenderOutPreRecord(DataHook* record) override {
    return Forward([&] { return renderer_->SetRenderOutPreRecord(record); });
  }
  int32_t RegisterRenderFailNotify(RenderFailNotify* callback) override {
    return Forward([&] { return renderer_->RegisterRenderFailNotify(callback); });
  }
  int32_t DeRegisterRenderFailNotify() override {
    return Forward([&] { return renderer_->DeRegisterRenderFailNotify(); });
  }
  int32_t SetDisplayMode(int32_t mode) override {
    return Forward([&] { return renderer_->SetDisplayMode(mode); });
  }
  // These two say " no renderer", as they always have.
  int32_t SetRegion(int32_t a, int32_t b, int32_t c, int32_t d) override {
    return Forward([&] { return renderer_->SetRegion(a, b, c, d); }, " no renderer");
  }
  int32_t GetRegion(int32_t* a, int32_t* b, int32_t* c) override {
    return Forward([&] { return renderer_->GetRegion(a, b, c); }, " no renderer");
  }

 private:
  // Needs no lock, as window_ never changes; Init relies on this and calls it before locking.
  bool WindowExists() const {
    if (IsWindow(window_)) return true;
    OVX_TRACE(kModuleAll, kLevelError, id_, "the render window=%p not exist!", static_cast<void*>(window_));
    return false;
  }
  // Call with lock_ held, or renderer_ could change between this check and its use.
  bool HasRenderer(const char* missing = "no renderer") const {
    if (renderer_) return true;
    OVX_TRACE(kModuleAll, kLevelError, id_, "%s", missing);
    return false;
  }
  // Runs f under the same lock as the null check, so the lambdas can use renderer_ directly. f is
  // not called when there is no renderer; the result is then -1 and missing is the text traced.
  template <typename F>
  int32_t Forward(F f, const char* missing = "no renderer") {
    std::lock_guard lock(lock_);
    return HasRenderer(missing) ? f() : -1;
  }

  const int32_t id_;
  ovx_engine::Mutex lock_;
  const HWND window_;
  int32_t render_type_;  // Init turns 13 into 11 when Direct3D 11 cannot start
  std::unique_ptr<IVideoRenderWin> renderer_;
};

}  // namespace

int32_t DeleteD3D9Device() {
  OVX_TRACE(kModuleAll, kLevelInfo, kNoTraceId, "VideoRenderWindowsImpl::DeleteD3D9Device");
  return VideoRenderDirect3D9::DeleteD3D9Device();
}

// The handle is not checked here: a null or stale window shows up as -1 from Init, which must be
// called before streams are added.
std::unique_ptr<IVideoRender> CreatePlatformRender(int32_t id, void* window, int32_t render_type) {
  return std::make_unique<VideoRenderWindowsImpl>(id, static_cast<HWND>(window), render_type);
}

}  // namespace ovx_engine
