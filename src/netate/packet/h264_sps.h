#pragma once
// NetATE reads and rewrites sequence parameter sets with the engine's shared H.264 forms, under its own names.
#include "h264_common/sequence_parameter_set.h"

namespace ovx_v_netate {

using ovx_h264::CropPaddedSps;
using ovx_h264::H264ParseError;
using ovx_h264::H264Sps;
using ovx_h264::ParseH264Sps;
using ovx_h264::WriteH264SPS;
using enum ovx_h264::H264ParseError;

}  // namespace ovx_v_netate
