#pragma once
// A small stream written here, so that tests need no third-party file: 32x32 pictures, an IDR picture of
// four I_PCM macroblocks, a P picture of skipped macroblocks and a P picture with one moved macroblock.
#include <cstdint>
#include <vector>

#include "bitstream/bit_writer.h"
#include "bitstream/emulation_prevention.h"
#include "h264_common/cabac_tables.h"
#include "support/arithmetic_writer.h"

namespace ovx_h264d_test {

// A NAL unit from the writer's bits; a CABAC slice has written its own stop bit.
inline std::vector<uint8_t> Unit(uint8_t header, ovx_bitstream::BitWriter& w, bool trailing_bits = true) {
  if (trailing_bits)
    w.PutTrailingBits();
  else
    w.ByteAlignZero();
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
// `reordering`, when given, is written after a set reordering flag as its ue(v) values (commands and
// their arguments, with or without the closing 3); `marking` likewise after a set adaptive marking flag.
inline std::vector<uint8_t> SkipSlice(int first_mb, int count, int frame_num,
                                      const std::vector<uint32_t>* reordering = nullptr,
                                      const std::vector<uint32_t>* marking = nullptr) {
  ovx_bitstream::BitWriter w;
  w.PutUe(static_cast<uint32_t>(first_mb));
  w.PutUe(5);
  w.PutUe(0);
  w.PutBits(static_cast<uint32_t>(frame_num), 4);
  w.PutBits(static_cast<uint32_t>(2 * frame_num), 4);
  w.PutBit(false);
  w.PutBit(reordering != nullptr);
  if (reordering != nullptr)
    for (uint32_t v : *reordering) w.PutUe(v);
  w.PutBit(marking != nullptr);
  if (marking != nullptr)
    for (uint32_t v : *marking) w.PutUe(v);
  w.PutSe(0);
  w.PutUe(1);
  w.PutUe(static_cast<uint32_t>(count));
  return Unit(0x41, w);
}

// An IDR slice of the tiny stream's size covering macroblocks first_mb to first_mb + count - 1, each
// I_16x16 with DC prediction and no residual.
inline std::vector<uint8_t> IdrSlice(int first_mb, int count, int idr_pic_id, int poc_lsb) {
  ovx_bitstream::BitWriter w;
  w.PutUe(static_cast<uint32_t>(first_mb));
  w.PutUe(7);
  w.PutUe(0);
  w.PutBits(0, 4);
  w.PutUe(static_cast<uint32_t>(idr_pic_id));
  w.PutBits(static_cast<uint32_t>(poc_lsb), 4);
  w.PutBit(false);  // no_output_of_prior_pics_flag
  w.PutBit(false);  // long_term_reference_flag
  w.PutSe(0);
  w.PutUe(1);
  for (int mb = 0; mb < count; ++mb) {
    w.PutUe(3);  // I_16x16, DC prediction, no coded blocks
    w.PutUe(0);
    w.PutSe(0);
    w.PutBit(true);
  }
  return Unit(0x65, w);
}

// An SPS, PPS and IDR picture of any size in macroblocks (level 5.1, CAVLC): every macroblock is
// I_16x16 with DC prediction and no residual, so the whole picture decodes to 128. The SPS and PPS
// both have the id `id`; `luma_mode` and `chroma_mode` replace the DC prediction modes.
inline std::vector<std::vector<uint8_t>> FlatIdrStream(int width_mbs, int height_mbs, int id = 0, int luma_mode = 2,
                                                       int chroma_mode = 0) {
  using ovx_bitstream::BitWriter;
  std::vector<std::vector<uint8_t>> units;
  BitWriter w;
  w.PutBits(66, 8);
  w.PutBits(0, 8);
  w.PutBits(51, 8);
  w.PutUe(static_cast<uint32_t>(id));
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
  w.PutUe(static_cast<uint32_t>(id));
  w.PutUe(static_cast<uint32_t>(id));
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
  w.PutUe(static_cast<uint32_t>(id));
  w.PutBits(0, 4);
  w.PutUe(0);
  w.PutBits(0, 4);
  w.PutBit(false);
  w.PutBit(false);
  w.PutSe(0);
  w.PutUe(1);
  for (int mb = 0; mb < width_mbs * height_mbs; ++mb) {
    w.PutUe(static_cast<uint32_t>(1 + luma_mode));  // I_16x16, no coded blocks
    w.PutUe(static_cast<uint32_t>(chroma_mode));
    w.PutSe(0);      // mb_qp_delta
    w.PutBit(true);  // luma DC coeff_token: no coefficients
  }
  units.push_back(Unit(0x65, w));
  return units;
}

// The arithmetic encoder of H.264 9.3.4 over the slice's context states, enough to write the CABAC
// stream below.
class CabacWriter {
 public:
  CabacWriter(ovx_bitstream::BitWriter& w, int slice_qp) : w_(w) {
    const auto& table = ovx_h264::CabacInitTable(0);
    for (int i = 0; i < ovx_h264::kCabacContextCount; ++i) {
      const uint8_t s = ovx_h264::CabacInitState(table[i], slice_qp);
      state_[i] = s & 63;
      mps_[i] = s >> 6;
    }
  }
  void Decision(int ctx, int bin) {
    const bool is_lps = bin != mps_[ctx];
    engine_.Decision(w_, ovx_h264::kCabacRangeLps[state_[ctx]][engine_.RangeIndex()], is_lps);
    if (is_lps) {
      if (state_[ctx] == 0) mps_[ctx] ^= 1;
      state_[ctx] = ovx_h264::kCabacTransIdxLps[state_[ctx]];
    } else {
      state_[ctx] = ovx_h264::kCabacTransIdxMps[state_[ctx]];
    }
  }
  void Terminate(int bin) { engine_.Terminate(w_, bin); }
  // After I_PCM samples the engine starts again.
  void Restart() { engine_.Restart(); }

 private:
  ovx_bitstream::BitWriter& w_;
  ovx_test::ArithmeticWriter engine_;
  uint8_t state_[ovx_h264::kCabacContextCount] = {};
  uint8_t mps_[ovx_h264::kCabacContextCount] = {};
};

// A 32x32 CABAC IDR picture (Main profile, QP 26, no deblocking): macroblocks 0 and 2 are I_PCM with the
// samples of PcmSample, 1 and 3 are Intra 4x4 with every mode predicted (DC, as an I_PCM neighbour
// gives), DC chroma prediction, chroma pattern 2 and no coefficients. Every context that an I_PCM
// neighbour decides is used: mb_type, the chroma prediction mode, both chroma pattern bins and the chroma
// DC coded_block_flag.
inline std::vector<std::vector<uint8_t>> CabacPcmStream() {
  using ovx_bitstream::BitWriter;
  namespace ctx = ovx_h264::cabac_ctx;
  std::vector<std::vector<uint8_t>> units;
  BitWriter w;
  w.PutBits(77, 8);
  w.PutBits(0, 8);
  w.PutBits(30, 8);
  w.PutUe(0);
  w.PutUe(0);
  w.PutUe(0);
  w.PutUe(0);
  w.PutUe(1);
  w.PutBit(false);
  w.PutUe(1);
  w.PutUe(1);
  w.PutBit(true);
  w.PutBit(true);
  w.PutBit(false);
  w.PutBit(false);
  units.push_back(Unit(0x67, w));
  w.PutUe(0);
  w.PutUe(0);
  w.PutBit(true);  // entropy_coding_mode_flag: CABAC
  w.PutBit(false);
  w.PutUe(0);
  w.PutUe(0);
  w.PutUe(0);
  w.PutBit(false);
  w.PutBits(0, 2);
  w.PutSe(0);  // pic_init_qp 26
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
  while (!w.IsByteAligned()) w.PutBit(true);  // cabac_alignment_one_bit
  CabacWriter c(w, 26);
  auto pcm = [&](int mb, int mb_type_ctx) {
    c.Decision(ctx::kMbTypeI + mb_type_ctx, 1);
    c.Terminate(1);
    w.ByteAlignZero();
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) w.PutBits(PcmSample(mb, 0, x, y), 8);
    for (int plane = 1; plane <= 2; ++plane)
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) w.PutBits(PcmSample(mb, plane, x, y), 8);
    c.Restart();
  };
  // ctxIdxInc values below: A is the left neighbour, B the upper one (unavailable, I_PCM or Intra 4x4).
  auto intra4x4 = [&](int mb_type_inc, int chroma_mode_inc, const int(&luma_inc)[4], int chroma_inc0, int chroma_inc1,
                      int dc_cbf_inc, const int(&ac_cbf_inc)[4]) {
    c.Decision(ctx::kMbTypeI + mb_type_inc, 0);
    for (int i = 0; i < 16; ++i) c.Decision(ctx::kPrevIntraPredModeFlag, 1);
    c.Decision(ctx::kIntraChromaPredMode + chroma_mode_inc, 0);
    for (int b8 = 0; b8 < 4; ++b8) c.Decision(ctx::kCodedBlockPatternLuma + luma_inc[b8], 0);
    c.Decision(ctx::kCodedBlockPatternChroma + chroma_inc0, 1);
    c.Decision(ctx::kCodedBlockPatternChroma + 4 + chroma_inc1, 1);
    c.Decision(ctx::kMbQpDelta, 0);  // the previous macroblock is I_PCM
    for (int comp = 0; comp < 2; ++comp) c.Decision(ctx::kCodedBlockFlag + ctx::kBlockCatOffsetCbf[3] + dc_cbf_inc, 0);
    for (int comp = 0; comp < 2; ++comp)
      for (int blk = 0; blk < 4; ++blk)
        c.Decision(ctx::kCodedBlockFlag + ctx::kBlockCatOffsetCbf[4] + ac_cbf_inc[blk], 0);
  };
  pcm(0, 0);
  c.Terminate(0);
  // Macroblock 1: A = I_PCM, B unavailable. Luma pattern: a neighbour 8x8 with a zero bit gives 1,
  // unavailable and I_PCM give 0; chroma coded_block_flag: I_PCM and an unavailable neighbour of an intra
  // block give 1, blocks of this macroblock their own flag (0).
  intra4x4(1, 0, {0, 1, 2, 3}, 1, 1, 3, {3, 2, 1, 0});
  c.Terminate(0);
  pcm(2, 1);  // A unavailable, B = I_PCM
  c.Terminate(0);
  // Macroblock 3: A = I_PCM, B = macroblock 1 (chroma pattern 2 with no coefficients, DC prediction, no
  // luma pattern).
  intra4x4(1, 0, {2, 3, 2, 3}, 3, 3, 1, {1, 0, 1, 0});
  c.Terminate(1);
  units.push_back(Unit(0x65, w, /*trailing_bits=*/false));
  return units;
}

}  // namespace ovx_h264d_test
