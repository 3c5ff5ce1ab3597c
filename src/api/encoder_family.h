#pragma once
// What the files of the encoder family share: limits, the channel-type tests and the steps that more than
// one operation runs. All of it runs under the API lock.
#include <cstdint>

#include "api/handles.h"
#include "api/internal.h"
#include "netate/netate.h"
#include "video_engine/interfaces/vie_base.h"

namespace ovx_api {

using Enc = EncoderChannelHandle;

inline constexpr const char* kEncoderLogTag = "Dfx_0_Bs_Enc";
inline constexpr int kMaxMediaEncoders = OVX_V_MAX_MEDIA_ENCODERS_MCU;
inline constexpr int kMaxRtcpEncoders = OVX_V_MAX_RTCP_ENCODERS_MCU;

inline bool RtcpOnly(const Enc& encoder) { return encoder.eChannelType == OVX_V_DATATYPE_ONLY_RTCP_MCU; }
inline bool RtpOnly(const Enc& encoder) { return encoder.eChannelType == OVX_V_DATATYPE_ONLY_RTP_MCU; }
// The operations that an RTCP-only channel has no use for refuse it (0 passes).
int32_t RefuseRtcpOnly(const Enc& encoder);
// ARQ modes (with or without FEC) keep sent packets for resending.
inline bool IsRetransmissionMode(int32_t mode) { return mode == 20 || mode == 21 || mode == 22; }

// The channel's NetATE send parameters, read, changed in some fields and written back (the engine's results
// are not checked: a channel without a NetATE sender keeps none).
ovx_v_netate::OVX_V_NetATE_SEND_PARAMS_STRU ReadNetATE(const Enc& encoder);
void WriteNetATE(const Enc& encoder, const ovx_v_netate::OVX_V_NetATE_SEND_PARAMS_STRU& params);
template <typename Change>
void UpdateNetATE(const Enc& encoder, Change&& change) {
  ovx_v_netate::OVX_V_NetATE_SEND_PARAMS_STRU params = ReadNetATE(encoder);
  change(params);
  WriteNetATE(encoder, params);
}

// A change that needs the encoder stopped: a started encoder is stopped around `apply` and started again
// after a change that went in, when its parameters are set.
int32_t StopEncoderForChange(Enc& encoder);
int32_t StartEncoderAfterChange(Enc& encoder);
template <typename Apply>
int32_t WithEncoderStopped(Enc& encoder, Apply&& apply) {
  return ApplyOnStoppedChannel(
      encoder.bStarted, [&] { return StopEncoderForChange(encoder); }, apply,
      [&](int32_t applied) {
        return applied != 0 || !encoder.bParamsSet ? applied : StartEncoderAfterChange(encoder);
      });
}

int32_t EncoderChannel_SetSendParams_internal(Enc& encoder, const OVX_V_SEND_PARAMS_MCU& params);
int32_t SetRtcpParamsInternal(Enc& encoder, OVX_V_RTCP_PARAMS_MCU& params);
int32_t CheckRtcpParams(const OVX_V_RTCP_PARAMS_MCU* params);

}  // namespace ovx_api
