#pragma once
// A camera for tests, below the DirectShow back-end: a source filter with one capture pin (IAMStreamConfig,
// IKsPropertySet) and an optional IAMVideoControl, listed in the video input category of the system device
// enumerator. The category entries are written into a private stand-in for HKEY_CLASSES_ROOT that only this
// process sees (holding just the enumerator's own class besides), so other programs never list the test cameras. Each
// camera has its own class id, registered in this process only. Nothing here reaches the machine's own camera path.
#include <windows.h>

#include <dshow.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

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
};

// Registers cameras for the life of the object (at most one object at a time).
class TestCameras {
 public:
  TestCameras();
  ~TestCameras();
  CameraScript& Add(const std::wstring& key, const std::wstring& friendly_name, const std::wstring& device_path);
  // Writes the entries and registers the classes of all cameras added so far.
  void Register();
  // Which camera a filter belongs to; null for one that is not a test camera's.
  const CameraScript* CameraOf(IBaseFilter* filter) const;

 private:
  struct Entry;
  HKEY classes_ = nullptr;
  std::vector<std::unique_ptr<Entry>> entries_;
};

}  // namespace ovx_test
