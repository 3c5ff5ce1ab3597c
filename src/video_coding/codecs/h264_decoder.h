#pragma once
// The H.264 decoder adapter: feeds the built-in decoder one NAL unit per call and delivers every picture it
// puts out as an I420 RawImage.
#include <vector>

#include "video_coding/codecs/decoder_base.h"

namespace ovx_engine {

class H264Decoder final : public BuiltInDecoder {
 public:
  H264Decoder(const Clock& clock, int32_t id) : BuiltInDecoder(clock, id) {}
  ~H264Decoder() override;

  int32_t InitDecode(const VideoCodec* settings, int32_t number_of_cores) override;
  int32_t Decode(const EncodedImage& image, DecodedSizeInfo* decoded, const FragmentationHeader* frag,
                 const CodecSpecificInfo* info, int64_t render_time_ms, uint8_t drop_after_decoding) override;

 private:
  bool HasInstance() const override;
  int32_t DeleteInstance() override;
  const char* LibraryName() const override { return "IH264DEC"; }
  int32_t DeliverPicture(const EncodedImage& input, DecodedSizeInfo* decoded, uint16_t orientation, bool consumed_input,
                         uint8_t drop_after_decoding, const void* out_args);

  void* handle_ = nullptr;
  std::vector<uint8_t> stream_;  // the working copy of the input
};

}  // namespace ovx_engine
