/*
 * Merges the camera lists of two back-ends and answers requests from the merged copy. A rebuild
 * reads each back-end into its own list, joins the two by key and name, and swaps the result in
 * under the list lock, so device numbers and ids refer to the last rebuild. Capability and mode
 * requests first turn the caller's id into the two back-end ids, query the back-ends with the list
 * lock released, and then decide on that snapshot. Mode records are kept apart from the camera
 * list and survive its rebuilds, so a switched camera that is unplugged and returns under the same
 * id stays switched.
 */
#include "video_capture/device_info_group.h"

#include <algorithm>
#include <cstring>
#include <regex>
#include <tuple>

#include "system_wrappers/trace.h"

namespace ovx_engine {
namespace {

constexpr uint32_t kNameBytes = 512;
constexpr uint32_t kIdBytes = 1024;
constexpr int32_t kRefreshPolls = 5;  // rebuilds after a USB change, the poll that saw it included
// Cameras that only Media Foundation opens, or whose two ids are one, are worth knowing of in the field.
constexpr char kCameraReportTag[] = "CAMERA_DEVICE_INFO";

// A text fits a buffer with room for its terminating zero.
bool Fits(const std::string& text, uint32_t capacity) { return !text.empty() && text.size() < capacity; }

// Every value but kMediaFoundation prints as DS, kBoth included, so callers pass a mode that has
// already been settled.
const char* ModeName(CameraMode mode) { return mode == CameraMode::kMediaFoundation ? "MF" : "DS"; }

}  // namespace

// The two back-ends' ids of one camera, and its capabilities through each.
struct DeviceInfoWindowsGroup::CameraSides {
  // An empty id means that the back-end does not see the camera, and its map is then empty too.
  // The struct is a snapshot: with it, a mode can be chosen under the list lock without calling a
  // back-end.
  std::string media_foundation_id;
  std::string direct_show_id;
  SideMap media_foundation;
  SideMap direct_show;
};

// The back-end pointers are const members, so whether one exists is settled here for good and can
// be tested without a lock.
DeviceInfoWindowsGroup::DeviceInfoWindowsGroup(int32_t id, std::unique_ptr<VideoCaptureModule::DeviceInfo> direct_show,
                                               std::unique_ptr<VideoCaptureModule::DeviceInfo> media_foundation,
                                               bool windows7)
    : DeviceInfoImpl(id),
      direct_show_(std::move(direct_show)),
      media_foundation_(std::move(media_foundation)),
      windows7_(windows7) {}

// One back-end is enough. ListDevices logs the first list and clears the changed flag, so a later
// poll does not log the same list again.
int32_t DeviceInfoWindowsGroup::Init() {
  if (!direct_show_ && !media_foundation_) {
    OVX_TRACE(kModuleAll, kLevelError, id(), "create ds & mf fail");
    return -1;
  }
  UpdateDeviceList(true);
  ListDevices();
  return 0;
}

// Only lower-case hex matches: "cam#{12345678-9abc-def0-1234-56789abcdef0}" becomes "cam#{uuid}",
// while the same id in upper case is left as it is. The pattern is static because compiling a
// regex for each camera would be slow.
std::string DeviceInfoWindowsGroup::GetDeviceKey(const std::string& id) {
  static const std::regex kGuid("[0-9a-f]{8}(-[0-9a-f]{4}){3}-[0-9a-f]{12}");
  return std::regex_replace(id, kGuid, "uuid");
}

// Turns one back-end's devices into entries with only that back-end's side filled;
// MergeDeviceLists joins the sides later. A missing back-end gives an empty list, which lets the
// merge run unchanged with one back-end.
std::vector<CAMERA_DEVICE_INFO> DeviceInfoWindowsGroup::BackendList(VideoCaptureModule::DeviceInfo* info,
                                                                    bool media_foundation, bool monitor) {
  std::vector<CAMERA_DEVICE_INFO> list;
  if (info == nullptr) return list;
  list.reserve(8);
  const uint32_t count = monitor && !media_foundation ? info->NumberOfDevicesMonitor() : info->NumberOfDevices();
  for (uint32_t i = 0; i < count; ++i) {
    // Both buffers start as empty strings because the result of the name query is not looked at:
    // an id that was left unwritten is caught by the test below.
    char name[kNameBytes] = {};
    char unique_id[kIdBytes] = {};
    // DirectShow's monitor form names the devices of the enumeration the count just made: an ordinary name
    // query would enumerate again for every device, and a camera plugged in meanwhile would shift the rest.
    if (media_foundation) {
      info->GetDeviceName(i, name, kNameBytes, unique_id, kIdBytes);
    } else {
      info->GetDeviceNameMonitor(i, name, kNameBytes, unique_id, kIdBytes);
    }
    if (unique_id[0] == '\0') {
      OVX_TRACE(kModuleAll, kLevelWarning, id(),
                media_foundation ? "MF guid nil, idx:%u, name:%s, guid:%s" : "DS guid nil, idx:%u, name:%s, guid:%s", i,
                name, unique_id);
      // Without an id the camera could be neither matched nor looked up, so it is left out; a
      // missing name is only replaced by "unknown". After a skip, positions in this list no longer
      // equal the back-end's own indexes.
      continue;
    }
    CAMERA_DEVICE_INFO device;
    device.key = GetDeviceKey(unique_id);
    (media_foundation ? device.mfName : device.dsName) = name[0] != '\0' ? name : "unknown";
    (media_foundation ? device.mfGuid : device.dsGuid) = unique_id;
    list.push_back(std::move(device));
  }
  return list;
}

// The Media Foundation list is taken by value because entries are removed from it as they are
// matched, and what remains at the end is what DirectShow did not see. With DirectShow cameras A
// and B and Media Foundation entries B and C, the result is A, B with both sides, C.
void DeviceInfoWindowsGroup::MergeDeviceLists(std::vector<CAMERA_DEVICE_INFO>& direct_show,
                                              std::vector<CAMERA_DEVICE_INFO> media_foundation) {
  // Copies the Media Foundation side only; the entry keeps the key it got from its DirectShow id.
  auto take = [](CAMERA_DEVICE_INFO& d, const CAMERA_DEVICE_INFO& m) {
    d.mfName = m.mfName;
    d.mfGuid = m.mfGuid;
  };
  // Removes every match but the first and returns the first's index and the number of matches.
  auto matches = [&](CAMERA_DEVICE_INFO& d, auto&& is_match, auto&& on_match) {
    size_t first = media_foundation.size();
    int found = 0;
    // The index moves on only past entries that stay, since an erase brings the next entry to the
    // same position. Erasing happens only behind the first match, so the index in `first` remains
    // valid.
    for (size_t j = 0; j < media_foundation.size();) {
      if (!is_match(media_foundation[j])) {
        ++j;
        continue;
      }
      // Called for each match before it may be erased, so a later match with the same id can still
      // hand over its data.
      on_match(d, media_foundation[j]);
      if (found++ == 0) {
        first = j++;
      } else {
        media_foundation.erase(media_foundation.begin() + static_cast<std::ptrdiff_t>(j));
      }
    }
    return std::pair{first, found};
  };
  for (CAMERA_DEVICE_INFO& d : direct_show) {
    size_t first;
    int found;
    // The same key and name first; a match with the same id as well is this camera for certain.
    std::tie(first, found) = matches(
        d, [&](const CAMERA_DEVICE_INFO& m) { return m.key == d.key && m.mfName == d.dsName; },
        [&](CAMERA_DEVICE_INFO& dd, const CAMERA_DEVICE_INFO& m) {
          // Equal ids settle the pairing even when several entries share the key and name; the
          // count of matches then no longer matters for this camera.
          if (dd.dsGuid == m.mfGuid) take(dd, m);
        });
    // Else the key alone, when it is unambiguous.
    if (found == 0) {
      std::tie(first, found) = matches(
          d, [&](const CAMERA_DEVICE_INFO& m) { return m.key == d.key; }, [](CAMERA_DEVICE_INFO&, const auto&) {});
    }
    // Two matches without an equal id leave the camera with its DirectShow side alone, as either
    // could be the wrong one. The copy has to come before the erase below, which removes the entry
    // it reads.
    if (found == 1 && d.mfGuid.empty()) take(d, media_foundation[first]);
    // The first match goes even when it was ambiguous; otherwise it would be appended below as a
    // second camera.
    if (found > 0) media_foundation.erase(media_foundation.begin() + static_cast<std::ptrdiff_t>(first));
  }
  for (CAMERA_DEVICE_INFO& m : media_foundation) direct_show.push_back(std::move(m));
}

// Both back-ends are read before the lock is taken, so lookups by other threads wait only for the
// comparison and the swap.
uint32_t DeviceInfoWindowsGroup::UpdateDeviceList(bool monitor) {
  std::vector<CAMERA_DEVICE_INFO> media_foundation = BackendList(media_foundation_.get(), true, monitor);
  std::vector<CAMERA_DEVICE_INFO> merged = BackendList(direct_show_.get(), false, monitor);
  MergeDeviceLists(merged, std::move(media_foundation));
  std::lock_guard lock(list_lock_);
  // Entries are compared position by position, so a mere change of order counts as a change. Keys
  // are left out because they are derived from the ids.
  const bool changed =
      merged.size() != devices_.size() ||
      !std::equal(merged.begin(), merged.end(), devices_.begin(), [](const auto& a, const auto& b) {
        return a.mfGuid == b.mfGuid && a.dsGuid == b.dsGuid && a.mfName == b.mfName && a.dsName == b.dsName;
      });
  // Pointers into the old list, such as those from FindDevice, end here, which is why they are
  // used only under the list lock.
  devices_ = std::move(merged);
  // The flag is only ever added to here and is cleared by ListDevices, so a change seen by one
  // rebuild is not lost when the next one finds nothing new.
  list_changed_ = list_changed_ || changed;
  return static_cast<uint32_t>(devices_.size());
}

void DeviceInfoWindowsGroup::ListDevices() {
  std::lock_guard lock(list_lock_);
  list_changed_ = false;
  for (size_t i = 0; i < devices_.size(); ++i) {
    const CAMERA_DEVICE_INFO& d = devices_[i];
    if (!d.mfGuid.empty()) {
      OVX_TRACE(kModuleCapt, kLevelInfo, id(), "idx:%zu, mfName:%s, mfGuid:%s", i, d.mfName.c_str(),
                MaskTextInBraces(d.mfGuid).c_str());
    }
    if (!d.dsGuid.empty()) {
      OVX_TRACE(kModuleCapt, kLevelInfo, id(), "idx:%zu, dsName:%s, dsGuid:%s", i, d.dsName.c_str(),
                MaskTextInBraces(d.dsGuid).c_str());
    }
  }
}

uint32_t DeviceInfoWindowsGroup::ListSize() {
  std::lock_guard lock(list_lock_);
  return static_cast<uint32_t>(devices_.size());
}

// A device number is an index into the list of the last rebuild, so the count and the name queries
// that follow agree only as long as no rebuild comes between them.
uint32_t DeviceInfoWindowsGroup::NumberOfDevices() {
  // DirectShow tells of changes, so the monitor keeps the list fresh; without it every count looks again.
  if (direct_show_) return ListSize();
  const uint32_t count = UpdateDeviceList(false);
  ListDevices();
  return count;
}

uint32_t DeviceInfoWindowsGroup::NumberOfDevicesMonitor() {
  if (!direct_show_) {
    const uint32_t count = UpdateDeviceList(true);
    bool changed;
    {
      std::lock_guard lock(list_lock_);
      // Copied out so that the lock is released before ListDevices, which takes the same lock
      // itself.
      changed = list_changed_;
    }
    // Polled every second: the list is logged only when it changed.
    if (changed) ListDevices();
    return count;
  }
  // Asked on every poll, also while rebuilds are still due, and before the list lock is taken.
  const bool usb_changed = direct_show_->USBDeviceChange() != 0;
  {
    std::lock_guard lock(list_lock_);
    // A change seen while rebuilds are still due does not start the count again.
    if (usb_changed && refresh_polls_left_ == 0) refresh_polls_left_ = kRefreshPolls;
    if (refresh_polls_left_ == 0) return static_cast<uint32_t>(devices_.size());
    // The poll that sees the change sets 5, counts down to 4 and rebuilds; the next four polls
    // rebuild and reach 0; the one after returns the stored size unless USB changed again.
    --refresh_polls_left_;
  }
  OVX_TRACE(kModuleAll, kLevelInfo, id(), " update device info");
  const uint32_t count = UpdateDeviceList(false);
  OVX_TRACE(kModuleAll, kLevelInfo, id(), " update device info out, ret:%u", count);
  ListDevices();
  return count;
}

// Name and id are taken from the same back-end, so a caller never gets a mixed pair. Either
// back-end's id is accepted later, because lookups compare both.
int32_t DeviceInfoWindowsGroup::GetDeviceName(uint32_t device_number, char* name, uint32_t name_length, char* unique_id,
                                              uint32_t unique_id_length, char*, uint32_t) {
  if (name == nullptr || name_length == 0 || unique_id == nullptr || unique_id_length == 0) {
    OVX_TRACE(kModuleAll, kLevelError, id(), "input param err, name:%p, nameLen:%u, guid:%p, guidLen:%u",
              static_cast<void*>(name), name_length, static_cast<void*>(unique_id), unique_id_length);
    return -1;
  }
  // Cleared before the checks that can still fail, so that a caller who ignores -1 reads empty
  // strings instead of old contents.
  std::memset(name, 0, name_length);
  std::memset(unique_id, 0, unique_id_length);
  std::lock_guard lock(list_lock_);
  if (device_number >= devices_.size()) {
    OVX_TRACE(kModuleAll, kLevelWarning, id(), "idx overflow. idx:%u, total:%zu", device_number, devices_.size());
    return -1;
  }
  const CAMERA_DEVICE_INFO& d = devices_[device_number];
  // A camera both back-ends see goes by its DirectShow name and path.
  const std::string* pair[2] = {nullptr, nullptr};
  // Both texts must fit, or the other side is tried: a DirectShow path of 300 characters with a
  // 256-byte buffer falls back to the Media Foundation pair if that is short enough. Fits also
  // refuses empty texts, which sends a camera without a DirectShow side to the next branch.
  if (Fits(d.dsName, name_length) && Fits(d.dsGuid, unique_id_length)) {
    pair[0] = &d.dsName;
    pair[1] = &d.dsGuid;
  } else if (Fits(d.mfName, name_length) && Fits(d.mfGuid, unique_id_length)) {
    pair[0] = &d.mfName;
    pair[1] = &d.mfGuid;
  } else {
    OVX_TRACE(kModuleAll, kLevelError, id(), "idx:%u: name or id does not fit", device_number);
    return -1;
  }
  // The added 1 copies the terminating zero; Fits has made sure that there is room for it.
  std::memcpy(name, pair[0]->c_str(), pair[0]->size() + 1);
  std::memcpy(unique_id, pair[1]->c_str(), pair[1]->size() + 1);
  return 0;
}

// All DirectShow ids are tried before the first Media Foundation id. An empty id would match the
// first camera that lacks a side, so it must be ruled out beforehand, as GetWinDeviceName does.
const CAMERA_DEVICE_INFO* DeviceInfoWindowsGroup::FindDevice(const std::string& id) const {
  for (const CAMERA_DEVICE_INFO& d : devices_) {
    if (d.dsGuid == id) return &d;
  }
  for (const CAMERA_DEVICE_INFO& d : devices_) {
    if (d.mfGuid == id) return &d;
  }
  return nullptr;
}

// Accepts either back-end's id and copies both out under the lock. On success one of the two may
// still be empty, for a camera that only one back-end sees; on failure both are.
int32_t DeviceInfoWindowsGroup::GetWinDeviceName(const char* device_unique_id, std::string& media_foundation_id,
                                                 std::string& direct_show_id) {
  media_foundation_id.clear();
  direct_show_id.clear();
  std::lock_guard lock(list_lock_);
  const CAMERA_DEVICE_INFO* d =
      device_unique_id != nullptr && device_unique_id[0] != '\0' ? FindDevice(device_unique_id) : nullptr;
  if (d == nullptr) {
    OVX_TRACE(kModuleAll, kLevelError, id(), "Fail to get mf and ds guid, uid:%s, devSize:%zu",
              device_unique_id != nullptr ? MaskTextInBraces(device_unique_id).c_str() : "", devices_.size());
    return -1;
  }
  media_foundation_id = d->mfGuid;
  direct_show_id = d->dsGuid;
  return 0;
}

DeviceInfoWindowsGroup::SideMap DeviceInfoWindowsGroup::SideMapOf(VideoCaptureModule::DeviceInfo* info,
                                                                  const std::string& id) const {
  SideMap side;
  if (info == nullptr || id.empty()) return side;
  // A back-end that fails returns a negative count, and the loop then does not run: the map stays
  // empty, just as for a camera without capabilities.
  const int32_t count = info->NumberOfCapabilities(id.c_str());
  for (int32_t i = 0; i < count; ++i) {
    VideoCaptureCapability c;
    if (info->GetCapability(id.c_str(), static_cast<uint32_t>(i), c) != 0) continue;
    auto [it, inserted] = side.try_emplace({c.width, c.height}, c);
    // The comparison is strict, so the first of equal rates stays: of three 640x480 records at 15,
    // 30 and 30 fps, the second is kept.
    if (!inserted && it->second.maxFps < c.maxFps) it->second = c;
  }
  return side;
}

bool DeviceInfoWindowsGroup::Sides(const char* device_unique_id, CameraSides& sides) {
  if (GetWinDeviceName(device_unique_id, sides.media_foundation_id, sides.direct_show_id) != 0) return false;
  // The back-ends may open the camera for this: outside the list lock.
  sides.media_foundation = SideMapOf(media_foundation_.get(), sides.media_foundation_id);
  sides.direct_show = SideMapOf(direct_show_.get(), sides.direct_show_id);
  return true;
}

// Runs with the base's exclusive lock held and needs a non-null id, which the base checks. A known
// camera without capabilities gives 0, which is a success; only an unknown one gives -1.
int32_t DeviceInfoWindowsGroup::CreateCapabilityMap(const char* device_unique_id) {
  OVX_TRACE(kModuleAll, kLevelInfo, id(), "CreateCapabilityMap for : %s", MaskTextInBraces(device_unique_id).c_str());
  capabilities_.clear();
  CameraSides sides;
  if (!Sides(device_unique_id, sides)) return -1;
  // One record a size, the faster back-end's; Media Foundation wins ties.
  auto add = [&](const VideoCaptureCapability& c) { capabilities_[static_cast<int32_t>(capabilities_.size())] = c; };
  // Numbers are handed out as the map grows, 0 to n-1 without gaps, and BestMatch relies on that.
  // With Media Foundation at 1280x720@30 and DirectShow at 1280x720@60 and 640x480@30, number 0 is
  // DirectShow's 1280x720@60 and number 1 is 640x480@30.
  for (const auto& [size, mf] : sides.media_foundation) {
    const auto ds = sides.direct_show.find(size);
    add(ds != sides.direct_show.end() && ds->second.maxFps > mf.maxFps ? ds->second : mf);
  }
  for (const auto& [size, ds] : sides.direct_show) {
    if (!sides.media_foundation.contains(size)) add(ds);
  }
  // Set only once the list is complete, since the base takes this id as proof that the list
  // belongs to the device.
  last_used_id_ = device_unique_id;
  OVX_TRACE(kModuleAll, kLevelInfo, id(), "get capability num:%zu, mfCapSize:%zu, dsCapSize:%zu, cid:%s",
            capabilities_.size(), sides.media_foundation.size(), sides.direct_show.size(),
            MaskTextInBraces(device_unique_id).c_str());
  return static_cast<int32_t>(capabilities_.size());
}

// Empty ids are skipped because a camera seen by one back-end has an empty id for the other.
// Matching on either id gives both names of a camera the same record and so the same switch state.
CAMERA_MODE_INFO* DeviceInfoWindowsGroup::FindCameraMode(const std::string& id) {
  for (CAMERA_MODE_INFO& m : modes_) {
    if ((!m.dsGuid.empty() && m.dsGuid == id) || (!m.mfGuid.empty() && m.mfGuid == id)) return &m;
  }
  return nullptr;
}

CAMERA_MODE_INFO* DeviceInfoWindowsGroup::UpdateCameraMode(const std::string& id, const CameraSides& sides,
                                                           std::string& report) {
  // A known record is returned as it is, so what a camera supports is settled the first time and
  // not worked out again from later capabilities.
  if (CAMERA_MODE_INFO* known = FindCameraMode(id)) return known;
  // What a camera supports comes from its own capabilities.
  CAMERA_MODE_INFO mode;
  mode.dsGuid = sides.direct_show_id;
  mode.mfGuid = sides.media_foundation_id;
  // An id alone does not count as DirectShow support; the back-end must also have delivered at
  // least one capability.
  const bool direct_show = !sides.direct_show_id.empty() && !sides.direct_show.empty();
  const bool media_foundation = !sides.media_foundation_id.empty() && !sides.media_foundation.empty();
  const CAMERA_DEVICE_INFO* device = FindDevice(id);
  const std::string name = device == nullptr ? "" : !device->dsName.empty() ? device->dsName : device->mfName;
  const std::string masked = MaskTextInBraces(id);
  if (direct_show && media_foundation) {
    mode.supportMode = CameraMode::kBoth;
    if (mode.dsGuid == mode.mfGuid) {
      OVX_TRACE(kModuleAll, kLevelError, this->id(), "device has same guid,name:%s, guid:%s", name.c_str(),
                masked.c_str());
      report = "device has same guid, name:" + name + ", guid:" + masked;
    }
  } else if (direct_show) {
    mode.supportMode = CameraMode::kDirectShow;
  } else if (!sides.media_foundation_id.empty()) {
    // Here the Media Foundation id is enough, even if no capabilities came with it.
    mode.supportMode = CameraMode::kMediaFoundation;
    OVX_TRACE(kModuleAll, kLevelInfo, this->id(), "device support only mf Mode, name:%s, guid:%s", name.c_str(),
              masked.c_str());
    report = "device support only mf Mode, name:" + name + ", guid:" + masked;
  } else {
    // Nothing is stored for a camera that cannot be opened, so the next request examines it
    // afresh.
    return nullptr;
  }
  mode.curMode = mode.supportMode;
  modes_.push_back(std::move(mode));
  // The pointer is good only until the next record is added, which may move the vector's contents;
  // callers use it under the list lock and do not keep it.
  return &modes_.back();
}

void DeviceInfoWindowsGroup::SendReport(const std::string& report) {
  // The text is passed as an argument and not as the format, so a percent sign in a camera name
  // does no harm.
  if (!report.empty()) Trace::AddReport(kCameraReportTag, "%s", report.c_str());
}

// The order matters: the back-ends are queried before the list lock is taken, the choice is made
// under it, and the report goes out after it is released.
int32_t DeviceInfoWindowsGroup::GetCameraMode(const VideoCaptureCapability& capability, const char* device_unique_id) {
  CameraSides sides;
  if (device_unique_id == nullptr || !Sides(device_unique_id, sides)) return -1;
  std::string report;
  const int32_t chosen = ChooseCameraMode(capability, device_unique_id, sides, report);
  SendReport(report);
  return chosen;
}

int32_t DeviceInfoWindowsGroup::ChooseCameraMode(const VideoCaptureCapability& capability, const char* device_unique_id,
                                                 const CameraSides& sides, std::string& report) {
  const std::string masked = MaskTextInBraces(device_unique_id);
  std::lock_guard lock(list_lock_);
  CAMERA_MODE_INFO* mode = UpdateCameraMode(device_unique_id, sides, report);
  if (mode == nullptr) {
    OVX_TRACE(kModuleAll, kLevelError, id(), "cant find guid:%s", masked.c_str());
    return -1;
  }
  // A switched camera keeps its back-end whatever size or rate is now requested.
  if (mode->switched) {
    OVX_TRACE(kModuleCapt, kLevelInfo, id(), "camMode already switched, camMode:%d, guid:%s",
              static_cast<int32_t>(mode->curMode), masked.c_str());
    return static_cast<int32_t>(mode->curMode);
  }
  // Whether a back-end offers the requested size at the requested rate or faster.
  auto serves = [&](const SideMap& side) {
    // Only the exact size counts, not a larger or nearby one.
    const auto it = side.find({capability.width, capability.height});
    return it != side.end() && it->second.maxFps >= capability.maxFps;
  };
  const bool media_foundation_serves = serves(sides.media_foundation);
  const bool direct_show_serves = serves(sides.direct_show);
  const CameraMode support = mode->supportMode;
  CameraMode chosen;
  if (support == CameraMode::kMediaFoundation) {
    chosen = CameraMode::kMediaFoundation;  // whatever it offers: DirectShow cannot open it
  } else if (support == CameraMode::kDirectShow || (windows7_ && support == CameraMode::kBoth && direct_show_serves)) {
    chosen = CameraMode::kDirectShow;
  } else {
    // For 1920x1080@30 on a camera that both support, Media Foundation at 15 and DirectShow at 30
    // gives DirectShow. If both reach 30, or neither does, it is Media Foundation; on Windows 7
    // the branch above has already taken DirectShow where it serves.
    chosen = media_foundation_serves || !direct_show_serves ? CameraMode::kMediaFoundation : CameraMode::kDirectShow;
  }
  OVX_TRACE(kModuleCapt, kLevelInfo, id(), "set %s mode, %ux%u@%u, support mode:%d, guid:%s", ModeName(chosen),
            capability.width, capability.height, capability.maxFps, static_cast<int32_t>(support), masked.c_str());
  // Remembered so that a later switch knows which back-end to leave.
  mode->curMode = chosen;
  return static_cast<int32_t>(chosen);
}

void DeviceInfoWindowsGroup::RequestSwitchCameraMode(const char* device_unique_id) {
  if (device_unique_id == nullptr) return;
  const std::string masked = MaskTextInBraces(device_unique_id);
  auto switch_once = [&](CAMERA_MODE_INFO& mode) {
    // Only a camera that both back-ends can open switches, and only once.
    if (mode.supportMode != CameraMode::kBoth || mode.switched) return;
    mode.switched = true;
    // A record whose mode was never chosen still holds kBoth and therefore goes to Media
    // Foundation.
    mode.curMode =
        mode.curMode == CameraMode::kMediaFoundation ? CameraMode::kDirectShow : CameraMode::kMediaFoundation;
    OVX_TRACE(kModuleCapt, kLevelInfo, id(), " set cur mode %s, guid:%s", ModeName(mode.curMode), masked.c_str());
  };
  {
    std::lock_guard lock(list_lock_);
    // The usual case, a camera whose mode was asked for before, needs no back-end query.
    if (CAMERA_MODE_INFO* mode = FindCameraMode(device_unique_id)) return switch_once(*mode);
  }
  CameraSides sides;
  const bool known = Sides(device_unique_id, sides);
  std::string report;
  {
    std::lock_guard lock(list_lock_);
    // The lock was released during the query, so UpdateCameraMode looks for a record again and
    // uses one that another thread has added meanwhile.
    CAMERA_MODE_INFO* mode = known ? UpdateCameraMode(device_unique_id, sides, report) : nullptr;
    if (mode == nullptr) {
      OVX_TRACE(kModuleAll, kLevelError, id(), "err, noMode, guid:%s", masked.c_str());
      return;
    }
    switch_once(*mode);
  }
  SendReport(report);
}

}  // namespace ovx_engine
