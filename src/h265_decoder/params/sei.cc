/*
 * Walks the messages of an SEI RBSP and copies three payload types into an H265D_SEI_STORE,
 * stepping over the rest. ParseSei finds where messages end, takes each type and size through
 * ReadSeiValue, and gives the payload a bit reader of its own. Store fields that no message
 * touches keep their earlier values.
 */
#include "h265_decoder/params/sei.h"

#include <algorithm>

#include "h265_decoder/bitstream/rbsp_reader.h"

namespace ovx_h265d {
namespace {

constexpr uint32_t kMasteringDisplayColourVolume = 137;
constexpr uint32_t kContentLightLevelInfo = 144;
constexpr uint32_t kUserData = 240;

// A payloadType or payloadSize: 0xFF bytes add 255 each, the first other byte ends the value.
bool ReadSeiValue(std::span<const uint8_t> rbsp, size_t& pos, uint32_t& value) {
  // The bytes FF FF 05 give 255 + 255 + 5 = 515. `pos` is left on the byte after the value.
  value = 0;
  while (pos < rbsp.size()) {
    const uint8_t byte = rbsp[pos++];
    value += byte;
    if (byte != 0xFF) return true;
    // Stops a long run of FF bytes well before the 32-bit sum could wrap.
    if (value > (1u << 24)) return false;  // longer than any NAL unit
  }
  return false;
}

}  // namespace

bool ParseSei(std::span<const uint8_t> rbsp, H265D_SEI_STORE& store, const ParamLog& log) {
  // The last byte holds rbsp_stop_one_bit: a message never begins there.
  size_t end = rbsp.size();
  while (end > 0 && rbsp[end - 1] == 0) --end;
  // Drops the byte with the stop bit, after the zero bytes behind it were passed over.
  if (end > 0) --end;
  size_t pos = 0;
  while (pos < end) {
    uint32_t type = 0;
    uint32_t size = 0;
    if (!ReadSeiValue(rbsp, pos, type) || !ReadSeiValue(rbsp, pos, size)) return true;  // cut short: ignored
    // A size beyond the data is cut to what remains, so subspan stays in range.
    const size_t available = std::min<size_t>(size, rbsp.size() - pos);
    const std::span<const uint8_t> payload = rbsp.subspan(pos, available);
    H265D_BITSTREAM r(payload);
    if (type == kUserData) {
      if (size > kMaxUserDataBytes) {
        LogMessage(log, kLogError, "IKV265D_Decode : Lens of user data is bigger than MAX user data lens!");
        return false;
      }
      // The payload is no longer than `size`, which was just checked against the array. A second
      // user-data message overwrites the first.
      std::copy(payload.begin(), payload.end(), store.user_data.begin());
      store.user_data_length = static_cast<uint32_t>(payload.size());
    } else if (type == kMasteringDisplayColourVolume && size >= 24) {
      // Three x, y pairs, the white point and two 32-bit luminances take 12 + 4 + 8 = 24 bytes,
      // hence the size condition.
      for (int c = 0; c < 3; ++c) {
        store.display_primaries_x[c] = r.ReadBits(16);
        store.display_primaries_y[c] = r.ReadBits(16);
      }
      store.white_point_x = r.ReadBits(16);
      store.white_point_y = r.ReadBits(16);
      store.max_display_mastering_luminance = r.ReadBits(32);
      store.min_display_mastering_luminance = r.ReadBits(32);
    } else if (type == kContentLightLevelInfo && size >= 4) {
      store.max_content_light_level = r.ReadBits(16);
      store.max_pic_average_light_level = r.ReadBits(16);
    }
    // Advances by the payload length, however many bits `r` consumed.
    pos += available;
  }
  return true;
}

}  // namespace ovx_h265d
