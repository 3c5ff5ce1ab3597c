#pragma once
// A strict syntax walk over the encoder's CAVLC streams: every NAL unit is split, every slice is parsed
// macroblock by macroblock (residual codes included) and must end exactly on its trailing bits. It checks
// the bitstream, not the samples; the decoder tests compare samples.
//
// Beside the syntax it follows the reference frames as H.264 has a decoder keep them (8.2.1 picture order
// count, 8.2.4 list 0 with its modification, 8.2.5 marking with frame_num gaps, the sliding window and
// every memory_management_control_operation) and refuses what a strict decoder refuses: a long-term index
// above MaxLongTermFrameIdx, an operation or list modification naming a picture that is not there, more
// reference frames than max_num_ref_frames, a frame_num gap the SPS does not allow, an SPS that changes
// within a coded video sequence, slices of one picture with different marking, two IDR pictures in a row
// with the same idr_pic_id, and an SPS whose max_num_ref_frames or max_dec_frame_buffering exceeds its
// level's picture buffer (Table A-1).
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace ovx_h264e_test {

struct SliceInfo {
  int nal_type = 0;
  int nal_ref_idc = 0;
  int first_mb = 0;
  int mbs = 0;         // -1 for CABAC slices, whose data is not walked
  int slice_type = 0;  // 0 P, 2 I
  int frame_num = 0;
  int idr_pic_id = -1;  // IDR slices only
  int poc_lsb = 0;
  int qp = 0;
  int temporal_id = -1;        // from the prefix unit before it, -1 when none
  size_t bytes = 0;            // the NAL unit with its start code
  std::vector<int> intra_mbs;  // addresses of the intra macroblocks (CAVLC slices)
  int poc = 0;                 // PicOrderCnt
  // IDR pictures: dec_ref_pic_marking's two flags.
  int no_output_of_prior_pics = -1, long_term_reference = -1;
  // Reference pictures after an IDR: the memory_management_control_operation values in order (0 left
  // out), empty for the sliding window.
  std::vector<int> mmco;
  // P slices: POC and long-term flag of each entry of list 0 after its modification.
  std::vector<int> ref_pocs;
  std::vector<bool> ref_long_term;
};

struct StreamInfo {
  bool ok = true;
  std::string error;
  int sps_count = 0, pps_count = 0;
  int profile_idc = 0;
  int mb_width = 0, mb_height = 0;
  int log2_max_frame_num = 0;
  int max_num_ref_frames = 0;
  int level_idc = 0;
  int max_dec_frame_buffering = -1;  // -1 without bitstream_restriction
  int max_dpb_frames = 0;            // of the level at the picture size
  bool gaps_allowed = false;
  int max_long_term_frame_idx = -1;  // the highest MaxLongTermFrameIdx the stream set, -1 none
  std::vector<SliceInfo> slices;
  // Macroblock counts over the stream.
  int skip = 0, p16x16 = 0, i16x16 = 0, i4x4 = 0, i8x8 = 0;
  int transform_8x8 = 0;  // inter macroblocks with the 8x8 transform
  int max_level_prefix = 0;
};

StreamInfo CheckStream(std::span<const uint8_t> stream);

// MaxDpbFrames of H.264 A.3.1 for a level_idc and a picture size in macroblocks (0 for an unknown level).
int MaxDpbFrames(int level_idc, int mb_width, int mb_height);

// The units of the stream whose temporal_id (from their prefix units) is at most `max_temporal_id`, the
// parameter sets included: the sub-stream a receiver of fewer layers decodes.
std::vector<uint8_t> TemporalSubStream(std::span<const uint8_t> stream, int max_temporal_id);

}  // namespace ovx_h264e_test
