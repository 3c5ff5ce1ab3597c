/*
 * Loads a stream from disk, cuts it into separately framed NAL units, and supplies init parameters
 * whose callbacks use the C heap and discard log output.
 */
#pragma once
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bitstream/start_code.h"
#include "h264_decoder/h264_decoder_api.h"

namespace ovx_h264d_test {

// A file that cannot be opened gives an empty vector, just as an empty file does.
inline std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// The NAL units of a byte stream, each with a four-byte start code.
inline std::vector<std::vector<uint8_t>> SplitUnits(const std::vector<uint8_t>& stream) {
  std::vector<std::vector<uint8_t>> units;
  ovx_bitstream::NalUnitSplitter splitter(stream);
  while (auto unit = splitter.Next()) {
    std::vector<uint8_t> bytes = {0, 0, 0, 1};
    bytes.insert(bytes.end(), unit->bytes.begin(), unit->bytes.end());
    units.push_back(std::move(bytes));
  }
  return units;
}

// Memory comes back uninitialised, or null when malloc fails, and must be released with free, as
// TestFree does.
inline void* TestMalloc(uint32_t, uint32_t, uint32_t size) { return std::malloc(size); }
inline void TestFree(uint32_t, uint32_t, void* p) { std::free(p); }
inline void TestLog(uint32_t, uint32_t, int32_t, const char*, ...) {}

inline IH264D_INIT_PARAM DefaultInit() { return IH264D_INIT_PARAM{1, 2, 30, &TestMalloc, &TestFree, &TestLog}; }

}  // namespace ovx_h264d_test
