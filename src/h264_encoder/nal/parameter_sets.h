#pragma once
// The one SPS and PPS of the encoder: derived from the create and control settings, written as RBSPs.
#include "h264_encoder/bitstream/bit_writer.h"
#include "h264_encoder/encoder_context.h"

namespace ovx_h264e {

// MaxDpbFrames of level 5.1 at a picture size in macroblocks, at most 16.
int MaxDpbFrames(int mb_width, int mb_height);
// The reference counts a picture buffer of `max_dpb_frames` frames holds: the create counts where they
// fit, else fewer long-term references (at least one while any was asked for), then fewer short-term ones.
ReferenceCounts FitReferencesToLevel(int short_term, int long_term, int max_dpb_frames);

// Also sets Encoder::refs_in_use for the picture size in force.
void InitSps(Encoder& enc);
void InitPps(Encoder& enc);
void WriteSps(BitWriter& bw, const SpsFields& sps);
void WritePps(BitWriter& bw, const PpsFields& pps);

}  // namespace ovx_h264e
