/*
 * Keeps the capability list of one device at a time and picks from it the entry that suits a
 * request best. Callers share the lock while the wanted device is the cached one; another device
 * makes the caller rebuild the list through CreateCapabilityMap under the exclusive lock.
 * BestMatch runs inside that lock, goes through the capabilities by number, and lets Weigh compare
 * each with the running best by height, then width, then rate, then format. Its first pass admits
 * only pictures at least as large as requested; the second, which also admits smaller ones, runs
 * only if the first took nothing.
 */
#include "video_capture/device_info_impl.h"

#include <cstdlib>
#include <mutex>
#include <shared_mutex>

#include "system_wrappers/trace.h"

namespace ovx_engine {
namespace {

// The running best candidate of a match.
struct Best {
  // Zero means that nothing has been taken yet, and BestMatch reads it to decide whether a second
  // pass is needed.
  int32_t width = 0;
  int32_t height = 0;
  int32_t fps = 0;
  RawVideoType raw_type = RawVideoType::kUnknown;
  int32_t codec_type = kCodecTypeRaw;
  // No capability has the number -1, so if nothing is taken the final lookup in BestMatch fails.
  int32_t number = -1;
};

// A difference x from the request is no worse than the best's difference b when it overshoots by no more
// than b misses, or when both fall short and x by less.
bool NoWorse(int32_t x, int32_t b) { return (x >= 0 && x <= std::abs(b)) || (b < 0 && x >= b); }

// The common uncompressed formats are accepted beside the preferred one, so they can replace a
// less usual format while the preferred one has not turned up.
bool IsPreferredTieType(RawVideoType type, RawVideoType preferred) {
  return type == preferred || type == RawVideoType::kI420 || type == RawVideoType::kYUY2 || type == RawVideoType::kYV12;
}

// Decides between candidates of equal size when the later one brings no better rate: kByPreference
// moves only for a better-suited format or codec, kLastWins always moves to the later one.
enum class Tie { kByPreference, kLastWins };

// The filter gets the candidate's width and height minus the requested ones. Each needs_codec flag
// says whether winning on that measure also takes the requested codec; a candidate refused for its
// codec leaves the best untouched.
struct PassRule {
  bool (*filter)(const VideoCaptureCapability& c, int32_t dw, int32_t dh);
  bool height_needs_codec;
  bool width_needs_codec;
  bool fps_needs_codec;
  Tie tie;
};

// Only the longer side must be a multiple of 16, so 1920x1080 passes although 1080 is not.
// Negative differences, a picture smaller than requested, are refused.
bool SixteenAligned(const VideoCaptureCapability& c, int32_t dw, int32_t dh) {
  return std::max(c.width, c.height) % 16 == 0 && dw >= 0 && dh >= 0;
}
bool InUsualRange(const VideoCaptureCapability& c, int32_t dw, int32_t dh) {
  return c.height >= 90 && c.height <= 1200 && c.width >= 90 && c.width <= 1920 && dw >= 0 && dh >= 0;
}
// Ignores the request, which is what lets the second pass settle for a smaller picture.
bool BlockAligned(const VideoCaptureCapability& c, int32_t, int32_t) { return c.width % 16 == 0 && c.height % 8 == 0; }

// First form: every better candidate must carry the requested codec. Second form: a better height always
// wins, and its second pass takes the last of equal candidates.
constexpr PassRule kFirstForm[2] = {{SixteenAligned, true, true, true, Tie::kByPreference},
                                    {BlockAligned, true, true, true, Tie::kByPreference}};
constexpr PassRule kSecondForm[2] = {{InUsualRange, false, true, true, Tie::kByPreference},
                                     {BlockAligned, false, false, false, Tie::kLastWins}};

void Take(Best& best, const VideoCaptureCapability& c, int32_t number) {
  best = {static_cast<int32_t>(c.width),
          static_cast<int32_t>(c.height),
          static_cast<int32_t>(c.maxFps),
          c.rawType,
          c.codecType,
          number};
}

void Weigh(Best& best, const VideoCaptureCapability& c, int32_t number, const VideoCaptureCapability& r,
           const PassRule& rule, RawVideoType preferred) {
  // The sizes are made signed before subtracting; as unsigned numbers, a candidate below the
  // request would wrap to a huge difference.
  const int32_t rw = static_cast<int32_t>(r.width), rh = static_cast<int32_t>(r.height);
  const int32_t rf = static_cast<int32_t>(r.maxFps);
  const int32_t dw = static_cast<int32_t>(c.width) - rw, dh = static_cast<int32_t>(c.height) - rh;
  const int32_t df = static_cast<int32_t>(c.maxFps) - rf;
  // An empty best counts as 0x0 at 0 fps, so for a 1280x720 request bh is -720 and bw is -1280,
  // and the first candidate that passes the filter and the codec rule is taken.
  const int32_t bw = best.width - rw, bh = best.height - rh, bf = best.fps - rf;
  const bool codec_matches = c.codecType == r.codecType;
  auto take_if = [&](bool needs_codec) {
    if (!needs_codec || codec_matches) Take(best, c, number);
  };
  if (!rule.filter(c, dw, dh)) return;
  if (!NoWorse(dh, bh)) return;
  // A differing height decides at once, and width and rate are not looked at. For 640x480, a best
  // of 1280x720 (bh 240) gives way to 640x480 (dh 0), but not the other way round.
  if (dh != bh) return take_if(rule.height_needs_codec);
  if (!NoWorse(dw, bw)) return;
  if (dw != bw) return take_if(rule.width_needs_codec);
  if (!NoWorse(df, bf)) return;
  // A rate counts as better only while the best is below the request; once it is reached, a
  // differing rate does not replace the size and rate held in best.
  if (bf < 0 && df != bf) return take_if(rule.fps_needs_codec);
  // Same size and no better rate.
  if (rule.tie == Tie::kLastWins) {
    best.raw_type = c.rawType;
    best.codec_type = c.codecType;
    best.number = number;
    return;
  }
  // Once the preferred type is held it stays: with MJPEG preferred, equal records in the order
  // YUY2, MJPEG, I420 end at MJPEG. A request of unknown type switches this step off.
  if (best.raw_type != preferred && preferred != RawVideoType::kUnknown && IsPreferredTieType(c.rawType, preferred)) {
    best.raw_type = c.rawType;
    best.codec_type = c.codecType;
    best.number = number;
  }
  // The step above does not look at the codec, so an exact size at a sufficient rate with the
  // requested codec may still take over from a best with another codec.
  if (c.height == r.height && c.width == r.width && c.maxFps >= r.maxFps && codec_matches &&
      best.codec_type != r.codecType) {
    best.codec_type = c.codecType;
    best.number = number;
  }
}

}  // namespace

DeviceInfoImpl::~DeviceInfoImpl() = default;

// Runs read(list) with the list built for the device. A list of another device is rebuilt under the exclusive
// lock, re-checked there because another thread may have rebuilt it in between, and read under that same lock.
template <typename Read>
int32_t DeviceInfoImpl::WithList(const char* device_unique_id, Read read) {
  {
    std::shared_lock shared(lock_);
    // The callback runs with the lock held, so it must not call back into a method that takes
    // lock_.
    if (IsLastUsed(device_unique_id)) return read(false);
  }
  // The shared lock has been released by the block above; asking for the exclusive one while
  // holding it would deadlock.
  std::unique_lock exclusive(lock_);
  if (!IsLastUsed(device_unique_id) && CreateCapabilityMap(device_unique_id) < 0) {
    // A failed build may already have emptied the list while the id still names the previous
    // device, which would then seem to have no capabilities. Clearing both forces a rebuild.
    last_used_id_.clear();
    capabilities_.clear();
    return read(true);
  }
  return read(false);
}

int32_t DeviceInfoImpl::NumberOfCapabilities(const char* device_unique_id) {
  if (device_unique_id == nullptr) {
    OVX_TRACE(kModuleAll, kLevelError, id_, "deviceUniqueIdUTF8 parameter not set in call to NumberOfCapabilities");
    return -1;
  }
  OVX_TRACE(kModuleAll, kLevelInfo, id_, "NumberOfCapabilities, uniqueID %s",
            MaskTextInBraces(device_unique_id).c_str());
  {
    std::shared_lock shared(lock_);
    // An empty list does not count as cached here, so a device that gave no capabilities is
    // queried again on each call. WithList, by contrast, accepts an empty list of the right
    // device.
    if (IsLastUsed(device_unique_id) && !capabilities_.empty()) return static_cast<int32_t>(capabilities_.size());
  }
  std::unique_lock exclusive(lock_);
  const int32_t count = CreateCapabilityMap(device_unique_id);
  if (count < 0) {
    last_used_id_.clear();
    capabilities_.clear();
  }
  return count;
}

int32_t DeviceInfoImpl::GetCapability(const char* device_unique_id, uint32_t capability_number,
                                      VideoCaptureCapability& capability) {
  if (device_unique_id == nullptr) {
    OVX_TRACE(kModuleAll, kLevelError, id_, "deviceUniqueIdUTF8 parameter not set in call to GetCapability");
    return -1;
  }
  return WithList(device_unique_id, [&](bool failed) -> int32_t {
    if (failed) return -1;
    // Numbers run from 0 to size - 1. Whenever -1 is returned, the caller's capability is left
    // unchanged.
    if (capability_number >= capabilities_.size()) {
      OVX_TRACE(kModuleAll, kLevelError, id_, "deviceCapabilityNumber %u is invalid in call to GetCapability",
                capability_number);
      return -1;
    }
    const auto it = capabilities_.find(static_cast<int32_t>(capability_number));
    if (it == capabilities_.end()) {
      OVX_TRACE(kModuleAll, kLevelError, id_, "Failed to find capability number %u of %zu possible", capability_number,
                capabilities_.size());
      return -1;
    }
    capability = it->second;
    return 0;
  });
}

// No orientation is available at this level: the output gets a defined 0, but the result is still
// a failure.
int32_t DeviceInfoImpl::GetOrientation(const char*, int32_t& orientation) {
  orientation = 0;
  return -1;
}

int32_t DeviceInfoImpl::GetBestMatchedCapability(const char* device_unique_id, const VideoCaptureCapability& requested,
                                                 VideoCaptureCapability& resulting) {
  if (device_unique_id == nullptr) {
    OVX_TRACE(kModuleAll, kLevelError, id_, "deviceUniqueIdUTF8 parameter not set in call to GetBestMatchedCapability");
    return -1;
  }
  OVX_TRACE(kModuleAll, kLevelInfo, id_, "deviceUniqueIdUTF8:%s", MaskTextInBraces(device_unique_id).c_str());
  return WithList(device_unique_id,
                  [&](bool failed) { return failed ? -1 : BestMatch(Form::kFirst, requested, resulting); });
}

int32_t DeviceInfoImpl::GetBestMatchedCapabilityNew(const char* device_unique_id,
                                                    const VideoCaptureCapability& requested,
                                                    VideoCaptureCapability& resulting) {
  if (device_unique_id == nullptr) {
    OVX_TRACE(kModuleAll, kLevelError, id_, "deviceUniqueIdUTF8 parameter not set in call to GetBestMatchedCapability");
    return -1;
  }
  return WithList(device_unique_id, [&](bool failed) {
    if (failed) OVX_TRACE(kModuleAll, kLevelError, id_, "CreateCapabilityMap fail! ");
    return failed ? -1 : BestMatch(Form::kSecond, requested, resulting);
  });
}

// Returns the capability's number, or -1 with `resulting` untouched when neither pass took
// anything. The caller must hold the lock, since the list is read directly.
int32_t DeviceInfoImpl::BestMatch(Form form, const VideoCaptureCapability& requested,
                                  VideoCaptureCapability& resulting) {
  const PassRule* rules = form == Form::kFirst ? kFirstForm : kSecondForm;
  RawVideoType preferred = requested.rawType;
  // Large fast pictures come over USB as MJPEG.
  if (form == Form::kSecond && requested.width > 1280 && requested.height > 720 && requested.maxFps >= 20) {
    // Both size limits are strict: 1280x720 at 30 fps keeps the requested type, while 1920x1080 at
    // 20 fps prefers MJPEG. The preference only settles ties and does not exclude other formats.
    preferred = RawVideoType::kMJPEG;
  }
  const auto count = static_cast<int32_t>(capabilities_.size());
  Best best;
  for (int pass = 0; pass < 2; ++pass) {
    if (pass == 1 && best.width != 0) break;
    for (int32_t number = 0; number < count; ++number) {
      const auto it = capabilities_.find(number);
      // The matching needs numbers without gaps; a missing one ends the whole search instead of
      // being skipped.
      if (it == capabilities_.end()) {
        OVX_TRACE(kModuleAll, kLevelError, id_, "Failed to find capability number %d of %d possible", number, count);
        return -1;
      }
      Weigh(best, it->second, number, requested, rules[pass], preferred);
    }
  }
  OVX_TRACE(kModuleAll, kLevelInfo, id_,
            "Best camera format: Width %d, Height %d, Frame rate %d, Color format %d bestCodecType %d", best.width,
            best.height, best.fps, static_cast<int32_t>(best.raw_type), best.codec_type);
  const auto it = capabilities_.find(best.number);
  if (it == capabilities_.end()) {
    OVX_TRACE(kModuleAll, kLevelError, id_, "Failed to find capability number %d ", best.number);
    return -1;
  }
  resulting = it->second;
  return best.number;
}

}  // namespace ovx_engine
