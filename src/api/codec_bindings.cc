#include "api/codec_bindings.h"

#include "video_coding/codecs/h265_decoder_entries.h"

namespace ovx_api {

// One file a library: the libraries' headers each define the shared version record.
void BindH264Encoder();
void BindH264Decoder();
void BindH265Encoder();
void BindH265Decoder();
bool H264EncoderBound();
bool H264DecoderBound();
bool H265EncoderBound();

void OVX_Video_BindCodecLibraries() {
  BindH264Encoder();
  BindH264Decoder();
  BindH265Encoder();
  BindH265Decoder();
}

CodecLibraries BoundCodecLibraries() {
  return CodecLibraries{H264EncoderBound(), H264DecoderBound(), H265EncoderBound(),
                        ovx_engine::H265DecoderSlots().g_bH265DecoderBound.load()};
}

}  // namespace ovx_api
