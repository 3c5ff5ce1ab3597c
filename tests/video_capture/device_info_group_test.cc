/*
 * Checks how DeviceInfoWindowsGroup merges the camera lists of DirectShow and Media Foundation
 * into one, and which of the two it picks to open a camera. Scripted back-ends read camera vectors
 * that the test owns, so editing a vector acts as plugging a camera in or out. Init builds the
 * merged list from them, and later edits show only after a rebuild. Counters of the enumerations
 * tell when the group looked at the devices again and when it answered from the list it had.
 */
#include "video_capture/device_info_group.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "system_wrappers/trace.h"

namespace ovx_engine {
namespace {

VideoCaptureCapability Cap(uint32_t w, uint32_t h, uint32_t fps, RawVideoType type = RawVideoType::kYUY2) {
  VideoCaptureCapability c;
  c.width = w;
  c.height = h;
  c.maxFps = fps;
  c.rawType = type;
  return c;
}

struct Camera {
  std::string name;
  std::string id;
  std::vector<VideoCaptureCapability> capabilities;
};

// One back-end's device information over a list the test sets. With usb_changes it behaves as DirectShow's.
class ScriptedBackend final : public DeviceInfoImpl {
 public:
  // The pointers are borrowed and must outlive the back-end. Without a counter nothing is counted.
  // Without a change script the back-end never reports a USB change and its name queries leave the
  // counter alone, which is how the tests set up Media Foundation.
  explicit ScriptedBackend(std::vector<Camera>* cameras, int* enumerations = nullptr,
                           std::vector<int32_t>* usb_changes = nullptr)
      : DeviceInfoImpl(1), cameras_(cameras), enumerations_(enumerations), usb_changes_(usb_changes) {}
  int32_t Init() override { return 0; }
  uint32_t NumberOfDevices() override {
    if (enumerations_ != nullptr) ++*enumerations_;
    return static_cast<uint32_t>(cameras_->size());
  }
  // The next scripted answer; no change once the script is used up.
  int32_t USBDeviceChange() override {
    if (usb_changes_ == nullptr || usb_changes_->empty()) return 0;
    const int32_t changed = usb_changes_->front();
    usb_changes_->erase(usb_changes_->begin());
    return changed;
  }
  // DirectShow's ordinary name query enumerates again; its monitor form reads the last enumeration.
  int32_t GetDeviceName(uint32_t n, char* name, uint32_t name_length, char* id, uint32_t id_length, char*,
                        uint32_t) override {
    // This exposes a build that asks for names the ordinary way: with two cameras the counter
    // would reach 1 + 2 = 3 where the monitor test expects 1.
    if (enumerations_ != nullptr && usb_changes_ != nullptr) ++*enumerations_;
    return Name(n, name, name_length, id, id_length);
  }
  int32_t GetDeviceNameMonitor(uint32_t n, char* name, uint32_t name_length, char* id, uint32_t id_length, char*,
                               uint32_t) override {
    return Name(n, name, name_length, id, id_length);
  }
  int32_t ShowCaptureSettingsDialogBox(const char*, const char*, void*, uint32_t, uint32_t) override { return 0; }

 protected:
  int32_t Name(uint32_t n, char* name, uint32_t name_length, char* id, uint32_t id_length) {
    if (n >= cameras_->size()) return -1;
    const Camera& c = (*cameras_)[n];
    // The terminator needs a byte too, so a name of 20 characters takes a buffer of 21. Both
    // lengths are checked before either copy, so a failure leaves both buffers as they were.
    if (c.name.size() >= name_length || c.id.size() >= id_length) return -1;
    std::memcpy(name, c.name.c_str(), c.name.size() + 1);
    std::memcpy(id, c.id.c_str(), c.id.size() + 1);
    return 0;
  }
  // Fills the map of the base class with the keys 0, 1, 2 and so on, in the order of the camera's
  // list: the size before an insertion is the next key. The first camera with the id is taken. An
  // unknown id gives -1 and leaves the map empty and last_used_id_ as it was.
  int32_t CreateCapabilityMap(const char* id) override {
    capabilities_.clear();
    for (const Camera& c : *cameras_) {
      if (c.id != id) continue;
      for (const VideoCaptureCapability& cap : c.capabilities) {
        capabilities_[static_cast<int32_t>(capabilities_.size())] = cap;
      }
      last_used_id_ = id;
      return static_cast<int32_t>(capabilities_.size());
    }
    return -1;
  }

