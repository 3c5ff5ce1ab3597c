// Feeds arbitrary bytes to the JPEG decoder, both directly and as an MJPEG camera frame of the size the
// first bytes announce. Every input must give an error or a picture, never a read or write out of bounds.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "common_video/convert/i420_convert.h"
#include "common_video/jpeg/jpeg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ovx_engine::JpegDecoder decoder;
  ovx_engine::RawImage picture;
  if (decoder.Decode({data, size}, 0, picture) == 0) {
    // Re-encode what came out: the encoder must cope with every size the decoder can give.
    ovx_engine::JpegEncoder encoder;
    picture.size = picture.length;
    encoder.Encode(picture);
  }
  ovx_engine::AlignedFree16(picture.buffer);

  if (size >= 2) {
    const uint32_t width = 2 * (1 + data[0] % 64), height = 2 * (1 + data[1] % 64);
    std::vector<uint8_t> frame(size_t{width} * height * 3 / 2);
    ovx_engine::ConvertToI420(ovx_engine::VideoType::kMJPEG, data, size, width, height, frame.data(), 0, 0,
                              static_cast<uint32_t>(frame.size()));
  }
  return 0;
}
