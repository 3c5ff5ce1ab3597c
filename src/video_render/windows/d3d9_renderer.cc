#include "video_render/windows/d3d9_renderer.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "common_video/colour/colour_convert.h"
#include "system_wrappers/tick_time.h"
#include "system_wrappers/trace.h"
#include "video_render/bounded_job.h"

namespace ovx_engine {
namespace {

constexpr uint32_t kUpdateWaitMs = 200;
constexpr int32_t kRenderModeGdi = static_cast<int32_t>(WindowRenderType::kGdi);
constexpr int32_t kRenderModeD3D9 = static_cast<int32_t>(WindowRenderType::kDirect3D9);
constexpr int32_t kRenderModeD3D9Eager = static_cast<int32_t>(WindowRenderType::kDirect3D9Eager);
constexpr int32_t kRenderModeD3D11 = static_cast<int32_t>(WindowRenderType::kDirect3D11);
// A back buffer for a window whose client area is empty when the device is made.
constexpr UINT kFallbackBackBufferWidth = 352;
constexpr UINT kFallbackBackBufferHeight = 288;
// Larger 32-bit pictures get a lockable back buffer.
constexpr uint64_t kLockableBackBufferPixels = 6'000'000;
constexpr int32_t kRawVideoTypeArgb = 5;
constexpr int32_t kRawVideoTypeRgb24 = 6;
constexpr int32_t kRawVideoTypeRgb565 = 7;

#define D9_TRACE(level, ...) OVX_TRACE(kModuleAll, (level), kNoTraceId, __VA_ARGS__)

// The quad of the texture path, in clip space: x, y, z, colour, u, v.
struct QuadVertex {
  float x, y, z;
  DWORD colour;
  float u, v;
};
constexpr DWORD kQuadFvf = D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1;
static_assert(sizeof(QuadVertex) == 24);
constexpr UINT kQuadBytes = sizeof(QuadVertex) * 4;

bool WriteQuad(IDirect3DVertexBuffer9* buffer, const DisplayRect& r) {
  if (buffer == nullptr) return false;
  const float left = 2 * r.left - 1, right = 2 * r.right - 1;
  const float top = 1 - 2 * r.top, bottom = 1 - 2 * r.bottom;
  const QuadVertex quad[4] = {{left, bottom, 0, 0xFFFFFFFF, 0, 1},
                              {left, top, 0, 0xFFFFFFFF, 0, 0},
                              {right, bottom, 0, 0xFFFFFFFF, 1, 1},
                              {right, top, 0, 0xFFFFFFFF, 1, 0}};
  void* data = nullptr;
  if (FAILED(buffer->Lock(0, kQuadBytes, &data, 0)) || data == nullptr) {
    D9_TRACE(kLevelError, "Failed to lock the vertex buffer.");
    return false;
  }
  std::memcpy(data, quad, sizeof quad);
  buffer->Unlock();
  return true;
}

ComPtr<IDirect3DVertexBuffer9> MakeQuadBuffer(IDirect3DDevice9* device, DWORD usage) {
  ComPtr<IDirect3DVertexBuffer9> buffer;
  const HRESULT hr = device->CreateVertexBuffer(kQuadBytes, usage, kQuadFvf, D3DPOOL_DEFAULT, buffer.Put(), nullptr);
  if (FAILED(hr)) {
    D9_TRACE(kLevelError | kKeyLog, "Failed to create the vertex buffer.0x%lx", hr);
    return {};
  }
  if (!WriteQuad(buffer.get(), DisplayRect{})) return {};
  return buffer;
}

// Culling and lighting off, the best filters the adapter offers, and transparent black outside the texture.
void SetPipelineState(IDirect3D9* d3d, IDirect3DDevice9* device, D3DFORMAT format) {
  device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  device->SetRenderState(D3DRS_LIGHTING, FALSE);
  if (SUCCEEDED(d3d->CheckDeviceFormat(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, format, D3DUSAGE_QUERY_FILTER,
                                       D3DRTYPE_TEXTURE, format))) {
    D3DCAPS9 caps{};
    if (SUCCEEDED(d3d->GetDeviceCaps(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, &caps))) {
      const DWORD filters = caps.VolumeTextureFilterCaps;
      auto choose = [&](D3DSAMPLERSTATETYPE state, DWORD anisotropic, DWORD linear) {
        if (filters & anisotropic) {
          device->SetSamplerState(0, state, D3DTEXF_ANISOTROPIC);
          device->SetSamplerState(0, D3DSAMP_MAXANISOTROPY, caps.MaxAnisotropy);
        } else if (filters & linear) {
          device->SetSamplerState(0, state, D3DTEXF_LINEAR);
        }
      };
      choose(D3DSAMP_MAGFILTER, D3DPTFILTERCAPS_MAGFANISOTROPIC, D3DPTFILTERCAPS_MAGFLINEAR);
      choose(D3DSAMP_MINFILTER, D3DPTFILTERCAPS_MINFANISOTROPIC, D3DPTFILTERCAPS_MINFLINEAR);
    }
  }
  device->SetSamplerState(0, D3DSAMP_BORDERCOLOR, 0);
  device->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_BORDER);
  device->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_BORDER);
}

// The process-wide Direct3D 9 object.
std::mutex& SharedLock() {
  static std::mutex lock;
  return lock;
}
IDirect3D9*& SharedObject() {
  static IDirect3D9* object = nullptr;
  return object;
}
// A reference of the caller's own to the process-wide object, made when missing.
ComPtr<IDirect3D9> SharedDirect3D9() {
  std::lock_guard lock(SharedLock());
  IDirect3D9*& object = SharedObject();
  if (object == nullptr) object = Direct3DCreate9(D3D_SDK_VERSION);
  if (object == nullptr) {
    D9_TRACE(kLevelError | kKeyLog, "Direct3DCreate9 failed!");
    return {};
  }
  object->AddRef();
  return ComPtr<IDirect3D9>(object);
}

// The device of the 32-bit path, on which pictures are stretched from a surface onto the back buffer. It is
// multithreaded as every device here is: a job that ran out of time may still be using it.
HRESULT MakeSurfacePathDevice(IDirect3D9* d3d, HWND window, bool lockable_back_buffer,
                              ComPtr<IDirect3DDevice9>& device) {
  D3DPRESENT_PARAMETERS params{};
  params.BackBufferFormat = D3DFMT_UNKNOWN;
  params.SwapEffect = D3DSWAPEFFECT_DISCARD;
  params.Windowed = TRUE;
  params.Flags = lockable_back_buffer ? D3DPRESENTFLAG_LOCKABLE_BACKBUFFER : 0;
  params.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
  const HRESULT hr =
      d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, window,
                        D3DCREATE_SOFTWARE_VERTEXPROCESSING | D3DCREATE_MULTITHREADED, &params, device.Put());
  if (FAILED(hr)) D9_TRACE(kLevelError, "CreateDevice failed:%ld", hr);
  return hr;
}

