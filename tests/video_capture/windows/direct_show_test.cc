// The DirectShow device information against test cameras listed by the system device enumerator: names, ids,
// product ids, filter lookup, the capability list, and the merged camera list built on it.
#include <windows.h>

#include <gtest/gtest.h>

#include <dshow.h>
#include <dvdmedia.h>

#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "video_capture/device_info_group.h"
#include "video_capture/video_capture.h"
#include "video_capture/windows/device_info_ds.h"
#include "video_capture/windows/direct_show_test_camera.h"
#include "video_capture/windows/direct_show_util.h"

namespace ovx_engine {
namespace {

using ovx_test::CameraScript;
using ovx_test::StreamCap;
using ovx_test::TestCameras;

// The first character lands in the lowest byte, so "MJPG" gives 0x47504A4D. The array reference of
// five accepts a literal of four characters and its terminator, and a literal of another length
// does not compile.
constexpr uint32_t Fourcc(const char (&s)[5]) {
  return static_cast<uint32_t>(s[0]) | static_cast<uint32_t>(s[1]) << 8 | static_cast<uint32_t>(s[2]) << 16 |
         static_cast<uint32_t>(s[3]) << 24;
}

// COM is initialised around each test body, because the cameras register class objects and the
// device information creates COM objects. Both are locals of the test body, so they are destroyed
// before TearDown closes COM.
class DirectShowTest : public ::testing::Test {
 protected:
  // SUCCEEDED also accepts S_FALSE, the answer when the thread had already joined the apartment.
  // That answer needs a matching CoUninitialize just as S_OK does.
  void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))); }
  void TearDown() override { CoUninitialize(); }

  // Joins name and id as "name|id" in a set, so the tests do not depend on the order in which the
  // system lists cameras. Equal pairs would collapse into one, which is why the caller checks the
  // count separately.
  std::set<std::string> Names(DeviceInfoWindows& info) {
    std::set<std::string> names;
    const uint32_t count = info.NumberOfDevices();
    for (uint32_t i = 0; i < count; ++i) {
      char name[256] = {}, id[256] = {};
      // EXPECT is used since the ASSERT macros return without a value and so cannot stand in a
      // function that returns one.
      EXPECT_EQ(info.GetDeviceName(i, name, sizeof name, id, sizeof id), 0);
      names.insert(std::string(name) + "|" + id);
    }
    return names;
  }
};

TEST_F(DirectShowTest, ListsNamesAndIdsAndLeavesOutAdapters) {
  {
    // No TestCameras exists yet, so the class registry is not redirected and the zero counts the
    // machine's own cameras. The check holds on a machine that lists none.
    DeviceInfoWindows info(1);
    EXPECT_EQ(info.NumberOfDevices(), 0u);
    // No device: the filter lookup makes its enumerators itself and finds nothing.
    EXPECT_EQ(info.GetDeviceFilter("\\\\?\\usb#none"), nullptr);
  }
  TestCameras cameras;
  cameras.Add(L"a", L"Front camera",
              L"\\\\?\\usb#vid_1234&pid_5678&mi_00#7&1b2c#{65e8773d-8f56-11d0-a3b9-00a0c9223196}");
  // This camera and the next two are missing from the expected set, so seven registered cameras
  // give four listed ones.
  cameras.Add(L"b", L"Google Camera Adapter 0", L"\\\\?\\root#google#0");
  // The mixed case shows that this name is matched without regard to case. The "VFW" match does
  // heed it, since camera f with "vfw" stays in the list.
  cameras.Add(L"c", L"cItRiX hdx WEB camera", L"\\\\?\\root#citrix#0");
  cameras.Add(L"d", L"Old VFW driver", L"\\\\?\\root#vfw#0");
  cameras.Add(L"e", L"Google Camera", L"");  // too short for the adapter's name, and without a path
  cameras.Add(L"f", L"vfw in lower case", L"\\\\?\\root#lower#0");
  // The reference stays valid while more cameras are added, because each script lives in its own
  // heap entry. With both texts present the description is the listed name, as "Described" in the
  // expected set shows.
  CameraScript& described = cameras.Add(L"g", L"Friendly", L"\\\\?\\root#described#0");
  described.description = L"Described";
  // Names and paths are written to the registry here, so they have to be set before this call.
  cameras.Register();

  DeviceInfoWindows info(1);
  EXPECT_EQ(Names(info),
            (std::set<std::string>{
                "Front camera|\\\\?\\usb#vid_1234&pid_5678&mi_00#7&1b2c#{65e8773d-8f56-11d0-a3b9-00a0c9223196}",
                "Google Camera|Google Camera",
                "vfw in lower case|\\\\?\\root#lower#0",
                "Described|\\\\?\\root#described#0",
            }));
  EXPECT_EQ(info.NumberOfDevicesMonitor(), 4u);
  char name[256], id[256], product[64] = "stale";
  // Four cameras have the indexes 0 to 3, so 4 is the first one out of range.
  EXPECT_EQ(info.GetDeviceName(4, name, sizeof name, id, sizeof id), -1);
  // A text that does not fit fails instead of being cut.
  char small[8];
  // Any of the four may be at index 0. The shortest name, "Described", needs ten bytes with its
  // terminator, so eight are too few whichever comes first.
  EXPECT_EQ(info.GetDeviceName(0, small, sizeof small, id, sizeof id), -1);
  // The loop looks for the camera by name, as its index depends on the listing order.
  for (uint32_t i = 0; i < 4; ++i) {
    ASSERT_EQ(info.GetDeviceNameMonitor(i, name, sizeof name, id, sizeof id, product, sizeof product), 0);
    if (std::string(name) == "Front camera") {
      EXPECT_STREQ(product, "usb#vid_1234&pid_5678");
    }
  }
}

