// Feeds frames cut from the input through the receive side's decodability checks, parameter-set cache and
// decoder adapter. Input: repeated [flags][length high][length low][payload]; flags bit 0 complete, bits 1-3
// the frame type (encoder numbering), bit 4 the decodability check, bits 5-6 the decode codec type.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "system_wrappers/clock.h"
#include "video_coding/codecs/h264_decoder.h"
#include "video_coding/codecs/h264_decoder_entries.h"
#include "video_coding/receive/generic_decoder.h"

#ifdef OVX_FUZZ_WITH_H264_DECODER
#include "h264_decoder/h264_decoder_api.h"
#endif

namespace {

using namespace ovx_engine;

// Reads every byte it is given, so that a frame built past its buffer shows under the address sanitizer.
class TouchingDecoder : public VideoDecoder {
 public:
  int32_t InitDecode(const VideoCodec*, int32_t) override { return 0; }
  int32_t Decode(const EncodedImage& image, DecodedSizeInfo* info, const FragmentationHeader*, const CodecSpecificInfo*,
                 int64_t, uint8_t) override {
    // Summing makes each payload byte count towards the result, so the reads have a visible
    // effect. An empty image gives 0 and is reported as a failure.
    uint32_t sum = 0;
    for (uint32_t i = 0; i < image._length; ++i) sum += image._buffer[i];
    // The low bits of the sum steer the outcome: a sum of 9 reports width 17 and success, a sum of
    // 8 reports width 16 and -1. The input can thus cause size changes and decode errors between
    // frames.
    info->width = 16 + (sum & 1);
    info->height = 16;
    return (sum & 7) == 0 ? -1 : 0;
  }
  int32_t RegisterDecodeCompleteCallback(DecodedImageCallback*) override { return 0; }
  int32_t Release() override { return 0; }
  int32_t Reset() override { return 0; }
  const RawImage* GetLastDecodedImage() const override { return &image_; }

 private:
  RawImage image_;
};

void BindDecoder() {
#ifdef OVX_FUZZ_WITH_H264_DECODER
  auto& slots = H264DecoderSlots();
  // The slots outlive one input, so only the first call fills them.
  if (slots.g_bH264DecoderBound.load()) return;
  slots.g_pfnIKV264D_Create = &IKV264D_Create;
  slots.g_pfnIKV264D_GetVersion = &IKV264D_GetVersion;
  slots.g_pfnIKV264D_Decode = &IKV264D_Decode;
  slots.g_pfnIKV264D_Delete = &IKV264D_Delete;
  slots.g_pfnIKV264D_DecodeSliceHeader = &IKV264D_DecodeSliceHeader;
  slots.g_pfnIKV264D_DecodeSpsPps = &IKV264D_DecodeSpsPps;
  // Set after the pointers, so a set flag means that they are all filled in.
  slots.g_bH264DecoderBound = true;
#endif
}

constexpr uint32_t kTypes[4] = {kVideoCodecH264Dec, kVideoCodecH264DecAlt, kVideoCodecH265Dec, kVideoCodecH264DecHard};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  BindDecoder();
  if (size < 1) return 0;
  const Clock& clock = RealClock();
  VCMTiming timing(clock, 0);
  VCMDecodedFrameCallback callback(clock, timing, 0);
  TouchingDecoder touching;
  H264Decoder real(clock, 0);
  // The first byte is read here and again as the flags of the first frame, since pos starts at 0.
  // Example: 0x60 gives index 3, kVideoCodecH264DecHard.
  const uint32_t type = kTypes[(data[0] >> 5) & 3];
  // Bit 7 of the first byte asks for the real decoder; without usable slots the touching one takes
  // its place.
  const bool use_real = H264DecoderSlots().usable() && (data[0] & 0x80) != 0;
  // Declared after the objects it is given, so it is destroyed before them.
  VCMGenericDecoder decoder(clock, use_real ? static_cast<VideoDecoder*>(&real) : &touching, 0, false);
  VideoCodec codec;
  codec.codecType = type;
  codec.width = 352;
  codec.height = 288;
  if (decoder.InitDecode(&codec, 1, 0) < 0) return 0;
  decoder.RegisterDecodeCompleteCallback(&callback);
  size_t pos = 0;
  uint32_t time_stamp = 0;
  // One or two bytes left at the end cannot form a header and are ignored.
  while (pos + 3 <= size) {
    const uint8_t flags = data[pos];
    const size_t length = (static_cast<size_t>(data[pos + 1]) << 8) | data[pos + 2];
    pos += 3;
    // A stated length of 256 with 10 bytes left takes 10; the loop condition keeps pos at or below
    // size, so the subtraction cannot wrap.
    const size_t take = length < size - pos ? length : size - pos;
    // A separate copy per frame, so that reading past it does not simply land in the next frame's
    // input bytes.
    std::vector<uint8_t> payload(data + pos, data + pos + take);
    pos += take;
    EncodedImage image(payload.data(), static_cast<uint32_t>(payload.size()), static_cast<uint32_t>(payload.size()));
    image._completeFrame = flags & 1;
    image._frameType = (flags >> 1) & 7;
    image._timeStamp = time_stamp += 3000;
    VCMFrameBuffer frame(image);
    frame._length = image._length;
    // The result is ignored, so later frames also run against the state a failed one leaves
    // behind.
    decoder.Decode(frame, nullptr, 0, (flags & 0x10) != 0);
  }
  return 0;
}
