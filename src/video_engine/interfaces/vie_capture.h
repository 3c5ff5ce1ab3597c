#pragma once
// Capture interface: capture devices, external and screen capturers, their connection to encoders, capture
// parameters, observers and hooks.
#include <cstdint>

#include "video_engine/common/vie_types.h"

namespace ovx_engine {

class VideoEngine;

class ViECapture {
 public:
  static ViECapture* GetInterface(VideoEngine* engine);
  virtual int32_t Release() = 0;

  // Devices.
  virtual int32_t RefreshCaptureDevices() = 0;
  virtual int32_t NumberOfCaptureDevices() = 0;
  virtual int32_t GetCaptureDevice(uint32_t list_number, char* name, uint32_t name_length, char* unique_id,
                                   uint32_t unique_id_length) = 0;
  virtual int32_t NumberOfCapabilities(const char* unique_id, uint32_t id_length) = 0;
  virtual int32_t GetCaptureCapability(const char* unique_id, uint32_t id_length, uint32_t index,
                                       CaptureCapability& capability) = 0;
  virtual int32_t GetOrientation(const char* unique_id, int32_t& orientation) = 0;

  // Capturers. Capture ids run from 4097.
  virtual int32_t AllocateCaptureDevice(const char* unique_id, uint32_t id_length, int32_t& capture_id,
                                        int32_t camera_mode) = 0;
  virtual int32_t AllocateCaptureDevice(VideoCaptureModule& module, int32_t& capture_id) = 0;
  virtual int32_t AllocateExternalCaptureDevice(int32_t& capture_id, ViEExternalCapture*& external) = 0;
  virtual int32_t AllocatePullCaptureDevice(int32_t& capture_id, ExternalPullSource* source) = 0;
  virtual int32_t AllocateScreenCaptureDevice(int32_t& capture_id) = 0;
  virtual int32_t ReleaseCaptureDevice(int32_t capture_id) = 0;
  virtual int32_t ConnectCaptureDevice(int32_t capture_id, int32_t channel_id) = 0;
  virtual int32_t DisconnectCaptureDevice(int32_t channel_id) = 0;
  virtual int32_t StartCapture(int32_t capture_id) = 0;
  virtual int32_t StopCapture(int32_t capture_id) = 0;

  // Parameters.
  virtual int32_t SetCaptureParams(int32_t capture_id, const CaptureCapability& capability) = 0;
  virtual int32_t GetCaptureParams(int32_t capture_id, CaptureCapability& capability) = 0;
  virtual int32_t SetCaptureProcessParams(int32_t capture_id, const CaptureProcessParams& params) = 0;
  virtual int32_t SetCapturePreviewDisplayMode(int32_t capture_id, int32_t mode) = 0;
  virtual int32_t SetDeinterleave(int32_t capture_id, int32_t enable) = 0;
  virtual int32_t RotateCamera(int32_t capture_id, int32_t fixed_layout, int32_t rotate_preview) = 0;
  virtual int32_t CurrentDeviceCfgCap(int32_t capture_id, CaptureCapability& capability) = 0;
  virtual const char* CurrentDeviceName(int32_t capture_id) = 0;
  virtual int32_t GetChrCapStatistics(int32_t capture_id, ChrCaptureStatistics& stats) = 0;
  virtual int32_t SetChrCapStatistics(int32_t capture_id, int32_t value) = 0;
  virtual int32_t SetCapDevCfgStatus(int32_t capture_id, int32_t status) = 0;
  virtual int32_t SetCapturerFlag(int32_t capture_id, int32_t value) = 0;

  // Push intake of one application picture described by `capability` (data_length bytes at data).
  virtual int32_t ViECaptureIncomingFrame(int32_t capture_id, const uint8_t* data,
                                          const CaptureCapability& capability) = 0;

  // Observers and hooks.
  virtual int32_t RegisterObserver(int32_t capture_id, CaptureObserver& observer) = 0;
  virtual int32_t DeregisterObserver(int32_t capture_id) = 0;
  virtual int32_t RegisterDeviceChangeCallback(VideoCaptureDeviceChange* callback) = 0;
  virtual int32_t DeregisterDeviceChangeCallback(VideoCaptureDeviceChange* callback) = 0;
  virtual int32_t RegisterCapFail(CaptureFailNotify* notify) = 0;
  virtual int32_t DeregisterCapFail() = 0;
  virtual int32_t RegisterCapDataHook(int32_t capture_id, DataHook* hook) = 0;
  virtual int32_t DeregisterCapDataHook(int32_t capture_id) = 0;
  // The render hook gets the picture in `format` (0 I420, 15 RGBA, 19 BGRA).
  virtual int32_t RegisterCapDataRenderHook(int32_t capture_id, DataHook* hook, int32_t format) = 0;
  virtual int32_t DeregisterCapDataRenderHook(int32_t capture_id) = 0;
  virtual int32_t RegisterCapFirFrame(int32_t capture_id, CapFirFrame* callback) = 0;
  virtual int32_t DeregisterCapFirFrame(int32_t capture_id) = 0;
  virtual int32_t SetCapOutPreRecord(int32_t capture_id, DataHook* record) = 0;
  // target 1: the hook of pushed pictures; otherwise the capture module's own.
  virtual int32_t SetCapInputDataHook(int32_t capture_id, DataHook* hook, int32_t target) = 0;
  virtual int32_t SetCapInputPreRecord(int32_t capture_id, DataHook* record, int32_t target) = 0;

 protected:
  virtual ~ViECapture() = default;
};

}  // namespace ovx_engine
