/*
 * Turns the encoder's create and control settings into one set of SPS and PPS fields, then
 * serialises those fields bit by bit as H.264 RBSPs. The Init functions fill enc.sps and enc.pps
 * and must run before the Write functions, which only read the fields. Sizing the references is
 * part of the SPS step: the picture size gives the buffer limit, and the limit gives refs_in_use.
 */
#include "h264_encoder/nal/parameter_sets.h"

#include <algorithm>

namespace ovx_h264e {

// H.264 Table A-1: the picture buffer of level 5.1, in macroblocks.
constexpr int kLevel51MaxDpbMbs = 184320;

// At 1920x1080 there are 120 * 68 = 8160 macroblocks and 184320 / 8160 = 22, which the cap lowers;
// at 4096x2304 there are 36864, which leaves 5 frames. The inner max keeps an empty size from
// dividing by zero.
int MaxDpbFrames(int mb_width, int mb_height) {
  return std::min(kLevel51MaxDpbMbs / std::max(1, mb_width * mb_height), kMaxReferences);
}

ReferenceCounts FitReferencesToLevel(int short_term, int long_term, int max_dpb_frames) {
  ReferenceCounts r{short_term, long_term};
  if (r.short_term + r.long_term <= max_dpb_frames) return r;
  // Long-term references give way first; one stays, so that the caller's requests keep their meaning.
  if (r.long_term > 0) r.long_term = std::max(1, max_dpb_frames - r.short_term);
  // The long-term count is already settled here, so short-term references take what is left: 5
  // short and 2 long in 5 frames become 4 and 1.
  r.short_term = std::min(r.short_term, max_dpb_frames - r.long_term);
  return r;
}

void InitSps(Encoder& enc) {
  SpsFields& s = enc.sps;
  const IH264E_CTRL_PARAM& c = enc.ctrl;
  s.profile_idc = c.eProfile;
  s.level_idc = 51;
  s.mb_width = (c.iImgWidth + 15) / 16;
  s.mb_height = (c.iImgHeight + 15) / 16;
  // Cropping removes the padding up to whole macroblocks: height 1080 gives 68 rows, 1088 lines
  // and a crop of 8.
  s.crop_right = s.mb_width * 16 - c.iImgWidth;
  s.crop_bottom = s.mb_height * 16 - c.iImgHeight;
  // The level's picture buffer holds fewer frames the larger the picture: the reference frames must fit
  // it, with the picture being decoded (max_dec_frame_buffering) where there is room.
  const int refs = enc.init.iShortTermRefFrmCnt + enc.init.iLongTermRefFrmCnt;
  s.max_dpb_frames = MaxDpbFrames(s.mb_width, s.mb_height);
  enc.refs_in_use = FitReferencesToLevel(enc.init.iShortTermRefFrmCnt, enc.init.iLongTermRefFrmCnt, s.max_dpb_frames);
  s.max_num_ref_frames = enc.refs_in_use.short_term + enc.refs_in_use.long_term;
  s.gaps_allowed = c.iHierarchical_flag == 1 || c.svc_extension_flag == 1;
  // frame_num needs enough bits to tell the references apart: the smallest b with 2^b above n, and
  // at least 4. With a key interval of 0 and 120 macroblock columns, n is at least 119, so b
  // becomes 7.
  int n = refs + 1;
  if (c.iKeyInterval == 0) n = std::max(n, s.mb_width - 1);
  int b = 4;
  if (n >= 16) {
    b = 5;
    while ((1 << b) <= n) ++b;
  }
  // Any long-term reference asked for at creation overrides the computed width with 16 bits, the
  // most the standard allows.
  if (enc.init.iLongTermRefFrmCnt > 0) b = 16;
  s.log2_max_frame_num = std::min(b, 16);
}

void InitPps(Encoder& enc) {
  PpsFields& p = enc.pps;
  p.cabac = enc.ctrl.bCabac == 1;
  // The lower bound of 1 keeps the "minus 1" code in WritePps from going negative when no
  // references are configured.
  p.num_ref_idx_default = std::max(1, std::min(enc.init.iShortTermRefFrmCnt + enc.init.iLongTermRefFrmCnt, 32));
  p.chroma_qp_index_offset = 4;
  p.transform_8x8 = enc.ctrl.bDct8x8 == 1;
}

void WriteSps(BitWriter& bw, const SpsFields& s) {
  bw.BitstreamPutBits(8, static_cast<uint32_t>(s.profile_idc));
  bw.PutBit(s.profile_idc == 66 ? 1 : 0);  // constraint_set0_flag
  bw.BitstreamPutBits(3, 0);
  bw.BitstreamPutBits(4, 0);
  bw.BitstreamPutBits(8, static_cast<uint32_t>(s.level_idc));
  bw.BitstreamPutUe(0);  // seq_parameter_set_id
  // Only the High family of profiles carries these fields; written for profile 66 or 77, they
  // would shift everything a decoder parses after them.
  if (s.profile_idc >= 100) {
    bw.BitstreamPutUe(1);  // chroma_format_idc 4:2:0
    bw.BitstreamPutUe(0);
    bw.BitstreamPutUe(0);
    bw.PutBit(0);  // qpprime_y_zero_transform_bypass_flag
    bw.PutBit(0);  // seq_scaling_matrix_present_flag
  }
  bw.BitstreamPutUe(static_cast<uint32_t>(s.log2_max_frame_num - 4));
  bw.BitstreamPutUe(0);   // pic_order_cnt_type
  bw.BitstreamPutUe(12);  // log2_max_pic_order_cnt_lsb_minus4
  bw.BitstreamPutUe(static_cast<uint32_t>(s.max_num_ref_frames));
  bw.PutBit(s.gaps_allowed ? 1 : 0);
  bw.BitstreamPutUe(static_cast<uint32_t>(s.mb_width - 1));
  bw.BitstreamPutUe(static_cast<uint32_t>(s.mb_height - 1));
  bw.PutBit(1);  // frame_mbs_only_flag
  bw.PutBit(1);  // direct_8x8_inference_flag
  const bool crop = s.crop_right != 0 || s.crop_bottom != 0;
  bw.PutBit(crop ? 1 : 0);
  if (crop) {
    bw.BitstreamPutUe(0);
    // 4:2:0 frame cropping counts in units of two luma samples, so a crop of 8 lines is written as
    // 4.
    bw.BitstreamPutUe(static_cast<uint32_t>(s.crop_right >> 1));
    bw.BitstreamPutUe(0);
    bw.BitstreamPutUe(static_cast<uint32_t>(s.crop_bottom >> 1));
  }
  bw.PutBit(1);               // vui_parameters_present_flag
  // Both HRD flags are among these zero bits, which is why no low_delay_hrd_flag follows.
  bw.BitstreamPutBits(8, 0);  // aspect ratio .. pic_struct present flags
  bw.PutBit(1);               // bitstream_restriction_flag
  bw.PutBit(1);               // motion_vectors_over_pic_boundaries_flag
  bw.BitstreamPutUe(0);
  bw.BitstreamPutUe(0);
  bw.BitstreamPutUe(16);
  bw.BitstreamPutUe(16);
  bw.BitstreamPutUe(0);  // max_num_reorder_frames
  // One frame beyond the references where the level allows it: 4 references with room for 5 give
  // 5, and 5 references with room for 5 also give 5.
  bw.BitstreamPutUe(static_cast<uint32_t>(std::min(s.max_num_ref_frames + 1, s.max_dpb_frames)));
  bw.PutTrailingBits();
}

void WritePps(BitWriter& bw, const PpsFields& p) {
  bw.BitstreamPutUe(0);
  bw.BitstreamPutUe(0);
  bw.PutBit(p.cabac ? 1 : 0);
  bw.PutBit(0);          // bottom_field_pic_order_in_frame_present_flag
  bw.BitstreamPutUe(0);  // num_slice_groups_minus1
  bw.BitstreamPutUe(static_cast<uint32_t>(p.num_ref_idx_default - 1));
  bw.BitstreamPutUe(0);
  bw.PutBit(0);  // weighted_pred_flag
  bw.BitstreamPutBits(2, 0);
  bw.BitstreamPutSe(0);  // pic_init_qp_minus26
  bw.BitstreamPutSe(0);
  bw.BitstreamPutSe(p.chroma_qp_index_offset);
  bw.PutBit(1);  // deblocking_filter_control_present_flag
  bw.PutBit(0);  // constrained_intra_pred_flag
  bw.PutBit(0);  // redundant_pic_cnt_present_flag
  // This tail is optional in the syntax and a decoder detects it by remaining data. Left out, the
  // second chroma offset is inferred equal to the first, the same value written here.
  if (p.transform_8x8) {
    bw.PutBit(1);
    bw.PutBit(0);                                 // pic_scaling_matrix_present_flag
    bw.BitstreamPutSe(p.chroma_qp_index_offset);  // second_chroma_qp_index_offset
  }
  bw.PutTrailingBits();
}

}  // namespace ovx_h264e
