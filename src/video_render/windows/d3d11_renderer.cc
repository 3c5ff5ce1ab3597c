/*
 * Draws video pictures, planar YUV or BGRA, into a window through Direct3D 11. The constructor
 * makes the device, Init adds the swap chain, shaders and fixed buffers, and size-dependent
 * objects wait for the first frame. Delivered frames take lock_ and go to Present, which compares
 * the window, the picture and the display mode with what was last built, rebuilds through D3DReset
 * where they differ, uploads the pixels and draws one quad. Setters leave flags that the next
 * frame acts on, so drawing commands come from the delivering thread. A lost device is likewise
 * only flagged, and a later frame makes everything anew.
 */
#include "video_render/windows/d3d11_renderer.h"

#include <d3dcompiler.h>
#include <versionhelpers.h>

#include <bit>
#include <cstring>
#include <utility>
#include <vector>

#include "system_wrappers/mutex.h"
#include "system_wrappers/trace.h"
#include "video_render/windows/d3d11_shaders.h"

namespace ovx_engine {
namespace {

#define D11_TRACE(level, ...) OVX_TRACE(kModuleAll, (level), kNoTraceId, __VA_ARGS__)
// The key-log flag is built in here, whereas users of D11_TRACE add it themselves where they want
// it.
#define D11_ERROR(...) OVX_TRACE(kModuleAll, kLevelError | kKeyLog, kNoTraceId, __VA_ARGS__)

// Position takes bytes 0 to 11 and the texture coordinates bytes 12 to 19. CreateInputLayout
// describes the same order to the vertex shader, so a field added or moved here must be changed
// there too.
struct Vertex {
  float x, y, z;
  float u, v;
};
static_assert(sizeof(Vertex) == 20);
// Two triangles that share the diagonal from corner 0 to corner 2. The numbers refer to the corner
// order in UpdateVertexBuffer: bottom left, top left, top right, bottom right.
constexpr uint32_t kIndices[6] = {0, 1, 2, 2, 3, 0};
// World (identity), view (z moved by one) and projection (x and y doubled, z into the depth range), row by
// row: for a vertex (x, y, z) the clip position is (2x, 2y, 0.001 (z + 1) - 0.0001, 1).
constexpr float kMatrices[48] = {
    1, 0, 0,      0,         //
    0, 1, 0,      0,         //
    0, 0, 1,      0,         //
    0, 0, 0,      1,         //
    1, 0, 0,      0,         //
    0, 1, 0,      0,         //
    0, 0, 1,      1,         //
    0, 0, 0,      1,         //
    2, 0, 0,      0,         //
    0, 2, 0,      0,         //
    0, 0, 0.001f, -0.0001f,  //
    0, 0, 0,      1,
};
// Clearing to this colour fills the parts of the window that the viewport leaves uncovered.
constexpr float kBlack[4] = {0, 0, 0, 1};

using CreateDeviceFn = decltype(&D3D11CreateDevice);

// Direct3D 11 and its shader compiler stay loaded for the life of the process once found; a failed lookup
// is tried again at the next device.
struct Libraries {
  ovx_engine::Mutex lock;
  CreateDeviceFn create_device = nullptr;
  pD3DCompile compile = nullptr;
  // Each shader is compiled once for the process and its code shared by every device: the compiler keeps
  // some memory for every compilation, even after its code is released, so a call that makes many renderers
  // would otherwise grow without end. The code is kept (never released) like the libraries themselves; at
  // process exit the compiler may be gone before this library.
  std::vector<std::pair<const char*, ID3DBlob*>> shaders;
};
// Each pointer is looked up only while it is still null, so a second call costs little more than
// the lock. The lock is released on return, which lets Compile take it again afterwards.
Libraries& Load() {
  static Libraries libraries;
  std::lock_guard lock(libraries.lock);
  if (libraries.create_device == nullptr) {
    if (HMODULE d3d11 = LoadLibraryW(L"d3d11.dll")) {
      libraries.create_device =
          reinterpret_cast<CreateDeviceFn>(reinterpret_cast<void*>(GetProcAddress(d3d11, "D3D11CreateDevice")));
    }
  }
  if (libraries.compile == nullptr) {
    // The newer compiler is preferred. The loop goes on to the older name both when the library is
    // absent and when it has no D3DCompile.
    for (const wchar_t* name : {L"d3dcompiler_47.dll", L"d3dcompiler_43.dll"}) {
      if (HMODULE compiler = LoadLibraryW(name)) {
        libraries.compile =
            reinterpret_cast<pD3DCompile>(reinterpret_cast<void*>(GetProcAddress(compiler, "D3DCompile")));
        if (libraries.compile != nullptr) break;
      }
    }
  }
  return libraries;
}

// Finished code is found by the address of the source, not by its text or target, so a source must
// be one lasting constant that is used with a single target. On success the caller's ComPtr holds
// its own reference; a failed compilation is not stored and is attempted again next time.
bool Compile(const char* source, const char* target, ComPtr<ID3DBlob>& code) {
  Libraries& libraries = Load();
  std::lock_guard lock(libraries.lock);
  for (const auto& [compiled_source, blob] : libraries.shaders) {
    if (compiled_source == source) {
      // ComPtr adopts a reference without adding one, so the caller's share has to be counted
      // first. Without this the caller's release would use up the table's reference.
      blob->AddRef();
      code = ComPtr<ID3DBlob>(blob);
      return true;
    }
  }
  if (libraries.compile == nullptr) {
    D11_ERROR("D3DCompile is NULL");
    return false;
  }
  ComPtr<ID3DBlob> errors;
  const HRESULT hr = libraries.compile(source, std::strlen(source), nullptr, nullptr, nullptr, "main", target,
                                       D3DCOMPILE_OPTIMIZATION_LEVEL3, 0, code.Put(), errors.Put());
  if (FAILED(hr)) {
    D11_ERROR("D3DCompile %s failed: %lx %s", target, hr,
              errors ? static_cast<const char*>(errors->GetBufferPointer()) : "");
    return false;
  }
  // The compiler returned one reference, which belongs to the caller's ComPtr. This second one
  // belongs to the table, which holds a bare pointer and does not release it.
  code->AddRef();
  libraries.shaders.emplace_back(source, code.get());
  return true;
}

// After these two codes the device and whatever was made from it can no longer be used, so callers
// set device_lost_ instead of just logging a failure.
bool IsDeviceLoss(HRESULT hr) { return hr == DXGI_ERROR_DEVICE_REMOVED || hr == DXGI_ERROR_DEVICE_RESET; }

}  // namespace

// Only the device is made here; the swap chain and the rest wait for Init. The Windows version is
// needed first when a swap chain is described, so it can be read after the device is made.
VideoRenderDirect3D11::VideoRenderDirect3D11(HWND window) : window_(window) {
  ResetState();
  device_created_ = CreateDevice();
  windows8_or_later_ = IsWindowsVersionOrGreater(6, 2, 0);
}

VideoRenderDirect3D11::~VideoRenderDirect3D11() {
  Lock lock(lock_);
  D3DShutdown();
  ReleaseObjects();
}

void VideoRenderDirect3D11::ResetState() {
  initialized_ = false;
  window_width_ = window_height_ = 0;
  video_width_ = video_height_ = 0;
  area_ = TextureArea{};
  region_x_ = region_y_ = 0;
  mode_changed_ = false;
  region_changed_ = false;
  device_lost_ = false;
}

// ClearState must come before Flush: a bound object is still referenced by the context, so
// flushing first would leave it alive. The old swap chain has to be gone before CreateSwapChain
// asks for another on the same window. Calling this with nothing created is harmless, since Reset
// skips null pointers.
void VideoRenderDirect3D11::ReleaseObjects() {
  // Unbound and flushed, released objects go at once rather than with the context's next commands, which
  // on a lost device or at the renderer's end never come.
  if (context_) {
    context_->ClearState();
    context_->Flush();
  }
  vertex_code_.Reset();
  matrices_.Reset();
  for (auto& texture : yuv_textures_) texture.Reset();
  rgb_texture_.Reset();
  indices_.Reset();
  vertices_.Reset();
  yuv_shader_.Reset();
  rgb_shader_.Reset();
  vertex_shader_.Reset();
  layout_.Reset();
  for (auto& view : yuv_views_) view.Reset();
  rgb_view_.Reset();
  target_.Reset();
  depth_stencil_.Reset();
  blend_.Reset();
  sampler_.Reset();
  rasterizer_.Reset();
  swap_chain1_.Reset();
  swap_chain_.Reset();
  context_.Reset();
  device_.Reset();
}

// ---- the device and its objects ----

bool VideoRenderDirect3D11::CreateDevice() {
  if (Load().create_device == nullptr) {
    D11_ERROR("D3D11CreateDevice is NULL");
    return false;
  }
  // WARP is the software rasteriser and is tried only if no hardware device can be made.
  return CreateDeviceByDriverType(D3D_DRIVER_TYPE_HARDWARE) || CreateDeviceByDriverType(D3D_DRIVER_TYPE_WARP);
}

// Put drops any device or context already held before the new ones are written. Only the WARP
// attempt sends a report on failure, because a hardware failure still has a fallback.
bool VideoRenderDirect3D11::CreateDeviceByDriverType(D3D_DRIVER_TYPE type) {
  // Listed from best to least, and the first level the adapter supports is taken. Level 10_0 is
  // the lowest that runs the vs_4_0 and ps_4_0 shaders, so adding a lower level would also need
  // other shader targets.
  const D3D_FEATURE_LEVEL levels[] = {D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_10_1, D3D_FEATURE_LEVEL_10_0};
  const HRESULT hr = Load().create_device(nullptr, type, nullptr, D3D11_CREATE_DEVICE_BGRA_SUPPORT, levels, 3,
                                          D3D11_SDK_VERSION, device_.Put(), &feature_level_, context_.Put());
  if (FAILED(hr)) {
    D11_ERROR("D3D11CreateDevice failed: %ld, driverType: %d", hr, type);
    if (type == D3D_DRIVER_TYPE_WARP) {
      Trace::AddReport("WIN_RENDER_TAG", "windows platform direct3d11 render mode create failed");
    }
    return false;
  }
  D11_TRACE(kLevelInfo | kKeyLog, "CreateDevice level: 0x%x, driverType: %d", feature_level_, type);
  return true;
}

// Makes the swap chain through the DXGI 1.2 interfaces; if any step fails, D3DInitialize turns to
// CreateSwapChain0. Width and height stay zero, which makes DXGI take them from the window. On
// success swap_chain1_ and swap_chain_ are two references to the same object, and resizing and
// presenting go through swap_chain_.
bool VideoRenderDirect3D11::CreateSwapChain() {
  DXGI_SWAP_CHAIN_DESC1 desc{};
  desc.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
  desc.SampleDesc = {1, 0};
  desc.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
  desc.BufferCount = 2;
  desc.Scaling = DXGI_SCALING_STRETCH;
  // The flip model exists from Windows 8 on; it needs at least two buffers and no multisampling,
  // which BufferCount and SampleDesc above provide.
  desc.SwapEffect = windows8_or_later_ ? DXGI_SWAP_EFFECT_FLIP_SEQUENTIAL : DXGI_SWAP_EFFECT_DISCARD;
  desc.AlphaMode = DXGI_ALPHA_MODE_UNSPECIFIED;
  desc.Flags = DXGI_SWAP_CHAIN_FLAG_ALLOW_MODE_SWITCH;
  ComPtr<IDXGIDevice2> dxgi_device;
  HRESULT hr = device_->QueryInterface(__uuidof(IDXGIDevice2), reinterpret_cast<void**>(dxgi_device.Put()));
  if (FAILED(hr)) {
    D11_ERROR("QueryInterface(IDXGIDevice2) failed: %ld", hr);
    return false;
  }
  // At most one finished frame may queue for display, which keeps the delay between delivery and
  // display short.
  dxgi_device->SetMaximumFrameLatency(1);
  ComPtr<IDXGIAdapter> adapter;
  hr = dxgi_device->GetAdapter(adapter.Put());
  if (FAILED(hr)) {
    D11_ERROR("GetAdapter(IDXGIAdapter) failed: %ld", hr);
    return false;
  }
  ComPtr<IDXGIFactory2> factory;
  hr = adapter->GetParent(__uuidof(IDXGIFactory2), reinterpret_cast<void**>(factory.Put()));
  if (FAILED(hr)) {
    D11_ERROR("GetParent(IDXGIFactory2) failed: %ld", hr);
    return false;
  }
  if (!factory) {
    D11_ERROR("CreateSwapChain failed!");
    return false;
  }
  hr = factory->CreateSwapChainForHwnd(device_.get(), window_, &desc, nullptr, nullptr, swap_chain1_.Put());
  if (FAILED(hr)) {
    D11_ERROR("Fail to create swapchain!");
    swap_chain1_.Reset();
    return false;
  }
  hr = swap_chain1_->QueryInterface(__uuidof(IDXGISwapChain), reinterpret_cast<void**>(swap_chain_.Put()));
  if (FAILED(hr)) {
    // The window takes one swap chain: this one goes before the older kind is tried on it.
    D11_ERROR("QueryInterface(IDXGISwapChain) failed: %ld", hr);
    swap_chain1_.Reset();
    return false;
  }
  D11_TRACE(kLevelInfo | kKeyLog, "SwapChain initialized");
  return true;
}

// The older DXGI route, used when CreateSwapChain fails. It fills swap_chain_ alone and leaves
// swap_chain1_ null, so code that serves both routes must not rely on swap_chain1_.
bool VideoRenderDirect3D11::CreateSwapChain0() {
  ComPtr<IDXGIDevice> dxgi_device;
  HRESULT hr = device_->QueryInterface(__uuidof(IDXGIDevice), reinterpret_cast<void**>(dxgi_device.Put()));
  if (FAILED(hr)) {
    D11_ERROR("QueryInterface(IDXGIDevice) failed: %ld", hr);
    return false;
  }
  ComPtr<IDXGIAdapter> adapter;
  hr = dxgi_device->GetAdapter(adapter.Put());
  if (FAILED(hr)) {
    D11_ERROR("GetAdapter(IDXGIAdapter) failed: %ld", hr);
    return false;
  }
  ComPtr<IDXGIFactory> factory;
  hr = adapter->GetParent(__uuidof(IDXGIFactory), reinterpret_cast<void**>(factory.Put()));
  if (FAILED(hr)) {
    D11_ERROR("GetParent(IDXGIFactory) failed: %ld", hr);
    return false;
  }
  DXGI_SWAP_CHAIN_DESC desc{};
  desc.BufferDesc.RefreshRate = {60, 1};
  desc.BufferDesc.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
  desc.BufferDesc.Scaling = DXGI_MODE_SCALING_STRETCHED;
  desc.SampleDesc = {1, 0};
  desc.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
  desc.BufferCount = 2;
  desc.OutputWindow = window_;
  desc.Windowed = TRUE;
  desc.SwapEffect = windows8_or_later_ ? DXGI_SWAP_EFFECT_FLIP_SEQUENTIAL : DXGI_SWAP_EFFECT_DISCARD;
  hr = factory->CreateSwapChain(device_.get(), &desc, swap_chain_.Put());
  if (FAILED(hr)) {
    swap_chain_.Reset();
    // The callback runs while lock_ is held by Init or by the frame being delivered, so it must
    // not wait for another thread that is calling into this renderer.
    if (hr == E_ACCESSDENIED && render_fail_ != nullptr) render_fail_->OnRenderFail(1);
    Trace::AddReport("WIN_RENDER_TAG", "mcu render fail, CreateSwapChain 0x%lx", hr);
    // The window's rectangle is logged only while the handle is still valid, since it cannot be
    // read from a destroyed window.
    if (IsWindow(window_)) {
      RECT r{};
      GetWindowRect(window_, &r);
      D11_ERROR("CreateSwapChain failed: %ld, win visiable:%d, x=%ld, y=%ld, r=%ld, b=%ld", hr,
                IsWindowVisible(window_), r.left, r.top, r.right, r.bottom);
    } else {
      D11_ERROR("CreateSwapChain failed: %ld", hr);
    }
    return false;
  }
  D11_TRACE(kLevelInfo | kKeyLog, "SwapChain0 initialized");
  return true;
}

bool VideoRenderDirect3D11::CreateState() {
  D11_TRACE(kLevelInfo | kKeyLog, "CreateState Enter");
  D3D11_BLEND_DESC blend{};
  blend.RenderTarget[0].SrcBlend = D3D11_BLEND_ONE;
  blend.RenderTarget[0].DestBlend = D3D11_BLEND_ZERO;
  blend.RenderTarget[0].BlendOp = D3D11_BLEND_OP_ADD;
  blend.RenderTarget[0].SrcBlendAlpha = D3D11_BLEND_ONE;
  blend.RenderTarget[0].DestBlendAlpha = D3D11_BLEND_ZERO;
  blend.RenderTarget[0].BlendOpAlpha = D3D11_BLEND_OP_ADD;
  blend.RenderTarget[0].RenderTargetWriteMask = D3D11_COLOR_WRITE_ENABLE_ALL;
  HRESULT hr = device_->CreateBlendState(&blend, blend_.Put());
  if (FAILED(hr)) {
    D11_ERROR("CreateBlendState failed: %ld", hr);
    return false;
  }
  // The quad is the only thing drawn and no depth buffer is attached, so depth and stencil tests
  // stay off.
  D3D11_DEPTH_STENCIL_DESC depth{};
  depth.DepthEnable = FALSE;
  depth.DepthWriteMask = D3D11_DEPTH_WRITE_MASK_ZERO;
  depth.DepthFunc = D3D11_COMPARISON_LESS;
  depth.StencilEnable = FALSE;
  depth.StencilReadMask = depth.StencilWriteMask = 0xFF;
  depth.FrontFace = {D3D11_STENCIL_OP_KEEP, D3D11_STENCIL_OP_KEEP, D3D11_STENCIL_OP_KEEP, D3D11_COMPARISON_ALWAYS};
  depth.BackFace = depth.FrontFace;
  hr = device_->CreateDepthStencilState(&depth, depth_stencil_.Put());
  if (FAILED(hr)) {
    D11_ERROR("CreateDepthStencilState failed: %ld", hr);
    return false;
  }
  D3D11_RASTERIZER_DESC rasterizer{};
  rasterizer.FillMode = D3D11_FILL_SOLID;
  // Without culling, the winding of the two triangles does not matter.
  rasterizer.CullMode = D3D11_CULL_NONE;
  // Depth clipping is on, so the quad's depth must lie between 0 and 1. With z = 0 the matrices
  // give 0.001 * 1 - 0.0001 = 0.0009, just inside the near end.
  rasterizer.DepthClipEnable = TRUE;
  rasterizer.AntialiasedLineEnable = TRUE;
  hr = device_->CreateRasterizerState(&rasterizer, rasterizer_.Put());
  if (FAILED(hr)) {
    D11_ERROR("CreateRasterizerState failed: %ld", hr);
    return false;
  }
  D3D11_SAMPLER_DESC sampler{};
  // Linear filtering smooths a picture that is scaled to the window. Clamping repeats the edge
  // texel for coordinates at or beyond the border, where wrapping would blend in the opposite
  // side.
  sampler.Filter = D3D11_FILTER_MIN_MAG_MIP_LINEAR;
  sampler.AddressU = sampler.AddressV = sampler.AddressW = D3D11_TEXTURE_ADDRESS_CLAMP;
  sampler.MaxAnisotropy = 1;
  sampler.ComparisonFunc = D3D11_COMPARISON_NEVER;
  sampler.BorderColor[0] = sampler.BorderColor[1] = sampler.BorderColor[2] = 0.5f;
  sampler.BorderColor[3] = 1.0f;
  sampler.MaxLOD = D3D11_FLOAT32_MAX;
  hr = device_->CreateSamplerState(&sampler, sampler_.Put());
  if (FAILED(hr)) {
    D11_ERROR("CreateSamplerState failed: %ld", hr);
    return false;
  }
  D11_TRACE(kLevelInfo, "CreateState Leave");
  return true;
}

// The vertex shader's code is kept in a member because CreateInputLayout checks the vertex format
// against it, so this must run first. The pixel shaders' code is needed only until the shader
// objects exist.
bool VideoRenderDirect3D11::CreateShader() {
  D11_TRACE(kLevelInfo | kKeyLog, "CreateShader Enter");
  ComPtr<ID3DBlob> rgb_code, yuv_code;
  if (!Compile(d3d11_shaders::kVertex, "vs_4_0", vertex_code_) ||
      !Compile(d3d11_shaders::kRgbPixel, "ps_4_0", rgb_code) ||
      !Compile(d3d11_shaders::kYuvPixel, "ps_4_0", yuv_code)) {
    return false;
  }
  HRESULT hr = device_->CreateVertexShader(vertex_code_->GetBufferPointer(), vertex_code_->GetBufferSize(), nullptr,
                                           vertex_shader_.Put());
  if (FAILED(hr)) {
    D11_ERROR("CreateVertexShader failed: %ld", hr);
    return false;
  }
  hr = device_->CreatePixelShader(rgb_code->GetBufferPointer(), rgb_code->GetBufferSize(), nullptr, rgb_shader_.Put());
  if (FAILED(hr)) {
    D11_ERROR("CreatePixelShader failed: %ld", hr);
    return false;
  }
  hr = device_->CreatePixelShader(yuv_code->GetBufferPointer(), yuv_code->GetBufferSize(), nullptr, yuv_shader_.Put());
  if (FAILED(hr)) {
    D11_ERROR("CreatePixelShader for Yuv failed: %ld", hr);
    return false;
  }
  D11_TRACE(kLevelInfo, "CreateShader Leave");
  return true;
}

bool VideoRenderDirect3D11::CreateBuffer() {
  D11_TRACE(kLevelInfo | kKeyLog, "CreateBuffer Enter");
  // The quad is written through Map before the first draw: the buffer needs no contents of its own.
  const D3D11_BUFFER_DESC vertex_desc{
      sizeof(Vertex) * 4, D3D11_USAGE_DYNAMIC, D3D11_BIND_VERTEX_BUFFER, D3D11_CPU_ACCESS_WRITE, 0, 0};
  HRESULT hr = device_->CreateBuffer(&vertex_desc, nullptr, vertices_.Put());
  if (FAILED(hr)) {
    D11_ERROR("CreateBuffer(Vertex) failed: %ld", hr);
    return false;
  }
  // The indices and matrices never change, so they are immutable and must be given their contents
  // at creation.
  const D3D11_BUFFER_DESC index_desc{sizeof kIndices, D3D11_USAGE_IMMUTABLE, D3D11_BIND_INDEX_BUFFER, 0, 0, 0};
  const D3D11_SUBRESOURCE_DATA index_data{kIndices, 0, 0};
  hr = device_->CreateBuffer(&index_desc, &index_data, indices_.Put());
  if (FAILED(hr)) {
    D11_ERROR("CreateBuffer(Index) failed: %ld", hr);
    return false;
  }
  // A constant buffer's size must be a multiple of 16 bytes; 48 floats make 192.
  const D3D11_BUFFER_DESC matrix_desc{sizeof kMatrices, D3D11_USAGE_IMMUTABLE, D3D11_BIND_CONSTANT_BUFFER, 0, 0, 0};
  const D3D11_SUBRESOURCE_DATA matrix_data{kMatrices, 0, 0};
  hr = device_->CreateBuffer(&matrix_desc, &matrix_data, matrices_.Put());
  if (FAILED(hr)) {
    D11_ERROR("CreateBuffer(matrix) failed: %ld", hr);
    return false;
  }
  D11_TRACE(kLevelInfo, "CreateBuffer Leave");
  return true;
}

bool VideoRenderDirect3D11::CreateInputLayout() {
  // The appended element starts right after the three position floats, at byte 12, which matches
  // Vertex. The semantic names have to match the vertex shader's inputs or the layout is refused.
  const D3D11_INPUT_ELEMENT_DESC elements[] = {
      {"POSITION", 0, DXGI_FORMAT_R32G32B32_FLOAT, 0, 0, D3D11_INPUT_PER_VERTEX_DATA, 0},
      {"TEXCOORD", 0, DXGI_FORMAT_R32G32_FLOAT, 0, D3D11_APPEND_ALIGNED_ELEMENT, D3D11_INPUT_PER_VERTEX_DATA, 0}};
  const HRESULT hr = device_->CreateInputLayout(elements, 2, vertex_code_->GetBufferPointer(),
                                                vertex_code_->GetBufferSize(), layout_.Put());
  if (FAILED(hr)) {
    D11_ERROR("CreateInputLayout failed: %ld", hr);
    return false;
  }
  return true;
}

// Under Direct3D 11 buffer 0 stands for the current back buffer, so one view serves successive
// frames even though there are two buffers. The view keeps the buffer referenced, and therefore
// D3DReset drops target_ before it resizes.
bool VideoRenderDirect3D11::CreateRTV() {
  ComPtr<ID3D11Texture2D> back_buffer;
  if (FAILED(swap_chain_->GetBuffer(0, __uuidof(ID3D11Texture2D), reinterpret_cast<void**>(back_buffer.Put())))) {
    return false;
  }
  if (!back_buffer) {
    D11_ERROR("CreateRTV failed, null texture");
    return false;
  }
  const HRESULT hr = device_->CreateRenderTargetView(back_buffer.get(), nullptr, target_.Put());
  if (FAILED(hr)) {
    D11_ERROR("CreateRenderTargetView failed: %ld", hr);
    return false;
  }
  return true;
}

namespace {

// Makes one texture and the view through which a shader reads it. A negative plane marks the BGRA
// picture and only changes the log text.
bool MakeTexture(ID3D11Device* device, uint32_t width, uint32_t height, DXGI_FORMAT format,
                 ComPtr<ID3D11Texture2D>& texture, ComPtr<ID3D11ShaderResourceView>& view, int plane) {
  D3D11_TEXTURE2D_DESC desc{};
  desc.Width = width;
  desc.Height = height;
  desc.MipLevels = desc.ArraySize = 1;
  desc.Format = format;
  desc.SampleDesc = {1, 0};
  // Default usage lets Present refill the texture with UpdateSubresource for each frame; an
  // immutable texture would refuse that.
  desc.Usage = D3D11_USAGE_DEFAULT;
  desc.BindFlags = D3D11_BIND_SHADER_RESOURCE;
  HRESULT hr = device->CreateTexture2D(&desc, nullptr, texture.Put());
  if (FAILED(hr) || !texture) {
    if (plane < 0) {
      D11_ERROR("CreateTexture2D failed: %ld", hr);
    } else {
      D11_ERROR("CreateTexture2D YUV[%d] failed: %ld", plane, hr);
    }
    return false;
  }
  D3D11_SHADER_RESOURCE_VIEW_DESC view_desc{};
  view_desc.Format = format;
  view_desc.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2D;
  view_desc.Texture2D.MostDetailedMip = 0;
  view_desc.Texture2D.MipLevels = 1;
  hr = device->CreateShaderResourceView(texture.get(), &view_desc, view.Put());
  if (FAILED(hr)) {
    if (plane < 0) {
      D11_ERROR("CreateShaderResourceView failed: %ld", hr);
    } else {
      D11_ERROR("CreateShaderResourceView Yuv[%d] failed: %ld", plane, hr);
    }
    return false;
  }
  return true;
}

}  // namespace

bool VideoRenderDirect3D11::CreateSRV(uint32_t width, uint32_t height) {
  return MakeTexture(device_.get(), width, height, DXGI_FORMAT_B8G8R8A8_UNORM, rgb_texture_, rgb_view_, -1);
}

// Each plane is a texture of one byte per pixel, and chroma has half the size both ways: 640x480
// gives one plane of 640x480 and two of 320x240. If a plane fails, those already made stay until
// the next D3DReset or ReleaseObjects.
bool VideoRenderDirect3D11::CreateSRVYuv(uint32_t width, uint32_t height) {
  for (int plane = 0; plane < 3; ++plane) {
    const uint32_t w = plane == 0 ? width : width / 2, h = plane == 0 ? height : height / 2;
    if (!MakeTexture(device_.get(), w, h, DXGI_FORMAT_R8_UNORM, yuv_textures_[plane], yuv_views_[plane], plane)) {
      return false;
    }
  }
  return true;
}

// ---- set-up, reset and recovery ----

bool VideoRenderDirect3D11::D3DInitialize(HWND window) {
  D11_TRACE(kLevelDebug, "D3DInitialize enter!");
  if (initialized_) {
    D11_TRACE(kLevelInfo, "D3D11 is initialized already!");
    return true;
  }
  // A missing device ends here too, with the same message, so this error can also mean that the
  // constructor could not create one.
  if (window == nullptr || !IsWindow(window) || !device_) {
    D11_ERROR("Invalid window handle!");
    return false;
  }
  window_ = window;
  if (!CreateSwapChain() && !CreateSwapChain0()) return false;
  if (!CreateState() || !CreateShader() || !CreateBuffer() || !CreateInputLayout()) return false;
  initialized_ = true;
  D11_TRACE(kLevelInfo, "D3DInitialize leave!");
  return true;
}

// Clears the recorded state only. The COM objects are released by ReleaseObjects, which the
// destructor and OnDeviceLost call as well.
void VideoRenderDirect3D11::D3DShutdown() {
  D11_TRACE(kLevelInfo | kKeyLog, "D3DShutdown Enter!");
  ResetState();
  D11_TRACE(kLevelInfo, "D3DShutdown Leave!");
}

// Rebuilds what depends on a size or on the kind of picture, then binds the whole pipeline again.
// The arguments are the picture's size and set the textures; the back buffers take the window's
// size from OnWindowResize. The bindings last until the next reset, so a normal frame only sets
// its target, uploads and draws.
bool VideoRenderDirect3D11::D3DReset(uint32_t width, uint32_t height) {
  D11_TRACE(kLevelInfo | kKeyLog, "D3DReset Enter");
  // ResizeBuffers fails while anything still refers to a back buffer, so the context's bindings
  // and target_ must go first. Both kinds of texture are dropped, which leaves at most one kind
  // alive afterwards; Present relies on that to notice a switch.
  if (context_) context_->ClearState();
  target_.Reset();
  rgb_view_.Reset();
  rgb_texture_.Reset();
  for (auto& view : yuv_views_) view.Reset();
  for (auto& texture : yuv_textures_) texture.Reset();
  if (!swap_chain_) {
    D11_ERROR("_pD3D11SwapChain is NULL.");
    return false;
  }
  const HRESULT hr = swap_chain_->ResizeBuffers(2, static_cast<UINT>(window_width_), static_cast<UINT>(window_height_),
                                                DXGI_FORMAT_B8G8R8A8_UNORM, 0);
  if (IsDeviceLoss(hr)) {
    device_lost_ = true;
    D11_ERROR("device lost: %ld", hr);
    return false;
  }
  if (FAILED(hr)) {
    D11_ERROR("ResizeBuffers failed: %ld", hr);
    return false;
  }
  if (!CreateRTV()) return false;
  if (current_yuv_ ? !CreateSRVYuv(width, height) : !CreateSRV(width, height)) return false;
  // The order matters: UpdateDisplayArea computes area_, and the other two read its texture and
  // display rectangles.
  UpdateDisplayArea();
  UpdateVertexBuffer();
  UpdateViewport();
  context_->OMSetDepthStencilState(depth_stencil_.get(), 0);
  context_->RSSetState(rasterizer_.get());
  ID3D11SamplerState* sampler = sampler_.get();
  context_->PSSetSamplers(0, 1, &sampler);
  context_->IASetInputLayout(layout_.get());
  const UINT stride = sizeof(Vertex), offset = 0;
  ID3D11Buffer* vertices = vertices_.get();
  context_->IASetVertexBuffers(0, 1, &vertices, &stride, &offset);
  context_->IASetIndexBuffer(indices_.get(), DXGI_FORMAT_R32_UINT, 0);
  context_->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
  ID3D11Buffer* matrices = matrices_.get();
  context_->VSSetConstantBuffers(0, 1, &matrices);
  context_->VSSetShader(vertex_shader_.get(), nullptr, 0);
  if (current_yuv_) {
    context_->PSSetShader(yuv_shader_.get(), nullptr, 0);
    // Slots 0, 1 and 2 follow the plane order in which Present uploads the data.
    ID3D11ShaderResourceView* views[3] = {yuv_views_[0].get(), yuv_views_[1].get(), yuv_views_[2].get()};
    context_->PSSetShaderResources(0, 3, views);
  } else {
    context_->PSSetShader(rgb_shader_.get(), nullptr, 0);
    ID3D11ShaderResourceView* view = rgb_view_.get();
    context_->PSSetShaderResources(0, 1, &view);
  }
  D11_TRACE(kLevelInfo, "D3DReset Leave");
  return true;
}

// Returns true only for a new, non-empty size. An empty client area, as in a minimized window,
// stores zero for both sizes, so Present skips the frame; when the window comes back at its old
// size it differs from zero and is reported as resized.
bool VideoRenderDirect3D11::OnWindowResize() {
  RECT client{};
  GetClientRect(window_, &client);
  const int32_t w = client.right - client.left, h = client.bottom - client.top;
  if (w == window_width_ && h == window_height_) return false;
  if (w > 0 && h > 0) {
    window_width_ = w;
    window_height_ = h;
    D11_TRACE(kLevelInfo, "Window resized, width: %d, height: %d", w, h);
    return true;
  }
  window_width_ = window_height_ = 0;
  D11_ERROR("Invalid window size!");
  return false;
}

// The new size is stored before anything is rebuilt, so a second call with the same size returns
// false even if the rebuild failed. Present then depends on device_lost_ or the missing target to
// try again.
bool VideoRenderDirect3D11::OnVideoResize(uint32_t width, uint32_t height) {
  if (width == video_width_ && height == video_height_) return false;
  video_width_ = width;
  video_height_ = height;
  D11_TRACE(kLevelInfo, "Zorav resized, width: %u, height: %u", width, height);
  return true;
}

// Everything is made again on the same window; the cleared sizes make the next frame rebuild its targets.
bool VideoRenderDirect3D11::OnDeviceLost() {
  if (!device_lost_) return false;
  device_lost_ = false;
  // The old objects must be released before the new device and swap chain are made, because the
  // window accepts only one swap chain of the flip kind at a time.
  ReleaseObjects();
  D3DShutdown();
  if (!CreateDevice() || window_ == nullptr) return false;
  return D3DInitialize(window_);
}

void VideoRenderDirect3D11::UpdateDisplayArea() {
  D11_TRACE(kLevelInfo | kKeyLog, "_displayMode: %d. Window:[%d,%d] Zorav:[%u,%u] HWND: %p", display_mode_.load(),
            window_width_, window_height_, video_width_, video_height_, static_cast<void*>(window_));
  area_ = ComputeTextureArea(display_mode_, window_width_, window_height_, static_cast<int32_t>(video_width_),
                             static_cast<int32_t>(video_height_), region_x_, region_y_);
}

// The corners at -0.5 and 0.5 are doubled by the projection to -1 and 1, so the quad always fills
// the viewport; cropping is done by the texture coordinates alone. The texture's top goes with the
// larger y because clip space points up while picture rows run down.
void VideoRenderDirect3D11::UpdateVertexBuffer() {
  const DisplayRect& t = area_.texture;
  const Vertex quad[4] = {{-0.5f, -0.5f, 0, t.left, t.bottom},
                          {-0.5f, 0.5f, 0, t.left, t.top},
                          {0.5f, 0.5f, 0, t.right, t.top},
                          {0.5f, -0.5f, 0, t.right, t.bottom}};
  D3D11_MAPPED_SUBRESOURCE mapped{};
  // Discarding hands out fresh memory, so the GPU may still read the previous quad. The old
  // contents are lost, and therefore all four corners are written each time.
  const HRESULT hr = context_->Map(vertices_.get(), 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped);
  if (FAILED(hr)) {
    D11_ERROR("Map failed: %ld", hr);
    return;
  }
  if (mapped.pData == nullptr) {
    D11_ERROR("mr.pData == NULL");
  } else {
    std::memcpy(mapped.pData, quad, sizeof quad);
  }
  context_->Unmap(vertices_.get(), 0);
}

// The display rectangle is in fractions of the window. With top 0.125 and bottom 0.875 across the
// full width of an 800x600 window, the viewport starts at y = 75 and is 800x450, leaving black
// bars above and below.
void VideoRenderDirect3D11::UpdateViewport() {
  const DisplayRect& d = area_.display;
  const float W = static_cast<float>(window_width_), H = static_cast<float>(window_height_);
  const D3D11_VIEWPORT viewport{d.left * W, d.top * H, (d.right - d.left) * W, (d.bottom - d.top) * H, 0, 1};
  context_->RSSetViewports(1, &viewport);
}

// ---- drawing ----

void VideoRenderDirect3D11::Present(bool yuv, const uint8_t* data, uint32_t pitch, uint32_t width, uint32_t height) {
  // Chroma planes of a picture less than two pixels across would be empty.
  if (data == nullptr || pitch == 0 || width == 0 || height == 0 || !initialized_ ||
      (yuv && (width < 2 || height < 2))) {
    D11_ERROR("Invalid parameters, pSrcData: %p, dwPitch: %u, dwWidth: %u, dwHeight: %u, _bInitialized: %d",
              static_cast<const void*>(data), pitch, width, height, initialized_);
    return;
  }
  if (!IsWindow(window_)) {
    // The handle is remembered so that a stream running on after its window is destroyed logs this
    // once rather than for every frame.
    if (window_ != last_invalid_window_) {
      last_invalid_window_ = window_;
      OVX_TRACE(kModuleError, kLevelError | kKeyLog, kNoTraceId, "Invalid window handle: %p, rendering is skipped!",
                static_cast<void*>(window_));
    }
    return;
  }
  // Set before any rebuilding, because D3DReset chooses its textures and pixel shader by it.
  current_yuv_ = yuv;
  if (device_lost_ && !OnDeviceLost()) {
    device_lost_ = true;
    D11_ERROR("OnDeviceLost failed!");
    return;
  }
  // A view of the other kind still being alive means the last frame was of that kind, and its
  // textures and shader do not fit this one.
  const bool kind_switched = yuv ? static_cast<bool>(rgb_view_) : static_cast<bool>(yuv_views_[0]);
  const bool window_resized = OnWindowResize();
  if (window_width_ == 0 || window_height_ == 0) return;
  const bool video_resized = OnVideoResize(width, height);
  if (video_width_ == 0 || video_height_ == 0) return;
  // The mode's flag is taken whatever else asks for the rebuild, so one change rebuilds once.
  const bool mode_changed = mode_changed_.exchange(false);
  // A missing target covers the first frame after Init and the first after a recovery, when no
  // target has been built yet.
  if (window_resized || video_resized || mode_changed || kind_switched || !target_) {
    if (!D3DReset(width, height)) {
      D11_ERROR("D3DReset failed!");
      // Any failed rebuild is treated as a lost device, so the next frame starts over with a new
      // device rather than drawing with half-built objects.
      device_lost_ = true;
      return;
    }
  } else if (region_changed_) {
    // Moving the region changes neither the buffers nor the textures, so recomputing the
    // rectangles is enough.
    region_changed_ = false;
    UpdateDisplayArea();
    UpdateVertexBuffer();
    UpdateViewport();
  }
  if (!context_ || !target_) {
    D11_ERROR("Invalid D3D resource!");
    return;
  }
  ID3D11RenderTargetView* target = target_.get();
  // The flip model unbinds the back buffer at each present, so the target has to be bound for
  // every frame although the rest of the pipeline stays bound.
  context_->OMSetRenderTargets(1, &target, nullptr);
  context_->ClearRenderTargetView(target, kBlack);
  if (yuv) {
    // The planes follow each other without padding: Y, then two chroma planes of a quarter of its
    // size. For 640x480 luma is 307200, so the second plane starts there and the third at 307200 *
    // 5 / 4 = 384000.
    const size_t luma = size_t{width} * height;
    context_->UpdateSubresource(yuv_textures_[0].get(), 0, nullptr, data, width, 0);
    context_->UpdateSubresource(yuv_textures_[1].get(), 0, nullptr, data + luma, width / 2, 0);
    context_->UpdateSubresource(yuv_textures_[2].get(), 0, nullptr, data + luma * 5 / 4, width / 2, 0);
  } else {
    context_->UpdateSubresource(rgb_texture_.get(), 0, nullptr, data, pitch, 0);
  }
  context_->DrawIndexed(6, 0, 0);
  if (!swap_chain_) {
    D11_ERROR("D3D Error: _pD3D11SwapChain is NULL");
    return;
  }
  // An interval of 0 presents without waiting for the vertical blank, so the delivering thread is
  // not held to the display's rate.
  const HRESULT hr = swap_chain_->Present(0, 0);
  if (IsDeviceLoss(hr)) {
    device_lost_ = true;
    D11_ERROR("D3D Device lost!");
  } else if (hr == DXGI_ERROR_WAS_STILL_DRAWING) {
    D11_ERROR("DXGI_ERROR_WAS_STILL_DRAWING");
  }
}

// Returns 1 for a null or empty picture, -1 for a buffer that is too short and 0 otherwise, even
// when Present skips the frame. A length of 0 means unknown and turns the length check off. A
// 640x480 picture needs 640 * 480 * 3 / 2 = 460800 bytes.
int32_t VideoRenderDirect3D11::DeliverFrame(const uint8_t* i420, uint32_t width, uint32_t height, uint32_t length,
                                            uint32_t) {
  if (i420 == nullptr || width == 0 || height == 0) return 1;
  // A picture shorter than its size says is not read past its end.
  if (length != 0 && length < width * height * 3 / 2) return -1;
  Lock lock(lock_);
  Present(true, i420, width, width, height);
  return 0;
}

// Rows must be packed at four bytes per pixel. Null and empty pictures are turned away by Present,
// and the result is 0 in that case too.
int32_t VideoRenderDirect3D11::DeliverRGBFrame(const uint8_t* bgra, uint32_t width, uint32_t height) {
  Lock lock(lock_);
  Present(false, bgra, 4 * width, width, height);
  return 0;
}

int32_t VideoRenderDirect3D11::DeliverStartImageFrame(const uint8_t* i420, uint32_t width, uint32_t height,
                                                      uint32_t length, uint32_t time_stamp) {
  return DeliverFrame(i420, width, height, length, time_stamp);
}

// ---- the interface ----

int32_t VideoRenderDirect3D11::Init() {
  Lock lock(lock_);
  return D3DInitialize(window_) ? 0 : -1;
}

// Each stream keeps its own channel, so a second stream never takes the first one's away.
VideoRenderCallback* VideoRenderDirect3D11::CreateChannel(uint32_t stream_id, uint32_t, float, float, float, float) {
  Lock lock(lock_);
  // Made before it is filed, so that running out of memory leaves no empty entry behind.
  auto channel = std::make_unique<RenderWinChannel>(*this);
  auto& slot = channels_[stream_id];
  slot = std::move(channel);
  return slot.get();
}

int32_t VideoRenderDirect3D11::DeleteChannel(uint32_t stream_id) {
  Lock lock(lock_);
  channels_.erase(stream_id);
  return 0;
}

int32_t VideoRenderDirect3D11::RegisterRenderLost(RenderLost*) { return 0; }
int32_t VideoRenderDirect3D11::DeregisterRenderLost() { return 0; }

// The callback is used only under lock_, so once this returns to another thread, the previous
// callback is neither running nor called again. Null turns notification off.
int32_t VideoRenderDirect3D11::RegisterRenderFailNotify(RenderFailNotify* callback) {
  Lock lock(lock_);
  render_fail_ = callback;
  return 0;
}
int32_t VideoRenderDirect3D11::DeRegisterRenderFailNotify() { return RegisterRenderFailNotify(nullptr); }

int32_t VideoRenderDirect3D11::SetDisplayMode(int32_t mode) {
  // The mode is stored before the flag is raised, so a frame that takes the flag also sees the new
  // mode. Both are atomic, and this call need not wait for a frame being drawn. Setting the
  // current mode again causes no rebuild.
  if (display_mode_.exchange(mode) != mode) mode_changed_ = true;
  D11_TRACE(kLevelInfo, "Current VideoDisplayMode is %d,renderID:%p", mode, static_cast<void*>(this));
  return 0;
}

int32_t VideoRenderDirect3D11::SetRegion(int32_t x, int32_t y, int32_t, int32_t) {
  Lock lock(lock_);
  // Narrowed before the comparison, so that it tests the values actually stored. Outside region
  // mode the position is only remembered, and it is used when the display area is next computed.
  const auto rx = static_cast<int16_t>(x), ry = static_cast<int16_t>(y);
  if (display_mode_ == static_cast<int32_t>(DisplayMode::kRegion) && (rx != region_x_ || ry != region_y_)) {
    region_changed_ = true;
  }
  region_x_ = rx;
  region_y_ = ry;
  return 0;
}

// Reports the area last computed for drawing, so a position just given to SetRegion does not show
// until a frame has used it. Null pointers are skipped.
int32_t VideoRenderDirect3D11::GetRegion(int32_t* x, int32_t* y, int32_t* scale_bits) {
  Lock lock(lock_);
  if (x != nullptr) *x = area_.origin_x;
  if (y != nullptr) *y = area_.origin_y;
  // The scale travels as its bit pattern, not as a rounded number: a float of 1.0 arrives as
  // 1065353216, and the caller must turn the bits back.
  if (scale_bits != nullptr) *scale_bits = std::bit_cast<int32_t>(area_.scale);
  return 0;
}

int32_t VideoRenderDirect3D11::SetRenderMode(int32_t) { return 0; }

// Only raises the flag; the device itself is replaced when the next valid frame reaches Present.
void VideoRenderDirect3D11::LoseDevice() {
  Lock lock(lock_);
  device_lost_ = true;
}

// The caller gets its own reference, which keeps this device alive even after the renderer has
// moved to a new one. The result is empty when there is no device.
ComPtr<ID3D11Device> VideoRenderDirect3D11::ShareDevice() const {
  Lock lock(lock_);
  return device_.Share();
}

}  // namespace ovx_engine
