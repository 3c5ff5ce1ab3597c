/*
 * Runs a table of codec constants through the API's three conversions: public type to engine type,
 * engine type back to public type, and public type to statistics family. The first two must be
 * inverses over the table, so no two rows can share an engine type. Types outside it then pin the
 * error codes and the fallback values.
 */
#include <gtest/gtest.h>

#include "api/conversions.h"
#include "video_coding/video_codec.h"

namespace ovx_test {
namespace {

using namespace ovx_engine;

// Every codec type of the header: the engine's type both ways, and the family the statistics report.
TEST(ApiConversions, CodecTypesMapBothWaysAndIntoTheirStatisticsFamily) {
  struct Row {
    int32_t codec;
    int32_t engine;
    int32_t family;
  };
  constexpr int32_t kH264 = OVX_V_STAT_CODEC_H264_MCU, kH265 = OVX_V_STAT_CODEC_H265_MCU;
  // The family does not follow the names: the SVC rows use engine types named after H.264 yet
  // expect the H.265 family.
  const Row rows[] = {
      {OVX_V_ENCODER_H264_SW_MCU, kVideoCodecH264, kH264},
      {OVX_V_ENCODER_H264_HW_MCU, kVideoCodecH264Intel, kH264},
      {OVX_V_ENCODER_SVC_SW_MCU, kVideoCodecH264Svc, kH265},
      {OVX_V_ENCODER_H265_SCC_SW_MCU, kVideoCodecH265Soft, kH265},
      {OVX_V_ENCODER_H265_HW_MCU, kVideoCodecH265Hard, kH265},
      {OVX_V_ENCODER_H265_SCC_AUTO_MCU, kVideoCodecH265Auto, kH265},
      {OVX_V_DECODER_H264_SW_MCU, kVideoCodecH264Dec, kH264},
      {OVX_V_DECODER_H264_HW_MCU, kVideoCodecH264DecHard, kH264},
      {OVX_V_DECODER_H264_INTEL_MCU, kVideoCodecH264DecHard2, kH264},
      {OVX_V_DECODER_H264_INTEL2_MCU, kVideoCodecH264DecHard3, kH264},
      {OVX_V_DECODER_SVC_SW_MCU, kVideoCodecH264DecAlt, kH265},
      {OVX_V_DECODER_H265_SW_MCU, kVideoCodecH265Dec, kH265},
      {OVX_V_DECODER_H265_MCU, kVideoCodecH265DecHard2, kH265},
      {OVX_V_DECODER_H265_INTEL_MCU, kVideoCodecH265DecHard, kH265},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.codec);
    int32_t engine = 0, codec = 0;
    ASSERT_EQ(ovx_api::OVX_Video_CodecTypeConversionTo(row.codec, &engine), 0);
    EXPECT_EQ(engine, row.engine);
    ASSERT_EQ(ovx_api::CodecTypeConversionFrom(row.engine, &codec), 0);
    EXPECT_EQ(codec, row.codec);
    EXPECT_EQ(ovx_api::OVX_Video_CodecTypeConversionToProtocol(row.codec), row.family);
  }
  // A refused conversion still leaves a defined output, the unknown engine type one way and the
  // H.264 software encoder the other. The statistics conversion has no error code and answers
  // H.264.
  int32_t engine = 0, codec = 0;
  EXPECT_EQ(ovx_api::OVX_Video_CodecTypeConversionTo(1010, &engine), OVX_V_ERR_PARAM_MCU);
  EXPECT_EQ(engine, ovx_api::kEngineCodecUnknown);
  EXPECT_EQ(ovx_api::CodecTypeConversionFrom(kVideoCodecUnknown, &codec), OVX_V_ERR_PARAM_MCU);
  EXPECT_EQ(codec, OVX_V_ENCODER_H264_SW_MCU);
  EXPECT_EQ(ovx_api::OVX_Video_CodecTypeConversionToProtocol(1010), OVX_V_STAT_CODEC_H264_MCU);
}

}  // namespace
}  // namespace ovx_test
