// The Direct3D 9 renderer's device and texture: the process-wide Direct3D 9 object, the devices of the texture
// and 32-bit paths, and the bounded jobs that make the device, re-make the texture and reset the device.
#include "video_render/windows/d3d9_renderer.h"

#include <algorithm>
#include <cstring>

#include "system_wrappers/mutex.h"
#include "video_render/bounded_job.h"
#include "video_render/windows/d3d9_internal.h"

namespace ovx_engine {

using namespace d3d9;

namespace {

// A back buffer for a window whose client area is empty when the device is made.
constexpr UINT kFallbackBackBufferWidth = 352;
constexpr UINT kFallbackBackBufferHeight = 288;
// Larger 32-bit pictures get a lockable back buffer.
constexpr uint64_t kLockableBackBufferPixels = 6'000'000;
// Serves as both the buffer's size and the range UpdateVerticeBuffer locks, so the two stay equal.
constexpr UINT kQuadBytes = sizeof(QuadVertex) * 4;

// Gives back either a buffer already filled from a default DisplayRect or an empty pointer; a
// buffer that cannot be filled is dropped. Callers test the pointer to learn whether the quad is
// usable.
ComPtr<IDirect3DVertexBuffer9> MakeQuadBuffer(IDirect3DDevice9* device, DWORD usage) {
  ComPtr<IDirect3DVertexBuffer9> buffer;
  // The default pool does not survive a device reset, which is why ResetD3D drops _pVB first and
  // ResetD3D_temp makes a new buffer afterwards.
  const HRESULT hr = device->CreateVertexBuffer(kQuadBytes, usage, kQuadFvf, D3DPOOL_DEFAULT, buffer.Put(), nullptr);
  if (FAILED(hr)) {
    D9_TRACE(kLevelError | kKeyLog, "Failed to create the vertex buffer.0x%lx", hr);
    return {};
  }
  if (!UpdateVerticeBuffer(buffer.get(), DisplayRect{})) return {};
  return buffer;
}

// Culling and lighting off, the best filters the adapter offers, and transparent black outside the texture.
void SetPipelineState(IDirect3D9* d3d, IDirect3DDevice9* device, D3DFORMAT format) {
  device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  device->SetRenderState(D3DRS_LIGHTING, FALSE);
  // Filters are chosen only if the adapter can filter textures of this format; otherwise the
  // device's default filters stay.
  if (SUCCEEDED(d3d->CheckDeviceFormat(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, format, D3DUSAGE_QUERY_FILTER,
                                       D3DRTYPE_TEXTURE, format))) {
    D3DCAPS9 caps{};
    if (SUCCEEDED(d3d->GetDeviceCaps(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, &caps))) {
      const DWORD filters = caps.VolumeTextureFilterCaps;
      // Anisotropic wins over linear. With neither capability bit set, the sampler state is left
      // as it was.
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
ovx_engine::Mutex& SharedLock() {
  static ovx_engine::Mutex lock;
  return lock;
}
// Returns the pointer itself by reference, so SharedDirect3D9 can fill it and DeleteD3D9Device can
// null it. Hold SharedLock for as long as the reference is used.
IDirect3D9*& SharedObject() {
  static IDirect3D9* object = nullptr;
  return object;
}
// A reference of the caller's own to the process-wide object, made when missing.

struct DeviceJob {
  ComPtr<IDirect3DDevice9> device;
  ComPtr<IDirect3DVertexBuffer9> vertices;
  D3DPRESENT_PARAMETERS params{};
  HRESULT create_result = S_OK;
  bool created = false;
  int32_t result = -1;
};

// Works from its two arguments alone and never touches the renderer, so it can run on while the
// renderer has stopped waiting for it.
DeviceJob InitDevice_temp(IDirect3D9* d3d, HWND window) {
  DeviceJob job;
  job.params.SwapEffect = D3DSWAPEFFECT_DISCARD;
  job.params.Windowed = TRUE;
  D3DCAPS9 caps{};
  // Vertices are processed in hardware if the adapter does transform and lighting; a failed caps
  // query counts as no support.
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
  // A windowed device with a zero back buffer size takes the window's client size, which cannot
  // work for an empty client area, hence the fixed size here.
  if (client.right - client.left == 0 || client.bottom - client.top == 0) {
    job.params.BackBufferWidth = kFallbackBackBufferWidth;
    job.params.BackBufferHeight = kFallbackBackBufferHeight;
  }
  // CreateDevice writes the values it settled on into the structure it is given. The copy takes
  // those, and job.params keeps what was asked for, to be used again at a reset.
  D3DPRESENT_PARAMETERS params = job.params;
  // The multithreaded flag is needed because the device is made in a job and then used by other
  // threads. The FPU flag keeps Direct3D from lowering the calling thread's floating-point
  // precision.
  job.create_result = d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, window,
                                        vertex_processing | D3DCREATE_FPU_PRESERVE | D3DCREATE_MULTITHREADED, &params,
                                        job.device.Put());
  if (FAILED(job.create_result) || !job.device) return job;
  // Set before the quad buffer is tried, so that InitDevice can tell a missing device, which means
  // GDI, from a missing buffer.
  job.created = true;
  SetPipelineState(d3d, job.device.get(), job.params.BackBufferFormat);
  job.vertices = MakeQuadBuffer(job.device.get(), 0);
  if (job.vertices) job.result = 0;
  return job;
}

// A texture may come back together with result -1, so the two have to be looked at separately.
struct TextureJob {
  ComPtr<IDirect3DTexture9> texture;
  std::vector<uint8_t> saved;
  int32_t result = -1;
};

// Makes a managed texture and puts the rows saved by ReleaseTexture back into it. The saved bytes
// are owned by the job, so they stay valid even if the renderer no longer waits.
TextureJob RecreateTexture_temp(IDirect3DDevice9* device, uint32_t width, uint32_t height, std::vector<uint8_t> saved,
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
  // The pitch test also protects the division by saved_pitch further down.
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
  // The smaller pitch keeps the read inside a saved row and the write inside a texture row when
  // the two differ.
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

// Needs the old default-pool objects released beforehand, or Reset fails. The parameters come by
// value, so what Reset writes into them does not reach _d3dpp.
ResetJob ResetD3D_temp(IDirect3D9* d3d, IDirect3DDevice9* device, HWND window, D3DPRESENT_PARAMETERS params) {
  ResetJob job;
  RECT client{};
  GetClientRect(window, &client);
  // With an empty client area the reset is not attempted. ResetD3D then reports -1, having already
  // let go of its vertex buffer.
  if (client.right - client.left == 0 || client.bottom - client.top == 0) {
    D9_TRACE(kLevelError, "curwidth == 0 Or curheight == 0.");
    return job;
  }
  // Zero lets Reset take the window's present client size. It also replaces the fixed fallback
  // size the device may have been made with.
  params.BackBufferWidth = 0;
  params.BackBufferHeight = 0;
  const HRESULT hr = device->Reset(&params);
  if (FAILED(hr)) {
    D9_TRACE(kLevelError, "_pd3dDevice->Reset error.0x%lx", hr);
    return job;
  }
  // A reset puts render and sampler states back to their defaults, so they have to be set again.
  SetPipelineState(d3d, device, params.BackBufferFormat);
  job.vertices = MakeQuadBuffer(device, D3DUSAGE_WRITEONLY);
  if (job.vertices) job.result = 0;
  return job;
}

// Words for the trace lines; callers use it only for outcomes other than kDone.
const char* JobOutcomeText(JobOutcome outcome) { return outcome == JobOutcome::kNotStarted ? "start failed" : "Wait"; }

}  // namespace

namespace d3d9 {

// Turns a rectangle in fractions of the window, y downwards, into coordinates from -1 to 1, y
// upwards. For example, left 0.25 and right 0.75 become -0.5 and 0.5, while top 0 and bottom 1
// become 1 and -1.
bool UpdateVerticeBuffer(IDirect3DVertexBuffer9* buffer, const DisplayRect& r) {
  if (buffer == nullptr) return false;
  const float left = 2 * r.left - 1, right = 2 * r.right - 1;
  const float top = 1 - 2 * r.top, bottom = 1 - 2 * r.bottom;
  // Bottom left, top left, bottom right, top right is the order in which a strip of two triangles
  // covers the rectangle. The last two numbers are texture coordinates, with 0 at the top of the
  // picture. The field order has to agree with kQuadFvf.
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

// The first caller makes the object, and the process keeps that first reference. After a failure
// the pointer stays null, so the next call tries again.
ComPtr<IDirect3D9> SharedDirect3D9() {
  std::lock_guard lock(SharedLock());
  IDirect3D9*& object = SharedObject();
  if (object == nullptr) object = Direct3DCreate9(D3D_SDK_VERSION);
  if (object == nullptr) {
    D9_TRACE(kLevelError | kKeyLog, "Direct3DCreate9 failed!");
    return {};
  }
  // This added reference is the one the returned pointer releases; the process's own is left for
  // DeleteD3D9Device.
  object->AddRef();
  return ComPtr<IDirect3D9>(object);
}

// The device of the 32-bit path, on which pictures are stretched from a surface onto the back buffer. It is
// multithreaded as every device here is: a job that ran out of time may still be using it.
HRESULT MakeSurfacePathDevice(IDirect3D9* d3d, HWND window, bool lockable_back_buffer,
                              ComPtr<IDirect3DDevice9>& device) {
  D3DPRESENT_PARAMETERS params{};
  // For a windowed device an unknown format means the current display format, and the size left at
  // zero means the client area.
  params.BackBufferFormat = D3DFMT_UNKNOWN;
  params.SwapEffect = D3DSWAPEFFECT_DISCARD;
  params.Windowed = TRUE;
  params.Flags = lockable_back_buffer ? D3DPRESENTFLAG_LOCKABLE_BACKBUFFER : 0;
  // Present does not wait for the vertical retrace. DeliverRGBFrame presents on the delivering
  // thread with the renderer's lock held, so a wait would hold up both.
  params.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
  const HRESULT hr =
      d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, window,
                        D3DCREATE_SOFTWARE_VERTEXPROCESSING | D3DCREATE_MULTITHREADED, &params, device.Put());
  if (FAILED(hr)) D9_TRACE(kLevelError, "CreateDevice failed:%ld", hr);
  return hr;
}

// What the device job hands back.
}  // namespace d3d9

// The reference obtained here is dropped at once; what remains is the process's own, made if it
// was missing.
int32_t VideoRenderDirect3D9::CreateD3D9Device() {
  D9_TRACE(kLevelInfo | kKeyLog, "VideoRenderDirect3D9::CreateD3D9Device");
  return SharedDirect3D9() ? 0 : -1;
}

// Gives up the process's reference only. Renderers that hold the object in d3d_ keep it alive, and
// a later SharedDirect3D9 makes a new one.
int32_t VideoRenderDirect3D9::DeleteD3D9Device() {
  D9_TRACE(kLevelInfo | kKeyLog, "VideoRenderDirect3D9::DeleteD3D9Device");
  std::lock_guard lock(SharedLock());
  IDirect3D9*& object = SharedObject();
  if (object != nullptr) object->Release();
  object = nullptr;
  return 0;
}

// Changing _renderMode makes the fall-back last: DeliverFrame then stops trying to make a missing
// device, and InitDevice no longer clears _bGdiRender.
void VideoRenderDirect3D9::TurnToGdi() {
  _bD3DRender = false;
  _renderMode = kRenderModeGdi;
  _bGdiRender = true;
}

// Returns 0 also when the job did not finish, since GDI has taken over by then. A result of -1 can
// mean no object, no device, or a device kept without its quad buffer.
int32_t VideoRenderDirect3D9::InitDevice() {
  // DeliverFrame calls this with the lock already held, so the lock has to be re-entrant.
  Lock lock(_critSect);
  D9_TRACE(kLevelInfo | kKeyLog, "InitDevice IN ,streamId:%u", _streamId);
  if (!d3d_) d3d_ = SharedDirect3D9();
  if (!d3d_) {
    D9_TRACE(kLevelError, "CreateD3D9Device failed");
    return -1;
  }
  DeviceJob job;
  // The job captures a reference of its own and the window handle, not this, so a job that ends
  // late does not reach into the renderer.
  const JobOutcome outcome = RunBoundedJob(
      "ScreenInitDev", kJobLimit,
      [d3d = d3d_.Share(), window = _hTargetWnd] { return InitDevice_temp(d3d.get(), window); }, job);
  if (outcome != JobOutcome::kDone) {
    // A driver that does not answer in time gets no second chance: GDI draws from now on.
    D9_TRACE(kLevelError | kKeyLog, "_screenInitDevEvent->%s(3000)", JobOutcomeText(outcome));
    TurnToGdi();
    D9_TRACE(kLevelInfo, "InitDevice OUT");
    return 0;
  }
  if (!job.created) {
    D9_TRACE(kLevelError | kKeyLog, "CreateDevice with D3DDEVTYPE_HAL failed!ret(0x%lx),change to GDI,_streamId:%u",
             job.create_result, _streamId);
    TurnToGdi();
    Trace::AddReport("WIN_RENDER_TAG", "windows platform direct3d9 render mode create failed");
    D9_TRACE(kLevelError | kKeyLog, "_screenInitDevEvent failure...");
    return -1;
  }
  D9_TRACE(kLevelInfo, "CreateDevice with Success ret(0x%lx),streamId:%u", job.create_result, _streamId);
  _bD3DRender = true;
  // A device made after a fall-back draws again: GDI stays only where it was asked for.
  if (_renderMode != kRenderModeGdi) _bGdiRender = false;
  _pd3dDevice = std::move(job.device);
  _pVB = std::move(job.vertices);
  _d3dpp = job.params;
  // Zero sizes keep DeliverFrame from writing into a texture of an earlier device: its size check
  // fails until a new texture has been made.
  texture_width_ = texture_height_ = 0;
  if (job.result != 0) {
    D9_TRACE(kLevelError | kKeyLog, "_screenInitDevEvent failure...");
    return -1;
  }
  D9_TRACE(kLevelInfo, "InitDevice OUT");
  return 0;
}

// Saves the texture's contents before letting it go, for RecreateTexture to put back. On a failure
// the texture is kept; without a texture there is nothing to do and the result is 0.
int32_t VideoRenderDirect3D9::ReleaseTexture() {
  Lock lock(_critSect);
  D9_TRACE(kLevelInfo | kKeyLog, "ReleaseTexture IN");
  if (_pTexture) {
    D3DLOCKED_RECT locked{};
    if (FAILED(_pTexture->LockRect(0, &locked, nullptr, D3DLOCK_READONLY))) {
      D9_TRACE(kLevelError | kKeyLog, "Failed to lock a texture in D3D9 Channel.");
      return -1;
    }
    const auto pitch = static_cast<uint32_t>(locked.Pitch);
    // Whole rows with their padding are saved, so one copy is enough and the pitch must be
    // remembered with them. The size is zero when InitDevice has cleared the recorded height.
    const size_t size = size_t{pitch} * texture_height_;
    if (size == 0) {
      _pTexture->UnlockRect(0);
      D9_TRACE(kLevelError | kKeyLog, "_iTexSaveBufSize == 0");
      return -1;
    }
    // The allocation happens while the texture is locked, so the exception is caught here to
    // unlock it before leaving.
    try {
      _pTexSaveBuf.resize(size);
    } catch (const std::bad_alloc&) {
      _pTexture->UnlockRect(0);
      D9_TRACE(kLevelError, "Failed to malloc _pTexSaveBuf in D3D9 Channel.");
      return -1;
    }
    std::memcpy(_pTexSaveBuf.data(), locked.pBits, size);
    texture_save_pitch_ = pitch;
    _pTexture->UnlockRect(0);
    _pTexture.Reset();
    texture_width_ = texture_height_ = 0;
  }
  D9_TRACE(kLevelInfo, "ReleaseTexture OUT");
  return 0;
}

int32_t VideoRenderDirect3D9::RecreateTexture() {
  Lock lock(_critSect);
  D9_TRACE(kLevelInfo | kKeyLog, "RecreateTexture IN");
  // A texture ReleaseTexture could not save is still here and is dropped now, without its
  // contents.
  _pTexture.Reset();
  texture_width_ = texture_height_ = 0;
  if (!_pd3dDevice) return -1;
  TextureJob job;
  const uint32_t width = _imgWidth, height = _imgHeight;
  // The saved bytes are moved into the job, and the lambda is mutable so that it can move them on.
  const JobOutcome outcome = RunBoundedJob(
      "ScreenCreateTex", kJobLimit,
      [device = _pd3dDevice.Share(), width, height, saved = std::move(_pTexSaveBuf),
       pitch = texture_save_pitch_]() mutable {
        return RecreateTexture_temp(device.get(), width, height, std::move(saved), pitch);
      },
      job);
  // A moved-from vector has no promised contents, so it is emptied explicitly.
  _pTexSaveBuf.clear();
  if (outcome != JobOutcome::kDone) {
    // The late texture is released by the job itself.
    D9_TRACE(kLevelError, "_screenCreatTexEvent->%s(3000)", JobOutcomeText(outcome));
    return 0;
  }
  // The saved bytes have done their work and go with the job; the next rebuild saves the texture anew.
  _pTexture = std::move(job.texture);
  // Comes before the result is checked, because a failed job can still hand over a texture, whose
  // size DeliverFrame must know in order to fill it.
  if (_pTexture) {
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

// Resets the device in a bounded job and takes over the new quad buffer. Unless the job finishes
// with success, _pVB is left empty, also when 0 is returned for a job that did not finish.
int32_t VideoRenderDirect3D9::ResetD3D() {
  Lock lock(_critSect);
  D9_TRACE(kLevelWarning, "ResetD3D");
  if (!_pd3dDevice || !d3d_) {
    D9_TRACE(kLevelError, " _pd3dDevice == NULL.");
    return -1;
  }
  // Everything in the default pool goes before a reset; the texture is managed and stays.
  _pVB.Reset();
  _pHookSurface.Reset();
  ResetJob job;
  const JobOutcome outcome = RunBoundedJob(
      "ScreenResetD3D", kJobLimit,
      [d3d = d3d_.Share(), device = _pd3dDevice.Share(), window = _hTargetWnd, params = _d3dpp] {
        return ResetD3D_temp(d3d.get(), device.get(), window, params);
      },
      job);
  if (outcome != JobOutcome::kDone) {
    D9_TRACE(kLevelError, "_screenResetD3DEvent->%s(3000)", JobOutcomeText(outcome));
    return 0;
  }
  _pVB = std::move(job.vertices);
  if (job.result != 0) {
    D9_TRACE(kLevelError, "_screenResetD3DEvent failure...");
    return -1;
  }
  return 0;
}

// Drops the renderer's own references. A job still running holds its share of the device, and d3d_
// stays so that InitDevice can use it again.
void VideoRenderDirect3D9::CloseDevice() {
  Lock lock(_critSect);
  D9_TRACE(kLevelInfo, "VideoRenderDirect3D9::CloseDevice");
  _pVB.Reset();
  _pHookSurface.Reset();
  _pd3dDevice.Reset();
}

// Takes no lock itself, so the caller must hold it, as DeliverRGBFrame does through InitD3D.
void VideoRenderDirect3D9::ReleaseSurfaces() {
  _pRgbSurface.Reset();
  _pBackBuffer.Reset();
  surface_width_ = surface_height_ = 0;
  // A device made at construction is kept until a window size has been recorded.
  if (_d3dWndWidth != 0 && _d3dWndHeight != 0) {
    _pVB.Reset();
    _pHookSurface.Reset();
    _pd3dDevice.Reset();
  }
}

int32_t VideoRenderDirect3D9::InitD3D(uint32_t width, uint32_t height) {
  ReleaseSurfaces();
  if (!d3d_) d3d_ = SharedDirect3D9();
  if (!d3d_) return -1;
  // DeliverRGBFrame records the window size after this call. The first picture therefore uses the
  // device InitDevice made; once 800 by 600, say, is recorded, the next rebuild makes a device
  // here.
  if (_d3dWndWidth != 0 && _d3dWndHeight != 0 &&
      FAILED(MakeSurfacePathDevice(d3d_.get(), _hTargetWnd, uint64_t{width} * height > kLockableBackBufferPixels,
                                   _pd3dDevice))) {
    return -1;
  }
  // DeliverRGBFrame does not read the result; it looks at _pd3dDevice itself and turns to GDI when
  // there is none.
  if (!_pd3dDevice) {
    D9_TRACE(kLevelError | kKeyLog, "_pd3dDevice is null");
    return 0;
  }
  // StretchRect needs its source in the default pool. The format has four bytes a pixel, as the
  // delivered rows do.
  if (FAILED(_pd3dDevice->CreateOffscreenPlainSurface(width, height, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT,
                                                      _pRgbSurface.Put(), nullptr)) ||
      FAILED(_pd3dDevice->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, _pBackBuffer.Put()))) {
    D9_TRACE(kLevelError | kKeyLog, "CreateOffscreenPlainSurface failed");
    // Both go together, and the recorded size stays zero, so the next picture finds a mismatch and
    // rebuilds.
    _pRgbSurface.Reset();
    _pBackBuffer.Reset();
    return -1;
  }
  surface_width_ = width;
  surface_height_ = height;
  return 0;
}

// The device must exist when this is called. A failure is traced and not handed back to the
// caller.
void VideoRenderDirect3D9::D3D9Present() {
  const HRESULT hr = _pd3dDevice->Present(nullptr, nullptr, nullptr, nullptr);
  if (hr != D3D_OK) D9_TRACE(kLevelWarning, "D3Ddevice Present() failed, return %ld!", hr);
}

// The DirectDraw object is made for its probe at the first question, not with the renderer: a window drawn
// with GDI alone never asks, and the object holds a device of the display driver with its memory and thread.
bool VideoRenderDirect3D9::IsDirectDrawEnabled() {
  if (!direct_draw_probed_) {
    // Set before the attempt, so a failed probe is not repeated and later calls answer false.
    direct_draw_probed_ = true;
    IDirectDraw7* direct_draw = nullptr;
    const HRESULT hr = DirectDrawCreateEx(nullptr, reinterpret_cast<void**>(&direct_draw), IID_IDirectDraw7, nullptr);
    if (FAILED(hr)) {
      D9_TRACE(kLevelError | kKeyLog, "DirectDrawCreateEx  failed! %ld", hr);
      if (direct_draw != nullptr) direct_draw->Release();
    } else {
      _directDraw = ComPtr<IDirectDraw7>(direct_draw);
    }
  }
  if (!_directDraw) {
    D9_TRACE(kLevelWarning | kKeyLog, "_directDraw is NULL");
    return false;
  }
  DDCAPS driver{}, emulation{};
  // DirectDraw checks dwSize to recognise the structure, so it must be filled in before GetCaps.
  driver.dwSize = emulation.dwSize = sizeof(DDCAPS);
  if (FAILED(_directDraw->GetCaps(&driver, &emulation))) return false;
  // The answer rests on free video memory: a driver that reports none counts as not enabled.
  return driver.dwVidMemFree != 0;
}

}  // namespace ovx_engine
