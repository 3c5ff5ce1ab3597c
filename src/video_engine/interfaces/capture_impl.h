#pragma once
#include <mutex>

#include "system_wrappers/mutex.h"
#include "video_engine/interfaces/ref_counted_impl.h"
#include "video_engine/interfaces/vie_capture.h"

namespace ovx_engine {

class ViECapturer;

class ViECaptureImpl : public RefCountedImpl<ViECapture> {
 public:
  explicit ViECaptureImpl(ViESharedData& shared);
  ~ViECaptureImpl() override;

  int32_t RefreshCaptureDevices() override;
  int32_t NumberOfCaptureDevices() override;
  int32_t GetCaptureDevice(uint32_t list_number, char* name, uint32_t name_length, char* unique_id,
                           uint32_t unique_id_length) override;
  int32_t NumberOfCapabilities(const char* unique_id, uint32_t id_length) override;
  int32_t GetCaptureCapability(const char* unique_id, uint32_t id_length, uint32_t index,
                               CaptureCapability& capability) override;
  int32_t GetOrientation(const char* unique_id, int32_t& orientation) override;
  int32_t AllocateCaptureDevice(const char* unique_id, uint32_t id_length, int32_t& capture_id,
                                int32_t camera_mode) override;
  int32_t AllocateCaptureDevice(VideoCaptureModule& module, int32_t& capture_id) override;
  int32_t AllocateExternalCaptureDevice(int32_t& capture_id, ViEExternalCapture*& external) override;
  int32_t AllocatePullCaptureDevice(int32_t& capture_id, ExternalPullSource* source) override;
  int32_t AllocateScreenCaptureDevice(int32_t& capture_id) override;
  int32_t ReleaseCaptureDevice(int32_t capture_id) override;
  int32_t ConnectCaptureDevice(int32_t capture_id, int32_t channel_id) override;
  int32_t DisconnectCaptureDevice(int32_t channel_id) override;
  int32_t StartCapture(int32_t capture_id) override;
  int32_t StopCapture(int32_t capture_id) override;
  int32_t SetCaptureParams(int32_t capture_id, const CaptureCapability& capability) override;
  int32_t GetCaptureParams(int32_t capture_id, CaptureCapability& capability) override;
  int32_t SetCaptureProcessParams(int32_t capture_id, const CaptureProcessParams& params) override;
  int32_t SetCapturePreviewDisplayMode(int32_t capture_id, int32_t mode) override;
  int32_t SetDeinterleave(int32_t capture_id, int32_t enable) override;
  int32_t RotateCamera(int32_t capture_id, int32_t fixed_layout, int32_t rotate_preview) override;
  int32_t CurrentDeviceCfgCap(int32_t capture_id, CaptureCapability& capability) override;
  const char* CurrentDeviceName(int32_t capture_id) override;
  int32_t GetChrCapStatistics(int32_t capture_id, ChrCaptureStatistics& stats) override;
  int32_t SetChrCapStatistics(int32_t capture_id, int32_t value) override;
  int32_t SetCapDevCfgStatus(int32_t capture_id, int32_t status) override;
  int32_t SetCapturerFlag(int32_t capture_id, int32_t value) override;
  int32_t ViECaptureIncomingFrame(int32_t capture_id, const uint8_t* data,
                                  const CaptureCapability& capability) override;
  int32_t RegisterObserver(int32_t capture_id, CaptureObserver& observer) override;
  int32_t DeregisterObserver(int32_t capture_id) override;
  int32_t RegisterDeviceChangeCallback(VideoCaptureDeviceChange* callback) override;
  int32_t DeregisterDeviceChangeCallback(VideoCaptureDeviceChange* callback) override;
  int32_t RegisterCapFail(CaptureFailNotify* notify) override;
  int32_t DeregisterCapFail() override;
  int32_t RegisterCapDataHook(int32_t capture_id, DataHook* hook) override;
  int32_t DeregisterCapDataHook(int32_t capture_id) override;
  int32_t RegisterCapDataRenderHook(int32_t capture_id, DataHook* hook, int32_t format) override;
  int32_t DeregisterCapDataRenderHook(int32_t capture_id) override;
  int32_t RegisterCapFirFrame(int32_t capture_id, CapFirFrame* callback) override;
  int32_t DeregisterCapFirFrame(int32_t capture_id) override;
  int32_t SetCapOutPreRecord(int32_t capture_id, DataHook* record) override;
  int32_t SetCapInputDataHook(int32_t capture_id, DataHook* hook, int32_t target) override;
  int32_t SetCapInputPreRecord(int32_t capture_id, DataHook* record, int32_t target) override;

 private:
  // Runs fn(capturer) with the input manager's lock held shared; a missing capturer stores 12301.
  template <class Fn>
  int32_t OnCapturer(int32_t capture_id, bool check_init, Fn&& fn);

  ovx_engine::Mutex fail_lock_;
  CaptureFailNotify* fail_notify_ = nullptr;
};

}  // namespace ovx_engine
