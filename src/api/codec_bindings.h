#pragma once
// Which built-in codec libraries this build carries. The parameter checks refuse codecs whose library is
// absent, and the codec list offers only those present.
namespace ovx_api {

struct CodecLibraries {
  bool h264_encoder;
  bool h264_decoder;
  bool h265_encoder;
  bool h265_decoder;
};

// The H.265 libraries are not part of this build yet.
inline constexpr CodecLibraries kCodecLibraries{true, true, false, false};

}  // namespace ovx_api