// What the device job hands back.
struct DeviceJob {
  ComPtr<IDirect3DDevice9> device;
  ComPtr<IDirect3DVertexBuffer9> vertices;
  D3DPRESENT_PARAMETERS params{};
  HRESULT create_result = S_OK;
  bool created = false;
  int32_t result = -1;
};

DeviceJob MakeTexturePathDevice(IDirect3D9* d3d, HWND window) {
  DeviceJob job;
  job.params.SwapEffect = D3DSWAPEFFECT_DISCARD;
  job.params.Windowed = TRUE;
  D3DCAPS9 caps{};
  const DWORD vertex_processing = SUCCEEDED(d3d->GetDeviceCaps(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, &caps)) &&
                                          (caps.DevCaps & D3DDEVCAPS_HWTRANSFORMANDLIGHT)
                                      ? D3DCREATE_HARDWARE_VERTEXPROCESSING
                                      : D3DCREATE_SOFTWARE_VERTEXPROCESSING;
  D3DDISPLAYMODE display{};
  d3d->GetAdapterDisplayMode(D3DADAPTER_DEFAULT, &display);
  job.params.BackBufferFormat = display.Format;
  job.params.BackBufferCount = 0;
  RECT client{};
  GetClientRect(window, &client);
  if (client.right - client.left == 0 || client.bottom - client.top == 0) {
    job.params.BackBufferWidth = kFallbackBackBufferWidth;
    job.params.BackBufferHeight = kFallbackBackBufferHeight;
  }
  D3DPRESENT_PARAMETERS params = job.params;
  job.create_result = d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, window,
                                        vertex_processing | D3DCREATE_FPU_PRESERVE | D3DCREATE_MULTITHREADED, &params,
                                        job.device.Put());
  if (FAILED(job.create_result) || !job.device) return job;
  job.created = true;
  SetPipelineState(d3d, job.device.get(), job.params.BackBufferFormat);
  job.vertices = MakeQuadBuffer(job.device.get(), 0);
  if (job.vertices) job.result = 0;
  return job;
}

struct TextureJob {
  ComPtr<IDirect3DTexture9> texture;
  std::vector<uint8_t> saved;
  int32_t result = -1;
};

TextureJob MakeTexture(IDirect3DDevice9* device, uint32_t width, uint32_t height, std::vector<uint8_t> saved,
                       uint32_t saved_pitch) {
  TextureJob job;
  job.saved = std::move(saved);
  if (FAILED(
          device->CreateTexture(width, height, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, job.texture.Put(), nullptr)) ||
      !job.texture) {
    job.texture.Reset();
    return job;
  }
  D3DLOCKED_RECT locked{};
  if (FAILED(job.texture->LockRect(0, &locked, nullptr, 0))) {
    D9_TRACE(kLevelError, "Failed to lock a texture in D3D9 Channel.");
    return job;
  }
  const auto pitch = static_cast<uint32_t>(locked.Pitch);
  auto* bits = static_cast<uint8_t*>(locked.pBits);
  if (job.saved.empty() || saved_pitch == 0) {
    // Nothing was saved: the texture is kept, black rather than whatever the driver left in it, and the
    // rebuild fails, so the next drawing round rebuilds again and saves this texture first. Deliveries in
    // between fill it.
    D9_TRACE(kLevelWarning, "_pTexSaveBuf == NULL.");
    for (uint32_t row = 0; row < height; ++row) std::memset(bits + size_t{row} * pitch, 0, size_t{width} * 4);
    job.texture->UnlockRect(0);
    return job;
  }
  // The saved rows go back as far as they fit.
  const uint32_t rows = std::min<uint32_t>(height, static_cast<uint32_t>(job.saved.size() / saved_pitch));
  const uint32_t row_bytes = std::min(pitch, saved_pitch);
  for (uint32_t row = 0; row < rows; ++row) {
    std::memcpy(bits + size_t{row} * pitch, job.saved.data() + size_t{row} * saved_pitch, row_bytes);
  }
  if (FAILED(job.texture->UnlockRect(0))) {
    D9_TRACE(kLevelError, "Failed to unlock a texture in D3D9 Channel.");
    return job;
  }
  job.result = 0;
  return job;
}

struct ResetJob {
  ComPtr<IDirect3DVertexBuffer9> vertices;
  int32_t result = -1;
};

ResetJob ResetDevice(IDirect3D9* d3d, IDirect3DDevice9* device, HWND window, D3DPRESENT_PARAMETERS params) {
  ResetJob job;
  RECT client{};
  GetClientRect(window, &client);
  if (client.right - client.left == 0 || client.bottom - client.top == 0) {
    D9_TRACE(kLevelError, "curwidth == 0 Or curheight == 0.");
    return job;
  }
  params.BackBufferWidth = 0;
  params.BackBufferHeight = 0;
  const HRESULT hr = device->Reset(&params);
  if (FAILED(hr)) {
    D9_TRACE(kLevelError, "_pd3dDevice->Reset error.0x%lx", hr);
    return job;
  }
  SetPipelineState(d3d, device, params.BackBufferFormat);
  job.vertices = MakeQuadBuffer(device, D3DUSAGE_WRITEONLY);
  if (job.vertices) job.result = 0;
  return job;
}

const char* JobOutcomeText(JobOutcome outcome) { return outcome == JobOutcome::kNotStarted ? "start failed" : "Wait"; }

}  // namespace

int32_t VideoRenderDirect3D9::CreateD3D9Device() {
  D9_TRACE(kLevelInfo | kKeyLog, "VideoRenderDirect3D9::CreateD3D9Device");
  return SharedDirect3D9() ? 0 : -1;
}

int32_t VideoRenderDirect3D9::DeleteD3D9Device() {
  D9_TRACE(kLevelInfo | kKeyLog, "VideoRenderDirect3D9::DeleteD3D9Device");
  std::lock_guard lock(SharedLock());
  IDirect3D9*& object = SharedObject();
  if (object != nullptr) object->Release();
  object = nullptr;
  return 0;
}

VideoRenderDirect3D9::VideoRenderDirect3D9(HWND window, int32_t render_mode)
    : window_(window), render_mode_(render_mode), gdi_render_(render_mode == kRenderModeGdi) {
  D9_TRACE(kLevelWarning | kKeyLog,
           gdi_render_ ? "Current VideoRenderMode is GDI,renderID %p" : "Current VideoRenderMode is D3D,renderID %p",
           static_cast<void*>(this));
  if (render_mode_ == kRenderModeD3D9Eager) {
    // The 32-bit path draws at once with this device; it is kept until the first window size is recorded.
    d3d_ = SharedDirect3D9();
    if (d3d_) MakeSurfacePathDevice(d3d_.get(), window_, true, device_);
    render_mode_ = kRenderModeD3D9;
  }
}

