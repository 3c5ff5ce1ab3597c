#pragma once
// What the files of the encoder's parameters share: the limits of the records and the steps that more than one
// operation runs. All of it runs under the API lock.
#include <cstdint>

#include "api/encoder_family.h"
#include "api/internal.h"
#include "netate/netate.h"

namespace ovx_api {

using ovx_v_netate::OVX_V_NetATE_SEND_PARAMS_STRU;
constexpr const char* kTag = "Dfx_0_Bs_Enc";
constexpr uint32_t kMinKbps = 12;
constexpr uint32_t kMaxKbps = 30000;
constexpr uint32_t kMaxArsKbps = 8000;
constexpr uint32_t kMaxArsFps = 30;
constexpr uint32_t kMinPacket = 400;
constexpr uint32_t kMaxPacket = 2000;
constexpr uint32_t kMaxNetATEPacket = ovx_v_netate::kMaxRtpPacketBytes;
constexpr uint32_t kMaxLevels = ovx_v_netate::kMaxResolutionLevels;
constexpr uint64_t kMinArea = 90 * 90;
constexpr uint64_t kMaxH265SoftArea = 33423360;
constexpr int kMaxIntelEncoders = 2;
constexpr uint32_t kMaxScalePNum = 3;
constexpr uint32_t kMinSliceBytes = 100;

bool IsH265(int32_t codec);
uint32_t Align16(uint32_t value);

// The checks of each record (0 passes); the record's own changes (sizes aligned, rates capped, switches
// normalised) are made in place.
int32_t CheckEncParams(const Enc& encoder, OVX_V_ENC_PARAMS_MCU& p);
int32_t EncoderChannel_CheckH264Params(OVX_V_HANDLE handle, const Enc& encoder, OVX_V_H264_PARAMS_MCU& h);
int32_t EncoderChannel_CheckH265Params(OVX_V_HANDLE handle, const Enc& encoder, OVX_V_H265_PARAMS_MCU& h);
int32_t CheckArsParams(const Enc& encoder, const OVX_V_ARS_PARAMS_MCU& a);

// The default ladder and the sizes sent.
void DefaultLadder(OVX_V_ENC_PARAMS_MCU& p);
Enc::SentSizes TakeSentSizes(const OVX_V_ENC_PARAMS_MCU& p);
OVX_V_ENC_PARAMS_MCU WithSentSizes(const Enc& encoder, const OVX_V_ENC_PARAMS_MCU& p);

// The record given to the engine's encoder, and its H.264 complexity control applied again after it.
int32_t SetVideoEncParams(Enc& encoder, OVX_V_ENC_PARAMS_MCU& p);
int32_t ReapplyComplexity(Enc& encoder);

}  // namespace ovx_api
