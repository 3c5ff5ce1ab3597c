/*
 * Parses one access unit; result stays 0xFFFFFFFF when no parser could be created.
 */
#pragma once
#include <cstdint>
#include <vector>

struct KrtpParsed {
  uint32_t result = 0xFFFFFFFF;
  int32_t nal_kind = 0;
  int32_t width = 0;
  int32_t height = 0;
};

KrtpParsed KrtpParseAccessUnit(std::vector<uint8_t> access_unit);
