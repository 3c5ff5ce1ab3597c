#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace ovx_codec {

// Decodes an H.265 Annex B stream; writes the cropped pictures in display order as I420 to `yuv` and one
// MD5 a picture to `md5` (either may be empty), and prints the speed. Returns the process status.
int DecodeH265(const std::vector<uint8_t>& stream, const std::string& yuv, const std::string& md5, int repeat);

}  // namespace ovx_codec