VideoRenderDirect3D9::~VideoRenderDirect3D9() {
  if (update_thread_) {
    update_thread_->SetNotAlive();
    update_event_.Set();
    update_thread_->Stop();
  }
  Lock lock(lock_);
  ReleaseSurfaces();
  texture_.Reset();
  CloseDevice();
  hook_surface_.Reset();
  direct_draw_.Reset();
}

int32_t VideoRenderDirect3D9::Init() {
  Lock lock(lock_);
  D9_TRACE(kLevelInfo | kKeyLog, "VideoRenderDirect3D9::Init");
  if (window_ == nullptr || !IsWindow(window_)) {
    D9_TRACE(kLevelError | kKeyLog, "Invalid window handle!");
    return -1;
  }
  if (update_thread_) return 0;
  gdi_info_ = {};
  gdi_info_.header.biSize = sizeof(BITMAPINFOHEADER);
  gdi_info_.header.biPlanes = 1;
  gdi_info_.header.biCompression = BI_RGB;
  for (int i = 0; i < 256; ++i) {
    const auto grey = static_cast<BYTE>(i);
    gdi_info_.palette[i] = {grey, grey, grey, 0};
  }
  IDirectDraw7* direct_draw = nullptr;
  const HRESULT hr = DirectDrawCreateEx(nullptr, reinterpret_cast<void**>(&direct_draw), IID_IDirectDraw7, nullptr);
  if (FAILED(hr)) {
    D9_TRACE(kLevelError | kKeyLog, "DirectDrawCreateEx  failed! %ld", hr);
    if (direct_draw != nullptr) direct_draw->Release();
  } else {
    direct_draw_ = ComPtr<IDirectDraw7>(direct_draw);
  }
  OSVERSIONINFOW version{};
  version.dwOSVersionInfoSize = sizeof version;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  if (GetVersionExW(&version)) {
#pragma GCC diagnostic pop
    os_major_version_ = version.dwMajorVersion;
    D9_TRACE(kLevelInfo | kKeyLog, "GetVersionEx dwMajorVersion %lu", version.dwMajorVersion);
  } else {
    D9_TRACE(kLevelError | kKeyLog, "GetVersionEx dwMajorVersion failed");
  }
  update_thread_ =
      std::make_unique<ThreadWrapper>([this] { return ScreenUpdateProcess(); }, kNormalPriority, "ScreenUpdate");
  if (!update_thread_->Start()) {
    D9_TRACE(kLevelError | kKeyLog, "_screenUpdateThread->Start failed!");
    update_thread_.reset();
    return -1;
  }
  return 0;
}

// Each stream keeps its own channel, so a second stream never takes the first one's away.
VideoRenderCallback* VideoRenderDirect3D9::CreateChannel(uint32_t stream_id, uint32_t, float, float, float, float) {
  Lock lock(lock_);
  auto& channel = channels_[stream_id];
  channel = std::make_unique<RenderWinChannel>(*this);
  stream_id_ = stream_id;
  return channel.get();
}

int32_t VideoRenderDirect3D9::DeleteChannel(uint32_t stream_id) {
  Lock lock(lock_);
  channels_.erase(stream_id);
  return 0;
}

int32_t VideoRenderDirect3D9::RegisterRenderLost(RenderLost* callback) {
  Lock lock(lock_);
  render_lost_ = callback;
  return 0;
}
int32_t VideoRenderDirect3D9::DeregisterRenderLost() { return RegisterRenderLost(nullptr); }
// The hooks are called under the lock, so after these return no call into the old hook is running.
int32_t VideoRenderDirect3D9::RegisterRenderHook(DataHook* hook) {
  Lock lock(lock_);
  render_hook_ = hook;
  return 0;
}
int32_t VideoRenderDirect3D9::DeregisterRenderHook() { return RegisterRenderHook(nullptr); }
int32_t VideoRenderDirect3D9::SetRenderOutPreRecord(DataHook* record) {
  Lock lock(lock_);
  render_out_pre_record_ = record;
  return 0;
}
int32_t VideoRenderDirect3D9::RegisterRenderFailNotify(RenderFailNotify* callback) {
  Lock lock(lock_);
  render_fail_ = callback;
  return 0;
}
int32_t VideoRenderDirect3D9::DeRegisterRenderFailNotify() { return RegisterRenderFailNotify(nullptr); }

int32_t VideoRenderDirect3D9::SetDisplayMode(int32_t mode) {
  display_mode_ = mode;
  D9_TRACE(kLevelInfo, "Current VideoDisplayMode is %d,renderID:%p", mode, static_cast<void*>(this));
  update_event_.Set();
  return 0;
}

int32_t VideoRenderDirect3D9::SetRegion(int32_t x, int32_t y, int32_t, int32_t) {
  region_x_ = x;
  region_y_ = y;
  return 0;
}

int32_t VideoRenderDirect3D9::GetRegion(int32_t* x, int32_t* y, int32_t* scale_bits) {
  if (x != nullptr) *x = draw_x_;
  if (y != nullptr) *y = draw_y_;
  if (scale_bits != nullptr) *scale_bits = std::bit_cast<int32_t>(draw_scale_.load());
  return 0;
}

int32_t VideoRenderDirect3D9::SetRenderMode(int32_t mode) {
  Lock lock(lock_);
  render_mode_ = mode == kRenderModeD3D9Eager || mode == kRenderModeD3D11 ? kRenderModeD3D9 : mode;
  if (mode == kRenderModeGdi) gdi_render_ = true;
  update_event_.Set();
  return 0;
}

bool VideoRenderDirect3D9::DrawsWithGdi() const {
  Lock lock(lock_);
  return gdi_render_;
}

bool VideoRenderDirect3D9::HasDevice() const {
  Lock lock(lock_);
  return static_cast<bool>(device_);
}

void VideoRenderDirect3D9::LoseDevice() {
  Lock lock(lock_);
  need_reinit_ = true;
  update_event_.Set();
}

void VideoRenderDirect3D9::TurnToGdi() {
  d3d_render_ = false;
  render_mode_ = kRenderModeGdi;
  gdi_render_ = true;
}

// ---- device, texture and jobs ----

