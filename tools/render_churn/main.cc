// Makes and lets go of graphics objects in a loop and prints, every few cycles, what the process holds: to tell
// memory the system's graphics runtime keeps from memory the engine's renderers keep.
//
//   ovx_render_churn --what KIND [--cycles N] [--every N] [--frames N]
//
// KIND is one of
//   d3d11        a Direct3D 11 device, a swap chain on a window, a texture with its view and a target view;
//                each frame uploads the texture, clears and presents
//                (--with states,buffers,shaders,draw,latency adds the renderer's other objects and calls one by
//                one: its pipeline states, its three buffers, its shaders with their input layout, the mapped
//                quad drawn, the frame latency)
//   d3d11-device a Direct3D 11 device alone
//   d3d9-object  the Direct3D 9 object alone
//   d3d9         the Direct3D 9 object, a device on a window and a texture; each frame fills the texture and
//                presents (--with draw: and draws it on a quad through the fixed pipeline, as the renderer does;
//                buffers: the quad in a vertex buffer of the default pool, as the renderer keeps it)
//   d3d9-thread  as d3d9, with the device made on a thread of its own, as the Direct3D 9 renderer makes it
//   d3d9-drawer  as d3d9-thread, with the frames drawn on a third thread that ends with the cycle, as the
//                renderer's drawing thread ends with its last stream
//   ddraw        a DirectDraw object and its capabilities, as the Direct3D 9 renderer probes them
//   threads      three named threads started and joined, as the Direct3D 9 renderer's jobs and drawing thread
//   render11     the engine's Direct3D 11 renderer on a window, fed I420 pictures
//   render9      the engine's Direct3D 9 renderer on a window, fed I420 pictures, its drawing thread drawing them,
//                and the process-wide Direct3D 9 object let go after each cycle, as at an engine's end
// Each cycle's device must come back to no references when the cycle lets go of it; a cycle where one does not
// is counted and named in the lines.
#include <windows.h>
// After windows.h, which they need.
#include <d3d11.h>
#include <d3d9.h>
#include <d3dcompiler.h>
#include <ddraw.h>
#include <dxgi1_2.h>
#include <psapi.h>
#include <tlhelp32.h>

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "parse_number.h"
#include "system_wrappers/joinable_thread.h"
#include "system_wrappers/platform.h"
#include "video_render/video_render.h"
#include "video_render/windows/d3d11_renderer.h"
#include "video_render/windows/d3d9_internal.h"
#include "video_render/windows/d3d9_renderer.h"
#include "windows/process_resources.h"

namespace {

// Releases what it holds when it goes; Release's answer for the last reference is kept for the check.
template <typename T>
struct Held {
  T* p = nullptr;
  ~Held() {
    if (p != nullptr) p->Release();
  }
  T** put() { return &p; }
  ULONG Drop() {
    const ULONG left = p != nullptr ? p->Release() : 0;
    p = nullptr;
    return left;
  }
};

uint32_t Threads() {
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return 0;
  THREADENTRY32 entry{};
  entry.dwSize = sizeof(entry);
  uint32_t count = 0;
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID == GetCurrentProcessId()) ++count;
  }
  CloseHandle(snapshot);
  return count;
}

// Busy blocks by heap: the process heap, the C runtime heap this program's (and the engine's) malloc draws on,
// and each other heap by its address.
void Report(int cycle, int unreleased) {
  const HANDLE process_heap = GetProcessHeap();
  const HANDLE runtime_heap = reinterpret_cast<HANDLE>(_get_heap_handle());
  std::string heaps;
  for (HANDLE heap : ovx_tools::ProcessHeaps()) {
    const ovx_tools::HeapUse use = ovx_tools::BusyBlocks(heap);
    char line[96];
    const char* name = heap == process_heap ? "process" : heap == runtime_heap ? "runtime" : nullptr;
    if (name != nullptr) {
      std::snprintf(line, sizeof(line), " %s=%llu:%llu", name, static_cast<unsigned long long>(use.blocks),
                    static_cast<unsigned long long>(use.bytes / 1024));
    } else {
      std::snprintf(line, sizeof(line), " %p=%llu:%llu", static_cast<void*>(heap),
                    static_cast<unsigned long long>(use.blocks), static_cast<unsigned long long>(use.bytes / 1024));
    }
    heaps += line;
  }
  std::printf("cycle=%d private_kib=%llu threads=%u handles=%u unreleased=%d heaps(blocks:KiB):%s\n", cycle,
              static_cast<unsigned long long>(ovx_tools::CommittedPrivateBytes() / 1024), Threads(),
              ovx_tools::CountHandles(), unreleased, heaps.c_str());
  std::fflush(stdout);
}

