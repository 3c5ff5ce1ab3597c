#pragma once
// A small stream written here, so that tests need no third-party file: 32x32 pictures, an IDR picture of
// four I_PCM macroblocks, a P picture of skipped macroblocks and a P picture with one moved macroblock.
#include <cstdint>
#include <vector>

#include "bitstream/bit_writer.h"
#include "bitstream/emulation_prevention.h"

namespace ovx_h264d_test {

inline std::vector<uint8_t> Unit(uint8_t header, ovx_bitstream::BitWriter& w) {
  w.PutTrailingBits();
  const auto rbsp = w.Take();
  std::vector<uint8_t> unit = {0, 0, 0, 1, header};
  ovx_bitstream::InsertEmulationPrevention(rbsp, unit);
  return unit;
}

// The sample the I_PCM macroblocks carry at (x, y) of plane `plane`.
inline uint8_t PcmSample(int mb, int plane, int x, int y) {
  return static_cast<uint8_t>(16 + mb * 40 + plane * 7 + x * 3 + y * 5);
}

inline std::vector<std::vector<uint8_t>> TinyStream() {
  using ovx_bitstream::BitWriter;
  std::vector<std::vector<uint8_t>> units;
  BitWriter w;
  // SPS: Baseline, level 3, 2 x 2 macroblocks, one reference frame, POC type 0.
  w.PutBits(66, 8);
  w.PutBits(0, 8);
  w.PutBits(30, 8);
  w.PutUe(0);  // sps id
  w.PutUe(0);  // log2_max_frame_num_minus4
  w.PutUe(0);  // pic_order_cnt_type
  w.PutUe(0);  // log2_max_pic_order_cnt_lsb_minus4
  w.PutUe(1);  // num_ref_frames
  w.PutBit(false);
  w.PutUe(1);       // width - 1
  w.PutUe(1);       // height - 1
  w.PutBit(true);   // frame_mbs_only
  w.PutBit(true);   // direct_8x8_inference
  w.PutBit(false);  // cropping
  w.PutBit(false);  // vui
  units.push_back(Unit(0x67, w));
  // PPS: CAVLC, deblocking control present.
  w.PutUe(0);
  w.PutUe(0);
  w.PutBit(false);
  w.PutBit(false);
  w.PutUe(0);
  w.PutUe(0);
  w.PutUe(0);
  w.PutBit(false);
  w.PutBits(0, 2);
  w.PutSe(0);
  w.PutSe(0);
  w.PutSe(0);
  w.PutBit(true);
  w.PutBit(false);
  w.PutBit(false);
  units.push_back(Unit(0x68, w));
  // IDR picture: four I_PCM macroblocks, deblocking off.
  w.PutUe(0);
  w.PutUe(7);
  w.PutUe(0);
  w.PutBits(0, 4);  // frame_num
  w.PutUe(0);       // idr_pic_id
  w.PutBits(0, 4);  // pic_order_cnt_lsb
  w.PutBit(false);
  w.PutBit(false);
  w.PutSe(0);
  w.PutUe(1);  // disable_deblocking_filter_idc
  for (int mb = 0; mb < 4; ++mb) {
    w.PutUe(25);
    w.ByteAlignZero();
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) w.PutBits(PcmSample(mb, 0, x, y), 8);
    for (int plane = 1; plane <= 2; ++plane)
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) w.PutBits(PcmSample(mb, plane, x, y), 8);
  }
  units.push_back(Unit(0x65, w));
  // P picture: all four macroblocks skipped.
  w.PutUe(0);
  w.PutUe(5);
  w.PutUe(0);
  w.PutBits(1, 4);
  w.PutBits(2, 4);
  w.PutBit(false);  // num_ref_idx_active_override
  w.PutBit(false);  // ref_pic_list_reordering_flag_l0
  w.PutBit(false);  // adaptive_ref_pic_marking_mode_flag
  w.PutSe(0);
  w.PutUe(1);
  w.PutUe(4);  // mb_skip_run
  units.push_back(Unit(0x41, w));
  // P picture: the first macroblock moved by (+1, +2) whole samples, the others skipped.
  w.PutUe(0);
  w.PutUe(5);
  w.PutUe(0);
  w.PutBits(2, 4);
  w.PutBits(4, 4);
  w.PutBit(false);
  w.PutBit(false);
  w.PutBit(false);
  w.PutSe(0);
  w.PutUe(1);
  w.PutUe(0);  // mb_skip_run
  w.PutUe(0);  // P_L0_16x16
  w.PutSe(4);  // mvd x, quarter samples
  w.PutSe(8);  // mvd y
  w.PutUe(0);  // coded_block_pattern 0
  w.PutUe(3);  // mb_skip_run
  units.push_back(Unit(0x41, w));
  return units;
}