TEST(DirectShowProductIdTest, TakesTheTextUpToTheSecondAmpersand) {
  // The second ampersand of this case comes after 132 characters, which would fit the 256 byte
  // buffer. The empty result therefore comes from the length limit and not from missing room.
  const std::string long_part(130, 'x');
  struct Case {
    std::string path;
    uint32_t buffer;
    const char* expected;
  } cases[] = {
      {"\\\\?\\usb#vid_046d&pid_0825&mi_00#6&2a", 64, "usb#vid_046d&pid_0825"},
      {"\\\\?\\usb#vid_046d&pid_0825", 64, ""},   // a single '&'
      {"usb#vid_046d&pid_0825&mi_00", 64, ""},    // no prefix
      {"\\\\?\\usb#vid_046d&pid_0825&", 21, ""},  // no room for the terminator
      {"\\\\?\\usb#vid_046d&pid_0825&", 22, "usb#vid_046d&pid_0825"},
      {"\\\\?\\" + long_part + "&a&", 256, ""},  // longer than a product id can be
  };
  // The size passed on is the case's own, while the real array has 256 bytes. The expected id has
  // 21 characters, so a size of 21 yields nothing and 22 yields the whole text.
  for (const Case& c : cases) {
    char out[256];
    // Filling the array with a letter proves that the function writes the terminator itself, also
    // where the result is empty.
    std::memset(out, 'z', sizeof out);
    DeviceInfoWindows::GetProductId(c.path.c_str(), out, c.buffer);
    EXPECT_STREQ(out, c.expected) << c.path << " in " << c.buffer;
  }
}

