#pragma once
// Conversions between the interface's numbering and the engine's, and the checks of application pictures.
#include <cstdint>

#include "ovx/video_engine.h"
#include "video_engine/common/vie_types.h"

namespace ovx_api {

constexpr int32_t kEngineRawUnknown = 99;
constexpr int32_t kEngineCodecUnknown = 23;

// Engine raw type to the interface's format, for pictures leaving the engine; unknown types give 999.
int32_t OVX_Video_RawVideoTypeConversionFrom(int32_t engine_type);
// The interface's format to the engine's raw type, for pictures handed in; unknown formats give 99 and
// OVX_V_ERR_PARAM_MCU.
int32_t RawVideoTypeConversionTo(int32_t format, int32_t* engine_type);
// Interface codec type to the engine's codec type (23 and OVX_V_ERR_PARAM_MCU for an unknown one).
int32_t OVX_Video_CodecTypeConversionTo(int32_t codec, int32_t* engine_codec);
// The engine's codec type back to the interface's (1000 and OVX_V_ERR_PARAM_MCU for an unknown one).
int32_t CodecTypeConversionFrom(int32_t engine_codec, int32_t* codec);
// The codec family the statistics report: 1 H.264, 2 H.265 and SVC.
int32_t OVX_Video_CodecTypeConversionToProtocol(int32_t codec);
// The RTP type of H.264 or H.265 parameters to the engine's packetisation mode; the H.265 form also takes a
// null output (-1).
int32_t OVX_Video_ERtpTypeConvert(int32_t rtp_type, int32_t* mode);
int32_t OVX_Video_H265ERtpTypeConvert(int32_t rtp_type, int32_t* mode);
int32_t OVX_Video_DisplayModeConversionTo(int32_t display_mode, int32_t* engine_mode);

// Bytes of a raw picture of the format and size, computed in 64 bits; 0 when the format has no fixed size.
uint64_t RawFrameBytes(int32_t format, uint32_t width, uint32_t height);

// The start-image check: I420 or JPEG, I420 of exactly its size and within 1920x1200, width a multiple of
// 4 and height even.
int32_t VideoCapture_CheckImageParams(const OVX_V_IMAGE_FRAME_MCU* frame);

// The engine's picture over the application's bytes (not copied).
ovx_engine::ViEPicture OVX_Video_ImageFrameConversionTo(const OVX_V_IMAGE_FRAME_MCU& frame);

}  // namespace ovx_api
