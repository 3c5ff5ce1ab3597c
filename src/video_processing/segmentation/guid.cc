/*
 * Draws 16 bytes from std::random_device and prints them as dashed hexadecimal text.
 */
#include <cstdio>
#include <random>

#include "video_processing/segmentation/ipc.h"

namespace ovx_engine::seg {

std::string CreateGuid() {
  std::random_device rd;
  uint8_t b[16];
  for (auto& v : b) v = static_cast<uint8_t>(rd());
  // 32 digits, 4 dashes and the terminator need 37 bytes.
  char text[40];
  std::snprintf(text, sizeof(text), "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return text;
}

}  // namespace ovx_engine::seg
