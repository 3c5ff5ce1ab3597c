/*
 * Translates picture formats, codec types, RTP types and display modes between the numbers
 * applications use and the numbers the engine uses, and checks and wraps images the application
 * hands in. Each translation searches a small constant table of pairs; the codec table is read in
 * both directions, while raw formats have one table per direction. A number without a row gives an
 * error code, a fallback value or both. The functions keep no state, so they may be called in any
 * order, except that an image has to pass the check before it is wrapped, because the wrapping
 * verifies nothing.
 */
#include "api/conversions.h"

#include "api/api_log.h"
#include "video_coding/video_codec.h"

namespace ovx_api {
namespace {

struct Pair {
  int32_t from;
  int32_t to;
};

// Pictures leaving the engine. The directions are not inverse: IYUV leaves as I420, and the engine types
// without an interface format leave as unknown.
constexpr Pair kRawFrom[] = {{0, 100},  {1, 101},  {2, 102},  {3, 103},  {4, 100},  {5, 200},
                             {6, 201},  {7, 202},  {8, 204},  {9, 205},  {10, 300}, {11, 104},
                             {12, 105}, {15, 206}, {17, 400}, {19, 207}, {99, 999}};
// Pictures handed in.
constexpr Pair kRawTo[] = {{100, 0},  {101, 1},  {102, 2},  {103, 3},  {104, 11}, {105, 12},
                           {200, 5},  {201, 6},  {202, 7},  {203, 14}, {204, 8},  {205, 9},
                           {206, 15}, {300, 10}, {400, 17}, {401, 18}, {999, 99}};
using enum ovx_engine::VideoCodecType;
// Interface codec types and the engine's, both ways.
constexpr Pair kCodecTo[] = {
    {OVX_V_ENCODER_H264_SW_MCU, kVideoCodecH264},
    {OVX_V_ENCODER_H264_HW_MCU, kVideoCodecH264Intel},
    {OVX_V_ENCODER_SVC_SW_MCU, kVideoCodecH264Svc},
    {OVX_V_ENCODER_H265_SCC_SW_MCU, kVideoCodecH265Soft},
    {OVX_V_ENCODER_H265_HW_MCU, kVideoCodecH265Hard},
    {OVX_V_ENCODER_H265_SCC_AUTO_MCU, kVideoCodecH265Auto},
    {OVX_V_DECODER_H264_SW_MCU, kVideoCodecH264Dec},
    {OVX_V_DECODER_H264_HW_MCU, kVideoCodecH264DecHard},
    {OVX_V_DECODER_H264_INTEL_MCU, kVideoCodecH264DecHard2},
    {OVX_V_DECODER_H264_INTEL2_MCU, kVideoCodecH264DecHard3},
    {OVX_V_DECODER_SVC_SW_MCU, kVideoCodecH264DecAlt},
    {OVX_V_DECODER_H265_SW_MCU, kVideoCodecH265Dec},
    {OVX_V_DECODER_H265_MCU, kVideoCodecH265DecHard2},
    {OVX_V_DECODER_H265_INTEL_MCU, kVideoCodecH265DecHard},
};
// Interface modes 4 and 5 have no row and are refused; interface mode 6 becomes engine mode 4.
constexpr Pair kDisplayTo[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {6, 4}};

// Gives a pointer to the row rather than the translated value, because 0 is a valid result (format
// 100 becomes 0) and could not signal a miss. The first match wins, so a second row with the same
// key would never be reached.
template <size_t N>
const Pair* Lookup(const Pair (&table)[N], int32_t from) {
  for (const Pair& pair : table) {
    if (pair.from == from) return &pair;
  }
  return nullptr;
}

}  // namespace

// A round trip need not restore the number: engine type 4 leaves as 100, and 100 handed back in
// becomes 0. The return value carries the format, so a miss can only be logged and answered with
// the unknown format.
int32_t OVX_Video_RawVideoTypeConversionFrom(int32_t engine_type) {
  if (const Pair* pair = Lookup(kRawFrom, engine_type)) return pair->to;
  OVX_API_WARN("RawVideoType[%d] is unknown!", engine_type);
  return OVX_V_IMAGE_UNKNOWN_MCU;
}

// The output is written on a miss too, so no stale value stays in it. Passing 999 explicitly also
// yields 99 but returns 0, since it has a row of its own.
int32_t RawVideoTypeConversionTo(int32_t format, int32_t* engine_type) {
  if (const Pair* pair = Lookup(kRawTo, format)) {
    *engine_type = pair->to;
    return 0;
  }
  OVX_API_ERROR("RawVideoType[%d] is invalid !", format);
  *engine_type = kEngineRawUnknown;
  return OVX_V_ERR_PARAM_MCU;
}

// Encoder and decoder types share one table, so a success does not show that the type suits the
// direction of the channel.
int32_t OVX_Video_CodecTypeConversionTo(int32_t codec, int32_t* engine_codec) {
  if (const Pair* pair = Lookup(kCodecTo, codec)) {
    *engine_codec = pair->to;
    return 0;
  }
  OVX_API_ERROR("InCodecType[%d] is invalid !", codec);
  *engine_codec = kEngineCodecUnknown;
  return OVX_V_ERR_PARAM_MCU;
}

int32_t CodecTypeConversionFrom(int32_t engine_codec, int32_t* codec) {
  // Searches the same rows by their second column, so a new codec needs one row for both
  // directions. An engine type listed twice would come back as the first row's interface type.
  for (const Pair& pair : kCodecTo) {
    if (pair.to == engine_codec) {
      *codec = pair.from;
      return 0;
    }
  }
  *codec = OVX_V_ENCODER_H264_SW_MCU;
  return OVX_V_ERR_PARAM_MCU;
}

// Every interface type in kCodecTo has a case here. A row added there needs one too, or the codec
// is reported as H.264 with a warning.
int32_t OVX_Video_CodecTypeConversionToProtocol(int32_t codec) {
  // SVC is reported in the H.265 family.
  switch (codec) {
    case OVX_V_ENCODER_H264_SW_MCU:
    case OVX_V_ENCODER_H264_HW_MCU:
    case OVX_V_DECODER_H264_SW_MCU:
    case OVX_V_DECODER_H264_HW_MCU:
    case OVX_V_DECODER_H264_INTEL_MCU:
    case OVX_V_DECODER_H264_INTEL2_MCU:
      return OVX_V_STAT_CODEC_H264_MCU;
    case OVX_V_ENCODER_SVC_SW_MCU:
    case OVX_V_ENCODER_H265_SCC_SW_MCU:
    case OVX_V_ENCODER_H265_HW_MCU:
    case OVX_V_ENCODER_H265_SCC_AUTO_MCU:
    case OVX_V_DECODER_SVC_SW_MCU:
    case OVX_V_DECODER_H265_SW_MCU:
    case OVX_V_DECODER_H265_MCU:
    case OVX_V_DECODER_H265_INTEL_MCU:
      return OVX_V_STAT_CODEC_H265_MCU;
    default:
      OVX_API_WARN("InCodecType[%d] is unknown!", codec);
      return OVX_V_STAT_CODEC_H264_MCU;
  }
}

// The interface's RTP type to the engine's packetisation mode, the same for both codecs: 0 single NAL unit (1),
// 1 non-interleaved (3), 2 interleaved (2).
constexpr Pair kRtpModes[] = {{0, 1}, {1, 3}, {2, 2}};

// On a miss the mode is left as it was, unlike in the raw and codec conversions, so the result has
// to be checked before the mode is used.
int32_t OVX_Video_ERtpTypeConvert(int32_t rtp_type, int32_t* mode) {
  if (const Pair* pair = Lookup(kRtpModes, rtp_type)) {
    *mode = pair->to;
    return 0;
  }
  OVX_API_ERROR("eRtpType[%d] is invalid !", rtp_type);
  return OVX_V_ERR_PARAM_MCU;
}

int32_t OVX_Video_H265ERtpTypeConvert(int32_t rtp_type, int32_t* mode) {
  if (mode == nullptr) return -1;
  return OVX_Video_ERtpTypeConvert(rtp_type, mode);
}

int32_t OVX_Video_DisplayModeConversionTo(int32_t display_mode, int32_t* engine_mode) {
  if (const Pair* pair = Lookup(kDisplayTo, display_mode)) {
    *engine_mode = pair->to;
    return 0;
  }
  OVX_API_ERROR("eDisplayMode[%d] is invalid !", display_mode);
  return OVX_V_ERR_PARAM_MCU;
}

uint64_t RawFrameBytes(int32_t format, uint32_t width, uint32_t height) {
  // Widened before multiplying: 65536 x 65536 would wrap to 0 in 32 bits.
  const uint64_t pixels = static_cast<uint64_t>(width) * height;
  // Odd sizes round up. A 5x3 picture has 3 * 2 = 6 samples per chroma plane, so 15 + 2 * 6 = 27
  // bytes in all.
  const uint64_t chroma = static_cast<uint64_t>((width + 1) / 2) * ((height + 1) / 2);
  switch (format) {
    case OVX_V_IMAGE_I420_MCU:
    case OVX_V_IMAGE_YV12_MCU:
    case OVX_V_IMAGE_NV12_MCU:
    case OVX_V_IMAGE_NV21_MCU:
      return pixels + 2 * chroma;
    case OVX_V_IMAGE_YUY2_MCU:
    case OVX_V_IMAGE_UYVY_MCU:
    case OVX_V_IMAGE_RGB565_MCU:
    case OVX_V_IMAGE_ARGB4444_MCU:
    case OVX_V_IMAGE_ARGB1555_MCU:
      return pixels * 2;
    case OVX_V_IMAGE_RGB24_MCU:
      return pixels * 3;
    case OVX_V_IMAGE_ARGB_MCU:
      return pixels * 4;
    default:
      return 0;
  }
}

int32_t VideoCapture_CheckImageParams(const OVX_V_IMAGE_FRAME_MCU* frame) {
  if (frame == nullptr) {
    OVX_API_ERROR("pstFrame is NULL");
    return OVX_V_ERR_PARAM_MCU;
  }
  if (frame->eFormat == OVX_V_IMAGE_I420_MCU) {
    // The match is exact, so rows with padding are refused. 1280x720 needs 1382400 bytes.
    const uint64_t size = static_cast<uint64_t>(frame->uiWidth) * frame->uiHeight * 3 / 2;
    if (frame->uiDataLen != size) {
      OVX_API_ERROR(" input data length(%u) is not equal imageSize(%llu)!", frame->uiDataLen,
                    static_cast<unsigned long long>(size));
      return OVX_V_ERR_PARAM_MCU;
    }
  } else if (frame->eFormat != OVX_V_IMAGE_JPEG_MCU) {
    OVX_API_ERROR("just support OVX_V_IMAGE_I420_MCU or OVX_V_IMAGE_JPEG_MCU!");
    return OVX_V_ERR_PARAM_MCU;
  }
  if (frame->pcData == nullptr) {
    OVX_API_ERROR("pstFrame->pcData is NULL!");
    return OVX_V_ERR_PARAM_MCU;
  }
  // The range applies to I420 alone; the alignment rule further down applies to JPEG as well.
  if (frame->eFormat == OVX_V_IMAGE_I420_MCU) {
    if (frame->uiWidth < 90 || frame->uiWidth > 1920) {
      OVX_API_ERROR("imageWidth(%u) is invalid!Range[%u, %u]!", frame->uiWidth, 90u, 1920u);
      return OVX_V_ERR_PARAM_MCU;
    }
    if (frame->uiHeight < 90 || frame->uiHeight > 1200) {
      OVX_API_ERROR(" imageHeight(%u) is invalid!Range[%u, %u]!", frame->uiHeight, 90u, 1200u);
      return OVX_V_ERR_PARAM_MCU;
    }
  }
  // Narrows the range above: a width of 90 is within it but leaves a remainder of 2, so 92 is the
  // smallest I420 width accepted.
  if (frame->uiWidth % 4 != 0 || frame->uiHeight % 2 != 0) {
    OVX_API_ERROR("imageWidth(%u) or imageHeight(%u) is invalid! Not with align 4 or 2!", frame->uiWidth,
                  frame->uiHeight);
    return OVX_V_ERR_PARAM_MCU;
  }
  return 0;
}

// Whatever is not JPEG is labelled I420, which is correct only for a frame that
// VideoCapture_CheckImageParams has accepted.
ovx_engine::ViEPicture OVX_Video_ImageFrameConversionTo(const OVX_V_IMAGE_FRAME_MCU& frame) {
  ovx_engine::ViEPicture picture;
  picture.data = frame.pcData;
  picture.size = frame.uiDataLen;
  picture.width = frame.uiWidth;
  picture.height = frame.uiHeight;
  picture.type =
      frame.eFormat == OVX_V_IMAGE_JPEG_MCU ? ovx_engine::PictureType::kJpeg : ovx_engine::PictureType::kI420;
  return picture;
}

}  // namespace ovx_api