int32_t VideoRenderDirect3D9::InitDevice() {
  Lock lock(lock_);
  D9_TRACE(kLevelInfo | kKeyLog, "InitDevice IN ,streamId:%u", stream_id_);
  if (!d3d_) d3d_ = SharedDirect3D9();
  if (!d3d_) {
    D9_TRACE(kLevelError, "CreateD3D9Device failed");
    return -1;
  }
  DeviceJob job;
  const JobOutcome outcome = RunBoundedJob(
      "ScreenInitDev", kJobLimit,
      [d3d = d3d_.Share(), window = window_] { return MakeTexturePathDevice(d3d.get(), window); }, job);
  if (outcome != JobOutcome::kDone) {
    // A driver that does not answer in time gets no second chance: GDI draws from now on.
    D9_TRACE(kLevelError | kKeyLog, "_screenInitDevEvent->%s(3000)", JobOutcomeText(outcome));
    TurnToGdi();
    D9_TRACE(kLevelInfo, "InitDevice OUT");
    return 0;
  }
  if (!job.created) {
    D9_TRACE(kLevelError | kKeyLog, "CreateDevice with D3DDEVTYPE_HAL failed!ret(0x%lx),change to GDI,_streamId:%u",
             job.create_result, stream_id_);
    TurnToGdi();
    Trace::AddReport("WIN_RENDER_TAG", "windows platform direct3d9 render mode create failed");
    D9_TRACE(kLevelError | kKeyLog, "_screenInitDevEvent failure...");
    return -1;
  }
  D9_TRACE(kLevelInfo, "CreateDevice with Success ret(0x%lx),streamId:%u", job.create_result, stream_id_);
  d3d_render_ = true;
  // A device made after a fall-back draws again: GDI stays only where it was asked for.
  if (render_mode_ != kRenderModeGdi) gdi_render_ = false;
  device_ = std::move(job.device);
  vertices_ = std::move(job.vertices);
  present_params_ = job.params;
  texture_width_ = texture_height_ = 0;
  if (job.result != 0) {
    D9_TRACE(kLevelError | kKeyLog, "_screenInitDevEvent failure...");
    return -1;
  }
  D9_TRACE(kLevelInfo, "InitDevice OUT");
  return 0;
}

int32_t VideoRenderDirect3D9::ReleaseTexture() {
  Lock lock(lock_);
  D9_TRACE(kLevelInfo | kKeyLog, "ReleaseTexture IN");
  if (texture_) {
    D3DLOCKED_RECT locked{};
    if (FAILED(texture_->LockRect(0, &locked, nullptr, D3DLOCK_READONLY))) {
      D9_TRACE(kLevelError | kKeyLog, "Failed to lock a texture in D3D9 Channel.");
      return -1;
    }
    const auto pitch = static_cast<uint32_t>(locked.Pitch);
    const size_t size = size_t{pitch} * texture_height_;
    if (size == 0) {
      texture_->UnlockRect(0);
      D9_TRACE(kLevelError | kKeyLog, "_iTexSaveBufSize == 0");
      return -1;
    }
    try {
      texture_save_.resize(size);
    } catch (const std::bad_alloc&) {
      texture_->UnlockRect(0);
      D9_TRACE(kLevelError, "Failed to malloc _pTexSaveBuf in D3D9 Channel.");
      return -1;
    }
    std::memcpy(texture_save_.data(), locked.pBits, size);
    texture_save_pitch_ = pitch;
    texture_->UnlockRect(0);
    texture_.Reset();
    texture_width_ = texture_height_ = 0;
  }
  D9_TRACE(kLevelInfo, "ReleaseTexture OUT");
  return 0;
}

int32_t VideoRenderDirect3D9::RecreateTexture() {
  Lock lock(lock_);
  D9_TRACE(kLevelInfo | kKeyLog, "RecreateTexture IN");
  texture_.Reset();
  texture_width_ = texture_height_ = 0;
  if (!device_) return -1;
  TextureJob job;
  const uint32_t width = image_width_, height = image_height_;
  const JobOutcome outcome = RunBoundedJob(
      "ScreenCreateTex", kJobLimit,
      [device = device_.Share(), width, height, saved = std::move(texture_save_),
       pitch = texture_save_pitch_]() mutable {
        return MakeTexture(device.get(), width, height, std::move(saved), pitch);
      },
      job);
  texture_save_.clear();
  if (outcome != JobOutcome::kDone) {
    // The late texture is released by the job itself.
    D9_TRACE(kLevelError, "_screenCreatTexEvent->%s(3000)", JobOutcomeText(outcome));
    return 0;
  }
  texture_save_ = std::move(job.saved);
  texture_ = std::move(job.texture);
  if (texture_) {
    texture_width_ = width;
    texture_height_ = height;
  }
  if (job.result != 0) {
    D9_TRACE(kLevelError, "_screenCreatTexEvent failure...");
    return -1;
  }
  D9_TRACE(kLevelWarning, "RecreateTexture OUT");
  return 0;
}

int32_t VideoRenderDirect3D9::ResetD3D() {
  Lock lock(lock_);
  D9_TRACE(kLevelWarning, "ResetD3D");
  if (!device_ || !d3d_) {
    D9_TRACE(kLevelError, " _pd3dDevice == NULL.");
    return -1;
  }
  // Everything in the default pool goes before a reset; the texture is managed and stays.
  vertices_.Reset();
  hook_surface_.Reset();
  ResetJob job;
  const JobOutcome outcome = RunBoundedJob(
      "ScreenResetD3D", kJobLimit,
      [d3d = d3d_.Share(), device = device_.Share(), window = window_, params = present_params_] {
        return ResetDevice(d3d.get(), device.get(), window, params);
      },
      job);
  if (outcome != JobOutcome::kDone) {
    D9_TRACE(kLevelError, "_screenResetD3DEvent->%s(3000)", JobOutcomeText(outcome));
    return 0;
  }
  vertices_ = std::move(job.vertices);
  if (job.result != 0) {
    D9_TRACE(kLevelError, "_screenResetD3DEvent failure...");
    return -1;
  }
  return 0;
}

void VideoRenderDirect3D9::CloseDevice() {
  Lock lock(lock_);
  D9_TRACE(kLevelInfo, "VideoRenderDirect3D9::CloseDevice");
  vertices_.Reset();
  hook_surface_.Reset();
  device_.Reset();
}

void VideoRenderDirect3D9::ReleaseSurfaces() {
  rgb_surface_.Reset();
  back_buffer_.Reset();
  surface_width_ = surface_height_ = 0;
  // A device made at construction is kept until a window size has been recorded.
  if (d3d_window_width_ != 0 && d3d_window_height_ != 0) {
    vertices_.Reset();
    hook_surface_.Reset();
    device_.Reset();
  }
}

int32_t VideoRenderDirect3D9::InitD3D(uint32_t width, uint32_t height) {
  ReleaseSurfaces();
  if (!d3d_) d3d_ = SharedDirect3D9();
  if (!d3d_) return -1;
  if (d3d_window_width_ != 0 && d3d_window_height_ != 0 &&
      FAILED(
          MakeSurfacePathDevice(d3d_.get(), window_, uint64_t{width} * height > kLockableBackBufferPixels, device_))) {
    return -1;
  }
  if (!device_) {
    D9_TRACE(kLevelError | kKeyLog, "_pd3dDevice is null");
    return 0;
  }
  if (FAILED(device_->CreateOffscreenPlainSurface(width, height, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, rgb_surface_.Put(),
                                                  nullptr)) ||
      FAILED(device_->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, back_buffer_.Put()))) {
    D9_TRACE(kLevelError | kKeyLog, "CreateOffscreenPlainSurface failed");
    rgb_surface_.Reset();
    back_buffer_.Reset();
    return -1;
  }
  surface_width_ = width;
  surface_height_ = height;
  return 0;
}

