/*
 * Supplies encoder surfaces backed by process memory. FrameAllocator creates the allocator for its
 * memory type and has SurfaceHandle::Init allocate a pool through the SDK callback table; each
 * resulting GraphicSurface refers to its frame by memory id. A pool tracks use in two separate
 * ways: its own counts, moved by Dequeue, ForceDequeue and Queue, and the SDK's Locked field,
 * which GetFreeSurface reads. FrameAllocator::Init has to come before AllocFrame, and FreeFrame
 * succeeds only once all use counts are back to zero.
 */
#include "video_coding/codecs/h265/msdk/frame_allocator.h"

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "system_wrappers/clock.h"
#include "video_coding/codecs/h265/msdk/msdk_log.h"

namespace ovx_engine {

void MsdkKitError(mfxStatus status, const char* function, const char* message, const char* file, int line) {
  std::fprintf(stderr, "[ERROR], sts=%d, %s, %s at %s:%d\n", static_cast<int>(status), function, message, file, line);
}

// ---- the SDK allocator interface ----

MfxFrameAllocatorBase::MfxFrameAllocatorBase() {
  // The SDK calls plain function pointers, so each captureless lambda casts pthis back to this
  // object and forwards to the virtual method. The table holds the object's address, which must
  // therefore stay valid while the SDK can use it.
  interface_.pthis = this;
  interface_.Alloc = [](mfxHDL self, mfxFrameAllocRequest* request, mfxFrameAllocResponse* response) {
    return static_cast<MfxFrameAllocatorBase*>(self)->Alloc(request, response);
  };
  interface_.Lock = [](mfxHDL self, mfxMemId mid, mfxFrameData* data) {
    return static_cast<MfxFrameAllocatorBase*>(self)->Lock(mid, data);
  };
  interface_.Unlock = [](mfxHDL self, mfxMemId mid, mfxFrameData* data) {
    return static_cast<MfxFrameAllocatorBase*>(self)->Unlock(mid, data);
  };
  interface_.GetHDL = [](mfxHDL self, mfxMemId mid, mfxHDL* handle) {
    return static_cast<MfxFrameAllocatorBase*>(self)->GetHDL(mid, handle);
  };
  interface_.Free = [](mfxHDL self, mfxFrameAllocResponse* response) {
    return static_cast<MfxFrameAllocatorBase*>(self)->Free(response);
  };
}

// The address of a Frame is its mfxMemId, so frames are held by unique_ptr and do not move when
// the vector grows.
struct SysMemFrameAllocator::Frame {
  mfxFrameInfo info{};
  uint32_t pitch = 0;
  std::vector<uint8_t> bytes;
};

// The response points straight into mids, so the Allocation has to live until Free, which also
// recognises it by that array's address.
struct SysMemFrameAllocator::Allocation {
  std::vector<std::unique_ptr<Frame>> frames;
  std::vector<mfxMemId> mids;
};

SysMemFrameAllocator::SysMemFrameAllocator() = default;
SysMemFrameAllocator::~SysMemFrameAllocator() = default;

// Both dimensions are rounded up to a multiple of 32: 1920x1080 becomes 1920x1088, and an NV12
// frame then takes 1920 * 1088 * 3 / 2 = 3133440 bytes. Widening to size_t before multiplying
// avoids 32-bit overflow. Frames start zeroed, and the response is filled in only after all of
// them exist.
mfxStatus SysMemFrameAllocator::Alloc(mfxFrameAllocRequest* request, mfxFrameAllocResponse* response) {
  if (request == nullptr || response == nullptr) return MFX_ERR_NULL_PTR;
  const mfxFrameInfo& info = request->Info;
  const uint32_t width = (info.Width + 31u) & ~31u;
  const uint32_t height = (info.Height + 31u) & ~31u;
  size_t bytes = 0;
  uint32_t pitch = 0;
  switch (info.FourCC) {
    case MFX_FOURCC_NV12:
    case MFX_FOURCC_YV12:
      pitch = width;
      bytes = size_t{width} * height * 3 / 2;
      break;
    case MFX_FOURCC_RGB4:
    case MFX_FOURCC_BGR4:
      pitch = width * 4;
      bytes = size_t{pitch} * height;
      break;
    default:
      return MFX_ERR_UNSUPPORTED;
  }
  if (request->NumFrameSuggested == 0 || bytes == 0) return MFX_ERR_MEMORY_ALLOC;
  auto allocation = std::make_unique<Allocation>();
  for (uint16_t i = 0; i < request->NumFrameSuggested; ++i) {
    auto frame = std::make_unique<Frame>();
    frame->info = info;
    frame->pitch = pitch;
    frame->bytes.assign(bytes, 0);
    allocation->mids.push_back(frame.get());
    allocation->frames.push_back(std::move(frame));
  }
  std::lock_guard lock(lock_);
  response->mids = allocation->mids.data();
  response->NumFrameActual = request->NumFrameSuggested;
  allocations_.push_back(std::move(allocation));
  return MFX_ERR_NONE;
}

mfxStatus SysMemFrameAllocator::Lock(mfxMemId mid, mfxFrameData* data) {
  if (mid == nullptr || data == nullptr) return MFX_ERR_NULL_PTR;
  auto* frame = static_cast<Frame*>(mid);
  // Must repeat the rounding used in Alloc, or the chroma planes would start at the wrong row.
  const uint32_t height = (frame->info.Height + 31u) & ~31u;
  uint8_t* base = frame->bytes.data();
  data->Pitch = static_cast<mfxU16>(frame->pitch);
  switch (frame->info.FourCC) {
    case MFX_FOURCC_NV12:
      data->Y = base;
      data->UV = base + size_t{frame->pitch} * height;
      break;
    // V comes before U in this layout. For 1920x1080, V starts at 1920 * 1088 = 2088960 and U
    // follows 960 * 544 bytes later, at 2611200.
    case MFX_FOURCC_YV12:
      data->Y = base;
      data->V = base + size_t{frame->pitch} * height;
      data->U = data->V + size_t{frame->pitch / 2} * (height / 2);
      break;
    default:  // RGB4 and BGR4: B, G, R, A in memory order
      data->B = base;
      data->G = base + 1;
      data->R = base + 2;
      data->A = base + 3;
      break;
  }
  return MFX_ERR_NONE;
}

// Only the pointers in data are cleared; the frame and its contents remain, and a later Lock
// yields the same addresses. The R, G and B members share storage with Y, U and V, so they are
// cleared too.
mfxStatus SysMemFrameAllocator::Unlock(mfxMemId mid, mfxFrameData* data) {
  if (mid == nullptr) return MFX_ERR_NULL_PTR;
  if (data != nullptr) {
    data->Pitch = 0;
    data->Y = data->U = data->V = data->A = nullptr;
  }
  return MFX_ERR_NONE;
}

// System memory has no device handle to offer.
mfxStatus SysMemFrameAllocator::GetHDL(mfxMemId, mfxHDL*) { return MFX_ERR_UNSUPPORTED; }

// Compares the address of the mids array, not its contents, so the response must still carry the
// pointer Alloc returned. Erasing the entry destroys its frames, after which their memory ids and
// plane pointers dangle.
mfxStatus SysMemFrameAllocator::Free(mfxFrameAllocResponse* response) {
  if (response == nullptr) return MFX_ERR_NULL_PTR;
  std::lock_guard lock(lock_);
  const auto it = std::find_if(allocations_.begin(), allocations_.end(),
                               [&](const auto& allocation) { return allocation->mids.data() == response->mids; });
  if (it == allocations_.end()) return MFX_ERR_INVALID_HANDLE;
  allocations_.erase(it);
  return MFX_ERR_NONE;
}

// ---- one surface ----

GraphicSurface::GraphicSurface(bool lock_on_map, mfxFrameAllocator* allocator)
    : lock_on_map_(lock_on_map), allocator_(allocator) {}

// With lock_on_map_ set the frame is locked here and needs a matching Unmap; otherwise the plane
// pointers from SurfaceHandle::Init are used. Width and height come from the crop rectangle only
// if both its sides are nonzero, else from the full frame.
mfxStatus GraphicSurface::Map(MappedSurfaceView* view) {
  if (allocator_ == nullptr || view == nullptr) return MFX_ERR_NULL_PTR;
  mfxStatus status = MFX_ERR_NONE;
  if (lock_on_map_) status = allocator_->Lock(allocator_->pthis, surface_.Data.MemId, &surface_.Data);
  const mfxFrameInfo& info = surface_.Info;
  mfxFrameData& data = surface_.Data;
  const bool cropped = info.CropW != 0 && info.CropH != 0;
  view_.width = cropped ? info.CropW : info.Width;
  view_.height = cropped ? info.CropH : info.Height;
  view_.pitch = data.Pitch;
  const size_t pitch = data.Pitch;
  const size_t crop_x = info.CropX;
  const size_t crop_y = info.CropY;
  switch (info.FourCC) {
    case MFX_FOURCC_NV12:
      view_.format = MappedSurfaceView::kNv12;
      view_.planes[0] = view_.planes[1] = data.Y + crop_y * pitch + crop_x;
      // Chroma has half the rows, but its interleaved pairs take as many bytes per row as luma.
      // With pitch 1920, CropX 16 and CropY 8, luma starts at 8 * 1920 + 16 = 15376 and UV at 4 *
      // 1920 + 16 = 7696.
      view_.planes[2] = data.UV + (crop_y >> 1) * pitch + crop_x;
      break;
    case MFX_FOURCC_YV12:
      view_.format = MappedSurfaceView::kYv12;
      view_.planes[0] = view_.planes[1] = data.Y + crop_y * pitch + crop_x;
      view_.planes[2] = data.U + (crop_y >> 1) * (pitch >> 1) + (crop_x >> 1);
      view_.planes[3] = data.V + (crop_y >> 1) * (pitch >> 1) + (crop_x >> 1);
      break;
    case MFX_FOURCC_RGB4:
    case MFX_FOURCC_BGR4: {
      view_.format = info.FourCC == MFX_FOURCC_RGB4 ? MappedSurfaceView::kRgb4 : MappedSurfaceView::kBgr4;
      // The lowest channel address is the start of the first pixel whatever the channel order. The
      // crop offset, at 4 bytes a pixel, goes into planes[0] alone; the channel pointers refer to
      // the uncropped origin.
      uint8_t* lowest = std::min({data.R, data.G, data.B});
      view_.planes[0] = lowest + crop_y * pitch + 4 * crop_x;
      view_.planes[1] = data.R;
      view_.planes[2] = data.G;
      view_.planes[3] = data.B;
      view_.planes[4] = data.A;
      break;
    }
    default:
      // Undoes the lock taken above, since a caller that gets an error receives no view.
      Unmap();
      return MFX_ERR_UNSUPPORTED;
  }
  *view = view_;
  return status;
}

// Does nothing for a permanently mapped pool, whose pointers must stay valid until Release.
mfxStatus GraphicSurface::Unmap() {
  if (allocator_ == nullptr) return MFX_ERR_NULL_PTR;
  if (!lock_on_map_) return MFX_ERR_NONE;
  return allocator_->Unlock(allocator_->pthis, surface_.Data.MemId, &surface_.Data);
}

// ---- a pool ----

SurfaceHandle::SurfaceHandle(const Clock& clock) : clock_(clock) {}

SurfaceHandle::~SurfaceHandle() {
  if (initialised_) Release();
}

// Allocates all frames in one request and wraps each memory id in a surface with a use count of
// zero. Without lock_on_map every frame is also locked here and stays so for the life of the pool.
// Positive statuses are warnings and do not stop the setup.
mfxStatus SurfaceHandle::Init(mfxFrameAllocator* allocator, bool lock_on_map, mfxFrameAllocRequest& request) {
  std::lock_guard lock(mutex_);
  response_ = {};
  if (allocator == nullptr) {
    OVX_MSDK_LOG(kLevelError, "mfxAllocator is null");
    return MFX_ERR_NULL_PTR;
  }
  mfxStatus status = allocator->Alloc(allocator->pthis, &request, &response_);
  if (status < MFX_ERR_NONE) {
    OVX_MSDK_LOG(kLevelError, "mfxAllocator Alloc failed, code[%d]", static_cast<int>(status));
    response_ = {};
    return status;
  }
  // Covers just the surfaces already stored: one whose Lock failed has not been added yet, so it
  // is not unlocked. Unlocking comes before Free, which invalidates the memory ids.
  const auto undo = [&] {
    for (auto& surface : surfaces_) {
      if (!lock_on_map) allocator->Unlock(allocator->pthis, surface->surface().Data.MemId, &surface->surface().Data);
    }
    surfaces_.clear();
    use_counts_.clear();
    allocator->Free(allocator->pthis, &response_);
    response_ = {};
  };
  for (uint16_t i = 0; i < response_.NumFrameActual; ++i) {
    auto surface = std::make_unique<GraphicSurface>(lock_on_map, allocator);
    surface->surface().Info = request.Info;
    surface->surface().Data.MemId = response_.mids[i];
    if (!lock_on_map) {
      status = allocator->Lock(allocator->pthis, response_.mids[i], &surface->surface().Data);
      if (status < MFX_ERR_NONE) {
        OVX_MSDK_LOG(kLevelError, "mfxAllocator Lock failed, code[%d]", static_cast<int>(status));
        undo();
        return status;
      }
    }
    // The raw address serves as the key; it stays the same when ownership moves into surfaces_.
    use_counts_[surface.get()] = 0;
    surfaces_.push_back(std::move(surface));
  }
  allocator_ = allocator;
  dequeued_ = 0;
  initialised_ = true;
  return status;
}

// Expects mutex_ to be held, as it reads initialised_. Void methods pass no argument, which turns
// the statement into a bare return.
#define OVX_POOL_READY(fail)                                   \
  do {                                                         \
    if (!initialised_) {                                       \
      OVX_MSDK_LOG(kLevelError, "Surfacehandle is not init!"); \
      return fail;                                             \
    }                                                          \
  } while (0)

// Returns 1 when no surface has a use count above zero, and 0 otherwise or before Init. The SDK's
// Locked field plays no part.
int SurfaceHandle::AllQueued() {
  std::lock_guard lock(mutex_);
  OVX_POOL_READY(0);
  return std::all_of(use_counts_.begin(), use_counts_.end(), [](const auto& entry) { return entry.second == 0; });
}

// Takes the first unused surface in map order, which is by address and not by allocation order,
// and raises its count to 1. In a pool of 5 the warning below appears when the other four are in
// use. Null means none is unused or the pool is not ready.
GraphicSurface* SurfaceHandle::Dequeue() {
  std::lock_guard lock(mutex_);
  OVX_POOL_READY(nullptr);
  if (use_counts_.size() != response_.NumFrameActual) {
    OVX_MSDK_LOG(kLevelError, "Surface number not matched. size[%d] actul[%d]", static_cast<int>(use_counts_.size()),
                 response_.NumFrameActual);
    return nullptr;
  }
  for (auto it = use_counts_.begin(); it != use_counts_.end(); ++it) {
    if (it->second != 0) continue;
    // The last free surface of a larger pool means the encoder is about to run dry.
    if (use_counts_.size() > 4 && std::next(it) == use_counts_.end()) OVX_MSDK_LOG(kLevelError, "Dangerous!");
    ++dequeued_;
    ++it->second;
    return it->first;
  }
  OVX_MSDK_LOG(kLevelError, "Not found free surface, size[%d] actul[%d]", static_cast<int>(use_counts_.size()),
               response_.NumFrameActual);
  return nullptr;
}

// Gives back one use, not the whole surface: after Dequeue and one ForceDequeue the count is 2, so
// it takes two calls before Dequeue can choose it again. A count of zero is refused, which keeps
// the unsigned counters from wrapping.
int SurfaceHandle::Queue(GraphicSurface* surface) {
  if (surface == nullptr) {
    OVX_MSDK_LOG(kLevelError, "surface is null!");
    return 0;
  }
  std::lock_guard lock(mutex_);
  OVX_POOL_READY(0);
  if (use_counts_.size() != response_.NumFrameActual) {
    OVX_MSDK_LOG(kLevelError, "Surface number not matched");
    return 0;
  }
  const auto it = use_counts_.find(surface);
  if (it == use_counts_.end() || it->second == 0) {
    OVX_MSDK_LOG(kLevelError, "Not found surface!");
    return 0;
  }
  --dequeued_;
  --it->second;
  wake_.notify_all();
  return 1;
}

// Adds a use to a particular surface whether or not it is already in use, and reports the new
// total through count if that is given. Each success has to be balanced by a Queue, or Release
// will keep refusing.
int SurfaceHandle::ForceDequeue(GraphicSurface* surface, uint64_t* count) {
  if (surface == nullptr) {
    OVX_MSDK_LOG(kLevelError, "Surface is null!");
    return 0;
  }
  std::lock_guard lock(mutex_);
  OVX_POOL_READY(0);
  const auto it = use_counts_.find(surface);
  if (it == use_counts_.end()) {
    OVX_MSDK_LOG(kLevelError, "Not found surface!");
    if (count != nullptr) *count = 0;
    return 0;
  }
  ++dequeued_;
  ++it->second;
  if (count != nullptr) *count = it->second;
  return 1;
}

// Clears the SDK lock counts so that GetFreeSurface sees every surface as free. Use counts are
// untouched, so Dequeue and Release are not affected.
void SurfaceHandle::FreeSurfacePool() {
  std::lock_guard lock(mutex_);
  OVX_POOL_READY();
  for (auto& surface : surfaces_) surface->surface().Data.Locked = 0;
}

// Nothing is reserved: neither count changes, so repeated calls return the same surface until its
// Locked field rises.
GraphicSurface* SurfaceHandle::GetFreeSurface() {
  std::unique_lock lock(mutex_);
  const int64_t start_ms = clock_.NowMs();
  while (true) {
    // Checked on every pass, because waiting gives up the mutex and the pool may be released
    // meanwhile.
    OVX_POOL_READY(nullptr);
    for (auto& surface : surfaces_) {
      if (surface->surface().Data.Locked == 0) return surface.get();
    }
    // Tested after the scan, so a free surface is still returned once Wake has been called.
    if (woken_ || clock_.NowMs() - start_ms >= kFreeSurfaceWaitMs) return nullptr;
    // The SDK lowers its lock counts without telling us, so look again after a short wait.
    wake_.wait_for(lock, std::chrono::milliseconds(kFreeSurfacePollMs));
  }
}

// The flag stays set, so until ClearWake is called GetFreeSurface returns null at once whenever no
// surface is free.
void SurfaceHandle::Wake() {
  std::lock_guard lock(mutex_);
  woken_ = true;
  wake_.notify_all();
}

void SurfaceHandle::ClearWake() {
  std::lock_guard lock(mutex_);
  woken_ = false;
}

// Changes the description that Map reads for format, size and crop, but not the memory behind it.
// Plane addresses and pitch still follow the info given at allocation, so the new info has to fit
// those frames.
void SurfaceHandle::SetSurfaceFrameInfo(const mfxFrameInfo& info) {
  std::lock_guard lock(mutex_);
  OVX_POOL_READY();
  for (auto& surface : surfaces_) surface->surface().Info = info;
}

// Zero before a successful Init and after Release, as the response is empty then.
uint16_t SurfaceHandle::GetSurfaceCount() {
  std::lock_guard lock(mutex_);
  return response_.NumFrameActual;
}

mfxStatus SurfaceHandle::Release() {
  std::lock_guard lock(mutex_);
  if (!initialised_) return MFX_ERR_NOT_INITIALIZED;
  // Refuses while any use is outstanding and changes nothing, so the caller can try again after
  // the last Queue.
  if (std::any_of(use_counts_.begin(), use_counts_.end(), [](const auto& entry) { return entry.second != 0; })) {
    return kMsdkStillInUse;
  }
  for (auto& surface : surfaces_) {
    if (!surface->surface().Data.MemId) continue;
    // System-memory pools keep their surfaces mapped for their whole life.
    if (surface->surface().Data.Y != nullptr || surface->surface().Data.B != nullptr) {
      allocator_->Unlock(allocator_->pthis, surface->surface().Data.MemId, &surface->surface().Data);
    }
  }
  surfaces_.clear();
  // Follows the unlocking above, since the memory ids are no longer valid once the allocation is
  // freed.
  allocator_->Free(allocator_->pthis, &response_);
  response_ = {};
  // FrameAllocator hands out keys from 1 upwards, so 0 matches no registered pool.
  key_ = 0;
  allocator_ = nullptr;
  use_counts_.clear();
  dequeued_ = 0;
  initialised_ = false;
  return MFX_ERR_NONE;
}

#undef OVX_POOL_READY

// ---- the allocator of one memory type ----

FrameAllocator::FrameAllocator(int32_t adapter_number, int32_t memory_type)
    : adapter_number_(adapter_number), memory_type_(memory_type) {}

FrameAllocator::~FrameAllocator() = default;

mfxStatus FrameAllocator::Init() {
  std::lock_guard lock(mutex_);
  return CreateAllocator();
}

mfxStatus FrameAllocator::CreateHWDevice() {
  // No Direct3D device of our own exists yet: video-memory surfaces are refused, and pictures reach the
  // encoder through system memory.
  const mfxStatus status = MFX_ERR_UNSUPPORTED;
  OVX_MSDK_KIT_ERROR(status, "m_hwdev->Init failed");
  return status;
}

// For the two Direct3D types allocator_ stays null, and a later AllocFrame then fails with
// MFX_ERR_NULL_PTR from the pool's Init. Any other value selects system memory.
mfxStatus FrameAllocator::CreateAllocator() {
  if (memory_type_ == D3D9_MEMORY || memory_type_ == D3D11_MEMORY) {
    const mfxStatus status = CreateHWDevice();
    OVX_MSDK_KIT_ERROR(status, "CreateHWDevice failed");
    return status;
  }
  allocator_ = std::make_unique<SysMemFrameAllocator>();
  return MFX_ERR_NONE;
}

mfxStatus FrameAllocator::BindMfxSession(MsdkSession& /*session*/) {
  // System memory needs neither a device handle nor an allocator on the session.
  return MFX_ERR_NONE;
}

mfxStatus FrameAllocator::ResetDevice() {
  std::lock_guard lock(mutex_);
  return MFX_ERR_NONE;  // only video memory has a device to reset
}

// Null arguments are ignored. The same pair may be registered more than once, and
// UnregisterResetCallback removes one occurrence per call.
void FrameAllocator::RegisterResetCallback(void* context, ResetCallback function) {
  if (context == nullptr || function == nullptr) return;
  std::lock_guard lock(mutex_);
  reset_callbacks_.emplace_back(context, function);
}

void FrameAllocator::UnregisterResetCallback(void* context, ResetCallback function) {
  std::lock_guard lock(mutex_);
  const auto it = std::find(reset_callbacks_.begin(), reset_callbacks_.end(), std::pair{context, function});
  if (it != reset_callbacks_.end()) reset_callbacks_.erase(it);
}

// Holds this lock while the pool takes its own, which sets the lock order. The first pool gets key
// 1, the next 2, and a failed request uses up no key. Only a plain pointer is stored, so the pool
// has to stay alive while it is registered.
mfxStatus FrameAllocator::AllocFrame(mfxFrameAllocRequest& request, SurfaceHandle& pool) {
  std::lock_guard lock(mutex_);
  const mfxStatus status = pool.Init(mfx_allocator(), lock_on_map_, request);
  if (status != MFX_ERR_NONE) {
    OVX_MSDK_LOG(kLevelError, "AllocFrame failed. code[%d]!", static_cast<int>(status));
    return status;
  }
  ++key_counter_;
  pool.set_key(key_counter_);
  pools_[key_counter_] = &pool;
  OVX_MSDK_LOG(kLevelInfo, "AllocFrame key[%" PRIu64 "]!", key_counter_);
  return MFX_ERR_NONE;
}

// The entry is erased only if Release succeeds, so a pool still in use stays registered and can be
// freed later. Release sets the pool's key to 0, so a second call reports MFX_ERR_NOT_FOUND.
mfxStatus FrameAllocator::FreeFrame(SurfaceHandle& pool) {
  std::lock_guard lock(mutex_);
  const uint64_t key = pool.key();
  const auto it = pools_.find(key);
  if (it == pools_.end()) {
    OVX_MSDK_LOG(kLevelError, "m_surfBufferMap not found key[%" PRIu64 "]!", key);
    return MFX_ERR_NOT_FOUND;
  }
  const mfxStatus status = pool.Release();
  if (status == MFX_ERR_NONE) pools_.erase(it);
  return status;
}

}  // namespace ovx_engine
