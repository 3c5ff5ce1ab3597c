/*
 * Runs the capability matching and lookup of DeviceInfoImpl on lists that the tests write
 * themselves. A test sets the list and flags on a scripted subclass, then calls the base's public
 * methods, which reach the list through CreateCapabilityMap. Its build counter shows whether a
 * list was reused or built again. Outside Windows, a last test asks the factory for the platform's
 * own device information and expects no camera.
 */
#include <gtest/gtest.h>

#include <vector>

#include "video_capture/device_info_impl.h"
#include "video_capture/video_capture.h"

namespace ovx_engine {
namespace {

VideoCaptureCapability Cap(uint32_t w, uint32_t h, uint32_t fps, RawVideoType type = RawVideoType::kI420) {
  VideoCaptureCapability c;
  c.width = w;
  c.height = h;
  c.maxFps = fps;
  c.rawType = type;
  return c;
}

// A device information whose capability lists are given by the test, per device id.
class ScriptedDeviceInfo final : public DeviceInfoImpl {
 public:
  ScriptedDeviceInfo() : DeviceInfoImpl(7) {}
  int32_t Init() override { return 0; }
  uint32_t NumberOfDevices() override { return 2; }
  int32_t GetDeviceName(uint32_t, char*, uint32_t, char*, uint32_t, char*, uint32_t) override { return -1; }
  int32_t ShowCaptureSettingsDialogBox(const char*, const char*, void*, uint32_t, uint32_t) override { return -1; }

  std::vector<VideoCaptureCapability> list;
  bool fail = false;
  bool gap = false;
  int builds = 0;

 protected:
  // The old entries go at once but the id is recorded only on success, so a failed build leaves an
  // empty map beside the previous id. The counter rises first, so failed builds count too.
  int32_t CreateCapabilityMap(const char* id) override {
    ++builds;
    capabilities_.clear();
    if (fail) return -1;
    // With gap set and two entries, i = 0 keeps key 0 and i = 1 moves to key 2, so the map holds
    // two entries but no key 1.
    for (size_t i = 0; i < list.size(); ++i) capabilities_[static_cast<int32_t>(i + (gap && i > 0 ? 1 : 0))] = list[i];
    last_used_id_ = id;
    return static_cast<int32_t>(capabilities_.size());
  }
};

struct MatchCase {
  const char* name;
  std::vector<VideoCaptureCapability> list;
  VideoCaptureCapability request;
  int32_t first_form;  // expected number
  int32_t second_form;
};

TEST(DeviceInfoTest, BestMatchChoosesAsEachFormRules) {
  // In the second row neither entry reaches 640x480, and 288 is nearer to 480 than 240 is, so
  // index 1 is expected.
  const MatchCase cases[] = {
      {"exact size among larger", {Cap(1280, 720, 30), Cap(640, 480, 30)}, Cap(640, 480, 30), 1, 1},
      {"nothing large enough: closest height below", {Cap(320, 240, 30), Cap(352, 288, 30)}, Cap(640, 480, 30), 1, 1},
      {"large and fast: MJPEG only in the second form",
       {Cap(1920, 1080, 30, RawVideoType::kYUY2), Cap(1920, 1080, 30, RawVideoType::kMJPEG)},
       Cap(1920, 1080, 30),
       0,
       1},
      {"same size, better rate wins", {Cap(640, 480, 15), Cap(640, 480, 30)}, Cap(640, 480, 30), 1, 1},
      {"nothing passes either pass", {Cap(100, 75, 30)}, Cap(640, 480, 30), -1, -1},
  };
  for (const MatchCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedDeviceInfo info;
    info.list = c.list;
    VideoCaptureCapability result;
    EXPECT_EQ(info.GetBestMatchedCapability("cam", c.request, result), c.first_form);
    EXPECT_EQ(info.GetBestMatchedCapabilityNew("cam", c.request, result), c.second_form);
    // By now result holds what the second form wrote, so only that choice is compared. A -1 cast
    // to size_t would index far past the list.
    if (c.second_form >= 0) {
      EXPECT_EQ(result.width, c.list[static_cast<size_t>(c.second_form)].width);
      EXPECT_EQ(result.rawType, c.list[static_cast<size_t>(c.second_form)].rawType);
    }
  }
}

TEST(DeviceInfoTest, ListBelongsToTheDeviceAskedAndAFailedBuildIsForgotten) {
  ScriptedDeviceInfo info;
  info.list = {Cap(640, 480, 30), Cap(320, 240, 30)};
  VideoCaptureCapability c;
  EXPECT_EQ(info.NumberOfCapabilities("a"), 2);
  EXPECT_EQ(info.GetCapability("a", 1, c), 0);
  EXPECT_EQ(c.width, 320u);
  EXPECT_EQ(info.builds, 1);
  EXPECT_EQ(info.GetCapability("a", 2, c), -1);  // number = count
  // Read as a signed 32-bit number this is -1, which a signed comparison with the count would let
  // through.
  EXPECT_EQ(info.GetCapability("a", 0xFFFFFFFF, c), -1);
  EXPECT_EQ(info.builds, 1);

  // Another device rebuilds; when that fails the list is not taken for the old device's either.
  info.fail = true;
  EXPECT_EQ(info.GetCapability("b", 0, c), -1);
  info.fail = false;
  EXPECT_EQ(info.GetCapability("a", 0, c), 0);
  // One build for a, a failed one for b, and another for a.
  EXPECT_EQ(info.builds, 3);
  EXPECT_EQ(info.GetCapability(nullptr, 0, c), -1);
}

TEST(DeviceInfoTest, AGapInTheNumberingFailsEveryLookup) {
  ScriptedDeviceInfo info;
  info.list = {Cap(640, 480, 30), Cap(320, 240, 30)};
  info.gap = true;  // numbers 0 and 2
  VideoCaptureCapability c;
  // Number 1 is below the count of two, yet has no entry.
  EXPECT_EQ(info.GetCapability("a", 1, c), -1);
  EXPECT_EQ(info.GetBestMatchedCapability("a", Cap(640, 480, 30), c), -1);
  EXPECT_EQ(info.GetBestMatchedCapabilityNew("a", Cap(640, 480, 30), c), -1);
}

#if !defined(_WIN32)
// On Windows the real device lists are tested with scripted cameras only, never the machine's own.
TEST(DeviceInfoTest, ThisPlatformListsNoCameraAndOpensNone) {
  auto info = VideoCaptureFactory::CreateDeviceInfo(1);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->NumberOfDevices(), 0u);
  char name[64], id[64];
  EXPECT_EQ(info->GetDeviceName(0, name, sizeof name, id, sizeof id), -1);
  EXPECT_EQ(VideoCaptureFactory::Create(1, "any"), nullptr);
}
#endif

}  // namespace
}  // namespace ovx_engine