// A crossbar with pins of the given physical types that records the route it is given.
class FakeCrossbar final : public IAMCrossbar {
 public:
  // The vectors hold one physical type per pin, and a pin's index is its position in them.
  FakeCrossbar(std::vector<long> inputs, std::vector<long> outputs, bool can_route)
      : inputs_(std::move(inputs)), outputs_(std::move(outputs)), can_route_(can_route) {}
  STDMETHODIMP QueryInterface(REFIID, void** object) override {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  // The object lives on the test's stack, so the counts are constants and Release never deletes
  // it.
  STDMETHODIMP_(ULONG) AddRef() override { return 1; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP get_PinCounts(long* outputs, long* inputs) override {
    *outputs = static_cast<long>(outputs_.size());
    *inputs = static_cast<long>(inputs_.size());
    return S_OK;
  }
  STDMETHODIMP CanRoute(long output, long input) override {
    // S_FALSE is a success code to the SUCCEEDED macro, so a caller has to compare with S_OK to
    // notice that the route is impossible.
    return can_route_ && Valid(output, input) ? S_OK : S_FALSE;
  }
  // can_route_ is not consulted here. A caller that skips CanRoute would leave a recorded route,
  // and the last case of the test would fail on it.
  STDMETHODIMP Route(long output, long input) override {
    if (!Valid(output, input)) return E_INVALIDARG;
    route = {output, input};
    return S_OK;
  }
  STDMETHODIMP get_IsRoutedTo(long, long*) override { return E_NOTIMPL; }
  STDMETHODIMP get_CrossbarPinInfo(BOOL is_input, long index, long* related, long* type) override {
    const std::vector<long>& pins = is_input ? inputs_ : outputs_;
    if (index < 0 || index >= static_cast<long>(pins.size())) return E_INVALIDARG;
    *related = -1;
    *type = pins[static_cast<size_t>(index)];
    return S_OK;
  }

  // The pair stays at -1, -1 until a Route call succeeds, which is how the test sees that no route
  // was made.
  std::pair<long, long> route{-1, -1};  // output, input

 private:
  bool Valid(long output, long input) const {
    return output >= 0 && output < static_cast<long>(outputs_.size()) && input >= 0 &&
           input < static_cast<long>(inputs_.size());
  }
  std::vector<long> inputs_, outputs_;
  bool can_route_;
};

TEST(DirectShowCrossbarTest, RoutesTheCompositeInputToTheVideoDecoder) {
  // The composite input is at index 2 and the decoder below at output 1. Neither is at 0, so a pin
  // that was found cannot be mistaken for the fallback to the first one.
  const std::vector<long> inputs = {PhysConn_Video_Tuner, PhysConn_Video_SVideo, PhysConn_Video_Composite};
  const std::vector<long> outputs = {PhysConn_Audio_AudioDecoder, PhysConn_Video_VideoDecoder};
  struct Case {
    std::vector<long> inputs, outputs;
    bool can_route;
    std::pair<long, long> route;
  } cases[] = {
      {inputs, outputs, true, {1, 2}},
      {{PhysConn_Video_Tuner, PhysConn_Video_SVideo}, outputs, true, {1, 0}},  // no composite: the first input
      {inputs, {PhysConn_Audio_AudioDecoder}, true, {0, 2}},                   // no decoder: the first output
      {inputs, outputs, false, {-1, -1}},                                      // a route it cannot make is left
  };
  for (const Case& c : cases) {
    FakeCrossbar crossbar(c.inputs, c.outputs, c.can_route);
    RouteCrossbar(crossbar);
    EXPECT_EQ(crossbar.route, c.route) << c.inputs.size() << " inputs, " << c.outputs.size() << " outputs";
  }
}

TEST_F(DirectShowTest, FindsTheFilterOfTheExactIdBeforeOneItPrefixes) {
  TestCameras cameras;
  // Listed first: a path far longer than a name, which the lookup walks past to the others.
  const std::wstring long_path = L"\\\\?\\root#long#" + std::wstring(600, L'x');
  CameraScript& long_one = cameras.Add(L"3", L"Long path", long_path.c_str());
  // Its path starts with the other camera's whole path.
  CameraScript& longer = cameras.Add(L"0", L"Camera 10", L"\\\\?\\root#cam#10");
  CameraScript& shorter = cameras.Add(L"1", L"Camera 1", L"\\\\?\\root#cam#1");
  // Without a device path the camera's name serves as its id, so it is looked up as "Pathless".
  CameraScript& nameless = cameras.Add(L"2", L"Pathless", L"");
  cameras.Register();
  DeviceInfoWindows info(1);
  const std::string long_id = "\\\\?\\root#long#" + std::string(600, 'x');
  struct Case {
    const char* id;
    const CameraScript* camera;
  } cases[] = {
      {"\\\\?\\root#cam#1", &shorter}, {"\\\\?\\root#cam#10", &longer},
      {"\\\\?\\root#cam#", &longer},  // only a prefix: the first camera it starts
      {"Pathless", &nameless},         {long_id.c_str(), &long_one},
      {"\\\\?\\root#cam#2", nullptr},
  };
  for (const Case& c : cases) {
    // A filter that is found comes with a reference that the caller releases. CameraOf maps null
    // to null, so the case without a match needs no branch of its own.
    IBaseFilter* filter = info.GetDeviceFilter(c.id);
    EXPECT_EQ(cameras.CameraOf(filter), c.camera) << c.id;
    if (filter != nullptr) filter->Release();
  }
  // An empty text is a prefix of every path, so without a check of its own it would match the
  // first camera.
  EXPECT_EQ(info.GetDeviceFilter(""), nullptr);
  EXPECT_EQ(info.GetDeviceFilter(std::string(1025, 'a').c_str()), nullptr);
  // Looking up one camera must not leave objects of the others alive either, so the sum covers all
  // four scripts.
  EXPECT_EQ(long_one.live_objects + longer.live_objects + shorter.live_objects + nameless.live_objects, 0);
}

// One row of a capability list in comparable form. The index is the entry's position in the
// script's caps, which shows which entries were dropped and not just how many remain.
struct Listed {
  uint32_t width, height, fps;
  RawVideoType type;
  int32_t index;
  bool operator==(const Listed&) const = default;
};

// NumberOfCapabilities has to run first: it builds the list for the given id, and
// GetWindowsCapability then takes an index alone. A result of -1 skips the loop and gives an empty
// vector.
std::vector<Listed> ListOf(DeviceInfoWindows& info, const char* id) {
  std::vector<Listed> out;
  const int32_t count = info.NumberOfCapabilities(id);
  for (int32_t i = 0; i < count; ++i) {
    VideoCaptureCapabilityWindows c;
    EXPECT_EQ(info.GetWindowsCapability(i, c), 0);
    EXPECT_EQ(c.maxFps, c.fps_second);
    EXPECT_TRUE(IsEqualGUID(c.mediaType.majortype, MEDIATYPE_Video));
    // The media type is handed out without its format block, so there is no block for the caller
    // to free.
    EXPECT_EQ(c.mediaType.pbFormat, nullptr);
    out.push_back({c.width, c.height, c.maxFps, c.rawType, c.directShowCapabilityIndex});
  }
  return out;
}

TEST_F(DirectShowTest, BuildsTheCapabilityListFromTheStreamCapabilities) {
  TestCameras cameras;
  CameraScript& camera = cameras.Add(L"cam", L"Camera", L"\\\\?\\root#caps#0");
  // Values on the limits stand beside values just outside them: 90 by 90 and 1920 by 1200 are
  // kept, while widths of 89 and 1921 and a height of 1201 are dropped. Six of the sixteen entries
  // survive and keep their original indexes.
  camera.caps = {
      {Fourcc("MJPG"), 640, 480},                             // 0 kept
      {Fourcc("MJPG"), 642, 480},                             // 1 MJPEG off the 8 grid
      {Fourcc("YUY2"), 642, 480},                             // 2 kept: other types need no alignment
      {Fourcc("YUY2"), 89, 90},                               // 3 too narrow
      {Fourcc("YUY2"), 1921, 1080},                           // 4 too wide
      {Fourcc("YUY2"), 1280, 1201},                           // 5 too high
      {Fourcc("I420"), 90, 90},                               // 6 kept
      {Fourcc("NV12"), 1920, 1200, 666666},                   // 7 unknown to this list
      {Fourcc("HDYC"), 1920, 1200, 666666},                   // 8 kept as UYVY
      {Fourcc("YUY2"), 320, 240, 0},                          // 9 no frame duration
      {Fourcc("YUY2"), 320, -240},                            // 10 negative height
      {Fourcc("YUY2"), 320, 240, 333333, FORMAT_VideoInfo2},  // 11 not the preferred format
      {Fourcc("YUY2"), 352, 288, 400000, FORMAT_VideoInfo, 0, MEDIATYPE_Audio},                 // 12 not video
      {Fourcc("YUY2"), 176, 144, 333333, FORMAT_VideoInfo, 0, MEDIATYPE_Video, nullptr, true},  // 13 short block
      {0, 160, 120, 333333, FORMAT_VideoInfo, 0, MEDIATYPE_Video, &MEDIASUBTYPE_RGB24},         // 14 kept
      {Fourcc("dvsd"), 720, 480, 333667},                                                       // 15 kept as YUY2
  };
  cameras.Register();
  DeviceInfoWindows info(1);
  // Frame durations are in units of 100 ns and the rate is cut to a whole number. 666666 gives 15,
  // and 333667 gives 29.97, which is listed as 29.
  const std::vector<Listed> expected = {
      {640, 480, 30, RawVideoType::kMJPEG, 0},  {642, 480, 30, RawVideoType::kYUY2, 2},
      {90, 90, 30, RawVideoType::kI420, 6},     {1920, 1200, 15, RawVideoType::kUYVY, 8},
      {160, 120, 30, RawVideoType::kRGB24, 14}, {720, 480, 29, RawVideoType::kYUY2, 15},
  };
  EXPECT_EQ(ListOf(info, "\\\\?\\root#caps#0"), expected);
  VideoCaptureCapabilityWindows c;
  // Six rows have the indexes 0 to 5, so 6 is the first one past the end.
  EXPECT_EQ(info.GetWindowsCapability(6, c), -1);
  EXPECT_EQ(info.GetWindowsCapability(-1, c), -1);
  ASSERT_EQ(info.GetWindowsCapability(0, c), 0);
  EXPECT_TRUE(IsEqualGUID(c.mediaType.subtype, MEDIASUBTYPE_MJPG));
  EXPECT_TRUE(IsEqualGUID(c.mediaType.formattype, FORMAT_VideoInfo));
  EXPECT_TRUE(c.fps_known);
  // The script has no video control, so the filter refuses that interface and the capability
  // reports no rate control.
  EXPECT_EQ(c.supportFrameRateControl, 0);
  // Building the list opens the camera's filter and pin, and both have to be released again by the
  // time the list is ready.
  EXPECT_EQ(camera.live_objects, 0);
  // An unknown camera gives no list, and no stale details either.
  EXPECT_EQ(info.NumberOfCapabilities("\\\\?\\root#missing"), -1);
  // Index 0 was valid just before, so the failed request must have dropped the earlier camera's
  // list.
  EXPECT_EQ(info.GetWindowsCapability(0, c), -1);
}

TEST_F(DirectShowTest, ChoosesTheFormatFamilyAndTheFasterRateOfTheVideoControl) {
  TestCameras cameras;
  CameraScript& progressive = cameras.Add(L"p", L"Progressive", L"\\\\?\\root#p");
  // The first entry is VideoInfo2 but not interlaced, and plain VideoInfo entries exist. VideoInfo
  // is therefore the chosen family and index 0 is left out.
  progressive.caps = {{Fourcc("YUY2"), 640, 480, 333333, FORMAT_VideoInfo2},
                      {Fourcc("YUY2"), 320, 240, 333333, FORMAT_VideoInfo},
                      {Fourcc("YUY2"), 160, 120, 333333, FORMAT_VideoInfo}};
  progressive.video_control = true;
  // A duration of 166666 gives 60 frames a second, which replaces the 30 of the capability itself.
  // The zero for index 2 cannot be turned into a rate, so that entry keeps its 30.
  progressive.max_frame_duration = {{1, 166666}, {2, 0}};  // index 2 answers without a rate
  CameraScript& interlaced = cameras.Add(L"i", L"Interlaced", L"\\\\?\\root#i");
  // One interlaced VideoInfo2 entry turns the choice to that family, so the VideoInfo entry at
  // index 1 is dropped and the progressive one at index 2 is kept.
  interlaced.caps = {{Fourcc("YUY2"), 640, 480, 333333, FORMAT_VideoInfo2, AMINTERLACE_IsInterlaced},
                     {Fourcc("YUY2"), 320, 240, 333333, FORMAT_VideoInfo},
                     {Fourcc("UYVY"), 720, 576, 400000, FORMAT_VideoInfo2}};
  CameraScript& only2 = cameras.Add(L"o", L"Only VideoInfo2", L"\\\\?\\root#o");
  // With no VideoInfo entry to prefer, VideoInfo2 is used although nothing here is interlaced.
  only2.caps = {{Fourcc("YUY2"), 640, 480, 333333, FORMAT_VideoInfo2}};
  cameras.Register();
  DeviceInfoWindows info(1);

  EXPECT_EQ(ListOf(info, "\\\\?\\root#p"),
            (std::vector<Listed>{{320, 240, 60, RawVideoType::kYUY2, 1}, {160, 120, 30, RawVideoType::kYUY2, 2}}));
  VideoCaptureCapabilityWindows c;
  ASSERT_EQ(info.GetWindowsCapability(0, c), 0);
  EXPECT_EQ(c.supportFrameRateControl, 1);
  EXPECT_TRUE(c.fps_known);
  ASSERT_EQ(info.GetWindowsCapability(1, c), 0);
  // The flag tells that the control exists, even though it gave no usable rate for this entry.
  EXPECT_EQ(c.supportFrameRateControl, 1);

  EXPECT_EQ(ListOf(info, "\\\\?\\root#i"),
            (std::vector<Listed>{{640, 480, 30, RawVideoType::kYUY2, 0}, {720, 576, 25, RawVideoType::kUYVY, 2}}));
  ASSERT_EQ(info.GetWindowsCapability(0, c), 0);
  EXPECT_EQ(c.interlaced, 1);
  ASSERT_EQ(info.GetWindowsCapability(1, c), 0);
  // Interlacing is reported for each capability, not for the family that was chosen.
  EXPECT_EQ(c.interlaced, 0);
  EXPECT_EQ(c.supportFrameRateControl, 0);

  EXPECT_EQ(ListOf(info, "\\\\?\\root#o"), (std::vector<Listed>{{640, 480, 30, RawVideoType::kYUY2, 0}}));
}

TEST_F(DirectShowTest, TheEnginesCameraListShowsDirectShowCameras) {
  TestCameras cameras;
  CameraScript& camera =
      cameras.Add(L"cam", L"Desk camera", L"\\\\?\\usb#vid_0001&pid_0002#1#{e5323777-f976-4f5b-9b55-b94699c46e44}");
  camera.caps = {{Fourcc("YUY2"), 640, 480}, {Fourcc("MJPG"), 1280, 720}};
  cameras.Register();
  // The list comes from the factory here, so the camera has to pass through the merged list and
  // not just the DirectShow part.
  auto list = VideoCaptureFactory::CreateDeviceInfo(1);
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->Init(), 0);
  ASSERT_EQ(list->NumberOfDevices(), 1u);
  char name[512], id[1024];
  ASSERT_EQ(list->GetDeviceName(0, name, sizeof name, id, sizeof id), 0);
  EXPECT_STREQ(name, "Desk camera");
  EXPECT_STREQ(id, "\\\\?\\usb#vid_0001&pid_0002#1#{e5323777-f976-4f5b-9b55-b94699c46e44}");
  // The device monitor's poll sees the same camera.
  EXPECT_EQ(list->NumberOfDevicesMonitor(), 1u);
  char polled[256], polled_id[256];
  ASSERT_EQ(list->GetDeviceNameMonitor(0, polled, sizeof polled, polled_id, sizeof polled_id), 0);
  // The id has to be the same text from both calls, or the polled camera could not be matched with
  // the listed one.
  EXPECT_STREQ(polled_id, id);
  ASSERT_EQ(list->NumberOfCapabilities(id), 2);
  VideoCaptureCapability c;
  ASSERT_EQ(list->GetCapability(id, 1, c), 0);
  EXPECT_EQ(c.width, 1280u);
  EXPECT_EQ(c.rawType, RawVideoType::kMJPEG);
  VideoCaptureCapability request;
  // The raw type is left at its default, so size and rate decide. Entry 0 is 640 by 480, and entry
  // 1 has exactly the requested size.
  request.width = 1280;
  request.height = 720;
  request.maxFps = 30;
  EXPECT_EQ(list->GetCameraMode(request, id), 1);  // DirectShow alone sees it
}

}  // namespace
}  // namespace ovx_engine
