#pragma once
// The frame types of the NetATE receive object in the encoders' numbering of EncodedImage::_frameType.
#include <cstdint>

#include "video_coding/encoded_image.h"

namespace ovx_engine {

// 3 key, 4 non-reference delta, 6 reference delta, 8 marked; 7, a frame whose packets carry a reference
// mark, is a reference delta frame. A frame NetATE could not class (0: an H.265 picture of a NAL type it does
// not name, such as a non-reference trailing picture sent in one packet) is a delta frame: not a key frame,
// and one whose loss need not cost the stream its synchronisation.
constexpr int32_t EncoderTypeOfNetAteFrame(uint32_t netate_type) {
  switch (netate_type) {
    case 3:
      return kEncKeyFrame;
    case 4:
      return kEncDeltaFrame;
    case 5:
      return kEncGoldenFrame;
    case 6:
    case 7:
      return kEncRefDeltaFrame;
    case 8:
      return kEncMarkedFrame;
    default:
      return kEncDeltaFrame;
  }
}

}  // namespace ovx_engine
