/*
 * Packs coded payloads as NAL units and passes them to the stream callback. NalBegin points the
 * bit writer at the payload buffer, and NalEnd packs what was written since. With one thread the
 * unit is delivered at once; otherwise it stays in the context's output buffer until
 * DeliverKeptUnits sends the kept units in order and empties it.
 */
#include "h264_encoder/nal/nal_output.h"

namespace ovx_h264e {
void NalBegin(SliceContext& ctx, int nal_unit_type, int nal_ref_idc) {
  ctx.nal_type = nal_unit_type;
  ctx.nal_ref_idc = nal_ref_idc;
  ctx.bw.Reset(ctx.rbsp, ctx.rbsp_capacity);
}

int64_t NalEnd(SliceContext& ctx, bool long_start_code, bool first_part, bool last_part) {
  Encoder& enc = *ctx.enc;
  const bool deliver_now = enc.thread_count == 1;
  const size_t offset = deliver_now ? 0 : ctx.out_used;
  const size_t n = NalEndToBuffer(ctx.out + offset, ctx.out_capacity - offset, long_start_code, ctx.nal_ref_idc,
                                  ctx.nal_type, ctx.bw.start(), ctx.bw.bytes());
  // out_used has not moved yet, so the next kept unit reuses the space of a dropped one.
  if (n == 0 || (!deliver_now && ctx.nal_count >= 2 * kMaxSlicesPerPicture)) {
    enc.Log(IKV264E_LOG_ERROR, "NalEnd : output buffer too small, unit of %zu bytes dropped!\n", ctx.bw.bytes());
    ctx.output_lost = true;
    return 0;
  }
  IH264E_NALU nalu{};
  nalu.pucNal = ctx.out + offset;
  nalu.iNalBytes = static_cast<int32_t>(n);
  nalu.eNalType = ctx.nal_type;
  nalu.iNalRefIdc = ctx.nal_ref_idc;
  nalu.uiFrameIdxLow = static_cast<uint32_t>(enc.picture_index);
  nalu.uiFrameIdxHigh = static_cast<uint32_t>(enc.picture_index >> 32);
  // Types 6 to 8 (SEI, SPS, PPS) are not parts of a picture's slice sequence, so both flags are
  // set.
  const bool param = ctx.nal_type >= 6 && ctx.nal_type <= 8;
  nalu.bFirstPart = param || first_part ? 1 : 0;
  nalu.bLastPart = param || last_part ? 1 : 0;
  if (deliver_now) {
    enc.cb.stream_fxn(enc.cb.user0, enc.cb.user1, 0, &nalu);
  } else {
    ctx.nals[ctx.nal_count++] = NalRecord{offset, nalu};
    ctx.out_used += n;
  }
  return static_cast<int64_t>(n) * 8;
}

void DeliverKeptUnits(SliceContext& ctx) {
  Encoder& enc = *ctx.enc;
  for (int i = 0; i < ctx.nal_count; ++i)
    enc.cb.stream_fxn(enc.cb.user0, enc.cb.user1, static_cast<uint32_t>(ctx.index), &ctx.nals[i].nalu);
  ctx.nal_count = 0;
  ctx.out_used = 0;
}

}  // namespace ovx_h264e
