#pragma once
// The surfaces the hardware encoder feeds the Media SDK with: a frame allocator per memory type (the SDK
// allocator interface and the device behind it), pools of surfaces allocated in one request, and the mapping
// of one surface to plane pointers. Lock order: the allocator's lock before a pool's.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "system_wrappers/mutex.h"
#include "video_coding/codecs/h265/msdk/msdk_runtime.h"

namespace ovx_engine {

class Clock;

// Memory types of the Media SDK support code.
enum MsdkMemoryType : int32_t { SYSTEM_MEMORY = 0, D3D9_MEMORY = 1, D3D11_MEMORY = 2 };

// Statuses this code produces itself besides the SDK's.
inline constexpr mfxStatus kMsdkStillInUse = static_cast<mfxStatus>(8);

// The SDK allocator interface over frames of our own. The system-memory form keeps every frame in one
// block of process memory.
class MfxFrameAllocatorBase {
 public:
  MfxFrameAllocatorBase();
  virtual ~MfxFrameAllocatorBase() = default;
  MfxFrameAllocatorBase(const MfxFrameAllocatorBase&) = delete;
  MfxFrameAllocatorBase& operator=(const MfxFrameAllocatorBase&) = delete;
  mfxFrameAllocator* Interface() { return &interface_; }

  virtual mfxStatus Alloc(mfxFrameAllocRequest* request, mfxFrameAllocResponse* response) = 0;
  virtual mfxStatus Lock(mfxMemId mid, mfxFrameData* data) = 0;
  virtual mfxStatus Unlock(mfxMemId mid, mfxFrameData* data) = 0;
  virtual mfxStatus GetHDL(mfxMemId mid, mfxHDL* handle) = 0;
  virtual mfxStatus Free(mfxFrameAllocResponse* response) = 0;

 private:
  mfxFrameAllocator interface_{};
};

class SysMemFrameAllocator final : public MfxFrameAllocatorBase {
 public:
  SysMemFrameAllocator();
  ~SysMemFrameAllocator() override;
  mfxStatus Alloc(mfxFrameAllocRequest* request, mfxFrameAllocResponse* response) override;
  mfxStatus Lock(mfxMemId mid, mfxFrameData* data) override;
  mfxStatus Unlock(mfxMemId mid, mfxFrameData* data) override;
  mfxStatus GetHDL(mfxMemId mid, mfxHDL* handle) override;
  mfxStatus Free(mfxFrameAllocResponse* response) override;

 private:
  struct Frame;
  struct Allocation;
  ovx_engine::Mutex lock_;
  std::vector<std::unique_ptr<Allocation>> allocations_;
};

// What Map gives the caller: the picture's format and size and its plane pointers.
struct MappedSurfaceView {
  enum Format : uint32_t { kRgb4 = 0, kBgr4 = 1, kNv12 = 2, kYv12 = 3 };
  uint32_t format = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t pitch = 0;
  uint8_t* planes[5] = {};  // NV12: Y, Y, UV; YV12: Y, Y, U, V; RGB4/BGR4: lowest, R, G, B, A
};

class GraphicSurface {
 public:
  GraphicSurface(bool lock_on_map, mfxFrameAllocator* allocator);
  mfxStatus Map(MappedSurfaceView* view);
  mfxStatus Unmap();
  mfxFrameSurface1& surface() { return surface_; }

 private:
  bool lock_on_map_;
  mfxFrameAllocator* allocator_;
  mfxFrameSurface1 surface_{};
  MappedSurfaceView view_;
};

// One pool of surfaces allocated in one request, with a use count per surface.
class SurfaceHandle {
 public:
  static constexpr int64_t kFreeSurfaceWaitMs = 300'000;
  static constexpr int64_t kFreeSurfacePollMs = 10;

  explicit SurfaceHandle(const Clock& clock);
  virtual ~SurfaceHandle();
  SurfaceHandle(const SurfaceHandle&) = delete;
  SurfaceHandle& operator=(const SurfaceHandle&) = delete;

  mfxStatus Init(mfxFrameAllocator* allocator, bool lock_on_map, mfxFrameAllocRequest& request);
  virtual int AllQueued();
  virtual GraphicSurface* Dequeue();
  virtual int Queue(GraphicSurface* surface);
  virtual int ForceDequeue(GraphicSurface* surface, uint64_t* count);
  virtual void FreeSurfacePool();
  // The first surface the SDK holds no lock on. While none is free it looks again every 10 ms for up to
  // 300 s of the pool's clock; Wake() (the owner stopping) ends the wait with null.
  virtual GraphicSurface* GetFreeSurface();
  void Wake();
  void ClearWake();
  virtual void SetSurfaceFrameInfo(const mfxFrameInfo& info);
  virtual uint16_t GetSurfaceCount();
  virtual mfxStatus Release();

  uint64_t key() const { return key_; }
  void set_key(uint64_t key) { key_ = key; }
  bool initialised() const { return initialised_; }

 private:
  const Clock& clock_;
  bool initialised_ = false;
  uint64_t key_ = 0;
  mfxFrameAllocator* allocator_ = nullptr;
  std::vector<std::unique_ptr<GraphicSurface>> surfaces_;
  mfxFrameAllocResponse response_{};
  std::map<GraphicSurface*, uint64_t> use_counts_;
  uint32_t dequeued_ = 0;
  bool woken_ = false;
  ovx_engine::Mutex mutex_;
  ovx_engine::ConditionVariable wake_;
};

class FrameAllocator {
 public:
  using ResetCallback = void (*)(void* context);

  FrameAllocator(int32_t adapter_number, int32_t memory_type);
  ~FrameAllocator();
  mfxStatus Init();
  mfxStatus BindMfxSession(MsdkSession& session);
  mfxStatus ResetDevice();
  void RegisterResetCallback(void* context, ResetCallback function);
  void UnregisterResetCallback(void* context, ResetCallback function);
  mfxStatus AllocFrame(mfxFrameAllocRequest& request, SurfaceHandle& pool);
  mfxStatus FreeFrame(SurfaceHandle& pool);
  mfxFrameAllocator* mfx_allocator() { return allocator_ ? allocator_->Interface() : nullptr; }
  bool lock_on_map() const { return lock_on_map_; }

 private:
  mfxStatus CreateAllocator();
  mfxStatus CreateHWDevice();

  const int32_t adapter_number_;
  const int32_t memory_type_;
  bool lock_on_map_ = false;
  std::vector<std::pair<void*, ResetCallback>> reset_callbacks_;
  uint64_t key_counter_ = 0;
  std::map<uint64_t, SurfaceHandle*> pools_;
  std::unique_ptr<MfxFrameAllocatorBase> allocator_;
  ovx_engine::Mutex mutex_;
};

// The sample-kit form of an error line on the standard error stream.
void MsdkKitError(mfxStatus status, const char* function, const char* message, const char* file, int line);
#define OVX_MSDK_KIT_ERROR(status, message) \
  ::ovx_engine::MsdkKitError((status), __func__, (message), __FILE__, __LINE__)

}  // namespace ovx_engine
