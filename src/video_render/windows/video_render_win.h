#pragma once
// The renderers a Windows window can be drawn with, as the window's render layer sees them. Each keeps a
// channel per stream; the channel turns the stream's calls into the renderer's deliveries.
#include <cstdint>

#include "video_render/video_render_defines.h"

namespace ovx_engine {

class IVideoRenderWin {
 public:
  virtual ~IVideoRenderWin() = default;
  virtual int32_t Init() = 0;
  // The stream's channel, owned by the renderer until DeleteChannel or the renderer's end.
  virtual VideoRenderCallback* CreateChannel(uint32_t stream_id, uint32_t z_order, float left, float top, float right,
                                             float bottom) = 0;
  virtual int32_t DeleteChannel(uint32_t stream_id) = 0;
  virtual int32_t RegisterRenderLost(RenderLost* callback) = 0;
  virtual int32_t DeregisterRenderLost() = 0;
  // The hooks that see every drawn picture; renderers without them keep the defaults.
  virtual int32_t RegisterRenderHook(DataHook* /*hook*/) { return 0; }
  virtual int32_t DeregisterRenderHook() { return 0; }
  virtual int32_t SetRenderOutPreRecord(DataHook* /*record*/) { return 0; }
  virtual int32_t RegisterRenderFailNotify(RenderFailNotify* callback) = 0;
  virtual int32_t DeRegisterRenderFailNotify() = 0;
  virtual int32_t SetDisplayMode(int32_t mode) = 0;
  virtual int32_t SetRegion(int32_t x, int32_t y, int32_t reserved1, int32_t reserved2) = 0;
  // Where the picture starts in the window and, in the third word, the bits of its scale as a 32-bit float:
  // the caller's three words pass through the public interface unchanged.
  virtual int32_t GetRegion(int32_t* x, int32_t* y, int32_t* scale_bits) = 0;
  virtual int32_t SetRenderMode(int32_t render_type) = 0;

  // What the channels deliver: I420 frames and start images, and 32-bit pictures (B, G, R, A).
  virtual int32_t DeliverFrame(const uint8_t* i420, uint32_t width, uint32_t height, uint32_t length,
                               uint32_t time_stamp) = 0;
  virtual int32_t DeliverRGBFrame(const uint8_t* bgra, uint32_t width, uint32_t height) = 0;
  virtual int32_t DeliverStartImageFrame(const uint8_t* i420, uint32_t width, uint32_t height, uint32_t length,
                                         uint32_t time_stamp) = 0;
};

// The channel every renderer hands out: it forwards a stream's pictures to the renderer.
class RenderWinChannel final : public VideoRenderCallback {
 public:
  explicit RenderWinChannel(IVideoRenderWin& renderer) : renderer_(renderer) {}
  int32_t RenderFrame(uint32_t, VideoFrame& frame) override {
    return renderer_.DeliverFrame(frame.Buffer(), static_cast<uint32_t>(frame.Width()),
                                  static_cast<uint32_t>(frame.Height()), frame.Length(), frame.TimeStamp());
  }
  int32_t RenderBuffer(uint32_t, const uint8_t* i420, uint32_t width, uint32_t height) override {
    return renderer_.DeliverFrame(i420, width, height, width * height * 3 / 2, 0);
  }
  int32_t RenderRGBFrame(uint32_t, const uint8_t* bgra, uint32_t width, uint32_t height) override {
    return renderer_.DeliverRGBFrame(bgra, width, height);
  }
  int32_t RenderStartImage(const VideoFrame& frame) override {
    return renderer_.DeliverStartImageFrame(frame.Buffer(), static_cast<uint32_t>(frame.Width()),
                                            static_cast<uint32_t>(frame.Height()), frame.Length(), frame.TimeStamp());
  }
  int32_t SetDisplayMode(uint32_t mode) override { return renderer_.SetDisplayMode(static_cast<int32_t>(mode)); }

 private:
  IVideoRenderWin& renderer_;
};

}  // namespace ovx_engine
