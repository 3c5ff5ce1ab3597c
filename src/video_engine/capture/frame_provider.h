#pragma once
// The fan-out of pictures from a capturer or a decoding channel to its sinks: encoders, renderers and the
// snapshot grabber. Each picture is lent to every sink in turn under the provider lock; a sink copies what it
// keeps. Deregistration waits for a delivery in progress, so a sink may be destroyed once it returns.
#include <cstdint>
#include <map>
#include <mutex>

#include "system_wrappers/mutex.h"
#include "video_capture/video_capture_defines.h"
#include "video_engine/common/i420_frame.h"

namespace ovx_engine {

class ViEFrameProviderBase;

class ViEFrameCallback {
 public:
  // The picture is the provider's and valid only during the call. The motion slot is shared by the sinks of
  // one delivery; it holds -1 until a sink fills it.
  virtual void DeliverFrame(int32_t provider_id, const VideoFrame& picture, int32_t* motion_slot) = 0;
  // A picture that lives in a graphics texture, and one its source coded itself; both valid only during the
  // call. Sinks that take neither ignore them.
  virtual void DeliverTextureFrame(int32_t provider_id, const CaptureTextureFrame& frame, int32_t* motion_slot) {}
  virtual void DeliverCodedFrame(int32_t provider_id, const CodedFrameHolder& frame) {}
  virtual void DelayChanged(int32_t provider_id, int32_t delay_ms) {}
  virtual int32_t GetSinkValue() { return 0; }
  // 0 when the three values were written.
  virtual int32_t GetPreferedFrameSettings(uint32_t& width, uint32_t& height, uint32_t& frame_rate) { return -1; }
  // The provider is going away; the sink drops its reference to it.
  virtual void ProviderDestroyed(int32_t provider_id) {}

 protected:
  virtual ~ViEFrameCallback() = default;
};

class ViEFrameProviderBase {
 public:
  ViEFrameProviderBase(int32_t id, int32_t engine_id);
  virtual ~ViEFrameProviderBase();
  ViEFrameProviderBase(const ViEFrameProviderBase&) = delete;
  ViEFrameProviderBase& operator=(const ViEFrameProviderBase&) = delete;

  int32_t id() const { return id_; }
  virtual int32_t RegisterFrameCallback(int32_t observer_id, ViEFrameCallback* sink);
  virtual int32_t DeregisterFrameCallback(const ViEFrameCallback* sink);
  virtual bool IsFrameCallbackRegistered(const ViEFrameCallback* sink) const;
  size_t NumberOfSinks() const;

  // The largest preferred size and rate over the sinks; 0 when none asks.
  int32_t GetPreferedFrameSettings(uint32_t& width, uint32_t& height, uint32_t& frame_rate) const;
  int32_t GetMaxSinkValue() const;
  // Tells the provider that a sink's wishes changed (a new send codec): it may reopen its source.
  int32_t SinksChanged() { return FrameCallbackChanged(); }

 protected:
  void DeliverFrame(const VideoFrame& picture);
  void DeliverTextureFrame(const CaptureTextureFrame& frame);
  void DeliverCodedFrame(const CodedFrameHolder& frame);
  virtual int32_t FrameCallbackChanged() = 0;
  // Tells every sink that the provider goes; derived providers call it first in their destructor.
  void NotifyProviderDestroyed();
  int32_t TraceId() const;

 private:
  const int32_t id_;
  const int32_t engine_id_;
  mutable ovx_engine::Mutex lock_;
  std::map<ViEFrameCallback*, int32_t> sinks_;
  bool destroyed_notified_ = false;
};

}  // namespace ovx_engine
