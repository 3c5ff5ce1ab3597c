#pragma once
// What the files of the Direct3D 9 renderer share: its trace macro, the render-mode and raw-type numbers,
// the texture path's quad, and the process-wide Direct3D 9 object.
#include <windows.h>

#include <d3d9.h>

#include <cstdint>

#include "system_wrappers/trace.h"
#include "video_render/display_geometry.h"
#include "video_render/video_render_defines.h"
#include "video_render/windows/com_ptr.h"

#define D9_TRACE(level, ...) OVX_TRACE(kModuleAll, (level), kNoTraceId, __VA_ARGS__)

namespace ovx_engine::d3d9 {

inline constexpr int32_t kRenderModeGdi = static_cast<int32_t>(WindowRenderType::kGdi);
inline constexpr int32_t kRenderModeD3D9 = static_cast<int32_t>(WindowRenderType::kDirect3D9);
inline constexpr int32_t kRenderModeD3D9Eager = static_cast<int32_t>(WindowRenderType::kDirect3D9Eager);
inline constexpr int32_t kRenderModeD3D11 = static_cast<int32_t>(WindowRenderType::kDirect3D11);
inline constexpr int32_t kRawVideoTypeArgb = 5;
inline constexpr int32_t kRawVideoTypeRgb24 = 6;
inline constexpr int32_t kRawVideoTypeRgb565 = 7;

// The quad of the texture path, in clip space: x, y, z, colour, u, v.
struct QuadVertex {
  float x, y, z;
  DWORD colour;
  float u, v;
};
inline constexpr DWORD kQuadFvf = D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1;
static_assert(sizeof(QuadVertex) == 24);

// Writes the quad that covers `r` (fractions of the window) into the vertex buffer.
bool UpdateVerticeBuffer(IDirect3DVertexBuffer9* buffer, const DisplayRect& r);

// A reference of the caller's own to the process-wide object, made when missing.
ComPtr<IDirect3D9> SharedDirect3D9();

// The device of the 32-bit path, on which pictures are stretched from a surface onto the back buffer. It is
// multithreaded as every device here is: a job that ran out of time may still be using it.
HRESULT MakeSurfacePathDevice(IDirect3D9* d3d, HWND window, bool lockable_back_buffer,
                              ComPtr<IDirect3DDevice9>& device);

}  // namespace ovx_engine::d3d9
