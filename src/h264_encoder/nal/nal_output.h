#pragma once
// Opening and closing NAL units of a slice context: the RBSP goes into the context's output buffer in
// Annex B form and is handed to the stream callback at once (one context) or kept for the frame driver.
#include <cstdint>

#include "h264_encoder/encoder_context.h"

namespace ovx_h264e {

void NalBegin(SliceContext& ctx, int nal_unit_type, int nal_ref_idc);
// Returns the unit's size in bits (0 when it did not fit the output buffer, which is logged).
int64_t NalEnd(SliceContext& ctx, bool long_start_code, bool first_part, bool last_part);
// Delivers the units a context kept for the picture, in the order made, and starts its buffer afresh.
void DeliverKeptUnits(SliceContext& ctx);

}  // namespace ovx_h264e
