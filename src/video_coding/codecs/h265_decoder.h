#pragma once
// The H.265 decoder adapter: each input frame goes to the built-in decoder as one access unit; the picture
// it puts out is delivered as an I420 RawImage.
#include "video_coding/codecs/decoder_base.h"

namespace ovx_engine {

class H265SoftDecoder final : public BuiltInDecoder {
 public:
  H265SoftDecoder(const Clock& clock, int32_t id) : BuiltInDecoder(clock, id) {}
  ~H265SoftDecoder() override;

  int32_t InitDecode(const VideoCodec* settings, int32_t number_of_cores) override;
  int32_t Decode(const EncodedImage& image, DecodedSizeInfo* decoded, const FragmentationHeader* frag,
                 const CodecSpecificInfo* info, int64_t render_time_ms, uint8_t drop_after_decoding) override;

 private:
  bool HasInstance() const override;
  int32_t DeleteInstance() override;
  const char* LibraryName() const override { return "IH265DEC"; }
  void* handle_ = nullptr;
  uint32_t max_width_ = 0;
  uint32_t max_height_ = 0;
};

}  // namespace ovx_engine