HWND MakeWindow() {
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = DefWindowProcW;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = L"ovx_render_churn";
  RegisterClassW(&window_class);
  return CreateWindowW(L"ovx_render_churn", L"ovx_render_churn", WS_OVERLAPPEDWINDOW, 0, 0, 320, 180, nullptr, nullptr,
                       window_class.hInstance, nullptr);
}

void Pump() {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
}

constexpr int kWidth = 640, kHeight = 360;

std::vector<uint8_t> Picture(int frame) {
  std::vector<uint8_t> i420(kWidth * kHeight * 3 / 2);
  for (size_t i = 0; i < i420.size(); ++i) i420[i] = static_cast<uint8_t>(i * 7 + frame * 13);
  return i420;
}

struct D3D11Pieces {
  bool states = false, buffers = false, shaders = false, draw = false, latency = false;
};
D3D11Pieces pieces;

constexpr char kVertexShader[] =
    "struct Out { float4 p : SV_POSITION; float2 t : TEXCOORD0; };\n"
    "Out main(float3 p : POSITION, float2 t : TEXCOORD) { Out o; o.p = float4(p, 1); o.t = t; return o; }\n";
constexpr char kPixelShader[] =
    "Texture2D y : register(t0); SamplerState s : register(s0);\n"
    "float4 main(float4 p : SV_POSITION, float2 t : TEXCOORD0) : SV_TARGET { return y.Sample(s, t).rrrr; }\n";

// Compiled once for the process, as the renderer does.
ID3DBlob* Compiled(const char* source, const char* target) {
  static pD3DCompile compile = [] {
    HMODULE compiler = LoadLibraryW(L"d3dcompiler_47.dll");
    return compiler != nullptr
               ? reinterpret_cast<pD3DCompile>(reinterpret_cast<void*>(GetProcAddress(compiler, "D3DCompile")))
               : nullptr;
  }();
  ID3DBlob* code = nullptr;
  if (compile == nullptr ||
      FAILED(compile(source, std::strlen(source), nullptr, nullptr, nullptr, "main", target, 0, 0, &code, nullptr))) {
    return nullptr;
  }
  return code;
}