// A P slice of the tiny stream's size covering macroblocks first_mb to first_mb + count - 1, all skipped.
inline std::vector<uint8_t> SkipSlice(int first_mb, int count, int frame_num) {
  ovx_bitstream::BitWriter w;
  w.PutUe(static_cast<uint32_t>(first_mb));
  w.PutUe(5);
  w.PutUe(0);
  w.PutBits(static_cast<uint32_t>(frame_num), 4);
  w.PutBits(static_cast<uint32_t>(2 * frame_num), 4);
  w.PutBit(false);
  w.PutBit(false);
  w.PutBit(false);
  w.PutSe(0);
  w.PutUe(1);
  w.PutUe(static_cast<uint32_t>(count));
  return Unit(0x41, w);
}

// An SPS, PPS and IDR picture of any size in macroblocks (level 5.1, CAVLC): every macroblock is
// I_16x16 with DC prediction and no residual, so the whole picture decodes to 128.
inline std::vector<std::vector<uint8_t>> FlatIdrStream(int width_mbs, int height_mbs) {
  using ovx_bitstream::BitWriter;
  std::vector<std::vector<uint8_t>> units;
  BitWriter w;
  w.PutBits(66, 8);
  w.PutBits(0, 8);
  w.PutBits(51, 8);
  w.PutUe(0);
  w.PutUe(0);
  w.PutUe(0);
  w.PutUe(0);
  w.PutUe(1);
  w.PutBit(false);
  w.PutUe(static_cast<uint32_t>(width_mbs - 1));
  w.PutUe(static_cast<uint32_t>(height_mbs - 1));
  w.PutBit(true);
  w.PutBit(true);
  w.PutBit(false);
  w.PutBit(false);
  units.push_back(Unit(0x67, w));
  w.PutUe(0);
  w.PutUe(0);
  w.PutBit(false);
  w.PutBit(false);
  w.PutUe(0);
  w.PutUe(0);
  w.PutUe(0);
  w.PutBit(false);
  w.PutBits(0, 2);
  w.PutSe(0);
  w.PutSe(0);
  w.PutSe(0);
  w.PutBit(true);
  w.PutBit(false);
  w.PutBit(false);
  units.push_back(Unit(0x68, w));
  w.PutUe(0);
  w.PutUe(7);
  w.PutUe(0);
  w.PutBits(0, 4);
  w.PutUe(0);
  w.PutBits(0, 4);
  w.PutBit(false);
  w.PutBit(false);
  w.PutSe(0);
  w.PutUe(1);
  for (int mb = 0; mb < width_mbs * height_mbs; ++mb) {
    w.PutUe(3);      // I_16x16, DC prediction, no coded blocks
    w.PutUe(0);      // intra_chroma_pred_mode DC
    w.PutSe(0);      // mb_qp_delta
    w.PutBit(true);  // luma DC coeff_token: no coefficients
  }
  units.push_back(Unit(0x65, w));
  return units;
}

}  // namespace ovx_h264d_test
