#pragma once
// Draws a window with Direct3D 11: I420 pictures go into three single-channel textures that the YUV pixel
// shader turns into RGB, 32-bit pictures into one texture; the quad is placed by the display mode, and the
// frame is presented on the delivering thread. A removed device is made again with the next picture.
//
// Locks: the renderer lock guards the device, its objects and the display settings.
#include <windows.h>

#include <d3d11.h>
#include <dxgi.h>

#include <map>
#include <memory>
#include <mutex>

#include "video_render/display_geometry.h"
#include "video_render/windows/com_ptr.h"
#include "video_render/windows/video_render_win.h"

namespace ovx_engine {

class VideoRenderDirect3D11 final : public IVideoRenderWin {
 public:
  explicit VideoRenderDirect3D11(HWND window);
  ~VideoRenderDirect3D11() override;

  // Whether construction made a device; without one the layer chooses another renderer.
  bool HasDevice() const { return static_cast<bool>(device_); }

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
  int32_t GetRegion(int32_t* x, int32_t* y, int32_t* reserved) override;
  int32_t SetRenderMode(int32_t render_type) override;
  int32_t DeliverFrame(const uint8_t* i420, uint32_t width, uint32_t height, uint32_t length,
                       uint32_t time_stamp) override;
  int32_t DeliverRGBFrame(const uint8_t* bgra, uint32_t width, uint32_t height) override;
  int32_t DeliverStartImageFrame(const uint8_t* i420, uint32_t width, uint32_t height, uint32_t length,
                                 uint32_t time_stamp) override;

  // Lets go of the device and everything made on it, as after a removed device; the next picture makes them
  // again.
  void ReleaseDevice();

 private:
  enum class Kind { kNone, kYuv, kRgb };
  bool CreateDevice();
  bool CreatePipeline();
  bool CreateTargets(UINT window_width, UINT window_height);
  bool PrepareTextures(uint32_t width, uint32_t height, Kind kind);
  bool EnsureReady();
  int32_t Present(uint32_t width, uint32_t height);
  void ReleaseAll();

  const HWND window_;
  std::mutex lock_;
  std::map<uint32_t, std::unique_ptr<RenderWinChannel>> channels_;
  ComPtr<ID3D11Device> device_;
  ComPtr<ID3D11DeviceContext> context_;
  ComPtr<IDXGISwapChain> swap_chain_;
  ComPtr<ID3D11RenderTargetView> target_;
  ComPtr<ID3D11VertexShader> vertex_shader_;
  ComPtr<ID3D11PixelShader> rgb_shader_;
  ComPtr<ID3D11PixelShader> yuv_shader_;
  ComPtr<ID3D11InputLayout> layout_;
  ComPtr<ID3D11Buffer> vertices_;
  ComPtr<ID3D11Buffer> indices_;
  ComPtr<ID3D11SamplerState> sampler_;
  ComPtr<ID3D11RasterizerState> rasterizer_;
  ComPtr<ID3D11Texture2D> textures_[3];
  ComPtr<ID3D11ShaderResourceView> views_[3];
  uint32_t texture_width_ = 0;
  uint32_t texture_height_ = 0;
  Kind kind_ = Kind::kNone;
  UINT target_width_ = 0;
  UINT target_height_ = 0;
  bool initialised_ = false;
  int32_t display_mode_ = static_cast<int32_t>(DisplayMode::kFit);
  int32_t region_x_ = 0;
  int32_t region_y_ = 0;
  RenderLost* render_lost_ = nullptr;
  RenderFailNotify* render_fail_ = nullptr;
};

}  // namespace ovx_engine
