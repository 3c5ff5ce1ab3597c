#pragma once
// A strict syntax walk over the encoder's CAVLC streams: every NAL unit is split, every slice is parsed
// macroblock by macroblock (residual codes included) and must end exactly on its trailing bits. It checks
// the bitstream, not the samples; the decoder tests compare samples.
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
  int poc_lsb = 0;
  int qp = 0;
  int temporal_id = -1;        // from the prefix unit before it, -1 when none
  size_t bytes = 0;            // the NAL unit with its start code
  std::vector<int> intra_mbs;  // addresses of the intra macroblocks (CAVLC slices)
};

struct StreamInfo {
  bool ok = true;
  std::string error;
  int sps_count = 0, pps_count = 0;
  int profile_idc = 0;
  int mb_width = 0, mb_height = 0;
  int log2_max_frame_num = 0;
  int max_num_ref_frames = 0;
  std::vector<SliceInfo> slices;
  // Macroblock counts over the stream.
  int skip = 0, p16x16 = 0, i16x16 = 0, i4x4 = 0, i8x8 = 0;
  int transform_8x8 = 0;  // inter macroblocks with the 8x8 transform
  int max_level_prefix = 0;
};

StreamInfo CheckStream(std::span<const uint8_t> stream);

}  // namespace ovx_h264e_test
