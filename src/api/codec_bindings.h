#pragma once
// The entry slots of the built-in codec libraries. The codec adapters never call a library by name: the
// interface layer fills each group of slots once a process, when it first applies an initialisation record
// and before any engine object exists. A filled group also tells the parameter checks and the codec list
// that the library is present.
namespace ovx_api {

struct CodecLibraries {
  bool h264_encoder;
  bool h264_decoder;
  bool h265_encoder;
  bool h265_decoder;
};

// Fills every group not filled yet, in the order H.264 encoder, H.264 decoder, H.265 encoder, H.265 decoder.
// Libraries this build does not carry stay empty.
void OVX_Video_BindCodecLibraries();

// Which groups are filled.
CodecLibraries BoundCodecLibraries();

}  // namespace ovx_api