void VideoRenderDirect3D9::D3D9Present() {
  const HRESULT hr = device_->Present(nullptr, nullptr, nullptr, nullptr);
  if (hr != D3D_OK) D9_TRACE(kLevelWarning, "D3Ddevice Present() failed, return %ld!", hr);
}

bool VideoRenderDirect3D9::IsDirectDrawEnabled() {
  if (!direct_draw_) {
    D9_TRACE(kLevelWarning | kKeyLog, "_directDraw is NULL");
    return false;
  }
  DDCAPS driver{}, emulation{};
  driver.dwSize = emulation.dwSize = sizeof(DDCAPS);
  if (FAILED(direct_draw_->GetCaps(&driver, &emulation))) return false;
  return driver.dwVidMemFree != 0;
}

// ---- frame delivery and size changes ----

bool VideoRenderDirect3D9::RemakeTexture(uint32_t width, uint32_t height) {
  texture_.Reset();
  texture_width_ = texture_height_ = 0;
  if (!device_) return true;
  if (FAILED(device_->CreateTexture(width, height, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, texture_.Put(), nullptr))) {
    texture_.Reset();
    return false;
  }
  texture_width_ = width;
  texture_height_ = height;
  return true;
}

int32_t VideoRenderDirect3D9::FrameSizeChange(uint32_t width, uint32_t height) {
  Lock lock(lock_);
  D9_TRACE(kLevelInfo, "FrameSizeChange, width: %u, height: %u, streams: %zu", width, height, channels_.size());
  if (!RemakeTexture(width, height)) {
    D9_TRACE(kLevelWarning | kKeyLog, "FrameSizeChange, CreateTexture failed");
    return -1;
  }
  if (!bitmap_.Prepare(width, height, BitmapKind::kBgr24BottomUp)) return -1;
  gdi_frame_ready_ = false;
  image_width_ = width;
  image_height_ = height;
  return 0;
}

int32_t VideoRenderDirect3D9::FrameSizeChangeForMeeting(uint32_t width, uint32_t height) {
  Lock lock(lock_);
  D9_TRACE(kLevelInfo, "FrameSizeChange, width: %u, height: %u, streams: %zu", width, height, channels_.size());
  if (!gdi_render_ && rgb_surface_mode_) {
    // The surface of the 32-bit path has the picture's size already.
    D9_TRACE(kLevelInfo, "FrameSizeChange D3D surface");
    image_width_ = width;
    image_height_ = height;
    return 0;
  }
  if (!RemakeTexture(width, height)) return -1;
  if (!bitmap_.Prepare(width, height, BitmapKind::kBgra32BottomUp)) return -1;
  gdi_frame_ready_ = false;
  image_width_ = width;
  image_height_ = height;
  return 0;
}

bool VideoRenderDirect3D9::BitmapFits(uint32_t width, uint32_t height, BitmapKind kind) const {
  return bitmap_.kind() == kind && bitmap_.width() == width && bitmap_.height() == height;
}

int32_t VideoRenderDirect3D9::ConvertIntoTexture(const uint8_t* i420) {
  D3DLOCKED_RECT locked{};
  if (FAILED(texture_->LockRect(0, &locked, nullptr, 0))) {
    D9_TRACE(kLevelError | kKeyLog, "Failed to lock a texture in D3D9 Channel.");
    return -1;
  }
  const uint32_t row_bytes = image_width_ * 4;
  const auto pitch = static_cast<uint32_t>(locked.Pitch);
  if (pitch == row_bytes) {
    ColorConvertFromI420(kColourBgra32Packed, i420, static_cast<uint8_t*>(locked.pBits), image_width_, image_height_,
                         image_width_, image_width_);
  } else {
    // Rows of the texture lie pitch bytes apart; the converter writes packed rows.
    const size_t bytes = size_t{row_bytes} * image_height_;
    if (scratch_.size() < bytes) scratch_.resize(bytes);
    ColorConvertFromI420(kColourBgra32Packed, i420, scratch_.data(), image_width_, image_height_, image_width_,
                         image_width_);
    CopyRows(scratch_.data(), row_bytes, image_height_, static_cast<uint8_t*>(locked.pBits), pitch);
  }
  if (FAILED(texture_->UnlockRect(0))) {
    D9_TRACE(kLevelError | kKeyLog, "Failed to unlock a texture in D3D9 Channel.");
    return -1;
  }
  return 0;
}

int32_t VideoRenderDirect3D9::DeliverFrame(const uint8_t* i420, uint32_t width, uint32_t height, uint32_t length,
                                           uint32_t time_stamp) {
  if (i420 == nullptr || width < 2 || height < 2 || width > RenderBitmap::kMaxSide || height > RenderBitmap::kMaxSide ||
      (length != 0 && length < width * height * 3 / 2)) {
    return -1;
  }
  Lock lock(lock_);
  frame_time_stamp_ = time_stamp;
  if (rgb_surface_mode_) {
    // Back from 32-bit pictures: the drawing thread draws again, on a device of the texture path, and the
    // 32-bit path makes its surfaces anew on whatever device it then finds.
    rgb_surface_mode_ = false;
    need_reinit_ = true;
    rgb_surface_.Reset();
    back_buffer_.Reset();
    surface_width_ = surface_height_ = 0;
  }
  // The picture size may have been set by 32-bit pictures on a surface, which leave the bitmap alone, so the
  // bitmap is checked on its own size too.
  if (width != image_width_ || height != image_height_ || !BitmapFits(width, height, BitmapKind::kBgr24BottomUp)) {
    if (!device_ && render_mode_ == kRenderModeD3D9) {
      CloseDevice();
      InitDevice();
    }
    if (render_mode_ == kRenderModeGdi) gdi_render_ = true;
    if (FrameSizeChange(width, height) != 0) return -1;
  }
  if (gdi_render_) {
    bitmap_.ConvertI420(i420);
    gdi_frame_ready_ = true;
    update_event_.Set();
    D9_TRACE(kLevelInfo, "renderID GDI:%p,width %u ,height %u, ts %u", static_cast<void*>(this), width, height,
             time_stamp);
    return 0;
  }
  if (!device_) {
    OVX_TRACE(kModuleError, kLevelError | kKeyLog, kNoTraceId, "D3D for rendering not initialized.");
    return -1;
  }
  if (!texture_ || texture_width_ != width || texture_height_ != height) {
    D9_TRACE(kLevelError | kKeyLog, "Texture for rendering not initialized.");
    return -1;
  }
  if (ConvertIntoTexture(i420) != 0) return -1;
  gdi_frame_ready_ = false;
  OVX_TRACE(kModuleTrace, kLevelDebug, kNoTraceId,
            "renderID D3D:%p, from streamId:%u, width %u ,height %u,ts %u,eDisplayMode %d", static_cast<void*>(this),
            stream_id_, image_width_, image_height_, time_stamp, display_mode_.load());
  update_event_.Set();
  return 0;
}

