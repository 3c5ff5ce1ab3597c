#pragma once
// A camera for tests, below the DirectShow back-end: a source filter with one capture pin (IAMStreamConfig,
// IKsPropertySet) and an optional IAMVideoControl, listed in the video input category of the system device
// enumerator. The pin connects to a downstream input pin and, while the graph runs, a thread of the camera
// pushes samples through the downstream IMemInputPin, advancing a simulated clock by one frame interval
// before each, so rates come out the same on any machine.
//
// The category entries are written into a private stand-in for HKEY_CLASSES_ROOT that only this process sees
// and that no other process shares (holding just the classes the graph needs besides), so other programs
// never list the test cameras. Each camera has its own class id, registered in this process only. Nothing
// here reaches the machine's own camera path, and every wait is bounded.
#include <windows.h>

#include <dshow.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "support/simulated_clock.h"
#include "support/wait.h"

namespace ovx_test {

struct StreamCap {
  uint32_t fourcc = 0;  // the subtype's FOURCC, unless subtype is set
  int32_t width = 0, height = 0;
  int64_t frame_duration = 333333;  // 100-ns units
  GUID format = FORMAT_VideoInfo;
  DWORD interlace_flags = 0;  // VideoInfo2 only
  GUID major = MEDIATYPE_Video;
  const GUID* subtype = nullptr;
  bool short_format = false;  // a format block too short for its type
};

struct CameraScript {
  std::wstring key;            // the entry's name in the category
  std::wstring friendly_name;  // empty: no such value
  std::wstring description;
  std::wstring device_path;
  std::vector<StreamCap> caps;
  bool video_control = false;
  std::map<int, int64_t> max_frame_duration;  // video control answers per capability; missing: it fails
  std::atomic<int> live_objects{0};           // filters and pins not yet released

  // Streaming.
  std::vector<std::vector<uint8_t>> frames;  // pushed in turn; none: frames of the connected sample size
  int64_t frame_interval_us = 33'333;        // simulated time between two frames
  int pause_ms = 1;                          // real time between two pushes
  SimulatedClock* clock = nullptr;           // advanced before each push when set
  HRESULT run_result = S_OK;                 // what the filter's Pause and Run answer
  std::atomic<bool> refuse_connection{false};
  std::atomic<int> pushed{0};  // samples handed downstream
  std::atomic<int> runs{0}, connects{0};
  std::atomic<bool> stuck{false};     // the push thread did not end in time, or was stopped from itself
  std::atomic<int> stops_waiting{0};  // stops from another thread that have begun to wait for the push thread

  // What the back-end set through IAMStreamConfig.
  struct Format {
    GUID subtype{};
    int32_t width = 0, height = 0;
    int64_t frame_duration = 0;
  };
  Format LastFormat() const {
    std::lock_guard lock(format_lock);
    return last_format;
  }
  mutable std::mutex format_lock;
  Format last_format;
  int formats_set = 0;  // under format_lock
};

// Waits up to timeout_ms (by default the hang guard) for the condition, polling; true when it held.
template <typename Condition>
bool WaitFor(Condition condition, int timeout_ms = static_cast<int>(ovx_test::kHangGuard.count() * 1000)) {
  for (int waited = 0; !condition(); waited += 2) {
    if (waited >= timeout_ms) return false;
    Sleep(2);
  }
  return true;
}

// Registers cameras for the life of the object (at most one object at a time).
class TestCameras {
 public:
  TestCameras();
  ~TestCameras();
  CameraScript& Add(const std::wstring& key, const std::wstring& friendly_name, const std::wstring& device_path);
  // Writes the entries and registers the classes of all cameras added so far.
  void Register();
  // Takes the camera out of the category: it is no longer listed or found.
  void Unlist(const CameraScript& camera);
  // Which camera a filter belongs to; null for one that is not a test camera's.
  const CameraScript* CameraOf(IBaseFilter* filter) const;

 private:
  struct Entry;
  HKEY classes_ = nullptr;
  std::vector<std::unique_ptr<Entry>> entries_;
};

}  // namespace ovx_test
