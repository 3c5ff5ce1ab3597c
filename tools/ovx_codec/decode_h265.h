#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace ovx_codec {

// Decodes an H.265 Annex B stream; writes the cropped pictures in display order as I420 to `yuv` and one
// MD5 a picture to `md5` (either may be empty), and prints the speed. `c_only` keeps to the C kernels;
// `threads` above 1 gives the decoder that many worker threads. Returns the process status.
int DecodeH265(const std::vector<uint8_t>& stream, const std::string& yuv, const std::string& md5, int repeat,
               bool c_only, int threads);

}  // namespace ovx_codec