 private:
  std::vector<Camera>* cameras_;
  int* enumerations_;
  std::vector<int32_t>* usb_changes_;
};

constexpr char kGuidA[] = "{6994ad05-93ef-11d0-a3cc-00a0c9223196}";
constexpr char kGuidB[] = "{e5323777-f976-4f5b-9b55-b94699c46e44}";

// One device text ended by kGuidA and by kGuidB gives two different ids with the same key, which
// is what lets the group see one camera behind them.
std::string Path(const char* device, const char* guid) { return std::string("\\\\?\\usb#") + device + "#" + guid; }

// The back-ends inside `info` point at the vectors and counters above it. As the last member it is
// destroyed first, so they never outlast what they read.
struct Group {
  std::vector<Camera> direct_show, media_foundation;
  int direct_show_enumerations = 0, media_foundation_enumerations = 0;
  std::vector<int32_t> usb_changes;
  std::unique_ptr<DeviceInfoWindowsGroup> info;
  // Through the interface type GetDeviceName can be called without its last two arguments.
  VideoCaptureModule::DeviceInfo& list() { return *info; }
  // The cameras have to be in the vectors before this call, as Init builds the list. The change
  // script goes to the DirectShow back-end alone. A failed ASSERT leaves only this function, and
  // the calling test runs on.
  void Make(bool windows7 = false, bool with_direct_show = true) {
    info = std::make_unique<DeviceInfoWindowsGroup>(
        0,
        with_direct_show ? std::make_unique<ScriptedBackend>(&direct_show, &direct_show_enumerations, &usb_changes)
                         : nullptr,
        std::make_unique<ScriptedBackend>(&media_foundation, &media_foundation_enumerations), windows7);
    ASSERT_EQ(info->Init(), 0);
  }
  // "name|mf id|ds id" of each camera of the merged list.
  std::vector<std::string> Listed() {
    std::vector<std::string> out;
    // The count is taken once, before the loop, because without DirectShow each NumberOfDevices
    // call enumerates again.
    const uint32_t count = info->NumberOfDevices();
    for (uint32_t i = 0; i < count; ++i) {
      char name[512], id[1024];
      EXPECT_EQ(list().GetDeviceName(i, name, sizeof name, id, sizeof id), 0);
      std::string mf, ds;
      // A back-end that does not know the camera leaves its part empty, as in "Cam||" and the
      // DirectShow id.
      EXPECT_EQ(info->GetWinDeviceName(id, mf, ds), 0);
      out.push_back(std::string(name).append("|").append(mf).append("|").append(ds));
    }
    return out;
  }
};

TEST(DeviceInfoGroupTest, GuidsBecomeUuidOnlyInLowerCase) {
  EXPECT_EQ(DeviceInfoWindowsGroup::GetDeviceKey(Path("vid_1", kGuidA)), "\\\\?\\usb#vid_1#{uuid}");
  EXPECT_EQ(DeviceInfoWindowsGroup::GetDeviceKey("{6994AD05-93EF-11D0-A3CC-00A0C9223196}"),
            "{6994AD05-93EF-11D0-A3CC-00A0C9223196}");
}

// A DirectShow camera is paired with a Media Foundation entry of the same key: the one of the same
// name or, failing that, the only one there is. In the third case A and B share the key of Cam and
// neither has its name, so Cam stays without a Media Foundation id, and A and B are not listed on
// their own either.
TEST(DeviceInfoGroupTest, CamerasBothBackEndsSeeAreListedOnce) {
  const std::string ds1 = Path("vid_1", kGuidA), mf1 = Path("vid_1", kGuidB);
  const std::string ds2 = Path("vid_2", kGuidA), mf2 = Path("vid_2", kGuidB);
  const std::string mf3 = Path("vid_3", kGuidB), mf3b = Path("vid_3", "{00000000-0000-0000-0000-000000000000}");
  const std::string ds3 = Path("vid_3", kGuidA);
  const std::string upper = Path("vid_4", "{6994AD05-93EF-11D0-A3CC-00A0C9223196}");
  const std::string upper_mf = Path("vid_4", "{E5323777-F976-4F5B-9B55-B94699C46E44}");
  struct Case {
    const char* name;
    std::vector<Camera> direct_show, media_foundation;
    std::vector<std::string> listed;
  } const cases[] = {
      {"same name, paths apart only in the class GUID",
       {{"Cam", ds1, {}}},
       {{"Cam", mf1, {}}},
       {"Cam|" + mf1 + "|" + ds1}},
      {"other names, but the only entry with the key",
       {{"Cam DS", ds2, {}}},
       {{"Cam MF", mf2, {}}},
       {"Cam DS|" + mf2 + "|" + ds2}},
      {"two entries with one key and no name match are dropped",
       {{"Cam", ds3, {}}},
       {{"A", mf3, {}}, {"B", mf3b, {}}},
       {"Cam||" + ds3}},
      {"upper-case GUIDs do not merge",
       {{"Cam", upper, {}}},
       {{"Cam", upper_mf, {}}},
       {"Cam||" + upper, "Cam|" + upper_mf + "|"}},
      {"no DirectShow camera: the Media Foundation list in its order",
       {},
       {{"B", mf2, {}}, {"A", mf1, {}}},
       {"B|" + mf2 + "|", "A|" + mf1 + "|"}},
      {"Media Foundation only cameras come after the DirectShow ones",
       {{"Cam", ds1, {}}},
       {{"Other", mf2, {}}, {"Cam", mf1, {}}},
       {"Cam|" + mf1 + "|" + ds1, "Other|" + mf2 + "|"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Group g;
    g.direct_show = c.direct_show;
    g.media_foundation = c.media_foundation;
    g.Make();
    EXPECT_EQ(g.Listed(), c.listed);
  }
}

TEST(DeviceInfoGroupTest, NamesThatDoNotFitFallBackOrFail) {
  const std::string ds = Path("vid_1", kGuidA), mf = Path("vid_1", kGuidB);
  Group g;
  g.direct_show = {{std::string(20, 'd'), ds, {}}};
  g.media_foundation = {{"short", mf, {}}};
  g.Make();
  ASSERT_EQ(g.info->NumberOfDevices(), 1u);
  // 21 bytes hold the 20 letters and the terminator exactly.
  char name[21], id[1024];
  ASSERT_EQ(g.list().GetDeviceName(0, name, sizeof name, id, sizeof id), 0);
  EXPECT_EQ(std::string(name), std::string(20, 'd'));
  ASSERT_EQ(g.list().GetDeviceName(0, name, 20, id, sizeof id), 0);  // the DirectShow name does not fit
  EXPECT_STREQ(name, "short");
  // The id changes together with the name: both come from the back-end whose name fitted.
  EXPECT_EQ(id, mf);
  // "short" needs 6 bytes with its terminator.
  EXPECT_EQ(g.list().GetDeviceName(0, name, 5, id, sizeof id), -1);  // neither does
  EXPECT_EQ(g.list().GetDeviceName(1, name, sizeof name, id, sizeof id), -1);
  EXPECT_EQ(g.list().GetDeviceName(0, nullptr, 0, id, sizeof id), -1);
  std::string a, b;
  EXPECT_EQ(g.info->GetWinDeviceName("\\\\?\\usb#vid_1", a, b), -1);  // a prefix is another camera
}

// SetUp fills the lists but does not build the group, so a test can add cameras before it calls
// Make. At 640x480 the two back-ends tie at 30 fps, at 1280x720 DirectShow has 30 against 25, and
// 320x240 is in DirectShow alone. The second camera has no DirectShow id.
struct CameraModeTest : ::testing::Test {
  const std::string both_ds = Path("vid_1", kGuidA), both_mf = Path("vid_1", kGuidB);
  const std::string mf_only = Path("vid_2", kGuidB);
  void SetUp() override {
    g.direct_show = {{"Both", both_ds, {Cap(640, 480, 30), Cap(1280, 720, 30), Cap(320, 240, 30)}}};
    g.media_foundation = {{"Both", both_mf, {Cap(640, 480, 30, RawVideoType::kNV12), Cap(1280, 720, 25)}},
                          {"MF only", mf_only, {Cap(640, 480, 15, RawVideoType::kNV12)}}};
  }
  Group g;
};

TEST_F(CameraModeTest, CapabilityListTakesTheFasterBackEndPerSize) {
  g.Make();
  // Three DirectShow and two Media Foundation entries give three, since two of the sizes are in
  // both lists.
  ASSERT_EQ(g.info->NumberOfCapabilities(both_ds.c_str()), 3);
  struct Listed {
    uint32_t width, height, fps;
    RawVideoType type;
  } const expected[] = {{640, 480, 30, RawVideoType::kNV12},  // a tie goes to Media Foundation
                        {1280, 720, 30, RawVideoType::kYUY2},
                        {320, 240, 30, RawVideoType::kYUY2}};  // DirectShow only
  for (uint32_t i = 0; i < 3; ++i) {
    VideoCaptureCapability c;
    ASSERT_EQ(g.info->GetCapability(both_ds.c_str(), i, c), 0);
    // The winner shows in different fields: at 640x480 only the type tells the back-ends apart,
    // while at 1280x720 both have YUY2 and the 30 fps tells.
    EXPECT_EQ(c.width, expected[i].width) << i;
    EXPECT_EQ(c.height, expected[i].height) << i;
    EXPECT_EQ(c.maxFps, expected[i].fps) << i;
    EXPECT_EQ(c.rawType, expected[i].type) << i;
  }
  EXPECT_EQ(g.info->NumberOfCapabilities(mf_only.c_str()), 1);
  EXPECT_EQ(g.info->NumberOfCapabilities("\\\\?\\usb#none"), -1);
}

// A back-end serves a request if it has the size at the wanted rate or a faster one. For 1280x720
// at 30 fps Media Foundation has only 25, so DirectShow is picked. When both serve, Media
// Foundation is preferred, and on Windows 7 DirectShow. When neither does, the answer is Media
// Foundation on both.
TEST_F(CameraModeTest, EachCameraGetsTheBackEndThatServesTheRequest) {
  struct Case {
    const char* name;
    bool windows7;
    const std::string* camera;
    VideoCaptureCapability request;
    // 0 stands for Media Foundation and 1 for DirectShow.
    int32_t mode;
  } const cases[] = {
      {"both serve: Media Foundation", false, &both_ds, Cap(640, 480, 30), 0},
      {"only DirectShow is fast enough", false, &both_ds, Cap(1280, 720, 30), 1},
      {"neither has the size: Media Foundation", false, &both_ds, Cap(800, 600, 30), 0},
      {"Windows 7 takes DirectShow where it serves", true, &both_ds, Cap(640, 480, 30), 1},
      {"Windows 7, DirectShow cannot serve", true, &both_ds, Cap(800, 600, 30), 0},
      {"the other id of the same camera", false, &both_mf, Cap(1280, 720, 30), 1},
      // Its side maps are its own, not the last camera's, and DirectShow cannot open it at all.
      {"Media Foundation only, even when too slow", false, &mf_only, Cap(640, 480, 30), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A group of its own for each case keeps what one query leaves behind out of the next. The
    // vectors are copied because the back-ends read those of their own group.
    Group fresh;
    fresh.direct_show = g.direct_show;
    fresh.media_foundation = g.media_foundation;
    fresh.Make(c.windows7);
    EXPECT_EQ(fresh.info->GetCameraMode(c.request, c.camera->c_str()), c.mode);
  }
  g.Make();
  EXPECT_EQ(g.info->GetCameraMode(Cap(640, 480, 30), "\\\\?\\usb#none"), -1);
}

TEST_F(CameraModeTest, ACameraSwitchesOnceAndOnlyWhenBothBackEndsOpenIt) {
  g.Make();
  EXPECT_EQ(g.info->GetCameraMode(Cap(640, 480, 30), both_ds.c_str()), 0);
  g.info->RequestSwitchCameraMode(both_ds.c_str());
  // Both back-ends serve this request, so without the switch the answer would still be 0.
  EXPECT_EQ(g.info->GetCameraMode(Cap(640, 480, 30), both_ds.c_str()), 1);
  g.info->RequestSwitchCameraMode(both_mf.c_str());  // the same camera: no second switch
  EXPECT_EQ(g.info->GetCameraMode(Cap(640, 480, 30), both_ds.c_str()), 1);
  // DirectShow is also the normal choice for this size. A switch that turned each answer round,
  // rather than fixing the back-end, would give 0 here.
  EXPECT_EQ(g.info->GetCameraMode(Cap(1280, 720, 30), both_ds.c_str()), 1);

  g.info->RequestSwitchCameraMode(mf_only.c_str());  // before any mode was asked
  EXPECT_EQ(g.info->GetCameraMode(Cap(640, 480, 15), mf_only.c_str()), 0);
  // There is no result to check: for an unknown id the call only has to return.
  g.info->RequestSwitchCameraMode("\\\\?\\usb#none");
}

// The reports of one tag, in the order they were sent.
class Reports final : public TraceReportCallback {
 public:
  // The trace has to exist before the callback is set, and the destructor goes the other way
  // round, so the trace holds no pointer to this object once it is gone.
  explicit Reports(std::string tag) : tag_(std::move(tag)) {
    Trace::CreateTrace();
    Trace::SetTraceReportCallback(this);
  }
  ~Reports() override {
    Trace::SetTraceReportCallback(nullptr);
    Trace::ReturnTrace();
  }
  void Print(const char* tag, const char* text) override {
    if (tag_ == tag) seen.push_back(text);
  }
  std::vector<std::string> seen;

 private:
  std::string tag_;
};

TEST_F(CameraModeTest, CamerasOnlyMediaFoundationOpensOrWithOneIdAreReportedOnce) {
  // Both back-ends give this camera the very same id, GUID included, unlike "Both", whose two ids
  // differ and which is never reported.
  const std::string same = Path("vid_3", kGuidA);
  g.direct_show.push_back({"Same", same, {Cap(640, 480, 30)}});
  g.media_foundation.push_back({"Same", same, {Cap(640, 480, 30)}});
  g.Make();
  Reports reports("CAMERA_DEVICE_INFO");
  // The second round must add nothing: six queries, two reports.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(g.info->GetCameraMode(Cap(640, 480, 15), mf_only.c_str()), 0);
    EXPECT_EQ(g.info->GetCameraMode(Cap(640, 480, 30), both_ds.c_str()), 0);
    EXPECT_EQ(g.info->GetCameraMode(Cap(640, 480, 30), same.c_str()), 0);
  }
  ASSERT_EQ(reports.seen.size(), 2u);
  EXPECT_NE(reports.seen[0].find("only mf Mode, name:MF only"), std::string::npos) << reports.seen[0];
  EXPECT_NE(reports.seen[1].find("same guid, name:Same"), std::string::npos) << reports.seen[1];
  // Ids reach reports only masked.
  for (const std::string& text : reports.seen) EXPECT_EQ(text.find("e5323777"), std::string::npos) << text;
}

TEST(DeviceInfoGroupTest, TheMonitorRebuildsOnFivePollsAfterAUsbChange) {
  Group g;
  g.direct_show = {{"Cam", Path("vid_1", kGuidA), {}}, {"Cam 2", Path("vid_3", kGuidA), {}}};
  g.Make();
  // DirectShow is enumerated once a build, not once more for each of its cameras' names.
  EXPECT_EQ(g.direct_show_enumerations, 1);
  // Later checks count from here, so they do not depend on how often the first build enumerated
  // Media Foundation.
  const int built = g.media_foundation_enumerations;
  g.media_foundation.push_back({"New", Path("vid_2", kGuidB), {}});
  // Counts and quiet polls read the list as it was built.
  EXPECT_EQ(g.info->NumberOfDevices(), 2u);
  EXPECT_EQ(g.info->NumberOfDevicesMonitor(), 2u);
  EXPECT_EQ(g.media_foundation_enumerations, built);
  // A change, and another during the rebuilds that follow it: five rebuilds in all.
  g.usb_changes = {1, 0, 1, 0, 0, 0, 0};
  // Poll 0 reads the first 1 and rebuilds, and polls 1 to 4 rebuild whatever they read. The 1 that
  // poll 2 reads does not start the five again, so polls 5 and 6 leave the counters at five more
  // than before. The change query has to be made during the rebuilds as well: a 1 left unread
  // would turn up later and cause a sixth.
  for (int poll = 0; poll < 7; ++poll) {
    EXPECT_EQ(g.info->NumberOfDevicesMonitor(), 3u) << poll;
    EXPECT_EQ(g.media_foundation_enumerations, built + std::min(poll + 1, 5)) << poll;
    EXPECT_EQ(g.direct_show_enumerations, 1 + std::min(poll + 1, 5)) << poll;
  }
  char name[256], id[256];
  // The new camera is known to Media Foundation alone and so follows the two DirectShow ones, at
  // index 2.
  ASSERT_EQ(g.info->GetDeviceNameMonitor(2, name, sizeof name, id, sizeof id, nullptr, 0), 0);
  EXPECT_STREQ(name, "New");

  // Without DirectShow nothing tells of changes: every count and poll looks again.
  Group alone;
  alone.Make(false, false);
  const int before = alone.media_foundation_enumerations;
  alone.media_foundation.push_back({"New", Path("vid_2", kGuidB), {}});
  EXPECT_EQ(alone.info->NumberOfDevicesMonitor(), 1u);
  EXPECT_EQ(alone.info->NumberOfDevices(), 1u);
  // One enumeration for each of the two calls above.
  EXPECT_EQ(alone.media_foundation_enumerations, before + 2);
}

TEST(DeviceInfoGroupTest, WithoutEitherBackEndThereIsNoList) {
  // The constructor accepts two missing back-ends, and the failure is reported by Init.
  DeviceInfoWindowsGroup info(0, nullptr, nullptr, false);
  EXPECT_EQ(info.Init(), -1);
}

}  // namespace
}  // namespace ovx_engine