// A start image is shown as any frame is, with or without a device.
int32_t VideoRenderDirect3D9::DeliverStartImageFrame(const uint8_t* i420, uint32_t width, uint32_t height,
                                                     uint32_t length, uint32_t time_stamp) {
  D9_TRACE(kLevelInfo, "DeliverFrame to D3D9Channel");
  return DeliverFrame(i420, width, height, length, time_stamp);
}

int32_t VideoRenderDirect3D9::DeliverRGBFrame(const uint8_t* bgra, uint32_t width, uint32_t height) {
  if (bgra == nullptr) {
    D9_TRACE(kLevelError, "buffer == NULL");
    return 0;
  }
  if (height == 0) {
    D9_TRACE(kLevelError, "height is 0");
    return -1;
  }
  if (width == 0 || width > RenderBitmap::kMaxSide || height > RenderBitmap::kMaxSide) return -1;
  Lock lock(lock_);
  frame_time_stamp_ = 0;
  RECT client{};
  GetClientRect(window_, &client);
  const int32_t W = client.right - client.left, H = client.bottom - client.top;
  if (W == 0 || H == 0) {
    D9_TRACE(kLevelError, "wndWidth == 0 || wndHeight == 0");
    return -1;
  }
  if (repairing_) {
    // The drawing thread has let go of the device and is about to make it again: this picture is not drawn,
    // and the window does not turn to GDI for it.
    D9_TRACE(kLevelError | kKeyLog, "D3D for rendering not initialized.");
    return -1;
  }
  if (render_mode_ == kRenderModeD3D9 && device_ && device_->TestCooperativeLevel() == D3DERR_DEVICELOST) {
    D9_TRACE(kLevelError | kKeyLog, "D3DERR_DEVICELOST == hr");
    device_lost_ = true;
    return 0;
  }
  if (device_lost_) {
    D9_TRACE(kLevelError | kKeyLog, "_devLost == TRUE");
    need_reset_ = true;
    device_lost_ = false;
  }
  if (render_mode_ == kRenderModeD3D9) {
    if (W != d3d_window_width_ || H != d3d_window_height_) need_reset_ = true;
    rgb_surface_mode_ = true;
  }
  // The surface follows the picture's size; a failed rebuild is tried again with the next picture.
  if (render_mode_ == kRenderModeD3D9 && (width != surface_width_ || height != surface_height_ || need_reset_)) {
    InitD3D(width, height);
    d3d_window_width_ = W;
    d3d_window_height_ = H;
    need_reset_ = false;
  }
  if (render_mode_ == kRenderModeGdi) gdi_render_ = true;
  if (render_mode_ == kRenderModeD3D9 && !device_) {
    D9_TRACE(kLevelInfo | kKeyLog, "D3D for rendering not initialized,change to GDI");
    gdi_render_ = true;
    render_mode_ = kRenderModeGdi;
    rgb_surface_mode_ = false;
  }
  if (width != image_width_ || height != image_height_ ||
      (gdi_render_ && !BitmapFits(width, height, BitmapKind::kBgra32BottomUp))) {
    if (FrameSizeChangeForMeeting(width, height) != 0) {
      D9_TRACE(kLevelError | kKeyLog, "FrameSizeChange failed");
      return -1;
    }
  }
  // Worked out on both paths, so GetRegion answers for GDI as well; GDI draws by its own plan.
  const SurfaceStretch plan = PlanSurfaceStretch(display_mode_, W, H, static_cast<int32_t>(width),
                                                 static_cast<int32_t>(height), region_x_, region_y_);
  if (plan.fitted) {
    draw_x_ = plan.draw_x;
    draw_y_ = plan.draw_y;
    draw_scale_ = plan.draw_scale;
  }
  if (gdi_render_) {
    bitmap_.CopyBgra(bgra);
    gdi_frame_ready_ = true;
    update_event_.Set();
    D9_TRACE(kLevelInfo, "renderID GDI:%p,width %u ,height %u, ts %u", static_cast<void*>(this), width, height, 0u);
    return 0;
  }
  if (!device_) {
    OVX_TRACE(kModuleError, kLevelError | kKeyLog, kNoTraceId, "D3D for rendering not initialized.");
    return -1;
  }
  gdi_frame_ready_ = false;
  OVX_TRACE(kModuleTrace, kLevelDebug, kNoTraceId,
            "renderID D3D:%p, from streamId:%u, width %u ,height %u,ts %u,eDisplayMode %d", static_cast<void*>(this),
            stream_id_, width, height, 0u, display_mode_.load());
  // The failures below say nothing more than that they happened, as they always have.
  if (!rgb_surface_ || surface_width_ != width || surface_height_ != height) {
    D9_TRACE(kLevelError | kKeyLog, "%s", "");
    return -1;
  }
  D3DLOCKED_RECT locked{};
  if (FAILED(rgb_surface_->LockRect(&locked, nullptr, D3DLOCK_DONOTWAIT))) {
    D9_TRACE(kLevelError | kKeyLog, "%s", "");
    return -1;
  }
  if (static_cast<uint32_t>(locked.Pitch) == width * 4) {
    D9_TRACE(kLevelInfo, "VideoRenderDirect3D9::DeliverFrame. dstStride == srcStride");
  }
  CopyRows(bgra, width * 4, height, static_cast<uint8_t*>(locked.pBits), static_cast<uint32_t>(locked.Pitch));
  if (FAILED(rgb_surface_->UnlockRect())) {
    D9_TRACE(kLevelError | kKeyLog, "%s", "");
    return -1;
  }
  device_->Clear(0, nullptr, D3DCLEAR_TARGET, D3DCOLOR_ARGB(0xFF, 0, 0, 0), 1.0f, 0);
  device_->BeginScene();
  const RECT source{plan.source.left, plan.source.top, plan.source.right, plan.source.bottom};
  const RECT destination{plan.destination.left, plan.destination.top, plan.destination.right, plan.destination.bottom};
  const HRESULT stretched =
      device_->StretchRect(rgb_surface_.get(), &source, back_buffer_.get(), &destination, D3DTEXF_LINEAR);
  if (FAILED(stretched)) D9_TRACE(kLevelError | kKeyLog, "lRet:%lx", stretched);
  device_->EndScene();
  if (device_->Present(nullptr, nullptr, nullptr, nullptr) == D3DERR_DEVICELOST) {
    D9_TRACE(kLevelError | kKeyLog, "D3DERR_DEVICELOST == lRet");
    device_lost_ = true;
  }
  return 0;
}

// ---- the drawing thread ----

