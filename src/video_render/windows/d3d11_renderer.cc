#include "video_render/windows/d3d11_renderer.h"

#include <d3dcompiler.h>

#include <cstring>

#include "system_wrappers/trace.h"
#include "video_render/windows/d3d11_shaders.h"

namespace ovx_engine {
namespace {

struct Vertex {
  float x, y, z;
  float u, v;
};
constexpr uint32_t kIndices[6] = {0, 1, 2, 2, 3, 0};

using CreateDeviceFn = decltype(&D3D11CreateDevice);

// Direct3D 11 and its shader compiler are looked up once and stay loaded for the life of the process.
struct Libraries {
  CreateDeviceFn create_device = nullptr;
  pD3DCompile compile = nullptr;
};
const Libraries& Load() {
  static const Libraries libraries = [] {
    Libraries l;
    if (HMODULE d3d11 = LoadLibraryW(L"d3d11.dll")) {
      l.create_device =
          reinterpret_cast<CreateDeviceFn>(reinterpret_cast<void*>(GetProcAddress(d3d11, "D3D11CreateDevice")));
    }
    for (const wchar_t* name : {L"d3dcompiler_47.dll", L"d3dcompiler_43.dll"}) {
      if (HMODULE compiler = LoadLibraryW(name)) {
        l.compile = reinterpret_cast<pD3DCompile>(reinterpret_cast<void*>(GetProcAddress(compiler, "D3DCompile")));
        if (l.compile != nullptr) break;
      }
    }
    return l;
  }();
  return libraries;
}

bool Compile(const char* source, const char* target, ComPtr<ID3DBlob>& code) {
  const pD3DCompile compile = Load().compile;
  if (compile == nullptr) {
    OVX_TRACE(kModuleAll, kLevelError | kKeyLog, kNoTraceId, "D3DCompile is NULL");
    return false;
  }
  ComPtr<ID3DBlob> errors;
  const HRESULT hr = compile(source, std::strlen(source), nullptr, nullptr, nullptr, "main", target,
                             D3DCOMPILE_OPTIMIZATION_LEVEL3, 0, code.Put(), errors.Put());
  if (FAILED(hr)) {
    OVX_TRACE(kModuleAll, kLevelError | kKeyLog, kNoTraceId, "D3DCompile %s failed: %lx %s", target, hr,
              errors ? static_cast<const char*>(errors->GetBufferPointer()) : "");
    return false;
  }
  return true;
}

}  // namespace

VideoRenderDirect3D11::VideoRenderDirect3D11(HWND window) : window_(window) { CreateDevice(); }

VideoRenderDirect3D11::~VideoRenderDirect3D11() { ReleaseAll(); }

bool VideoRenderDirect3D11::CreateDevice() {
  const CreateDeviceFn create = Load().create_device;
  if (create == nullptr) {
    OVX_TRACE(kModuleAll, kLevelError | kKeyLog, kNoTraceId, "D3D11CreateDevice is NULL");
    return false;
  }
  const D3D_FEATURE_LEVEL levels[] = {D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_10_1, D3D_FEATURE_LEVEL_10_0};
  for (D3D_DRIVER_TYPE type : {D3D_DRIVER_TYPE_HARDWARE, D3D_DRIVER_TYPE_WARP}) {
    D3D_FEATURE_LEVEL level{};
    const HRESULT hr = create(nullptr, type, nullptr, D3D11_CREATE_DEVICE_BGRA_SUPPORT, levels, 3, D3D11_SDK_VERSION,
                              device_.Put(), &level, context_.Put());
    if (SUCCEEDED(hr)) {
      OVX_TRACE(kModuleAll, kLevelInfo | kKeyLog, kNoTraceId, "CreateDevice level: 0x%x, driverType: %d", level, type);
      return true;
    }
    OVX_TRACE(kModuleAll, kLevelError | kKeyLog, kNoTraceId, "D3D11CreateDevice failed: %ld, driverType: %d", hr, type);
  }
  Trace::AddReport("WIN_RENDER_TAG", "windows platform direct3d11 render mode create failed");
  return false;
}

bool VideoRenderDirect3D11::CreatePipeline() {
  ComPtr<IDXGIDevice> dxgi_device;
  ComPtr<IDXGIAdapter> adapter;
  ComPtr<IDXGIFactory> factory;
  if (FAILED(device_->QueryInterface(__uuidof(IDXGIDevice), reinterpret_cast<void**>(dxgi_device.Put()))) ||
      FAILED(dxgi_device->GetAdapter(adapter.Put())) ||
      FAILED(adapter->GetParent(__uuidof(IDXGIFactory), reinterpret_cast<void**>(factory.Put())))) {
    OVX_TRACE(kModuleAll, kLevelError | kKeyLog, kNoTraceId, "GetParent(IDXGIFactory) failed");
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
  desc.SwapEffect = DXGI_SWAP_EFFECT_DISCARD;
  HRESULT hr = factory->CreateSwapChain(device_.get(), &desc, swap_chain_.Put());
  if (FAILED(hr)) {
    if (hr == E_ACCESSDENIED && render_fail_ != nullptr) render_fail_->OnRenderFail(1);
    Trace::AddReport("WIN_RENDER_TAG", "mcu render fail, CreateSwapChain 0x%lx", hr);
    OVX_TRACE(kModuleAll, kLevelError | kKeyLog, kNoTraceId, "CreateSwapChain failed: %ld", hr);
    return false;
  }

  ComPtr<ID3DBlob> vertex_code, rgb_code, yuv_code;
  if (!Compile(d3d11_shaders::kVertex, "vs_4_0", vertex_code) ||
      !Compile(d3d11_shaders::kRgbPixel, "ps_4_0", rgb_code) ||
      !Compile(d3d11_shaders::kYuvPixel, "ps_4_0", yuv_code)) {
    return false;
  }
  if (FAILED(device_->CreateVertexShader(vertex_code->GetBufferPointer(), vertex_code->GetBufferSize(), nullptr,
                                         vertex_shader_.Put())) ||
      FAILED(device_->CreatePixelShader(rgb_code->GetBufferPointer(), rgb_code->GetBufferSize(), nullptr,
                                        rgb_shader_.Put())) ||
      FAILED(device_->CreatePixelShader(yuv_code->GetBufferPointer(), yuv_code->GetBufferSize(), nullptr,
                                        yuv_shader_.Put()))) {
    OVX_TRACE(kModuleAll, kLevelError | kKeyLog, kNoTraceId, "CreateShader failed");
    return false;
  }
  const D3D11_INPUT_ELEMENT_DESC elements[] = {
      {"POSITION", 0, DXGI_FORMAT_R32G32B32_FLOAT, 0, 0, D3D11_INPUT_PER_VERTEX_DATA, 0},
      {"TEXCOORD", 0, DXGI_FORMAT_R32G32_FLOAT, 0, D3D11_APPEND_ALIGNED_ELEMENT, D3D11_INPUT_PER_VERTEX_DATA, 0}};
  if (FAILED(device_->CreateInputLayout(elements, 2, vertex_code->GetBufferPointer(), vertex_code->GetBufferSize(),
                                        layout_.Put()))) {
    OVX_TRACE(kModuleAll, kLevelError | kKeyLog, kNoTraceId, "CreateInputLayout failed");
    return false;
  }
  D3D11_BUFFER_DESC vertex_desc{
      sizeof(Vertex) * 4, D3D11_USAGE_DYNAMIC, D3D11_BIND_VERTEX_BUFFER, D3D11_CPU_ACCESS_WRITE, 0, 0};
  D3D11_BUFFER_DESC index_desc{sizeof kIndices, D3D11_USAGE_IMMUTABLE, D3D11_BIND_INDEX_BUFFER, 0, 0, 0};
  D3D11_SUBRESOURCE_DATA index_data{kIndices, 0, 0};
  if (FAILED(device_->CreateBuffer(&vertex_desc, nullptr, vertices_.Put())) ||
      FAILED(device_->CreateBuffer(&index_desc, &index_data, indices_.Put()))) {
    OVX_TRACE(kModuleAll, kLevelError | kKeyLog, kNoTraceId, "CreateBuffer failed");
    return false;
  }
  D3D11_SAMPLER_DESC sampler{};
  sampler.Filter = D3D11_FILTER_MIN_MAG_MIP_LINEAR;
  sampler.AddressU = sampler.AddressV = sampler.AddressW = D3D11_TEXTURE_ADDRESS_CLAMP;
  sampler.MaxAnisotropy = 1;
  sampler.ComparisonFunc = D3D11_COMPARISON_NEVER;
  sampler.MaxLOD = D3D11_FLOAT32_MAX;
  D3D11_RASTERIZER_DESC rasterizer{};
  rasterizer.FillMode = D3D11_FILL_SOLID;
  rasterizer.CullMode = D3D11_CULL_NONE;
  rasterizer.DepthClipEnable = TRUE;
  if (FAILED(device_->CreateSamplerState(&sampler, sampler_.Put())) ||
      FAILED(device_->CreateRasterizerState(&rasterizer, rasterizer_.Put()))) {
    OVX_TRACE(kModuleAll, kLevelError | kKeyLog, kNoTraceId, "CreateState failed");
    return false;
  }
  return true;
}

bool VideoRenderDirect3D11::CreateTargets(UINT window_width, UINT window_height) {
  target_.Reset();
  if (FAILED(swap_chain_->ResizeBuffers(2, window_width, window_height, DXGI_FORMAT_B8G8R8A8_UNORM, 0))) return false;
  ComPtr<ID3D11Texture2D> back_buffer;
  if (FAILED(swap_chain_->GetBuffer(0, __uuidof(ID3D11Texture2D), reinterpret_cast<void**>(back_buffer.Put()))) ||
      !back_buffer || FAILED(device_->CreateRenderTargetView(back_buffer.get(), nullptr, target_.Put()))) {
    OVX_TRACE(kModuleAll, kLevelError | kKeyLog, kNoTraceId, "CreateRTV failed");
    return false;
  }
  target_width_ = window_width;
  target_height_ = window_height;
  return true;
}

// Textures are made for the picture's size and kind together, and the size is recorded only once all of them
// exist, so a failure is tried again with the next picture.
bool VideoRenderDirect3D11::PrepareTextures(uint32_t width, uint32_t height, Kind kind) {
  if (width == texture_width_ && height == texture_height_ && kind == kind_) return true;
  for (auto& view : views_) view.Reset();
  for (auto& texture : textures_) texture.Reset();
  texture_width_ = texture_height_ = 0;
  kind_ = Kind::kNone;
  const int planes = kind == Kind::kYuv ? 3 : 1;
  for (int i = 0; i < planes; ++i) {
    D3D11_TEXTURE2D_DESC desc{};
    desc.Width = i == 0 ? width : width / 2;
    desc.Height = i == 0 ? height : height / 2;
    desc.MipLevels = desc.ArraySize = 1;
    desc.Format = kind == Kind::kYuv ? DXGI_FORMAT_R8_UNORM : DXGI_FORMAT_B8G8R8A8_UNORM;
    desc.SampleDesc = {1, 0};
    desc.Usage = D3D11_USAGE_DEFAULT;
    desc.BindFlags = D3D11_BIND_SHADER_RESOURCE;
    if (FAILED(device_->CreateTexture2D(&desc, nullptr, textures_[i].Put())) ||
        FAILED(device_->CreateShaderResourceView(textures_[i].get(), nullptr, views_[i].Put()))) {
      OVX_TRACE(kModuleAll, kLevelError | kKeyLog, kNoTraceId, "CreateTexture2D %d failed", i);
      return false;
    }
  }
  texture_width_ = width;
  texture_height_ = height;
  kind_ = kind;
  return true;
}

bool VideoRenderDirect3D11::EnsureReady() {
  if (!device_ && !CreateDevice()) return false;
  if (!initialised_) {
    if (!CreatePipeline()) {
      ReleaseAll();
      return false;
    }
    initialised_ = true;
  }
  RECT client{};
  GetClientRect(window_, &client);
  const auto w = static_cast<UINT>(client.right - client.left), h = static_cast<UINT>(client.bottom - client.top);
  if (w == 0 || h == 0) return false;
  if ((w != target_width_ || h != target_height_ || !target_) && !CreateTargets(w, h)) return false;
  return true;
}

int32_t VideoRenderDirect3D11::Init() {
  std::lock_guard lock(lock_);
  if (initialised_) return 0;
  if (!device_ || !IsWindow(window_)) return -1;
  if (!CreatePipeline()) {
    ReleaseAll();
    return -1;
  }
  initialised_ = true;
  return 0;
}

void VideoRenderDirect3D11::ReleaseAll() {
  for (auto& view : views_) view.Reset();
  for (auto& texture : textures_) texture.Reset();
  texture_width_ = texture_height_ = 0;
  kind_ = Kind::kNone;
  target_.Reset();
  target_width_ = target_height_ = 0;
  rasterizer_.Reset();
  sampler_.Reset();
  indices_.Reset();
  vertices_.Reset();
  layout_.Reset();
  yuv_shader_.Reset();
  rgb_shader_.Reset();
  vertex_shader_.Reset();
  swap_chain_.Reset();
  if (context_) context_->ClearState();
  context_.Reset();
  device_.Reset();
  initialised_ = false;
}

void VideoRenderDirect3D11::ReleaseDevice() {
  std::lock_guard lock(lock_);
  ReleaseAll();
}

int32_t VideoRenderDirect3D11::Present(uint32_t width, uint32_t height) {
  int32_t rx = region_x_, ry = region_y_;
  const DisplayRect r =
      ComputeDisplayRect(display_mode_, static_cast<int32_t>(target_width_), static_cast<int32_t>(target_height_),
                         static_cast<int32_t>(width), static_cast<int32_t>(height), rx, ry);
  region_x_ = rx;
  region_y_ = ry;
  const float left = -1.0f + 2.0f * r.left, right = -1.0f + 2.0f * r.right;
  const float top = 1.0f - 2.0f * r.top, bottom = 1.0f - 2.0f * r.bottom;
  D3D11_MAPPED_SUBRESOURCE mapped{};
  if (FAILED(context_->Map(vertices_.get(), 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped))) return -1;
  const Vertex quad[4] = {
      {left, bottom, 0, 0, 1}, {left, top, 0, 0, 0}, {right, top, 0, 1, 0}, {right, bottom, 0, 1, 1}};
  std::memcpy(mapped.pData, quad, sizeof quad);
  context_->Unmap(vertices_.get(), 0);

  const float black[4] = {0, 0, 0, 1};
  ID3D11RenderTargetView* target = target_.get();
  context_->OMSetRenderTargets(1, &target, nullptr);
  context_->ClearRenderTargetView(target, black);
  const D3D11_VIEWPORT viewport{0, 0, static_cast<float>(target_width_), static_cast<float>(target_height_), 0, 1};
  context_->RSSetViewports(1, &viewport);
  context_->RSSetState(rasterizer_.get());
  const UINT stride = sizeof(Vertex), offset = 0;
  ID3D11Buffer* vertices = vertices_.get();
  context_->IASetVertexBuffers(0, 1, &vertices, &stride, &offset);
  context_->IASetIndexBuffer(indices_.get(), DXGI_FORMAT_R32_UINT, 0);
  context_->IASetInputLayout(layout_.get());
  context_->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
  context_->VSSetShader(vertex_shader_.get(), nullptr, 0);
  context_->PSSetShader(kind_ == Kind::kYuv ? yuv_shader_.get() : rgb_shader_.get(), nullptr, 0);
  ID3D11ShaderResourceView* views[3] = {views_[0].get(), views_[1].get(), views_[2].get()};
  context_->PSSetShaderResources(0, kind_ == Kind::kYuv ? 3 : 1, views);
  ID3D11SamplerState* sampler = sampler_.get();
  context_->PSSetSamplers(0, 1, &sampler);
  context_->DrawIndexed(6, 0, 0);
  const HRESULT hr = swap_chain_->Present(0, 0);
  if (hr == DXGI_ERROR_DEVICE_REMOVED || hr == DXGI_ERROR_DEVICE_RESET) {
    OVX_TRACE(kModuleAll, kLevelError | kKeyLog, kNoTraceId, "Present: device lost %lx", hr);
    ReleaseAll();
    if (render_lost_ != nullptr) render_lost_->OnRenderLost(window_);
    return -1;
  }
  return SUCCEEDED(hr) ? 0 : -1;
}

int32_t VideoRenderDirect3D11::DeliverFrame(const uint8_t* i420, uint32_t width, uint32_t height, uint32_t length,
                                            uint32_t) {
  if (i420 == nullptr || width < 2 || height < 2 || length < width * height * 3 / 2) return -1;
  std::lock_guard lock(lock_);
  if (!EnsureReady() || !PrepareTextures(width, height, Kind::kYuv)) return -1;
  const uint8_t* planes[3] = {i420, i420 + width * height, i420 + width * height + (width / 2) * (height / 2)};
  const UINT pitches[3] = {width, width / 2, width / 2};
  for (int i = 0; i < 3; ++i) context_->UpdateSubresource(textures_[i].get(), 0, nullptr, planes[i], pitches[i], 0);
  return Present(width, height);
}

int32_t VideoRenderDirect3D11::DeliverRGBFrame(const uint8_t* bgra, uint32_t width, uint32_t height) {
  if (bgra == nullptr || width == 0 || height == 0) return -1;
  std::lock_guard lock(lock_);
  if (!EnsureReady() || !PrepareTextures(width, height, Kind::kRgb)) return -1;
  context_->UpdateSubresource(textures_[0].get(), 0, nullptr, bgra, width * 4, 0);
  return Present(width, height);
}

int32_t VideoRenderDirect3D11::DeliverStartImageFrame(const uint8_t* i420, uint32_t width, uint32_t height,
                                                      uint32_t length, uint32_t time_stamp) {
  return DeliverFrame(i420, width, height, length, time_stamp);
}

VideoRenderCallback* VideoRenderDirect3D11::CreateChannel(uint32_t stream_id, uint32_t, float, float, float, float) {
  std::lock_guard lock(lock_);
  auto& channel = channels_[stream_id];
  channel = std::make_unique<RenderWinChannel>(*this);
  return channel.get();
}

int32_t VideoRenderDirect3D11::DeleteChannel(uint32_t stream_id) {
  std::lock_guard lock(lock_);
  channels_.erase(stream_id);
  return 0;
}

int32_t VideoRenderDirect3D11::RegisterRenderLost(RenderLost* callback) {
  std::lock_guard lock(lock_);
  render_lost_ = callback;
  return 0;
}
int32_t VideoRenderDirect3D11::DeregisterRenderLost() { return RegisterRenderLost(nullptr); }
int32_t VideoRenderDirect3D11::RegisterRenderFailNotify(RenderFailNotify* callback) {
  std::lock_guard lock(lock_);
  render_fail_ = callback;
  return 0;
}
int32_t VideoRenderDirect3D11::DeRegisterRenderFailNotify() { return RegisterRenderFailNotify(nullptr); }

int32_t VideoRenderDirect3D11::SetDisplayMode(int32_t mode) {
  std::lock_guard lock(lock_);
  display_mode_ = mode;
  return 0;
}

int32_t VideoRenderDirect3D11::SetRegion(int32_t x, int32_t y, int32_t, int32_t) {
  std::lock_guard lock(lock_);
  region_x_ = x;
  region_y_ = y;
  return 0;
}

int32_t VideoRenderDirect3D11::GetRegion(int32_t* x, int32_t* y, int32_t*) {
  std::lock_guard lock(lock_);
  if (x != nullptr) *x = region_x_;
  if (y != nullptr) *y = region_y_;
  return 0;
}

int32_t VideoRenderDirect3D11::SetRenderMode(int32_t) { return 0; }

}  // namespace ovx_engine