// The renderer's objects beyond the swap chain and the textures, made and (with `draw`) used as it does.
bool D3D11Extras(ID3D11Device* device, ID3D11DeviceContext* context, ID3D11ShaderResourceView* view, int frames,
                 ID3D11RenderTargetView* target, IDXGISwapChain1* swap_chain) {
  Held<ID3D11BlendState> blend;
  Held<ID3D11DepthStencilState> depth;
  Held<ID3D11RasterizerState> rasterizer;
  Held<ID3D11SamplerState> sampler;
  if (pieces.states) {
    D3D11_BLEND_DESC blend_desc{};
    blend_desc.RenderTarget[0] = {FALSE,           D3D11_BLEND_ONE,  D3D11_BLEND_ZERO,   D3D11_BLEND_OP_ADD,
                                  D3D11_BLEND_ONE, D3D11_BLEND_ZERO, D3D11_BLEND_OP_ADD, D3D11_COLOR_WRITE_ENABLE_ALL};
    D3D11_DEPTH_STENCIL_DESC depth_desc{};
    depth_desc.DepthFunc = D3D11_COMPARISON_LESS;
    depth_desc.FrontFace = {D3D11_STENCIL_OP_KEEP, D3D11_STENCIL_OP_KEEP, D3D11_STENCIL_OP_KEEP,
                            D3D11_COMPARISON_ALWAYS};
    depth_desc.BackFace = depth_desc.FrontFace;
    D3D11_RASTERIZER_DESC rasterizer_desc{};
    rasterizer_desc.FillMode = D3D11_FILL_SOLID;
    rasterizer_desc.CullMode = D3D11_CULL_NONE;
    rasterizer_desc.DepthClipEnable = TRUE;
    D3D11_SAMPLER_DESC sampler_desc{};
    sampler_desc.Filter = D3D11_FILTER_MIN_MAG_MIP_LINEAR;
    sampler_desc.AddressU = sampler_desc.AddressV = sampler_desc.AddressW = D3D11_TEXTURE_ADDRESS_CLAMP;
    sampler_desc.ComparisonFunc = D3D11_COMPARISON_NEVER;
    sampler_desc.MaxLOD = D3D11_FLOAT32_MAX;
    if (FAILED(device->CreateBlendState(&blend_desc, blend.put())) ||
        FAILED(device->CreateDepthStencilState(&depth_desc, depth.put())) ||
        FAILED(device->CreateRasterizerState(&rasterizer_desc, rasterizer.put())) ||
        FAILED(device->CreateSamplerState(&sampler_desc, sampler.put()))) {
      std::fprintf(stderr, "a pipeline state could not be made\n");
      return false;
    }
  }
  Held<ID3D11Buffer> vertices, indices, constants;
  if (pieces.buffers) {
    static const uint32_t kIndices[6] = {0, 1, 2, 2, 3, 0};
    static const float kConstants[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    const D3D11_BUFFER_DESC vertex_desc{80, D3D11_USAGE_DYNAMIC, D3D11_BIND_VERTEX_BUFFER, D3D11_CPU_ACCESS_WRITE, 0,
                                        0};
    const D3D11_BUFFER_DESC index_desc{sizeof kIndices, D3D11_USAGE_IMMUTABLE, D3D11_BIND_INDEX_BUFFER, 0, 0, 0};
    const D3D11_BUFFER_DESC constant_desc{
        sizeof kConstants, D3D11_USAGE_IMMUTABLE, D3D11_BIND_CONSTANT_BUFFER, 0, 0, 0};
    const D3D11_SUBRESOURCE_DATA index_data{kIndices, 0, 0}, constant_data{kConstants, 0, 0};
    if (FAILED(device->CreateBuffer(&vertex_desc, nullptr, vertices.put())) ||
        FAILED(device->CreateBuffer(&index_desc, &index_data, indices.put())) ||
        FAILED(device->CreateBuffer(&constant_desc, &constant_data, constants.put()))) {
      std::fprintf(stderr, "a buffer could not be made\n");
      return false;
    }
  }
  Held<ID3D11VertexShader> vertex_shader;
  Held<ID3D11PixelShader> pixel_shader;
  Held<ID3D11InputLayout> layout;
  if (pieces.shaders) {
    static ID3DBlob* vertex_code = Compiled(kVertexShader, "vs_4_0");
    static ID3DBlob* pixel_code = Compiled(kPixelShader, "ps_4_0");
    const D3D11_INPUT_ELEMENT_DESC elements[] = {
        {"POSITION", 0, DXGI_FORMAT_R32G32B32_FLOAT, 0, 0, D3D11_INPUT_PER_VERTEX_DATA, 0},
        {"TEXCOORD", 0, DXGI_FORMAT_R32G32_FLOAT, 0, D3D11_APPEND_ALIGNED_ELEMENT, D3D11_INPUT_PER_VERTEX_DATA, 0}};
    if (vertex_code == nullptr || pixel_code == nullptr ||
        FAILED(device->CreateVertexShader(vertex_code->GetBufferPointer(), vertex_code->GetBufferSize(), nullptr,
                                          vertex_shader.put())) ||
        FAILED(device->CreatePixelShader(pixel_code->GetBufferPointer(), pixel_code->GetBufferSize(), nullptr,
                                         pixel_shader.put())) ||
        FAILED(device->CreateInputLayout(elements, 2, vertex_code->GetBufferPointer(), vertex_code->GetBufferSize(),
                                         layout.put()))) {
      std::fprintf(stderr, "a shader or the input layout could not be made\n");
      return false;
    }
  }
  if (pieces.draw && vertices.p != nullptr && vertex_shader.p != nullptr) {
    constexpr float kBlack[4] = {0, 0, 0, 1};
    const D3D11_VIEWPORT viewport{0, 0, 320, 180, 0, 1};
    for (int frame = 0; frame < frames; ++frame) {
      D3D11_MAPPED_SUBRESOURCE mapped{};
      if (SUCCEEDED(context->Map(vertices.p, 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped))) {
        if (mapped.pData != nullptr) std::memset(mapped.pData, 0, 80);
        context->Unmap(vertices.p, 0);
      }
      const UINT stride = 20, offset = 0;
      context->IASetInputLayout(layout.p);
      context->IASetVertexBuffers(0, 1, &vertices.p, &stride, &offset);
      context->IASetIndexBuffer(indices.p, DXGI_FORMAT_R32_UINT, 0);
      context->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
      context->VSSetConstantBuffers(0, 1, &constants.p);
      context->VSSetShader(vertex_shader.p, nullptr, 0);
      context->PSSetShader(pixel_shader.p, nullptr, 0);
      context->PSSetShaderResources(0, 1, &view);
      if (sampler.p != nullptr) context->PSSetSamplers(0, 1, &sampler.p);
      if (rasterizer.p != nullptr) context->RSSetState(rasterizer.p);
      if (depth.p != nullptr) context->OMSetDepthStencilState(depth.p, 0);
      context->RSSetViewports(1, &viewport);
      context->OMSetRenderTargets(1, &target, nullptr);
      context->ClearRenderTargetView(target, kBlack);
      context->DrawIndexed(6, 0, 0);
      swap_chain->Present(0, 0);
    }
  }
  context->ClearState();
  context->Flush();
  return true;
}

// One cycle of each kind; false when a device kept references after the cycle let go of it.
bool D3D11Device(bool with_window, HWND window, int frames) {
  Held<ID3D11Device> device;
  Held<ID3D11DeviceContext> context;
  const D3D_FEATURE_LEVEL levels[] = {D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_10_1, D3D_FEATURE_LEVEL_10_0};
  HRESULT hr = D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, D3D11_CREATE_DEVICE_BGRA_SUPPORT, levels,
                                 3, D3D11_SDK_VERSION, device.put(), nullptr, context.put());
  if (FAILED(hr)) {
    std::fprintf(stderr, "D3D11CreateDevice failed: 0x%lx\n", hr);
    return false;
  }
  if (with_window) {
    Held<IDXGIDevice> dxgi_device;
    Held<IDXGIAdapter> adapter;
    Held<IDXGIFactory2> factory;
    Held<IDXGISwapChain1> swap_chain;
    Held<ID3D11Texture2D> back_buffer, texture;
    Held<ID3D11RenderTargetView> target;
    Held<ID3D11ShaderResourceView> view;
    DXGI_SWAP_CHAIN_DESC1 desc{};
    desc.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
    desc.SampleDesc = {1, 0};
    desc.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
    desc.BufferCount = 2;
    desc.Scaling = DXGI_SCALING_STRETCH;
    desc.SwapEffect = DXGI_SWAP_EFFECT_FLIP_SEQUENTIAL;
    if (pieces.latency) {
      Held<IDXGIDevice2> dxgi_device2;
      if (SUCCEEDED(device.p->QueryInterface(__uuidof(IDXGIDevice2), reinterpret_cast<void**>(dxgi_device2.put())))) {
        dxgi_device2.p->SetMaximumFrameLatency(1);
      }
    }
    if (FAILED(device.p->QueryInterface(__uuidof(IDXGIDevice), reinterpret_cast<void**>(dxgi_device.put()))) ||
        FAILED(dxgi_device.p->GetAdapter(adapter.put())) ||
        FAILED(adapter.p->GetParent(__uuidof(IDXGIFactory2), reinterpret_cast<void**>(factory.put()))) ||
        FAILED(factory.p->CreateSwapChainForHwnd(device.p, window, &desc, nullptr, nullptr, swap_chain.put())) ||
        FAILED(swap_chain.p->GetBuffer(0, __uuidof(ID3D11Texture2D), reinterpret_cast<void**>(back_buffer.put()))) ||
        FAILED(device.p->CreateRenderTargetView(back_buffer.p, nullptr, target.put()))) {
      std::fprintf(stderr, "the swap chain or its target could not be made\n");
      return false;
    }
    D3D11_TEXTURE2D_DESC texture_desc{};
    texture_desc.Width = kWidth;
    texture_desc.Height = kHeight;
    texture_desc.MipLevels = texture_desc.ArraySize = 1;
    texture_desc.Format = DXGI_FORMAT_R8_UNORM;
    texture_desc.SampleDesc = {1, 0};
    texture_desc.Usage = D3D11_USAGE_DEFAULT;
    texture_desc.BindFlags = D3D11_BIND_SHADER_RESOURCE;
    if (FAILED(device.p->CreateTexture2D(&texture_desc, nullptr, texture.put())) ||
        FAILED(device.p->CreateShaderResourceView(texture.p, nullptr, view.put()))) {
      std::fprintf(stderr, "the texture or its view could not be made\n");
      return false;
    }
    constexpr float kBlack[4] = {0, 0, 0, 1};
    for (int frame = 0; frame < frames; ++frame) {
      const std::vector<uint8_t> picture = Picture(frame);
      context.p->UpdateSubresource(texture.p, 0, nullptr, picture.data(), kWidth, 0);
      context.p->OMSetRenderTargets(1, &target.p, nullptr);
      context.p->ClearRenderTargetView(target.p, kBlack);
      swap_chain.p->Present(0, 0);
    }
    if (!D3D11Extras(device.p, context.p, view.p, frames, target.p, swap_chain.p)) return false;
  }
  // Everything made on the device goes with the objects above; the context is part of the device.
  context.Drop();
  return device.Drop() == 0;
}