// Measuring, drawing and each device step hold the lock only for themselves, so deliveries go on between
// the steps of a repair instead of waiting behind all of its jobs; they find no device or no texture then,
// and say so.
bool VideoRenderDirect3D9::ScreenUpdateProcess() {
  if (update_event_.Wait(kUpdateWaitMs) == kEventError) {
    D9_TRACE(kLevelWarning, "_screenUpdateEvent->Wait(200) failed!");
  }
  if (!IsWindow(window_)) {
    D9_TRACE(kLevelWarning, "Invaild hWnd 0x%p", static_cast<void*>(window_));
    return false;
  }
  RECT client{};
  GetClientRect(window_, &client);
  const int32_t W = client.right - client.left, H = client.bottom - client.top;
  DisplayRect rect;
  {
    Lock lock(lock_);
    if (channels_.empty() || bitmap_.empty() || rgb_surface_mode_) return true;
    window_width_ = W;
    window_height_ = H;
    D9_TRACE(kLevelDebug, "ClientWidth:%d,ClientHeight:%d, _imgWidth %u ,_imgHeight %u", W, H, image_width_,
             image_height_);
    if (W <= 0 || H <= 0) {
      D9_TRACE(kLevelError, "_wndWidth == 0 || _wndHeight == 0");
      return true;
    }
    int32_t seen_x = region_x_, seen_y = region_y_;
    int32_t region_x = seen_x, region_y = seen_y;
    rect = ComputeDisplayRect(display_mode_, W, H, static_cast<int32_t>(image_width_),
                              static_cast<int32_t>(image_height_), region_x, region_y);
    if (display_mode_ == static_cast<int32_t>(DisplayMode::kRegion)) {
      // The offsets are kept as absolute values, unless SetRegion has given new ones meanwhile.
      region_x_.compare_exchange_strong(seen_x, region_x);
      region_y_.compare_exchange_strong(seen_y, region_y);
    }
    const bool d3d = render_mode_ != kRenderModeGdi && d3d_render_;
    D9_TRACE(kLevelInfo, "renderMode:%d,displayMode %d streamId:%u, width %u ,height %u,frame_ts %u ,hw %d",
             render_mode_, display_mode_.load(), stream_id_, image_width_, image_height_, frame_time_stamp_,
             d3d ? 1 : 0);
    if (!d3d && gdi_frame_ready_) {
      DrawGdi(W, H);
      if ((os_major_version_ != 6 && !IsDirectDrawEnabled()) || render_mode_ == kRenderModeGdi) return true;
    }
    // A window drawn with GDI only makes no device.
    if (render_mode_ == kRenderModeGdi) return true;
  }
  // A device without a vertex buffer (made at construction for 32-bit pictures, or left by a reset that did
  // not finish in time) cannot draw the texture: it is made again.
  bool repair = false;
  {
    Lock lock(lock_);
    repair = need_reinit_ || !device_ || !vertices_;
  }
  if (repair && !RepairDevice()) return true;
  bool reset = false;
  {
    Lock lock(lock_);
    need_reinit_ = false;
    reset = need_reset_;
    need_reset_ = false;
  }
  if (reset && ResetD3D() != 0) {
    Lock lock(lock_);
    need_reinit_ = true;
    return true;
  }
  Lock lock(lock_);
  if (resize_watch_.Check(TickTime::MillisecondTimestamp(), W, H)) need_reset_ = true;
  // A delivery may have turned the window to 32-bit pictures or taken the buffers meanwhile.
  if (!device_ || !vertices_ || rgb_surface_mode_) return true;
  const HRESULT level = device_->TestCooperativeLevel();
  if (SUCCEEDED(level)) {
    DrawScene(rect);
    return true;
  }
  if (level == D3DERR_DEVICELOST) {
    if (os_major_version_ == 6) return true;
    D9_TRACE(kLevelError, "TestCooperativeLevel failed, D3DERR_DEVICELOST %ld!:%lx", level, level);
    need_reinit_ = true;
  } else if (level == D3DERR_DEVICENOTRESET) {
    D9_TRACE(kLevelError, "TestCooperativeLevel failed, D3DERR_DEVICENOTRESET %ld!:%lx", level, level);
    need_reinit_ = true;
  } else if (level == D3DERR_INVALIDCALL) {
    D9_TRACE(kLevelError, "TestCooperativeLevel failed, D3DERR_INVALIDCALL %ld!:%lx", level, level);
  } else {
    need_reinit_ = true;
  }
  return true;
}

bool VideoRenderDirect3D9::RepairDevice() {
  {
    Lock lock(lock_);
    if (rgb_surface_mode_) return false;
    if (ReleaseTexture() != 0) {
      need_reinit_ = true;
      return false;
    }
    CloseDevice();
    repairing_ = true;
  }
  bool made = false;
  {
    // Checked and made in one hold of the lock, so a delivery never makes a second device beside this one.
    Lock lock(lock_);
    repairing_ = false;
    // A delivery of a new size has made the device, and the texture with it.
    if (device_ && vertices_) return true;
    made = InitDevice() == 0;
    if (!made) need_reinit_ = true;
  }
  if (!made) return false;
  if (RecreateTexture() != 0) {
    Lock lock(lock_);
    need_reinit_ = true;
    return false;
  }
  return true;
}

void VideoRenderDirect3D9::DrawGdi(int32_t W, int32_t H) {
  const auto w = static_cast<int32_t>(bitmap_.width()), h = static_cast<int32_t>(bitmap_.height());
  BlitPlan plan;
  int32_t region_x = region_x_, region_y = region_y_;
  if (HDC dc = GetDC(window_)) {
    if (PlanBlit(display_mode_, W, H, w, h, region_x, region_y, plan)) {
      const int32_t mode = display_mode_;
      if (mode == static_cast<int32_t>(DisplayMode::kFit)) {
        D9_TRACE(kLevelInfo, "renderMode:%d,displayMode %d streamId:%u, width %u ,height %u,frame_ts %u ", render_mode_,
                 mode, stream_id_, image_width_, image_height_, frame_time_stamp_);
      }
      // Size and depth come from the bitmap itself, so its rows and the header always agree.
      gdi_info_.header.biWidth = w;
      gdi_info_.header.biHeight = h;
      gdi_info_.header.biBitCount = static_cast<WORD>(bitmap_.bit_count());
      SetStretchBltMode(dc, HALFTONE);
      SetBrushOrgEx(dc, 0, 0, nullptr);
      for (int i = 0; i < plan.bar_count; ++i) {
        const PixelRect& bar = plan.bars[i];
        if (bar.width > 0 && bar.height > 0) PatBlt(dc, bar.x, bar.y, bar.width, bar.height, BLACKNESS);
      }
      // The plan counts source rows from the picture's top; the bitmap's rows count from its bottom.
      const PixelRect& s = plan.source;
      const PixelRect& d = plan.destination;
      StretchDIBits(dc, d.x, d.y, d.width, d.height, s.x, h - s.y - s.height, s.width, s.height, bitmap_.bytes().data(),
                    reinterpret_cast<const BITMAPINFO*>(&gdi_info_), DIB_RGB_COLORS, SRCCOPY);
      if (mode == static_cast<int32_t>(DisplayMode::kFill)) {
        OVX_TRACE(kModuleError, kLevelError, kNoTraceId,
                  "dstTopLeftX:%d,dstTopLeftY:%d, _wndWidth %d ,_wndHeight %d,srcTopLeftX %d srcTopLeftY %d", d.x, d.y,
                  W, H, s.x, s.y);
      }
    }
    ReleaseDC(window_, dc);
  }
  if (!gdi_render_) D9_TRACE(kLevelWarning, "Current VideoRenderMode is GDI,streamID %u", stream_id_);
  HookGdiPicture();
}

