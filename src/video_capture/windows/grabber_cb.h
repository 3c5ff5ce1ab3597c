#pragma once
// The sample grabber's callback of the DirectShow camera back-end. Every sample the grabber passes on the
// streaming thread goes to the capture-input hooks as the camera sent it, then, MJPEG decoded in software and
// the frame rate thinned to the request, to the capture base. One object serves one connected graph.
//
// Reference counted as COM objects are: the back-end and the grabber each hold a reference. The back-end
// detaches itself before it lets go, and detaching waits for a sample in progress on another thread, so no
// sample reaches a module that is gone. The hook slots stand alone; the decimator lock guards the rate.
#include <windows.h>

#include <dshow.h>
#include <qedit.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "common_video/jpeg/jpeg.h"
#include "common_video/video_types.h"
#include "system_wrappers/callback_slot.h"
#include "system_wrappers/clock.h"
#include "system_wrappers/mutex.h"
#include "video_capture/video_capture_defines.h"
#include "video_processing/preprocess/video_decimator.h"

namespace ovx_engine {

class grabberCB final : public ISampleGrabberCB {
 public:
  // Created with one reference, the caller's. capability: what the graph was connected for.
  grabberCB(VideoCaptureExternal& owner, const VideoCaptureCapability& capability, const Clock& clock = RealClock());

  STDMETHODIMP QueryInterface(REFIID iid, void** object) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;
  STDMETHODIMP SampleCB(double, IMediaSample*) override { return S_OK; }
  // Never fails towards DirectShow: a sample that cannot be used is logged and dropped.
  STDMETHODIMP BufferCB(double sample_time, BYTE* buffer, long length) override;

  // The highest rate handed on; 0 keeps the current one, values outside 0 to 30 mean 30.
  void SetRequestMaxFps(int32_t fps);
  void SetDeinterleave(int32_t enable) { deinterleave_ = enable; }
  void SetDataHook(DataHook* hook) { data_hook_.Set(hook); }
  void SetDumpObject(DataHook* dump) { dump_object_.Set(dump); }
  // While held, samples are dropped as they come: the graph is being stopped.
  void Hold(bool held) { held_ = held; }
  // No sample reaches the owner once this returns (unless called from inside a sample, which then ends).
  void Detach() { owner_.Clear(); }

  // True on a thread that is inside BufferCB of any callback object.
  static bool OnStreamingThread();

  // The capability the next frame is described with: MJPEG becomes I420 of the decoded size.
  VideoCaptureCapability Capability() const;

 private:
  ~grabberCB();
  void CallHooks(BYTE* buffer, long length, RawVideoType raw_type, const VideoCaptureCapability& capability);
  bool Keep();
  void Deliver(const uint8_t* bytes, int32_t length, const VideoCaptureCapability& capability);
  void DecodeMjpeg(const uint8_t* buffer, long length);

  std::atomic<ULONG> references_{1};
  CallbackSlot<VideoCaptureExternal> owner_;
  CallbackSlot<DataHook> data_hook_;
  CallbackSlot<DataHook> dump_object_;
  std::atomic<int32_t> deinterleave_{0};
  std::atomic<bool> held_{false};

  mutable ovx_engine::Mutex capability_lock_;
  VideoCaptureCapability capability_;
  bool mjpeg_ = false;             // the camera sends MJPEG; stays set
  const size_t sample_limit_;      // the largest sample taken, 4 bytes a pixel; 0 when that cannot be held
  std::vector<uint8_t> repaired_;  // a frame with the standard tables put in; only grows
  JpegDecoder decoder_;
  RawImage decoded_{};  // its buffer kept from frame to frame

  ovx_engine::Mutex decimator_lock_;
  VPMVideoDecimator decimator_;
};

}  // namespace ovx_engine
