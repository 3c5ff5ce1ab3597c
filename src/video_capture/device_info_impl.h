#pragma once
// The common base of the device informations: it keeps the capability list of the device queried last,
// answers counts and copies from it, and chooses the capability closest to a request. Derived classes
// enumerate devices and build the list (CreateCapabilityMap, called with the list locked exclusively).
#include <cstdint>
#include <map>
#include <string>

#include "system_wrappers/rw_lock_wrapper.h"
#include "video_capture/video_capture.h"

namespace ovx_engine {

class DeviceInfoImpl : public VideoCaptureModule::DeviceInfo {
 public:
  explicit DeviceInfoImpl(int32_t id) : id_(id) {}
  ~DeviceInfoImpl() override;

  int32_t NumberOfCapabilities(const char* device_unique_id) override;
  int32_t GetCapability(const char* device_unique_id, uint32_t capability_number,
                        VideoCaptureCapability& capability) override;
  int32_t GetOrientation(const char* device_unique_id, int32_t& orientation) override;
  int32_t GetBestMatchedCapability(const char* device_unique_id, const VideoCaptureCapability& requested,
                                   VideoCaptureCapability& resulting) override;
  int32_t GetBestMatchedCapabilityNew(const char* device_unique_id, const VideoCaptureCapability& requested,
                                      VideoCaptureCapability& resulting) override;

 protected:
  // Clears and refills capabilities_ for the device, numbered from 0, and sets last_used_id_. Returns the
  // number of capabilities, or -1 (the base then forgets the last-used device).
  virtual int32_t CreateCapabilityMap(const char* device_unique_id) = 0;

  int32_t id() const { return id_; }
  // Guards capabilities_ and last_used_id_; held exclusive while CreateCapabilityMap runs.
  RWLockWrapper& capability_lock() { return lock_; }

  std::map<int32_t, VideoCaptureCapability> capabilities_;
  std::string last_used_id_;

 private:
  enum class Form { kFirst, kSecond };
  template <typename Read>
  int32_t WithList(const char* device_unique_id, Read read);
  int32_t BestMatch(Form form, const VideoCaptureCapability& requested, VideoCaptureCapability& resulting);
  bool IsLastUsed(const char* device_unique_id) const { return last_used_id_ == device_unique_id; }

  const int32_t id_;
  RWLockWrapper lock_;
};

}  // namespace ovx_engine