// The hooks see the bitmap as it was drawn, rows packed, while the lock keeps it from changing.
void VideoRenderDirect3D9::HookGdiPicture() {
  if (render_hook_ == nullptr && render_out_pre_record_ == nullptr) return;
  const uint32_t bytes_per_pixel = static_cast<uint32_t>(bitmap_.bit_count()) / 8;
  const uint32_t row_bytes = bitmap_.width() * bytes_per_pixel;
  const size_t size = size_t{row_bytes} * bitmap_.height();
  uint8_t* data = bitmap_.bytes().data();
  if (row_bytes != bitmap_.stride()) {
    if (hook_buffer_.size() < size) hook_buffer_.resize(size);
    for (uint32_t row = 0; row < bitmap_.height(); ++row) {
      std::memcpy(hook_buffer_.data() + size_t{row} * row_bytes, data + size_t{row} * bitmap_.stride(), row_bytes);
    }
    data = hook_buffer_.data();
  }
  DataHookFrameInfo info;
  info.raw_video_type = bytes_per_pixel == 4 ? kRawVideoTypeArgb : kRawVideoTypeRgb24;
  info.codec_type = kCodecTypeUnknown;
  info.width = static_cast<int32_t>(bitmap_.width());
  info.height = static_cast<int32_t>(bitmap_.height());
  info.data = data;
  info.buffer_size = info.length = static_cast<uint32_t>(size);
  CallHooks(info);
}

void VideoRenderDirect3D9::CallHooks(DataHookFrameInfo& info) {
  if (render_hook_ != nullptr) {
    DataHookFrameInfo copy = info;
    render_hook_->OnHookData(&copy);
  }
  if (render_out_pre_record_ != nullptr) {
    DataHookFrameInfo copy = info;
    render_out_pre_record_->OnHookData(&copy);
  }
}

void VideoRenderDirect3D9::DrawScene(const DisplayRect& rect) {
  if (gdi_render_) {
    D9_TRACE(kLevelWarning, "Current VideoRenderMode is GDI,streamID %u", stream_id_);
    return;
  }
  device_->Clear(0, nullptr, D3DCLEAR_TARGET, D3DCOLOR_ARGB(0xFF, 0, 0, 0), 1.0f, 0);
  if (SUCCEEDED(device_->BeginScene())) {
    device_->SetStreamSource(0, vertices_.get(), 0, sizeof(QuadVertex));
    device_->SetFVF(kQuadFvf);
    WriteQuad(vertices_.get(), rect);
    device_->SetTexture(0, texture_.get());
    device_->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2);
    if (render_hook_ != nullptr || render_out_pre_record_ != nullptr) HookData();
    device_->EndScene();
  }
  D3D9Present();
}

void VideoRenderDirect3D9::HookData() {
  ComPtr<IDirect3DSurface9> back_buffer;
  if (FAILED(device_->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, back_buffer.Put())) || !back_buffer) {
    D9_TRACE(kLevelError | kKeyLog, "_pd3dDevice->GetBackBuffer failed!");
    return;
  }
  D3DSURFACE_DESC desc{};
  back_buffer->GetDesc(&desc);
  if (desc.Format != D3DFMT_X8R8G8B8 && desc.Format != D3DFMT_R5G6B5) return;
  // The copy follows the back buffer through resets to other sizes.
  if (!hook_surface_ || hook_surface_desc_.Width != desc.Width || hook_surface_desc_.Height != desc.Height ||
      hook_surface_desc_.Format != desc.Format) {
    hook_surface_.Reset();
    if (FAILED(device_->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format, D3DPOOL_SYSTEMMEM,
                                                    hook_surface_.Put(), nullptr))) {
      D9_TRACE(kLevelError | kKeyLog, "_pd3dDevice->CreateOffscreenPlainSurface failed!");
      hook_surface_.Reset();
      return;
    }
    hook_surface_desc_ = desc;
  }
  if (FAILED(device_->GetRenderTargetData(back_buffer.get(), hook_surface_.get()))) {
    D9_TRACE(kLevelError | kKeyLog, "_pd3dDevice->GetRenderTargetData failed!");
    return;
  }
  D3DLOCKED_RECT locked{};
  if (FAILED(hook_surface_->LockRect(&locked, nullptr, D3DLOCK_READONLY))) {
    D9_TRACE(kLevelError | kKeyLog, "pOffScreenSurface->LockRect failed!");
    return;
  }
  const bool x8r8g8b8 = desc.Format == D3DFMT_X8R8G8B8;
  const uint32_t bytes_per_pixel = x8r8g8b8 ? 3 : 2;
  const size_t size = size_t{bytes_per_pixel} * desc.Width * desc.Height;
  if (size == 0) {
    hook_surface_->UnlockRect();
    return;
  }
  if (hook_buffer_.size() < size) {
    try {
      hook_buffer_.resize(size);
    } catch (const std::bad_alloc&) {
      hook_surface_->UnlockRect();
      D9_TRACE(kLevelError | kKeyLog, "Malloc memory for hook buf failed failed!");
      return;
    }
  }
  const auto* source = static_cast<const uint8_t*>(locked.pBits);
  uint8_t* out = hook_buffer_.data();
  for (UINT row = 0; row < desc.Height; ++row) {
    const uint8_t* in = source + size_t{row} * static_cast<uint32_t>(locked.Pitch);
    if (x8r8g8b8) {
      for (UINT x = 0; x < desc.Width; ++x, out += 3) std::memcpy(out, in + size_t{x} * 4, 3);
    } else {
      std::memcpy(out, in, size_t{desc.Width} * 2);
      out += size_t{desc.Width} * 2;
    }
  }
  hook_surface_->UnlockRect();
  DataHookFrameInfo info;
  info.raw_video_type = x8r8g8b8 ? kRawVideoTypeRgb24 : kRawVideoTypeRgb565;
  info.codec_type = kCodecTypeUnknown;
  info.width = static_cast<int32_t>(desc.Width);
  info.height = static_cast<int32_t>(desc.Height);
  info.data = hook_buffer_.data();
  info.buffer_size = info.length = static_cast<uint32_t>(size);
  CallHooks(info);
}

}  // namespace ovx_engine
