// Transform, quantisation with decimation, and reconstruction of the chosen prediction. Levels are
// limited to what CAVLC can carry in every profile before they are reconstructed, so the decoder rebuilds
// exactly the same samples.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "h264_encoder/entropy/cavlc_writer.h"
#include "h264_encoder/residual/quant_tables.h"
#include "h264_encoder/slice/slice_coder.h"

namespace ovx_h264e {
namespace {

// Baseline and Main CAVLC may not escape past level_prefix 15, so their levels are limited before they
// are reconstructed; High profile has the longer escapes, and CABAC has no such limit. Fixed lengths and
// branch-free bodies, so that the compiler turns the clamp into a few vector instructions.
template <int N>
inline void ClampLevels(int16_t* l, const Encoder& enc) {
  if (enc.pps.cabac || enc.sps.profile_idc >= 100) return;
  for (int i = 0; i < N; ++i) l[i] = static_cast<int16_t>(std::clamp<int>(l[i], -kMaxCavlcLevel, kMaxCavlcLevel));
}

template <int N>
inline int CountNonZero(const int16_t* l) {
  int c = 0;
  for (int i = 0; i < N; ++i) c += l[i] != 0;
  return c;
}

// Whether a plane's quantised DC levels are worth their bits: always at a coarse scale, else when a
// level survives the rounding optimisation (which may rewrite them).
bool ChromaDcWorthKeeping(const DspFunctionTable& dsp, int16_t dc[4], const int32_t dequant[6][16], int qp) {
  const int dc_scale = dequant[qp % 6][0] << (qp / 6);
  return dc_scale > 2048 || dsp.OptimizeChromaDc(dc, dc_scale) != 0;
}

// The reconstructed DC of each of a plane's four 4x4 blocks from its quantised DC levels.
void ChromaDcDequantIdct(const DspFunctionTable& dsp, int16_t dc[4], const int32_t dequant[6][16], int qp) {
  dsp.Hadamard2x2Dc(dc);
  dsp.Dequant2x2Dc(dc, dequant, qp);
}

}  // namespace

void SliceCoder::QuantLuma4x4(int16_t dct[16], int16_t levels[16], bool intra) {
  dsp_.Quant4x4(dct, enc_.mf4[mb_.qp], enc_.bias4[mb_.qp][intra ? 0 : 1]);
  ClampLevels<16>(dct, enc_);
  dsp_.Zigzag4x4(levels, dct);
}

void SliceCoder::EncodeI16x16Residual() {
  int16_t dct[16][16];
  uint8_t* rec = mb_.rec_luma();
  dsp_.Sub16x16Dct(dct, mb_.enc, rec);
  int16_t dc[16];
  for (int i = 0; i < 16; ++i) dc[kBlkRaster[i]] = dct[i][0];
  dsp_.Dct4x4Dc(dc);
  const int qp = mb_.qp;
  dsp_.Quant4x4Dc(dc, enc_.mf4[qp][0] >> 1, 2 * enc_.bias4[qp][0][0]);
  ClampLevels<16>(dc, enc_);
  dsp_.Zigzag4x4(mb_.luma_dc, dc);
  mb_.dc_flags = static_cast<uint8_t>((mb_.dc_flags & ~1u) | (CountNonZero<16>(mb_.luma_dc) > 0 ? 1u : 0u));
  // The AC levels, four blocks per quantiser call; blocks without a level need no scan.
  for (int i = 0; i < 16; ++i) dct[i][0] = 0;
  bool any_ac = false;
  const uint16_t* mf = enc_.mf4[qp];
  const uint16_t* bias = enc_.bias4[qp][0];
  for (int g = 0; g < 4; ++g) {
    const int mask = dsp_.Quant4x4x4(dct + 4 * g, mf, bias);
    for (int k = 0; k < 4; ++k) {
      const int i = 4 * g + k;
      const int blk = kBlkRaster[i];
      if (!((mask >> k) & 1)) {
        std::memset(mb_.luma[blk], 0, sizeof mb_.luma[blk]);
        mb_.total_coeff[blk] = 0;
        continue;
      }
      ClampLevels<16>(dct[i], enc_);
      dsp_.Zigzag4x4Ac(mb_.luma[blk], dct[i]);
      mb_.luma[blk][15] = 0;
      const int n = CountNonZero<15>(mb_.luma[blk]);
      mb_.total_coeff[blk] = static_cast<uint8_t>(n);
      any_ac = any_ac || n > 0;
    }
  }
  mb_.cbp_luma = any_ac ? 15 : 0;
  mb_.nz_luma = any_ac ? 0xFFFF : 0;
  // Reconstruction: the DC levels through the inverse Hadamard and their scaling, then each block; with
  // no AC level the DC-only form, and with no level at all the prediction stands.
  const bool dc_coded = (mb_.dc_flags & 1u) != 0;
  if (!dc_coded && !any_ac) return;
  if (dc_coded) {
    dsp_.Idct4x4Dc(dc);
    dsp_.Dequant4x4Dc(dc, enc_.dequant4, qp);
  } else {
    std::memset(dc, 0, sizeof dc);
  }
  if (!any_ac) {
    dsp_.Add16x16IdctDc(rec, dc);
    return;
  }
  for (int i = 0; i < 16; ++i) {
    dsp_.Dequant4x4(dct[i], enc_.dequant4, qp);
    dct[i][0] = dc[kBlkRaster[i]];
  }
  dsp_.Add16x16Idct(rec, dct);
}

void SliceCoder::EncodeI4x4Block(int blk, int mode) {
  const int bx = blk & 3, by = blk >> 2;
  uint8_t* rec = mb_.rec_luma() + by * 4 * kRecStride + bx * 4;
  const uint8_t* src = mb_.enc + by * 4 * kEncStride + bx * 4;
  dsp_.IntraPred4x4[Intra4Variant(mode, bx, by)](rec);
  int16_t dct[16];
  dsp_.Sub4x4Dct(dct, src, rec);
  QuantLuma4x4(dct, mb_.luma[blk], true);
  const int n = CountNonZero<16>(mb_.luma[blk]);
  mb_.total_coeff[blk] = static_cast<uint8_t>(n);
  if (n > 0) {
    mb_.nz_luma |= static_cast<uint16_t>(1u << blk);
    mb_.cbp_luma |= 1 << ((by >> 1) * 2 + (bx >> 1));
    dsp_.Dequant4x4(dct, enc_.dequant4, mb_.qp);
    dsp_.Add4x4Idct(rec, dct);
  }
}

void SliceCoder::EncodeI8x8Block(int b) {
  uint8_t* rec = mb_.rec_luma() + (b >> 1) * 8 * kRecStride + (b & 1) * 8;
  const uint8_t* src = mb_.enc + (b >> 1) * 8 * kEncStride + (b & 1) * 8;
  int16_t dct[64];
  dsp_.Sub8x8Dct8(dct, src, rec);
  dsp_.Quant8x8(dct, enc_.mf8[mb_.qp], enc_.bias8[mb_.qp][0]);
  ClampLevels<64>(dct, enc_);
  dsp_.Zigzag8x8(mb_.luma8[b], dct);
  const int n = CountNonZero<64>(mb_.luma8[b]);
  for (int j = 0; j < 4; ++j) {
    int part = 0;
    for (int k = 0; k < 16; ++k) part += mb_.luma8[b][4 * k + j] != 0;
    mb_.total_coeff[kBlkRaster[4 * b + j]] = static_cast<uint8_t>(enc_.pps.cabac ? (n > 0) : part);
  }
  if (n == 0) return;
  mb_.cbp_luma |= 1 << b;
  for (int j = 0; j < 4; ++j) mb_.nz_luma |= static_cast<uint16_t>(1u << kBlkRaster[4 * b + j]);
  dsp_.Dequant8x8(dct, enc_.dequant8, mb_.qp);
  dsp_.Add8x8Idct8(rec, dct);
}

void SliceCoder::EncodeInterLuma4x4Decimated() {
  int16_t dct[16][16];
  uint8_t* rec = mb_.rec_luma();
  dsp_.Sub16x16Dct(dct, mb_.enc, rec);
  mb_.cbp_luma = 0;
  mb_.nz_luma = 0;
  const uint16_t* mf = enc_.mf4[mb_.qp];
  const uint16_t* bias = enc_.bias4[mb_.qp][1];
  int scores[4] = {};
  int counts[16];
  // Blocks are in coding order, so each 8x8 group is four consecutive blocks; a block without levels
  // scores nothing and needs no scan.
  for (int g = 0; g < 4; ++g) {
    const int mask = dsp_.Quant4x4x4(dct + 4 * g, mf, bias);
    for (int k = 0; k < 4; ++k) {
      const int i = 4 * g + k;
      int16_t* levels = mb_.luma[kBlkRaster[i]];
      if (!((mask >> k) & 1)) {
        std::memset(levels, 0, sizeof mb_.luma[0]);
        counts[i] = 0;
        continue;
      }
      ClampLevels<16>(dct[i], enc_);
      dsp_.Zigzag4x4(levels, dct[i]);
      counts[i] = CountNonZero<16>(levels);
      scores[g] += dsp_.DecimateScore16(levels);
    }
  }
  // Isolated ones cost more bits than they restore: drop 8x8 blocks, then the whole macroblock.
  int total = 0;
  bool keep[4];
  for (int b8 = 0; b8 < 4; ++b8) {
    keep[b8] = scores[b8] >= 4;
    total += scores[b8];
  }
  const bool keep_mb = total >= 6;
  for (int i = 0; i < 16; ++i) {
    const int blk = kBlkRaster[i];
    const bool kept = keep_mb && keep[i >> 2];
    if (!kept && counts[i] > 0) std::memset(mb_.luma[blk], 0, sizeof mb_.luma[blk]);
    const int n = kept ? counts[i] : 0;
    mb_.total_coeff[blk] = static_cast<uint8_t>(n);
    if (n > 0) {
      mb_.nz_luma |= static_cast<uint16_t>(1u << blk);
      mb_.cbp_luma |= 1 << (i >> 2);
      dsp_.Dequant4x4(dct[i], enc_.dequant4, mb_.qp);
      dsp_.Add4x4Idct(rec + ((blk >> 2) * 4) * kRecStride + (blk & 3) * 4, dct[i]);
    }
  }
}

// The 8x8 transform of an inter macroblock (High profile): four 8x8 blocks, decimated like the 4x4 form.
void SliceCoder::EncodeInterLuma8x8Decimated() {
  int16_t dct[4][64];
  uint8_t* rec = mb_.rec_luma();
  dsp_.Sub16x16Dct8(dct, mb_.enc, rec);
  mb_.cbp_luma = 0;
  mb_.nz_luma = 0;
  int scores[4];
  int total = 0;
  for (int b = 0; b < 4; ++b) {
    dsp_.Quant8x8(dct[b], enc_.mf8[mb_.qp], enc_.bias8[mb_.qp][1]);
    ClampLevels<64>(dct[b], enc_);
    dsp_.Zigzag8x8(mb_.luma8[b], dct[b]);
    scores[b] = dsp_.DecimateScore64(mb_.luma8[b]);
    total += scores[b];
  }
  for (int b = 0; b < 4; ++b) {
    if (total < 6 || scores[b] < 4) {
      std::memset(mb_.luma8[b], 0, sizeof mb_.luma8[b]);
      std::memset(dct[b], 0, sizeof dct[b]);
    }
    const int n = CountNonZero<64>(mb_.luma8[b]);
    // Counts of the four interleaved 4x4 parts that CAVLC codes; CABAC neighbours see the whole block.
    for (int j = 0; j < 4; ++j) {
      int part = 0;
      for (int k = 0; k < 16; ++k) part += mb_.luma8[b][4 * k + j] != 0;
      mb_.total_coeff[kBlkRaster[4 * b + j]] = static_cast<uint8_t>(enc_.pps.cabac ? (n > 0) : part);
    }
    if (n == 0) continue;
    mb_.cbp_luma |= 1 << b;
    for (int j = 0; j < 4; ++j) mb_.nz_luma |= static_cast<uint16_t>(1u << kBlkRaster[4 * b + j]);
    dsp_.Dequant8x8(dct[b], enc_.dequant8, mb_.qp);
    dsp_.Add8x8Idct8(rec + (b >> 1) * 8 * kRecStride + (b & 1) * 8, dct[b]);
  }
}

// Chroma residual. Inter macroblocks may end early when the residual is too small to matter, and drop
// AC levels and DC blocks that would cost more than they give; intra macroblocks code all they have.
void SliceCoder::EncodeChromaResidual(bool intra) {
  const int qp = mb_.qpc;
  const uint16_t* mf = enc_.mf4[qp];
  const uint16_t* bias = enc_.bias4[qp][intra ? 0 : 1];
  const bool decimate = !intra;
  std::memset(mb_.chroma_dc, 0, sizeof mb_.chroma_dc);
  std::memset(mb_.chroma_ac, 0, sizeof mb_.chroma_ac);
  std::memset(mb_.total_coeff + 16, 0, 8);
  mb_.dc_flags = static_cast<uint8_t>(mb_.dc_flags & 1u);
  bool ac_kept = false;
  auto dc_worth_keeping = [&](int16_t dc[4]) { return ChromaDcWorthKeeping(dsp_, dc, enc_.dequant4, qp); };
  // Codes a plane's quantised DC levels alone: their scan and the DC-only reconstruction.
  auto code_dc_only = [&](int c, int16_t dc[4]) {
    mb_.dc_flags = static_cast<uint8_t>(mb_.dc_flags | (2u << c));
    dsp_.ScanChromaDc2x2(mb_.chroma_dc[c], dc);
    ChromaDcDequantIdct(dsp_, dc, enc_.dequant4, qp);
    dsp_.Add8x8IdctDc(c ? mb_.rec_v() : mb_.rec_u(), dc);
  };

  if (decimate && mb_.qp >= 18) {
    const int32_t t = (SkipThreshold(mb_.qp) + 32) >> 6;
    int32_t ssd[2];
    if (dsp_.SsdChromaVar8x8(mb_.enc + kEncU, mb_.rec_u(), ssd) < 4 * t) {
      for (int c = 0; c < 2; ++c) {
        if (ssd[c] <= t) continue;
        int16_t dc[4];
        dsp_.Sub8x8DctDc(dc, mb_.enc + (c ? kEncV : kEncU), c ? mb_.rec_v() : mb_.rec_u());
        if (dsp_.Quant2x2Dc(dc, mf[0] >> 1, 2 * bias[0]) == 0) continue;
        ClampLevels<4>(dc, enc_);
        if (dc_worth_keeping(dc)) code_dc_only(c, dc);
      }
      mb_.cbp_chroma = (mb_.dc_flags & 6u) ? 1 : 0;
      return;
    }
  }

  for (int c = 0; c < 2; ++c) {
    const uint8_t* src = mb_.enc + (c ? kEncV : kEncU);
    uint8_t* rec = c ? mb_.rec_v() : mb_.rec_u();
    int16_t dct[4][16];
    int16_t dc[4];
    dsp_.Sub8x8Dct(dct, src, rec);
    for (int i = 0; i < 4; ++i) {
      dc[i] = dct[i][0];
      dct[i][0] = 0;
    }
    const int mask = dsp_.Quant4x4x4(dct, mf, bias);
    int score = 0;
    for (int i = 0; i < 4; ++i) {
      if (!(mask >> i & 1)) continue;
      int16_t* d = dct[i];
      ClampLevels<16>(d, enc_);
      int16_t scan[16];
      dsp_.Zigzag4x4(scan, d);
      std::memcpy(mb_.chroma_ac[c][i], scan + 1, 15 * sizeof(int16_t));
      dsp_.Dequant4x4(d, enc_.dequant4, qp);
      if (decimate) score += dsp_.DecimateScore15(scan);
      mb_.total_coeff[16 + 4 * c + i] = static_cast<uint8_t>(CountNonZero<15>(scan + 1));
    }
    dsp_.Hadamard2x2Dc(dc);
    const bool dc_nz = dsp_.Quant2x2Dc(dc, mf[0] >> 1, 2 * bias[0]) != 0;
    ClampLevels<4>(dc, enc_);
    if (!decimate || score >= 7) {
      if (mask) ac_kept = true;
      if (dc_nz) {
        mb_.dc_flags = static_cast<uint8_t>(mb_.dc_flags | (2u << c));
        dsp_.ScanChromaDc2x2(mb_.chroma_dc[c], dc);
        ChromaDcDequantIdct(dsp_, dc, enc_.dequant4, qp);
      }
      for (int i = 0; i < 4; ++i) dct[i][0] = dc_nz ? dc[i] : 0;
      dsp_.Add8x8Idct(rec, dct);
      continue;
    }
    // The AC levels cost more than they give.
    std::memset(mb_.chroma_ac[c], 0, sizeof mb_.chroma_ac[c]);
    std::memset(mb_.total_coeff + 16 + 4 * c, 0, 4);
    if (dc_nz && dc_worth_keeping(dc)) code_dc_only(c, dc);
  }
  mb_.cbp_chroma = ac_kept ? 2 : ((mb_.dc_flags & 6u) ? 1 : 0);
  if (mb_.cbp_chroma != 2) std::memset(mb_.total_coeff + 16, 0, 8);
}

}  // namespace ovx_h264e