bool D3D9Object() {
  Held<IDirect3D9> d3d;
  d3d.p = Direct3DCreate9(D3D_SDK_VERSION);
  if (d3d.p == nullptr) {
    std::fprintf(stderr, "Direct3DCreate9 failed\n");
    return false;
  }
  return d3d.Drop() == 0;
}

bool D3D9Device(HWND window, int frames, bool on_thread, bool draw_on_thread = false) {
  Held<IDirect3D9> d3d;
  d3d.p = Direct3DCreate9(D3D_SDK_VERSION);
  if (d3d.p == nullptr) return false;
  D3DPRESENT_PARAMETERS params{};
  params.SwapEffect = D3DSWAPEFFECT_DISCARD;
  params.Windowed = TRUE;
  params.BackBufferFormat = D3DFMT_UNKNOWN;
  Held<IDirect3DDevice9> device;
  Held<IDirect3DTexture9> texture;
  HRESULT made = E_FAIL;
  auto make = [&] {
    made = d3d.p->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, window,
                               D3DCREATE_SOFTWARE_VERTEXPROCESSING | D3DCREATE_MULTITHREADED, &params, device.put());
  };
  if (on_thread) {
    ovx_engine::JoinableThread maker(make);
    maker.join();
  } else {
    make();
  }
  if (FAILED(made) || FAILED(device.p->CreateTexture(kWidth, kHeight, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED,
                                                     texture.put(), nullptr))) {
    std::fprintf(stderr, "the Direct3D 9 device or its texture could not be made\n");
    return false;
  }
  // The renderer's quad: position, colour and texture coordinates, drawn through the fixed pipeline.
  struct QuadVertex {
    float x, y, z;
    DWORD colour;
    float u, v;
  };
  static constexpr QuadVertex kQuad[4] = {{-1, -1, 0, 0xFFFFFFFF, 0, 1},
                                          {-1, 1, 0, 0xFFFFFFFF, 0, 0},
                                          {1, -1, 0, 0xFFFFFFFF, 1, 1},
                                          {1, 1, 0, 0xFFFFFFFF, 1, 0}};
  constexpr DWORD kFvf = D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1;
  Held<IDirect3DVertexBuffer9> vertices;
  if (pieces.buffers) {
    // With `buffers` the quad lies in a vertex buffer of the default pool, as the renderer's does.
    void* data = nullptr;
    if (FAILED(device.p->CreateVertexBuffer(sizeof kQuad, 0, kFvf, D3DPOOL_DEFAULT, vertices.put(), nullptr)) ||
        FAILED(vertices.p->Lock(0, sizeof kQuad, &data, 0))) {
      std::fprintf(stderr, "the vertex buffer could not be made\n");
      return false;
    }
    std::memcpy(data, kQuad, sizeof kQuad);
    vertices.p->Unlock();
  }
  auto draw = [&] {
    for (int frame = 0; frame < frames; ++frame) {
      D3DLOCKED_RECT locked{};
      if (SUCCEEDED(texture.p->LockRect(0, &locked, nullptr, 0))) {
        for (int row = 0; row < kHeight; ++row) {
          std::memset(static_cast<uint8_t*>(locked.pBits) + row * locked.Pitch, frame, kWidth * 4);
        }
        texture.p->UnlockRect(0);
      }
      device.p->Clear(0, nullptr, D3DCLEAR_TARGET, D3DCOLOR_ARGB(0xFF, 0, 0, 0), 1.0f, 0);
      if (SUCCEEDED(device.p->BeginScene())) {
        device.p->SetTexture(0, texture.p);
        if (pieces.draw) {
          device.p->SetFVF(kFvf);
          if (vertices.p != nullptr) {
            device.p->SetStreamSource(0, vertices.p, 0, sizeof(QuadVertex));
            device.p->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2);
          } else {
            device.p->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, kQuad, sizeof(QuadVertex));
          }
        }
        device.p->SetTexture(0, nullptr);
        device.p->EndScene();
      }
      device.p->Present(nullptr, nullptr, nullptr, nullptr);
    }
  };
  if (draw_on_thread) {
    ovx_engine::JoinableThread drawer(draw);
    drawer.join();
  } else {
    draw();
  }
  device.p->SetStreamSource(0, nullptr, 0, 0);
  vertices.Drop();
  texture.Drop();
  const bool released = device.Drop() == 0;
  return d3d.Drop() == 0 && released;
}

