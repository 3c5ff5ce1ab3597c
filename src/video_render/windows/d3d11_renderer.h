#pragma once
// Draws a window with Direct3D 11: I420 pictures go into three single-channel textures that the YUV pixel
// shader turns into RGB, 32-bit pictures into one texture. One quad is drawn through a viewport on the part
// of the window the display mode gives, and its texture coordinates choose the part of the picture shown;
// each frame is uploaded, drawn and presented on the delivering thread. Size-dependent objects are rebuilt
// when the window, the picture size, the display mode or the picture kind changes, and a lost device is made
// again, with everything on it, at the next frame.
//
// Locks: the renderer lock (re-entrant) guards the device, its objects and the geometry; the display mode
// and its change flag are atomics, set without the lock.
#include <windows.h>

#include <d3d11.h>
#include <dxgi1_2.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>

#include "system_wrappers/recursive_mutex.h"
#include "video_render/display_geometry.h"
#include "video_render/windows/com_ptr.h"
#include "video_render/windows/video_render_win.h"

namespace ovx_engine {

class VideoRenderDirect3D11 final : public IVideoRenderWin {
 public:
  explicit VideoRenderDirect3D11(HWND window);
  ~VideoRenderDirect3D11() override;

  // Whether construction made a device; without one the layer chooses another renderer.
  bool HasDevice() const { return device_created_; }

  int32_t Init() override;
  VideoRenderCallback* CreateChannel(uint32_t stream_id, uint32_t z_order, float left, float top, float right,
                                     float bottom) override;
  int32_t DeleteChannel(uint32_t stream_id) override;
  int32_t RegisterRenderLost(RenderLost* callback) override;
  int32_t DeregisterRenderLost() override;
  int32_t RegisterRenderFailNotify(RenderFailNotify* callback) override;
  int32_t DeRegisterRenderFailNotify() override;
  int32_t SetDisplayMode(int32_t mode) override;
  int32_t SetRegion(int32_t x, int32_t y, int32_t reserved1, int32_t reserved2) override;
  // The picture's origin and scale in fit mode; (0, 0) and 1 otherwise.
  int32_t GetRegion(int32_t* x, int32_t* y, int32_t* scale_bits) override;
  int32_t SetRenderMode(int32_t render_type) override;
  // 1 without effect for a null picture or a zero size.
  int32_t DeliverFrame(const uint8_t* i420, uint32_t width, uint32_t height, uint32_t length,
                       uint32_t time_stamp) override;
  int32_t DeliverRGBFrame(const uint8_t* bgra, uint32_t width, uint32_t height) override;
  int32_t DeliverStartImageFrame(const uint8_t* i420, uint32_t width, uint32_t height, uint32_t length,
                                 uint32_t time_stamp) override;

  // Marks the device lost, as a removed device does; the next frame makes it and everything on it again.
  void LoseDevice();
  // A reference of the caller's own to the device now in use (empty without one): every object made on a
  // device holds it, so the device's last release shows that nothing made on it was left behind.
  ComPtr<ID3D11Device> ShareDevice() const;

 private:
  bool D3DInitialize(HWND window);
  void D3DShutdown();
  bool D3DReset(uint32_t width, uint32_t height);
  void Present(bool yuv, const uint8_t* data, uint32_t pitch, uint32_t width, uint32_t height);
  bool OnWindowResize();
  bool OnVideoResize(uint32_t width, uint32_t height);
  bool OnDeviceLost();
  void UpdateDisplayArea();
  void UpdateVertexBuffer();
  void UpdateViewport();
  void ResetState();
  void ReleaseObjects();

  bool CreateDevice();
  bool CreateDeviceByDriverType(D3D_DRIVER_TYPE type);
  bool CreateSwapChain();
  bool CreateSwapChain0();
  bool CreateState();
  bool CreateShader();
  bool CreateBuffer();
  bool CreateInputLayout();
  bool CreateRTV();
  bool CreateSRV(uint32_t width, uint32_t height);
  bool CreateSRVYuv(uint32_t width, uint32_t height);

  using Lock = std::lock_guard<RecursiveMutex>;
  mutable RecursiveMutex lock_;
  std::map<uint32_t, std::unique_ptr<RenderWinChannel>> channels_;

  ComPtr<ID3D11Device> device_;
  ComPtr<ID3D11DeviceContext> context_;
  ComPtr<IDXGISwapChain> swap_chain_;
  ComPtr<IDXGISwapChain1> swap_chain1_;
  D3D_FEATURE_LEVEL feature_level_ = D3D_FEATURE_LEVEL_9_1;
  ComPtr<ID3D11RasterizerState> rasterizer_;
  ComPtr<ID3D11SamplerState> sampler_;
  ComPtr<ID3D11BlendState> blend_;
  ComPtr<ID3D11DepthStencilState> depth_stencil_;
  ComPtr<ID3D11RenderTargetView> target_;
  ComPtr<ID3D11ShaderResourceView> rgb_view_;
  ComPtr<ID3D11ShaderResourceView> yuv_views_[3];
  ComPtr<ID3D11InputLayout> layout_;
  ComPtr<ID3D11VertexShader> vertex_shader_;
  ComPtr<ID3D11PixelShader> rgb_shader_;
  ComPtr<ID3D11PixelShader> yuv_shader_;
  ComPtr<ID3D11Buffer> vertices_;
  ComPtr<ID3D11Buffer> indices_;
  ComPtr<ID3D11Texture2D> rgb_texture_;
  ComPtr<ID3D11Texture2D> yuv_textures_[3];
  ComPtr<ID3D11Buffer> matrices_;
  ComPtr<ID3DBlob> vertex_code_;

  bool device_created_ = false;
  bool initialized_ = false;
  HWND window_;
  HWND last_invalid_window_ = nullptr;
  int32_t window_width_ = 0, window_height_ = 0;
  uint32_t video_width_ = 0, video_height_ = 0;
  TextureArea area_;
  int16_t region_x_ = 0, region_y_ = 0;
  std::atomic<bool> mode_changed_{false};
  bool region_changed_ = false;
  bool device_lost_ = false;
  bool current_yuv_ = false;
  std::atomic<int32_t> display_mode_{static_cast<int32_t>(DisplayMode::kFit)};
  bool windows8_or_later_ = false;
  RenderFailNotify* render_fail_ = nullptr;
};

}  // namespace ovx_engine
