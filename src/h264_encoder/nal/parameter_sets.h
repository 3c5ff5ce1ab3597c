#pragma once
// The one SPS and PPS of the encoder: derived from the create and control settings, written as RBSPs.
#include "h264_encoder/bitstream/bit_writer.h"
#include "h264_encoder/encoder_context.h"

namespace ovx_h264e {

void InitSps(Encoder& enc);
void InitPps(Encoder& enc);
void WriteSps(BitWriter& bw, const SpsFields& sps);
void WritePps(BitWriter& bw, const PpsFields& pps);

}  // namespace ovx_h264e
