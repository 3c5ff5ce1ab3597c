// CABAC macroblock layer and residual (H.264 7.3.5, 9.3.2, 9.3.3.1).
#include <algorithm>
#include <cstring>

#include "h264_common/cabac_tables.h"
#include "h264_common/scan_tables.h"
#include "h264_decoder/slice/slice_decoder.h"

namespace ovx_h264d {
namespace {

using namespace ovx_h264::cabac_ctx;
using ovx_h264::kBlock4x4X;
using ovx_h264::kBlock4x4Y;

constexpr int kMaxUnary = 64;  // longer unary codes than any valid value are refused

// Reference index of the 8x8 block that holds 4x4 block `blk`, counted in raster order: block 14
// is row 3, column 2, giving ((14 >> 3) << 1) | (2 >> 1) = 3.
int RefOf(const mb_info* m, int blk) { return m->ref_idx[((blk >> 3) << 1) | ((blk & 3) >> 1)]; }

}  // namespace

// coded_block_pattern (9.3.3.1.1.4): four luma bins, each conditioned on the 8x8 blocks left and above,
// then up to two chroma bins; an I_PCM neighbour counts as coded in full.
uint8_t SliceDecoder::CabacCodedBlockPattern() {
  // Luma has to be read first, as its bins come first in the stream. It fills bits 0 to 3 and
  // chroma goes above them.
  const int luma = decode_cabac_mb_cbp_luma();
  return static_cast<uint8_t>(luma | decode_cabac_mb_cbp_chroma() << 4);
}

// Each context adds 1 for an uncoded 8x8 block on the left and 2 for one above. For block 3 with
// `cbp` at 3 so far, block 2 on the left is uncoded and block 1 above is coded, so the offset is
// 1.
int SliceDecoder::decode_cabac_mb_cbp_luma() {
  int cbp = 0;
  for (int b8 = 0; b8 < 4; ++b8) {
    auto cond = [&](const mb_info* n, int nb8, bool inside) {
      // Left and above blocks inside the macroblock have lower numbers, so their bits in `cbp` are
      // already final.
      if (inside) return ((cbp >> nb8) & 1) == 0 ? 1 : 0;
      if (n == nullptr || n->kind == kMbIPcm) return 0;
      return (n->kind != kMbPSkip && ((n->cbp_word >> nb8) & 1)) ? 0 : 1;
    };
    // Across the macroblock edge the facing block is used: blocks 0 and 2 look left at blocks 1
    // and 3, and blocks 0 and 1 look up at blocks 2 and 3.
    const int a = (b8 & 1) ? cond(cur_, b8 - 1, true) : cond(nb_a_, b8 + 1, false);
    const int b = (b8 >> 1) ? cond(cur_, b8 - 2, true) : cond(nb_b_, b8 + 2, false);
    cbp |= engine_.cabac_decode_decision(cabac_state[kCodedBlockPatternLuma + a + 2 * b]) << b8;
  }
  return cbp;
}

// Unlike luma, a neighbour adds to the context when it does have chroma coefficients. The result
// is 0 for none, 1 for DC only and 2 for DC and AC; the second bin asks whether the neighbours
// reached level 2.
int SliceDecoder::decode_cabac_mb_cbp_chroma() {
  auto chroma_bin = [&](const mb_info* n, int level) {
    if (n == nullptr) return 0;
    if (n->kind == kMbIPcm) return 1;
    return n->kind != kMbPSkip && (n->cbp_word >> 4) >= level ? 1 : 0;
  };
  int chroma = 0;
  if (engine_.cabac_decode_decision(
          cabac_state[kCodedBlockPatternChroma + chroma_bin(nb_a_, 1) + 2 * chroma_bin(nb_b_, 1)])) {
    chroma = 1 + engine_.cabac_decode_decision(
                     cabac_state[kCodedBlockPatternChroma + 4 + chroma_bin(nb_a_, 2) + 2 * chroma_bin(nb_b_, 2)]);
  }
  return chroma;
}

// Returns 0 for separately predicted blocks, 25 for I_PCM and 1 to 24 for Intra 16x16, packing
// prediction mode, chroma pattern and luma flag. Mode 2, chroma 1 and luma 1 give 1 + 2 + 4 + 12 =
// 19, which cabac_decode_i_slice_mb() takes apart again. In P slices the first bin ignores the
// neighbours and later bins share contexts, hence the two branches.
int SliceDecoder::decode_cabac_intra_mb_type(int ctx_offset, bool in_p_slice) {
  int b0;
  if (!in_p_slice) {
    const int inc = (nb_a_ && nb_a_->kind != kMbINxN) + (nb_b_ && nb_b_->kind != kMbINxN);
    b0 = engine_.cabac_decode_decision(cabac_state[ctx_offset + inc]);
  } else {
    b0 = engine_.cabac_decode_decision(cabac_state[ctx_offset]);
  }
  if (b0 == 0) return 0;
  // I_PCM is signalled by a terminate bin, which leaves the engine where
  // BytePositionAfterTerminate() can locate the raw samples.
  if (engine_.cabac_decode_terminate()) return 25;
  int luma, chroma = 0, pred;
  if (!in_p_slice) {
    luma = engine_.cabac_decode_decision(cabac_state[ctx_offset + 3]);
    if (engine_.cabac_decode_decision(cabac_state[ctx_offset + 4]))
      chroma = 1 + engine_.cabac_decode_decision(cabac_state[ctx_offset + 5]);
    pred = engine_.cabac_decode_decision(cabac_state[ctx_offset + 6]) << 1;
    pred |= engine_.cabac_decode_decision(cabac_state[ctx_offset + 7]);
  } else {
    luma = engine_.cabac_decode_decision(cabac_state[ctx_offset + 1]);
    if (engine_.cabac_decode_decision(cabac_state[ctx_offset + 2]))
      chroma = 1 + engine_.cabac_decode_decision(cabac_state[ctx_offset + 2]);
    pred = engine_.cabac_decode_decision(cabac_state[ctx_offset + 3]) << 1;
    pred |= engine_.cabac_decode_decision(cabac_state[ctx_offset + 3]);
  }
  return 1 + pred + 4 * chroma + 12 * luma;
}

int32_t SliceDecoder::cabac_decode_mb() {
  if (sh_->slice_type == SliceType::kP) {
    // The context counts the available neighbours that are not skipped; a missing one adds
    // nothing.
    const int inc = (nb_a_ && nb_a_->kind != kMbPSkip) + (nb_b_ && nb_b_->kind != kMbPSkip);
    if (engine_.cabac_decode_decision(cabac_state[kMbSkipP + inc])) return pskip_mb_reconstruct();
    if (engine_.cabac_decode_decision(cabac_state[kMbTypeP]) == 0) {
      const int b1 = engine_.cabac_decode_decision(cabac_state[kMbTypeP + 1]);
      const int b2 = engine_.cabac_decode_decision(cabac_state[kMbTypeP + (b1 ? 3 : 2)]);
      // Maps the two bins to the index CabacInterMb() expects: 00 is 16x16, 01 is 8x8, 10 is 8x16
      // and 11 is 16x8.
      return CabacInterMb(b1 ? (b2 ? 1 : 2) : (b2 ? 3 : 0));
    }
    return cabac_decode_i_slice_mb(decode_cabac_intra_mb_type(17, true), true);
  }
  return cabac_decode_i_slice_mb(decode_cabac_intra_mb_type(kMbTypeI, false), false);
}

// transform_size_8x8_flag, then the prediction modes of the 4x4 or 8x8 blocks.
void SliceDecoder::decode_cabac_intra_pred_modes() {
  mb_info& m = *cur_;
  if (cur_pps->transform_8x8_mode_flag) {
    // The flag comes before the modes in the stream and decides how many of them follow. Its
    // context counts the neighbours that use the 8x8 transform.
    const int inc = (nb_a_ && nb_a_->transform8x8) + (nb_b_ && nb_b_->transform8x8);
    m.transform8x8 = static_cast<uint8_t>(engine_.cabac_decode_decision(cabac_state[kTransformSize8x8Flag + inc]));
  }
  ReadIntraModes(true);
}

// intra_chroma_pred_mode: truncated unary up to 3, the first bin conditioned on the neighbours' modes.
int SliceDecoder::decode_cabac_mb_chroma_pred_mode() {
  auto chroma_cond = [](const mb_info* n) {
    // Missing, inter and I_PCM neighbours count as 0, without their stored mode being consulted.
    return n != nullptr && IsIntra(n->kind) && n->kind != kMbIPcm && n->chroma_pred_mode != 0;
  };
  const int inc = chroma_cond(nb_a_) + chroma_cond(nb_b_);
  int mode = 0;
  if (engine_.cabac_decode_decision(cabac_state[kIntraChromaPredMode + inc])) {
    mode = 1;
    if (engine_.cabac_decode_decision(cabac_state[kIntraChromaPredMode + 3])) {
      mode = 2;
      if (engine_.cabac_decode_decision(cabac_state[kIntraChromaPredMode + 3])) mode = 3;
    }
  }
  return mode;
}

// Parses the rest of an intra macroblock in stream order: prediction modes, chroma mode, coded
// block pattern unless the type implies it, QP delta and residual. Reconstruction runs last
// because it needs all of them.
int32_t SliceDecoder::cabac_decode_i_slice_mb(int mb_type, bool in_p_slice) {
  (void)in_p_slice;
  mb_info& m = *cur_;
  if (mb_type == 25) {
    const size_t pos = engine_.BytePositionAfterTerminate();
    // 384 bytes are 256 luma samples and two 64-sample chroma blocks. The bound is checked before
    // DecodePcm() gets the pointer.
    if (pos + 384 > reader_->size_bytes()) return result::kSlice;
    const int32_t r = DecodePcm(reader_->data() + pos);
    // Arithmetic decoding restarts on the byte after the samples. Start() resets the engine's
    // range and offset but leaves the context states in `cabac_state` as they were.
    if (!engine_.Start(reader_->data(), reader_->size_bytes(), pos + 384)) return result::kSlice;
    return r;
  }
  if (mb_type == 0) {
    m.kind = kMbINxN;
    decode_cabac_intra_pred_modes();
  } else {
    m.kind = kMbI16x16;
    // Undoes the packing of decode_cabac_intra_mb_type(): type 19 gives mode 18 % 4 = 2, chroma
    // (18 / 4) % 3 = 1 and, being at least 13, luma bits 15.
    i16_mode_ = (mb_type - 1) % 4;
    m.cbp_word = static_cast<uint8_t>((((mb_type - 1) / 4) % 3) << 4 | (mb_type >= 13 ? 15 : 0));
  }
  m.chroma_pred_mode = static_cast<uint8_t>(decode_cabac_mb_chroma_pred_mode());
  if (m.kind == kMbINxN) {
    m.cbp_word = CabacCodedBlockPattern();
  }
  // Intra 16x16 carries a QP delta even with an empty pattern, because its luma DC block is always
  // parsed.
  if (m.cbp_word != 0 || m.kind == kMbI16x16) {
    if (decode_cabac_mb_dqp() != 0) return result::kSlice;
  } else {
    // An absent delta counts as zero when the next macroblock selects its context.
    prev_qp_delta_nonzero_ = false;
  }
  if (cabac_residual() != 0) return result::kSlice;
  return intra_mb_reconstrut();
}

// Reads a unary count `k` and unfolds it to a signed delta: 1, 2, 3, 4 become +1, -1, +2, -2. The
// limit of 52 keeps the delta within -26 to +26; a longer code refuses the slice.
int32_t SliceDecoder::decode_cabac_mb_dqp() {
  const int inc = prev_qp_delta_nonzero_ ? 1 : 0;
  int k = 0;
  if (engine_.cabac_decode_decision(cabac_state[kMbQpDelta + inc])) {
    k = 1;
    while (engine_.cabac_decode_decision(cabac_state[kMbQpDelta + (k == 1 ? 2 : 3)])) {
      if (++k > 52) return result::kSlice;
    }
  }
  const int delta = (k & 1) ? (k + 1) / 2 : -(k / 2);
  prev_qp_delta_nonzero_ = delta != 0;
  return SetQpDelta(delta);
}

// `bx` and `by` count 4x4 blocks. The context asks whether the left and above partitions use a
// reference index above 0, and within this macroblock it reads `ref_idx`, so callers store each
// index before reading the next. The value is unary (0, 10, 110 for 0, 1, 2); a code that runs
// past kMaxUnary gives -1.
int SliceDecoder::decode_cabac_mb_ref(int bx, int by) {
  auto cond = [&](const mb_info* n, int blk) {
    if (n == nullptr || n->kind == kMbPSkip || IsIntra(n->kind)) return 0;
    return RefOf(n, blk) > 0 ? 1 : 0;
  };
  const int a = bx > 0 ? cond(cur_, by * 4 + bx - 1) : cond(nb_a_, by * 4 + 3);
  const int b = by > 0 ? cond(cur_, (by - 1) * 4 + bx) : cond(nb_b_, 12 + bx);
  if (!engine_.cabac_decode_decision(cabac_state[kRefIdx + a + 2 * b])) return 0;
  if (!engine_.cabac_decode_decision(cabac_state[kRefIdx + 4])) return 1;
  int v = 2;
  while (engine_.cabac_decode_decision(cabac_state[kRefIdx + 5])) {
    if (++v > kMaxUnary) return -1;
  }
  return v;
}

// Decodes one component of a motion vector difference: a context-coded unary prefix up to 9, then
// an Exp-Golomb suffix of order 3 in bypass bins. A magnitude of 20 has prefix 9, suffix bin 1
// adding 8 and raising `k` to 4, bin 0, then 0011 adding 3.
int32_t SliceDecoder::decode_cabac_mb_mvd(int comp, int bx, int by, int& value) {
  const int abs_a = bx > 0 ? cur_->mvd[by * 4 + bx - 1][comp] : nb_a_ ? nb_a_->mvd[by * 4 + 3][comp] : 0;
  const int abs_b = by > 0 ? cur_->mvd[(by - 1) * 4 + bx][comp] : nb_b_ ? nb_b_->mvd[12 + bx][comp] : 0;
  const int sum = abs_a + abs_b;
  const int base = comp ? kMvdY : kMvdX;
  // The neighbours' summed magnitudes pick the context: below 3 gives 0, 3 to 32 gives 1, larger
  // sums give 2.
  const int inc = sum < 3 ? 0 : sum > 32 ? 2 : 1;
  value = 0;
  // A zero difference has no sign bin, so nothing more is read.
  if (!engine_.cabac_decode_decision(cabac_state[base + inc])) return result::kOk;
  int prefix = 1;
  while (prefix < 9 && engine_.cabac_decode_decision(cabac_state[base + std::min(prefix + 2, 6)])) ++prefix;
  int64_t v = prefix;
  if (prefix >= 9) {
    int k = 3;
    while (engine_.cabac_decode_bypass()) {
      v += int64_t{1} << k;
      // Bounds the suffix length, so a run of 1 bins ends in an error instead of an ever larger
      // shift.
      if (++k > 24) return result::kSlice;
    }
    while (k-- > 0) v += int64_t{engine_.cabac_decode_bypass()} << k;
  }
  v = engine_.cabac_decode_bypass_sign(v);
  value = static_cast<int>(std::clamp<int64_t>(v, -32768, 32767));
  return result::kOk;
}

// With a single active reference the index is not in the stream and is taken as 0.
int SliceDecoder::CabacReadRef(int bx, int by) { return sh_->num_ref_idx_active > 1 ? decode_cabac_mb_ref(bx, by) : 0; }

// mvd_l0 of one partition, added to its prediction and stored with the partition's reference.
int32_t SliceDecoder::CabacReadMvd(int bx, int by, int bw, int bh, int ref) {
  int dx, dy;
  if (decode_cabac_mb_mvd(0, bx, by, dx) != 0 || decode_cabac_mb_mvd(1, bx, by, dy) != 0) return result::kSlice;
  int16_t mvp[2];
  // The prediction draws on motion already stored, so partitions must be read in coding order,
  // with SetMotion() done before the next one.
  get_mvp(bx, by, bw, bh, ref, mvp);
  const int16_t mv[2] = {static_cast<int16_t>(std::clamp(mvp[0] + dx, -32768, 32767)),
                         static_cast<int16_t>(std::clamp(mvp[1] + dy, -32768, 32767))};
  // These magnitudes serve context selection in decode_cabac_mb_mvd(), where anything above 32
  // falls in the top class, so capping them at 127 to fit a byte changes no choice.
  const uint8_t mvd[2] = {static_cast<uint8_t>(std::min(std::abs(dx), 127)),
                          static_cast<uint8_t>(std::min(std::abs(dy), 127))};
  SetMotion(bx, by, bw, bh, ref, mv, mvd);
  return result::kOk;
}

int32_t SliceDecoder::cabac_get_p16x16_ref_mvd() {
  mb_info& m = *cur_;
  const int ref = CabacReadRef(0, 0);
  m.ref_idx[0] = m.ref_idx[1] = m.ref_idx[2] = m.ref_idx[3] = static_cast<int8_t>(std::min(ref, 127));
  if (!ReferenceExists(ref)) return result::kSlice;
  p_mb_out_info->inter16x16_parts += 1;
  return CabacReadMvd(0, 0, 4, 4, ref);
}

int32_t SliceDecoder::cabac_get_p16x8_ref_mvd() {
  mb_info& m = *cur_;
  const int r0 = CabacReadRef(0, 0);
  // Stored before the second index is read, because the lower partition's context looks at the
  // upper one. Both indices precede both vector differences in the stream.
  m.ref_idx[0] = m.ref_idx[1] = static_cast<int8_t>(std::min(r0, 127));
  const int r1 = CabacReadRef(0, 2);
  m.ref_idx[2] = m.ref_idx[3] = static_cast<int8_t>(std::min(r1, 127));
  if (!ReferenceExists(r0) || !ReferenceExists(r1)) return result::kSlice;
  p_mb_out_info->inter16x8_parts += 2;
  const int32_t r = CabacReadMvd(0, 0, 4, 2, r0);
  return r != 0 ? r : CabacReadMvd(0, 2, 4, 2, r1);
}

int32_t SliceDecoder::cabac_get_p8x16_ref_mvd() {
  mb_info& m = *cur_;
  const int r0 = CabacReadRef(0, 0);
  // Entries 0 and 2 are the left column; the right partition's context at (2, 0) reads entry 0.
  m.ref_idx[0] = m.ref_idx[2] = static_cast<int8_t>(std::min(r0, 127));
  const int r1 = CabacReadRef(2, 0);
  m.ref_idx[1] = m.ref_idx[3] = static_cast<int8_t>(std::min(r1, 127));
  if (!ReferenceExists(r0) || !ReferenceExists(r1)) return result::kSlice;
  p_mb_out_info->inter8x16_parts += 2;
  const int32_t r = CabacReadMvd(0, 0, 2, 4, r0);
  return r != 0 ? r : CabacReadMvd(2, 0, 2, 4, r1);
}

// The stream groups the syntax by kind, not by block: four sub-types, then four reference indices,
// then all vector differences. That is why there are separate loops, and why every reference is
// checked before any motion is read.
int32_t SliceDecoder::cabac_get_p8x8_ref_mvd() {
  mb_info& m = *cur_;
  for (int s = 0; s < 4; ++s) {
    int t;
    // Bins 1, 00, 011 and 010 give types 0, 1, 2 and 3; type 0 leaves the 8x8 block whole.
    if (engine_.cabac_decode_decision(cabac_state[kSubMbTypeP])) {
      t = 0;
    } else if (!engine_.cabac_decode_decision(cabac_state[kSubMbTypeP + 1])) {
      t = 1;
    } else {
      t = engine_.cabac_decode_decision(cabac_state[kSubMbTypeP + 2]) ? 2 : 3;
    }
    sub_mb_type[s] = static_cast<uint8_t>(t);
  }
  for (int s = 0; s < 4; ++s)
    m.ref_idx[s] = static_cast<int8_t>(std::min(CabacReadRef((s & 1) * 2, (s >> 1) * 2), 127));
  for (int s = 0; s < 4; ++s)
    if (!ReferenceExists(m.ref_idx[s])) return result::kSlice;
  p_mb_out_info->inter8x8_parts += 4;
  int32_t r = 0;
  // Stops at the first failing partition and returns its error.
  for (int s = 0; s < 4 && r == 0; ++s) {
    r = ForEachSubPartition(s, sub_mb_type[s],
                            [&](int bx, int by, int bw, int bh) { return CabacReadMvd(bx, by, bw, bh, m.ref_idx[s]); });
  }
  return r;
}

int32_t SliceDecoder::CabacInterMb(int mb_type) {
  mb_info& m = *cur_;
  static constexpr uint8_t kKinds[4] = {kMbP16x16, kMbP16x8, kMbP8x16, kMbP8x8};
  // Set before any reference index is read, since decode_cabac_mb_ref() tests the kind of the
  // current macroblock as well as its neighbours.
  m.kind = kKinds[mb_type];
  int32_t r;
  switch (m.kind) {
    case kMbP8x8:
      r = cabac_get_p8x8_ref_mvd();
      break;
    case kMbP16x16:
      r = cabac_get_p16x16_ref_mvd();
      break;
    case kMbP16x8:
      r = cabac_get_p16x8_ref_mvd();
      break;
    default:
      r = cabac_get_p8x16_ref_mvd();
      break;
  }
  if (r != 0) return r;
  m.cbp_word = CabacCodedBlockPattern();
  // Sub-type 0 is the unsplit one, so the OR is nonzero as soon as one 8x8 block is split. An 8x8
  // transform would then cross a partition edge, and the flag is not in the stream; it is also
  // absent when no luma is coded.
  const bool small_parts =
      m.kind == kMbP8x8 && (sub_mb_type[0] | sub_mb_type[1] | sub_mb_type[2] | sub_mb_type[3]) != 0;
  if ((m.cbp_word & 15) && cur_pps->transform_8x8_mode_flag && !small_parts) {
    const int inc = (nb_a_ && nb_a_->transform8x8) + (nb_b_ && nb_b_->transform8x8);
    m.transform8x8 = static_cast<uint8_t>(engine_.cabac_decode_decision(cabac_state[kTransformSize8x8Flag + inc]));
  }
  if (m.cbp_word != 0) {
    if (decode_cabac_mb_dqp() != 0) return result::kSlice;
  } else {
    prev_qp_delta_nonzero_ = false;
  }
  if (cabac_residual() != 0) return result::kSlice;
  inter_mb_reconstruct();
  return result::kOk;
}

// Context offset for coded_block_flag: 1 if the block on the left had coefficients, plus 2 if the
// one above did. Luma `blk` is in raster order, chroma AC `blk` numbers a 2x2 group. Bits of the
// current macroblock are read too, so cabac_residual() must set each before moving to the next
// block.
int SliceDecoder::CabacCbfInc(int cat, int comp, int blk) const {
  const bool intra = IsIntra(cur_->kind);
  auto cond = [&](const mb_info* n, int bit) {
    // A missing neighbour counts as coded for an intra macroblock and as uncoded for an inter one.
    if (n == nullptr) return intra ? 1 : 0;
    if (n->kind == kMbIPcm) return 1;
    return static_cast<int>((n->cbf >> bit) & 1);
  };
  int a, b;
  switch (cat) {
    case 0:
      a = cond(nb_a_, kCbfLumaDc);
      b = cond(nb_b_, kCbfLumaDc);
      break;
    case 1:
    case 2: {
      const int bx = blk & 3, by = blk >> 2;
      // In the left macroblock the facing blocks are its right column (3, 7, 11, 15); above, they
      // are the bottom row (12 to 15).
      a = bx > 0 ? cond(cur_, blk - 1) : cond(nb_a_, by * 4 + 3);
      b = by > 0 ? cond(cur_, blk - 4) : cond(nb_b_, 12 + bx);
      break;
    }
    case 3:
      a = cond(nb_a_, kCbfChromaDc + comp);
      b = cond(nb_b_, kCbfChromaDc + comp);
      break;
    default: {
      const int bx = blk & 1, by = blk >> 1;
      const int base = kCbfChromaAc + 4 * comp;
      // The same edge rule on the 2x2 chroma grid: right column 1 and 3 on the left, bottom row 2
      // and 3 above.
      a = bx > 0 ? cond(cur_, base + blk - 1) : cond(nb_a_, base + by * 2 + 1);
      b = by > 0 ? cond(cur_, base + blk - 2) : cond(nb_b_, base + 2 + bx);
      break;
    }
  }
  return a + 2 * b;
}

// residual_block_cabac(): levels in scan order into `levels` (`count` entries). Returns the number of
// coefficients, or -1 when the stream is inconsistent.
int SliceDecoder::decode_cabac_residual_block(int cat, int cbf_inc, int16_t* levels, const uint8_t* scan, int first,
                                              int count, bool code_cbf) {
  (void)scan;
  (void)first;
  // Cleared before the flag is read, so an uncoded block also leaves all its levels at zero.
  std::memset(levels, 0, sizeof(int16_t) * static_cast<size_t>(count));
  if (code_cbf && !engine_.cabac_decode_decision(cabac_state[kCodedBlockFlag + kBlockCatOffsetCbf[cat] + cbf_inc]))
    return 0;
  const bool is8x8 = cat == 5;
  const int sig_base = is8x8 ? kSignificantCoeffFlag8x8 : kSignificantCoeffFlag + kBlockCatOffsetSig[cat];
  const int last_base = is8x8 ? kLastSignificantCoeffFlag8x8 : kLastSignificantCoeffFlag + kBlockCatOffsetSig[cat];
  const int abs_base = is8x8 ? kCoeffAbsLevelMinus1_8x8 : kCoeffAbsLevelMinus1 + kBlockCatOffsetAbs[cat];
  uint8_t pos[64];
  int n = 0;
  bool found_last = false;
  // Builds the map of nonzero positions. The final position has no flag of its own: if no "last"
  // flag was set before it, it must be nonzero. With 16 entries, flags cover 0 to 14 and 15 is
  // implied, so a block that gets this far holds at least one coefficient.
  for (int i = 0; i < count - 1; ++i) {
    // The 8x8 block looks its context up in a table, since its 63 flagged positions share
    // contexts; the other categories use the position itself.
    const int sig_inc = is8x8 ? kSig8x8Frame[i] : cat == 3 ? std::min(i, 2) : i;
    if (!engine_.cabac_decode_decision(cabac_state[sig_base + sig_inc])) continue;
    pos[n++] = static_cast<uint8_t>(i);
    const int last_inc = is8x8 ? kLast8x8[i] : cat == 3 ? std::min(i, 2) : i;
    if (engine_.cabac_decode_decision(cabac_state[last_base + last_inc])) {
      found_last = true;
      break;
    }
  }
  if (!found_last) pos[n++] = static_cast<uint8_t>(count - 1);
  int eq1 = 0, gt1 = 0;
  const int gt1_cap = 4 - (cat == 3 ? 1 : 0);
  // Levels are coded from the highest position down, and the contexts follow the levels already
  // seen in this block.
  for (int k = n - 1; k >= 0; --k) {
    // Context 0 once a level above 1 has occurred, otherwise 1 plus the number of ones so far, up
    // to 4: after two ones it is 3.
    const int inc0 = gt1 != 0 ? 0 : std::min(4, 1 + eq1);
    int64_t abs_level = 1;
    if (engine_.cabac_decode_decision(cabac_state[abs_base + inc0])) {
      const int inc = 5 + std::min(gt1_cap, gt1);
      // The first bin already counts as 1. Past a prefix of 14, an order-0 Exp-Golomb suffix
      // follows: for a level of 17, bin 1 raises 14 to 15, bin 0 ends the run and bin 1 adds 1, so
      // `value` is 16.
      int prefix = 1;
      while (prefix < 14 && engine_.cabac_decode_decision(cabac_state[abs_base + inc])) ++prefix;
      int64_t value = prefix;
      if (prefix == 14) {
        int e = 0;
        while (engine_.cabac_decode_bypass()) {
          value += int64_t{1} << e;
          // Limits the suffix run, so a damaged stream is refused before the value grows out of
          // range.
          if (++e > 24) return -1;
        }
        while (e-- > 0) value += int64_t{engine_.cabac_decode_bypass()} << e;
      }
      abs_level = value + 1;
    }
    const int64_t level = engine_.cabac_decode_bypass_sign(abs_level);
    levels[pos[k]] = static_cast<int16_t>(std::clamp<int64_t>(level, -32768, 32767));
    if (abs_level == 1) {
      ++eq1;
    } else {
      ++gt1;
    }
  }
  return n;
}

// Reads the macroblock's blocks in stream order: Intra 16x16 luma DC, luma by 8x8 block, DC of
// both chroma components, then their AC. `cbf` records which blocks had coefficients for later
// context choices, while `luma_coded_` and `chroma_coded_` record what StoreBlock4x4() reports as
// stored.
int32_t SliceDecoder::cabac_residual() {
  mb_info& m = *cur_;
  const bool intra = IsIntra(m.kind);
  // List numbers 0 to 2 are intra luma, Cb and Cr, and 3 to 5 the same for inter; chroma below
  // follows this order.
  const int list_y = intra ? 0 : 3;
  int16_t levels[64];
  if (m.kind == kMbI16x16) {
    const int n = decode_cabac_residual_block(0, CabacCbfInc(0, 0, 0), levels, nullptr, 0, 16, true);
    if (n < 0) return result::kSlice;
    if (n > 0) {
      m.cbf |= 1u << kCbfLumaDc;
      StoreLumaDc(levels, m.qp);
    }
  }
  for (int b8 = 0; b8 < 4; ++b8) {
    if (!(m.cbp_word & (1 << b8))) continue;
    if (m.transform8x8) {
      // No coded_block_flag is read here, as the bit in the coded block pattern already says the
      // 8x8 block has coefficients.
      const int n = decode_cabac_residual_block(5, 0, levels, nullptr, 0, 64, false);
      if (n < 0) return result::kSlice;
      StoreBlock8x8(b8, levels, intra ? 0 : 1, m.qp);
      // Marks all four 4x4 blocks covered, so neighbours with 4x4 transforms find a flag. 0x33 is
      // raster bits 0, 1, 4 and 5; for block 3 the shift is 2 + 8 = 10, giving bits 10, 11, 14 and
      // 15.
      m.cbf |= 0x33u << ((b8 & 1) * 2 + (b8 >> 1) * 8);
      continue;
    }
    for (int k = 0; k < 4; ++k) {
      const int blk = b8 * 4 + k;
      // `cbf` is indexed in raster order, but `p_residual` and `luma_coded_` use coding order, so
      // both numbers are needed.
      const int raster = kBlock4x4Y[blk] * 4 + kBlock4x4X[blk];
      // Intra 16x16 has its DC levels in the separate block above, leaving 15 entries that start
      // at scan position 1.
      const bool ac_only = m.kind == kMbI16x16;
      const int n = decode_cabac_residual_block(ac_only ? 1 : 2, CabacCbfInc(2, 0, raster), levels, nullptr, 0,
                                                ac_only ? 15 : 16, true);
      if (n < 0) return result::kSlice;
      if (n == 0) continue;
      m.cbf |= 1u << raster;
      const bool stored =
          StoreBlock4x4(p_residual + 16 * blk, levels, ac_only ? 1 : 0, ac_only ? 15 : 16, list_y, m.qp);
      if (stored) luma_coded_ |= 1u << blk;
    }
  }
  const int chroma = m.cbp_word >> 4;
  // DC is present for pattern 1 and 2 alike, and both components' DC comes before any AC.
  if (chroma != 0) {
    for (int comp = 0; comp < 2; ++comp) {
      const int n = decode_cabac_residual_block(3, CabacCbfInc(3, comp, 0), levels, nullptr, 0, 4, true);
      if (n < 0) return result::kSlice;
      if (n == 0) continue;
      m.cbf |= 1u << (kCbfChromaDc + comp);
      StoreChromaDc(comp, levels);
    }
  }
  if (chroma == 2) {
    for (int comp = 0; comp < 2; ++comp) {
      for (int blk = 0; blk < 4; ++blk) {
        const int n = decode_cabac_residual_block(4, CabacCbfInc(4, comp, blk), levels, nullptr, 0, 15, true);
        if (n < 0) return result::kSlice;
        if (n == 0) continue;
        m.cbf |= 1u << (kCbfChromaAc + 4 * comp + blk);
        const int list = (intra ? 1 : 4) + comp;
        // Chroma residual follows the 256 luma entries, 64 per component and 16 per block:
        // component 1, block 2 starts at 256 + 64 + 32 = 352.
        const bool stored = StoreBlock4x4(p_residual + 256 + 64 * comp + 16 * blk, levels, 1, 15, list, m.qpc[comp]);
        if (stored) chroma_coded_ |= 1u << (4 * comp + blk);
      }
    }
  }
  return result::kOk;
}

}  // namespace ovx_h264d
