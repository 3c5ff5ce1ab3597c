/*
 * Drives DeviceMonitorImpl by hand, against a device list held in memory and a simulated clock. A
 * call to Process is one poll, and a recording callback collects the differences that the poll
 * reports. The first poll after a callback is registered only fills the baseline, so a test polls
 * once, edits the list and polls again before it expects a change.
 */
#include "utility/device_monitor.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "support/simulated_clock.h"

namespace {

using namespace ovx_engine;

class FakeDevices : public MonitoredDeviceList {
 public:
  std::vector<std::pair<std::string, std::string>> devices;  // name, unique id
  uint32_t NumberOfDevicesMonitor() override { return static_cast<uint32_t>(devices.size()); }
  int32_t GetDeviceNameMonitor(uint32_t i, char* name, uint32_t name_size, char* id, uint32_t id_size) override {
    if (i >= devices.size()) return -1;
    std::strncpy(name, devices[i].first.c_str(), name_size);
    std::strncpy(id, devices[i].second.c_str(), id_size);
    return 0;
  }
};

class Recorder : public VideoCaptureDeviceChange {
 public:
  void OnCapDeviceChange() override {}
  // The id is copied into a string of its own, so the recorded changes do not depend on the record
  // after the call returns.
  void OnCapDeviceChangeHandle(const DeviceChangeRecord& r) override {
    changes.emplace_back(std::string(r.unique_id), r.state);
  }
  std::vector<std::pair<std::string, DeviceState>> changes;
};

TEST(DeviceMonitor, ReportsArrivalsAndRemovalsAfterTheBaseline) {
  ovx_test::SimulatedClock clock;
  DeviceMonitorImpl monitor(clock);
  FakeDevices devices;
  Recorder recorder;
  devices.devices = {{"Cam A", "usb#a{1}"}, {"Cam B", "usb#b{2}"}};
  monitor.SetDeviceInfo(&devices);
  EXPECT_EQ(monitor.TimeUntilNextProcess(), 1000);
  monitor.Process();  // no callback: nothing is polled
  monitor.RegisterDeviceChangeCallback(&recorder);
  monitor.Process();  // the baseline
  EXPECT_TRUE(recorder.changes.empty());
  clock.AdvanceMs(400);
  // The interval of 1000 ms runs from the last Process call: 1000 - 400 = 600.
  EXPECT_EQ(monitor.TimeUntilNextProcess(), 600);

  devices.devices.pop_back();
  // Process polls whenever it is called. Only 400 ms have passed here, and the removal is still
  // reported.
  monitor.Process();
  ASSERT_EQ(recorder.changes.size(), 1u);
  EXPECT_EQ(recorder.changes[0], std::make_pair(std::string("usb#b{2}"), DeviceState::kRemoved));

  // A name that is empty for a moment: the poll reports nothing, the next compares with the last good one.
  devices.devices = {{"Cam A", "usb#a{1}"}, {"", "usb#b{2}"}};
  monitor.Process();
  EXPECT_EQ(recorder.changes.size(), 1u);
  devices.devices[1].first = "Cam B";
  monitor.Process();
  ASSERT_EQ(recorder.changes.size(), 2u);
  // The last good list held Cam A alone, so Cam B counts as an arrival and not as a change of
  // name.
  EXPECT_EQ(recorder.changes[1], std::make_pair(std::string("usb#b{2}"), DeviceState::kArrived));
  monitor.DeregisterDeviceChangeCallback();
}

TEST(DeviceMonitor, ConsidersAtMostThirtyDevices) {
  ovx_test::SimulatedClock clock;
  DeviceMonitorImpl monitor(clock);
  FakeDevices devices;
  for (int i = 0; i < 35; ++i) devices.devices.emplace_back("Cam", "id" + std::to_string(i));
  monitor.SetDeviceInfo(&devices);
  uint32_t arrived = 0, removed = 0;
  monitor.CheckDeviceStateChange(arrived, removed);  // the baseline
  // All thirty known ones go and thirty new ones come: more than the change list holds.
  for (int i = 0; i < 35; ++i) devices.devices[i].second = "new" + std::to_string(i);
  Recorder recorder;
  monitor.RegisterDeviceChangeCallback(&recorder);
  // The move from "id" to "new" ids falls before this baseline and is never reported.
  monitor.Process();  // baseline again after registering
  for (int i = 0; i < 35; ++i) devices.devices[i].second = "newer" + std::to_string(i);
  monitor.Process();
  // Thirty "new" ids are gone and thirty "newer" ones are there, sixty differences in all, of
  // which the callback gets thirty.
  EXPECT_EQ(recorder.changes.size(), 30u);
  monitor.DeregisterDeviceChangeCallback();
}

}  // namespace