bool DirectDraw() {
  Held<IDirectDraw7> direct_draw;
  if (FAILED(DirectDrawCreateEx(nullptr, reinterpret_cast<void**>(direct_draw.put()), IID_IDirectDraw7, nullptr))) {
    std::fprintf(stderr, "DirectDrawCreateEx failed\n");
    return false;
  }
  DDCAPS driver{}, emulation{};
  driver.dwSize = emulation.dwSize = sizeof(DDCAPS);
  direct_draw.p->GetCaps(&driver, &emulation);
  return direct_draw.Drop() == 0;
}

void NamedThreads() {
  for (const char* name : {"ScreenInitDev", "ScreenCreateTex", "ScreenUpdate"}) {
    ovx_engine::JoinableThread thread([name] {
      ovx_engine::platform::SetCurrentThreadName(name);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    thread.join();
  }
}

// The engine's renderers: their devices are theirs, so what is checked is that the renderer goes whole.
bool Render11(HWND window, int frames) {
  auto renderer = std::make_unique<ovx_engine::VideoRenderDirect3D11>(window);
  if (!renderer->HasDevice() || renderer->Init() != 0) {
    std::fprintf(stderr, "the Direct3D 11 renderer could not start\n");
    return false;
  }
  renderer->CreateChannel(1, 0, 0, 0, 1, 1);
  for (int frame = 0; frame < frames; ++frame) {
    const std::vector<uint8_t> picture = Picture(frame);
    renderer->DeliverFrame(picture.data(), kWidth, kHeight, static_cast<uint32_t>(picture.size()), 0);
    Pump();
  }
  renderer->DeleteChannel(1);
  // A reference of this cycle's own, released after the renderer's: it must be the last.
  ID3D11Device* device = renderer->ShareDevice().get();
  if (device == nullptr) return false;
  device->AddRef();
  renderer.reset();
  return device->Release() == 0;
}

bool Render9(HWND window, int frames) {
  // A reference of this cycle's own to the process-wide object: once the renderer and the engine's reference
  // are gone it must be the last (a device or surface left behind would hold the object through its device).
  IDirect3D9* d3d = ovx_engine::d3d9::SharedDirect3D9().get();
  if (d3d == nullptr) return false;
  d3d->AddRef();
  {
    ovx_engine::VideoRenderDirect3D9 renderer(window, 11);
    if (renderer.Init() != 0 || renderer.CreateChannel(1, 0, 0, 0, 1, 1) == nullptr) {
      std::fprintf(stderr, "the Direct3D 9 renderer could not start\n");
      return false;
    }
    for (int frame = 0; frame < frames; ++frame) {
      const std::vector<uint8_t> picture = Picture(frame);
      renderer.DeliverFrame(picture.data(), kWidth, kHeight, static_cast<uint32_t>(picture.size()), 0);
      Pump();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    renderer.DeleteChannel(1);
  }
  ovx_engine::VideoRenderDirect3D9::DeleteD3D9Device();
  return d3d->Release() == 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string what;
  int cycles = 200, every = 20, frames = 10;
  bool ok = true;
  for (int i = 1; i + 1 < argc && ok; i += 2) {
    const std::string a = argv[i];
    if (a == "--what") {
      what = argv[i + 1];
    } else if (a == "--cycles") {
      ok = ovx_tools::ParseWhole(argv[i + 1], 1, 1000000, cycles);
    } else if (a == "--every") {
      ok = ovx_tools::ParseWhole(argv[i + 1], 1, 1000000, every);
    } else if (a == "--with") {
      const std::string list = std::string(",") + argv[i + 1] + ",";
      pieces.states = list.find(",states,") != std::string::npos;
      pieces.buffers = list.find(",buffers,") != std::string::npos;
      pieces.shaders = list.find(",shaders,") != std::string::npos;
      pieces.draw = list.find(",draw,") != std::string::npos;
      pieces.latency = list.find(",latency,") != std::string::npos;
    } else if (a == "--frames") {
      ok = ovx_tools::ParseWhole(argv[i + 1], 0, 100000, frames);
    } else {
      ok = false;
    }
  }
  if (argc % 2 == 0) ok = false;  // an option without its value
  const char* kinds[] = {"d3d11",       "d3d11-device", "d3d9-object", "d3d9",     "d3d9-thread",
                         "d3d9-drawer", "ddraw",        "threads",     "render11", "render9"};
  if (!ok || std::find(std::begin(kinds), std::end(kinds), what) == std::end(kinds)) {
    std::fprintf(stderr,
                 "usage: ovx_render_churn --what d3d11|d3d11-device|d3d9-object|d3d9|d3d9-thread|d3d9-drawer|\n"
                 "                        ddraw|threads|render11|render9 [--cycles N] [--every N] [--frames N]\n"
                 "                        [--with states,buffers,shaders,draw,latency]\n");
    return 2;
  }
  const HWND window = MakeWindow();
  Pump();
  int unreleased = 0;
  Report(0, unreleased);
  for (int cycle = 1; cycle <= cycles; ++cycle) {
    bool released = true;
    if (what == "d3d11") released = D3D11Device(true, window, frames);
    if (what == "d3d11-device") released = D3D11Device(false, window, frames);
    if (what == "d3d9-object") released = D3D9Object();
    if (what == "d3d9") released = D3D9Device(window, frames, false);
    if (what == "d3d9-thread") released = D3D9Device(window, frames, true);
    if (what == "d3d9-drawer") released = D3D9Device(window, frames, true, true);
    if (what == "threads") NamedThreads();
    if (what == "ddraw") released = DirectDraw();
    if (what == "render11") released = Render11(window, frames);
    if (what == "render9") released = Render9(window, frames);
    if (!released) ++unreleased;
    Pump();
    if (cycle % every == 0) Report(cycle, unreleased);
  }
  DestroyWindow(window);
  return unreleased == 0 ? 0 : 1;
}
