#pragma once
#include <array>
#include <cstdint>
#include <span>

#include "h265_decoder/params/param_log.h"

namespace ovx_h265d {

constexpr uint32_t kMaxUserDataBytes = 2048;

// The SEI values the decoder hands to its caller. The user data belong to the picture that starts next;
// the mastering display and light level values stay until a later message replaces them.
struct H265D_SEI_STORE {
  std::array<uint8_t, kMaxUserDataBytes> user_data{};
  uint32_t user_data_length = 0;
  std::array<uint32_t, 3> display_primaries_x{};
  std::array<uint32_t, 3> display_primaries_y{};
  uint32_t white_point_x = 0;
  uint32_t white_point_y = 0;
  uint32_t max_display_mastering_luminance = 0;
  uint32_t min_display_mastering_luminance = 0;
  uint32_t max_content_light_level = 0;
  uint32_t max_pic_average_light_level = 0;
};

// sei_rbsp() of H.265 7.3.5 over the RBSP after the NAL unit header. Every message is read inside its own
// payloadSize bytes and skipped by that size; only a user-data message larger than the store is refused.
bool ParseSei(std::span<const uint8_t> rbsp, H265D_SEI_STORE& store, const ParamLog& log);

}  // namespace ovx_h265d
