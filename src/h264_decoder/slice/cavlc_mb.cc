// CAVLC macroblock layer and residual (H.264 7.3.5, 9.2).
#include <algorithm>
#include <bit>
#include <cstring>

#include "h264_common/cavlc_tables.h"
#include "h264_common/scan_tables.h"
#include "h264_decoder/slice/slice_decoder.h"
#include "h264_decoder/slice/vlc.h"

namespace ovx_h264d {
namespace {

using ovx_h264::kBlock4x4X;
using ovx_h264::kBlock4x4Y;

// Both level paths stop lengthening the suffix here, so the last threshold that can still raise it
// is 3 << 4 = 48, tested at length 5.
constexpr int kMaxSuffixLength = 6;
constexpr int kMaxLevelPrefix = 25;  // keeps levelCode inside 32 bits; longer prefixes are no codeword

}  // namespace

// Predicts nC, which picks the coeff_token table, from the coefficient counts left of and above
// block (bx, by). Inside the macroblock these come from cur_; at bx = 0 the index wraps to column
// 3 of the left macroblock, so (0, 2) reads entry 2 * 4 + 3 = 11 there. Two neighbours give the
// rounded average, one gives its own count, none gives 0. Counts of earlier blocks must already be
// stored when a later one asks.
int SliceDecoder::LumaNc(int bx, int by) const {
  const mb_info* a = bx > 0 ? cur_ : nb_a_;
  const mb_info* b = by > 0 ? cur_ : nb_b_;
  const int na = a ? a->total_coeff[by * 4 + ((bx + 3) & 3)] : 0;
  const int nb = b ? b->total_coeff[((by + 3) & 3) * 4 + bx] : 0;
  if (a && b) return (na + nb + 1) >> 1;
  return a ? na : b ? nb : 0;
}

// Same rule as LumaNc on the 2x2 grid of one chroma component, whose counts start at entry 16 or
// 20. Flipping the low bit serves both cases: column 1 looks at column 0 of this macroblock,
// column 0 at column 1 of the left one.
int SliceDecoder::ChromaNc(int comp, int bx, int by) const {
  const mb_info* a = bx > 0 ? cur_ : nb_a_;
  const mb_info* b = by > 0 ? cur_ : nb_b_;
  const int base = 16 + 4 * comp;
  const int na = a ? a->total_coeff[base + by * 2 + (bx ^ 1)] : 0;
  const int nb = b ? b->total_coeff[base + (by ^ 1) * 2 + bx] : 0;
  if (a && b) return (na + nb + 1) >> 1;
  return a ? na : b ? nb : 0;
}

// residual_block_cavlc(): levels in scan order into `levels` (16 entries, cleared here; max_coeff used).
// Returns TotalCoeff, or -1 for a non-codeword or an inconsistent block.
int SliceDecoder::residual_block_cavlc(int16_t* levels, int max_coeff, int nc) {
  bitstream& r = *reader_;
  std::memset(levels, 0, sizeof(int16_t) * 16);  // callers' buffers hold 16; a fixed size is two stores
  int total, ones;
  if (!ce_CoeffToken(r, ones, total, nc)) return -1;
  // This return leaves cavlc_end_ as the previous block set it, so callers must not use it when
  // the result is 0.
  if (total == 0) return 0;
  // A token can announce up to 16 coefficients while AC blocks hold 15 and chroma DC 4.
  if (total > max_coeff) return -1;
  int level[16];
  if (ones > 0) {  // trailing ones: one sign bit each, first one in the highest bit
    const uint32_t signs = bs_read_bits(r, ones);
    for (int i = 0; i < ones; ++i) level[i] = (signs >> (ones - 1 - i)) & 1 ? -1 : 1;
  }
  int suffix_length = total > 10 && ones < 3 ? 1 : 0;
  // The remaining levels arrive highest frequency first, and the size of each one sets the suffix
  // length for the next, so they can't be decoded out of order.
  for (int i = ones; i < total; ++i) {
    // level_prefix: leading zero bits before a one.
    const uint32_t peek = bs_show_bits(r, 32);
    const int prefix = ce_LevelPrefix(peek);
    if (prefix > kMaxLevelPrefix) return -1;
    // At most 13 + 1 + 6 = 20 bits are needed here, well within the 32 peeked.
    if (prefix < 14) {
      // The common short code: prefix, its one bit and the suffix all lie in the bits already peeked.
      int code = prefix << suffix_length;
      // The left shift drops the prefix and its one bit, the right shift leaves just the suffix.
      // With no suffix it would shift by 32, which is undefined, hence the test.
      if (suffix_length > 0) code += static_cast<int>((peek << (prefix + 1)) >> (32 - suffix_length));
      bs_read_bits(r, prefix + 1 + suffix_length);
      // With fewer than three trailing ones the first other level can't be 1 or -1, as it would
      // have been counted among them. The code therefore starts two higher: code 0 becomes 2 and
      // gives level 2, code 1 becomes 3 and gives -2.
      if (i == ones && ones < 3) code += 2;
      // Even codes are positive and odd ones negative: 0, 1, 2, 3 give 1, -1, 2, -2.
      const int value = (code & 1) == 0 ? (code + 2) >> 1 : (-code - 1) >> 1;
      level[i] = value;
      // Length 0 must become 1 before the comparison, which shifts by the length minus one. A
      // first level of 4 thus takes the length from 0 to 2 in one go.
      if (suffix_length == 0) suffix_length = 1;
      if (std::abs(value) > (3 << (suffix_length - 1)) && suffix_length < kMaxSuffixLength) ++suffix_length;
      continue;
    }
    bs_skip_bits(r, static_cast<size_t>(prefix) + 1);
    int64_t code = int64_t{std::min(15, prefix)} << suffix_length;
    int suffix_size = suffix_length;
    // Escape sizes: prefix 14 without a suffix length takes 4 bits and so covers codes 14 to 29;
    // from prefix 15 on the size is prefix - 3, that is 12 bits for 15 and 13 for 16.
    if (prefix == 14 && suffix_length == 0) suffix_size = 4;
    if (prefix >= 15) suffix_size = prefix - 3;
    if (suffix_size > 0) code += bs_read_bits(r, suffix_size);
    // Continues where prefix 14 ended: 15 + 15 = 30 follows code 29.
    if (prefix >= 15 && suffix_length == 0) code += 15;
    // Prefix 15 spans 4096 codes with its 12 bits, so prefix 16 starts 8192 - 4096 = 4096 higher,
    // leaving neither gap nor overlap.
    if (prefix >= 16) code += (int64_t{1} << (prefix - 3)) - 4096;
    if (i == ones && ones < 3) code += 2;
    const int64_t value = (code & 1) == 0 ? (code + 2) >> 1 : (-code - 1) >> 1;
    level[i] = static_cast<int>(std::clamp<int64_t>(value, -(1 << 20), 1 << 20));
    if (suffix_length == 0) suffix_length = 1;
    if (std::abs(level[i]) > (3 << (suffix_length - 1)) && suffix_length < kMaxSuffixLength) ++suffix_length;
  }
  int zeros_left = 0;
  // A full block has no room for zeros and the stream carries no total_zeros for it; reading one
  // would lose the position in the stream.
  if (total < max_coeff) {
    const int tz = max_coeff == 4 ? ce_ChromaDcTotalZeros(r, total) : ce_TotalZeros(r, total);
    // Keeps the highest position inside the block. In a 15-coefficient block, one level with 15
    // zeros is refused here.
    if (tz < 0 || tz + total > max_coeff) return -1;
    zeros_left = tz;
  }
  // Levels go to their scan positions from the highest frequency down while the runs are read.
  cavlc_end_ = total + zeros_left;
  int pos = total + zeros_left - 1;
  // Example with total 3 and 2 zeros: the first level goes to position 4; a run of 1 puts the
  // second at 2, a run of 0 the third at 1. Refusing runs above zeros_left keeps pos from going
  // negative.
  for (int i = 0; i < total - 1; ++i) {
    levels[pos] = static_cast<int16_t>(std::clamp(level[i], -32768, 32767));
    int run = 0;
    if (zeros_left > 0) {
      run = ce_RunBefore(r, zeros_left);
      if (run < 0 || run > zeros_left) return -1;
      zeros_left -= run;
    }
    pos -= run + 1;
  }
  // The lowest coefficient has no run of its own; the zeros still left all lie below it.
  levels[pos] = static_cast<int16_t>(std::clamp(level[total - 1], -32768, 32767));
  // Reads past the end are caught once here, as no loop above depends on them for its bounds.
  return r.failed() ? -1 : total;
}

// Decodes one mode per 4x4 block, or one per 8x8 block with the larger transform, as a flag to
// keep the predicted mode or a 3-bit remainder. Each mode is stored before the next block is
// handled, since H.264 predicts modes from neighbouring blocks.
int32_t SliceDecoder::ReadIntraModes(bool cabac) {
  mb_info& m = *cur_;
  const int step = m.transform8x8 ? 4 : 1;
  for (int n = 0; n < 16; n += step) {
    const int bx = kBlock4x4X[n], by = kBlock4x4Y[n];
    const int pred = PredIntraMode(bx, by);
    int mode;
    bool prev;
    int rem = 0;
    if (cabac) {
      prev = engine_.cabac_decode_decision(cabac_state[ovx_h264::cabac_ctx::kPrevIntraPredModeFlag]) != 0;
      if (!prev) {
        uint8_t& c = cabac_state[ovx_h264::cabac_ctx::kRemIntraPredMode];
        // CABAC sends the remainder lowest bit first, all three bins sharing one context.
        rem = engine_.cabac_decode_decision(c);
        rem |= engine_.cabac_decode_decision(c) << 1;
        rem |= engine_.cabac_decode_decision(c) << 2;
      }
    } else {
      prev = bs_read_flag(*reader_);
      if (!prev) rem = static_cast<int>(bs_read_bits(*reader_, 3));
    }
    // The remainder skips the predicted mode, so 3 bits reach the other eight: with pred 4, rem 3
    // means mode 3 and rem 4 means mode 5.
    mode = prev ? pred : rem < pred ? rem : rem + 1;
    if (step == 4) {
      // An 8x8 mode fills all four of its 4x4 entries, so the array can be read per 4x4 block
      // whatever the transform size.
      for (int k = 0; k < 4; ++k) {
        const int b = n + k;
        m.intra_modes[kBlock4x4Y[b] * 4 + kBlock4x4X[b]] = static_cast<int8_t>(mode);
      }
    } else {
      m.intra_modes[by * 4 + bx] = static_cast<int8_t>(mode);
    }
  }
  return result::kOk;
}

// In P slices skip_run_ carries state between calls: negative means a run must be read, positive
// counts macroblocks still to skip, and 0 means a coded macroblock follows without another run. A
// run of 2 gives two skipped calls, then a third that resets it to -1 and decodes a macroblock.
int32_t SliceDecoder::DecodeMbCavlc() {
  bitstream& r = *reader_;
  if (sh_->slice_type == SliceType::kP) {
    if (skip_run_ < 0) {
      const uint32_t run = bs_read_ue(r);
      // A run that passes the end of the picture belongs to a damaged slice.
      if (r.failed() || run > static_cast<uint32_t>(geo_.mb_count - addr_)) return result::kSlice;
      skip_run_ = static_cast<int>(run);
    }
    if (skip_run_ > 0) {
      --skip_run_;
      return pskip_mb_reconstruct();
    }
    skip_run_ = -1;
  }
  uint32_t mb_type = bs_read_ue(r);
  if (sh_->slice_type == SliceType::kP) {
    if (mb_type < 5) return CavlcInterMb(static_cast<int>(mb_type));
    // Intra types follow the five inter types in P slices, so 5 becomes 0 and 30 becomes 25, the
    // PCM type.
    mb_type -= 5;
  }
  if (mb_type > 25) {
    log_->Error("cavlc_decode_mb : mb_type is out of range!\n");
    return result::kSlice;
  }
  return decode_intra_mb_cavlc(static_cast<int>(mb_type));
}

// pcm_alignment_zero_bits are skipped unread, then 256 luma and 2 x 64 chroma samples.
int32_t SliceDecoder::cavlc_read_pcm_samples() {
  bitstream& r = *reader_;
  bs_byte_align(r);
  // Checked once up front, so the loop can't run out of data.
  if (r.BitsLeft() < 384 * 8) return result::kSlice;
  uint8_t samples[384];
  for (int i = 0; i < 384; ++i) samples[i] = static_cast<uint8_t>(bs_read_bits(r, 8));
  return DecodePcm(samples);
}

// transform_size_8x8_flag, then the prediction modes of the 4x4 or 8x8 blocks.
void SliceDecoder::cavlc_get_i4x4_pred_mode() {
  // Must come before the modes, because ReadIntraModes takes its block step from this flag.
  if (cur_pps->transform_8x8_mode_flag) cur_->transform8x8 = bs_read_flag(*reader_);
  ReadIntraModes(false);
}

// coded_block_pattern me(v): Table 9-4, the intra column for I_NxN and the inter column otherwise.
int32_t SliceDecoder::decode_cbp() {
  // The caller has to set kind first, as it selects the table; both are indexed by codes 0 to 47.
  const uint32_t code = bs_read_ue(*reader_);
  if (code > 47) return result::kSlice;
  cur_->cbp_word = cur_->kind == kMbINxN ? ovx_h264::kCbpFromCodeNumIntra[code] : ovx_h264::kCbpFromCodeNumInter[code];
  return result::kOk;
}

int32_t SliceDecoder::decode_intra_mb_cavlc(int mb_type) {
  bitstream& r = *reader_;
  mb_info& m = *cur_;
  if (mb_type == 25) return cavlc_read_pcm_samples();
  if (mb_type == 0) {
    m.kind = kMbINxN;
    cavlc_get_i4x4_pred_mode();
  } else {
    m.kind = kMbI16x16;
    i16_mode_ = (mb_type - 1) % 4;
    // Types 1 to 24 pack prediction mode, chroma and luma pattern. Type 18 gives mode 17 % 4 = 1,
    // chroma (17 / 4) % 3 = 1 and luma 15, so cbp_word is 31.
    m.cbp_word = static_cast<uint8_t>((((mb_type - 1) / 4) % 3) << 4 | (mb_type >= 13 ? 15 : 0));
  }
  const uint32_t chroma_mode = bs_read_ue(r);
  if (chroma_mode > 3) return result::kSlice;
  m.chroma_pred_mode = static_cast<uint8_t>(chroma_mode);
  if (m.kind == kMbINxN && decode_cbp() != 0) return result::kSlice;
  // A 16x16 intra macroblock carries a QP delta even with an empty pattern, because its luma DC
  // block is coded regardless.
  if (m.cbp_word != 0 || m.kind == kMbI16x16) {
    const int32_t delta = bs_read_se(r);
    if (SetQpDelta(delta) != 0) return result::kSlice;
  }
  if (cavlc_residual() != 0) return result::kSlice;
  return intra_mb_reconstrut();
}

// ref_idx_l0 of one partition: te(v) over the active references, none when there is one (or for P_8x8ref0);
// -1 for a value past them.
int SliceDecoder::CavlcReadRef() {
  const int num_ref = sh_->num_ref_idx_active;
  if (num_ref <= 1 || cur_->kind == kMbP8x8Ref0) return 0;
  const uint32_t v = bs_read_te(*reader_, static_cast<uint32_t>(num_ref - 1));
  return v < static_cast<uint32_t>(num_ref) ? static_cast<int>(v) : -1;
}

// mvd_l0 of one partition, added to its prediction and stored with the partition's reference.
void SliceDecoder::CavlcReadMvd(int bx, int by, int bw, int bh, int ref) {
  const int32_t dx = bs_read_se(*reader_);
  const int32_t dy = bs_read_se(*reader_);
  int16_t mvp[2];
  get_mvp(bx, by, bw, bh, ref, mvp);
  const int16_t mv[2] = {static_cast<int16_t>(std::clamp<int64_t>(int64_t{mvp[0]} + dx, -32768, 32767)),
                         static_cast<int16_t>(std::clamp<int64_t>(int64_t{mvp[1]} + dy, -32768, 32767))};
  const uint8_t mvd[2] = {0, 0};
  SetMotion(bx, by, bw, bh, ref, mv, mvd);
}

// Tests the reference of all four 8x8 quadrants, including any -1 from CavlcReadRef, before a
// vector is predicted from them.
bool SliceDecoder::CavlcRefsExist() {
  for (int s = 0; s < 4; ++s) {
    if (!ReferenceExists(cur_->ref_idx[s])) {
      log_->Error("decode_mb : reference picture is absent!\n");
      return false;
    }
  }
  return true;
}

int32_t SliceDecoder::get_p16x16_ref_mvd() {
  mb_info& m = *cur_;
  const int ref = CavlcReadRef();
  m.ref_idx[0] = m.ref_idx[1] = m.ref_idx[2] = m.ref_idx[3] = static_cast<int8_t>(ref);
  if (!CavlcRefsExist()) return result::kSlice;
  CavlcReadMvd(0, 0, 4, 4, ref);
  p_mb_out_info->inter16x16_parts += 1;
  return result::kOk;
}

int32_t SliceDecoder::get_p16x8_ref_mvd() {
  mb_info& m = *cur_;
  // Both references precede both vectors in the stream. Quadrants 0 and 1 form the upper half, 2
  // and 3 the lower.
  const int r0 = CavlcReadRef();
  const int r1 = CavlcReadRef();
  m.ref_idx[0] = m.ref_idx[1] = static_cast<int8_t>(r0);
  m.ref_idx[2] = m.ref_idx[3] = static_cast<int8_t>(r1);
  if (!CavlcRefsExist()) return result::kSlice;
  CavlcReadMvd(0, 0, 4, 2, r0);
  CavlcReadMvd(0, 2, 4, 2, r1);
  p_mb_out_info->inter16x8_parts += 2;
  return result::kOk;
}

int32_t SliceDecoder::get_p8x16_ref_mvd() {
  mb_info& m = *cur_;
  const int r0 = CavlcReadRef();
  const int r1 = CavlcReadRef();
  // The left half consists of quadrants 0 and 2, the right half of 1 and 3.
  m.ref_idx[0] = m.ref_idx[2] = static_cast<int8_t>(r0);
  m.ref_idx[1] = m.ref_idx[3] = static_cast<int8_t>(r1);
  if (!CavlcRefsExist()) return result::kSlice;
  CavlcReadMvd(0, 0, 2, 4, r0);
  CavlcReadMvd(2, 0, 2, 4, r1);
  p_mb_out_info->inter8x16_parts += 2;
  return result::kOk;
}

int32_t SliceDecoder::cavlc_get_p8x8_ref_mvd() {
  mb_info& m = *cur_;
  // The syntax groups by element, not by quadrant: four sub-types, then four references, then all
  // vectors. Merging these loops would misread the stream.
  for (int s = 0; s < 4; ++s) {
    const uint32_t t = bs_read_ue(*reader_);
    if (t > 3) return result::kSlice;
    sub_mb_type[s] = static_cast<uint8_t>(t);
  }
  for (int s = 0; s < 4; ++s) m.ref_idx[s] = static_cast<int8_t>(CavlcReadRef());
  if (!CavlcRefsExist()) return result::kSlice;
  for (int s = 0; s < 4; ++s) {
    ForEachSubPartition(s, sub_mb_type[s], [&](int bx, int by, int bw, int bh) {
      CavlcReadMvd(bx, by, bw, bh, m.ref_idx[s]);
      return 0;
    });
  }
  p_mb_out_info->inter8x8_parts += 4;
  return result::kOk;
}

int32_t SliceDecoder::CavlcInterMb(int mb_type) {
  bitstream& r = *reader_;
  mb_info& m = *cur_;
  static constexpr uint8_t kKinds[5] = {kMbP16x16, kMbP16x8, kMbP8x16, kMbP8x8, kMbP8x8Ref0};
  // DecodeMbCavlc passes only 0 to 4, which keeps this index in range.
  m.kind = kKinds[mb_type];
  int32_t parts;
  switch (m.kind) {
    case kMbP16x16:
      parts = get_p16x16_ref_mvd();
      break;
    case kMbP16x8:
      parts = get_p16x8_ref_mvd();
      break;
    case kMbP8x16:
      parts = get_p8x16_ref_mvd();
      break;
    default:
      parts = cavlc_get_p8x8_ref_mvd();
      break;
  }
  if (parts != 0) return parts;
  if (decode_cbp() != 0) return result::kSlice;
  // A non-zero sub-type splits its quadrant below 8x8, and then the stream has no transform flag.
  // The kind is tested first because sub_mb_type is filled only for the 8x8 kinds.
  const bool small_parts = (m.kind == kMbP8x8 || m.kind == kMbP8x8Ref0) &&
                           (sub_mb_type[0] | sub_mb_type[1] | sub_mb_type[2] | sub_mb_type[3]) != 0;
  if ((m.cbp_word & 15) && cur_pps->transform_8x8_mode_flag && !small_parts) m.transform8x8 = bs_read_flag(r);
  if (m.cbp_word != 0) {
    const int32_t delta = bs_read_se(r);
    if (SetQpDelta(delta) != 0) return result::kSlice;
  }
  if (cavlc_residual() != 0) return result::kSlice;
  inter_mb_reconstruct();
  return r.failed() ? result::kSlice : result::kOk;
}

// Reads the blocks in stream order: luma DC for 16x16 intra, luma by 8x8 quadrant, both chroma DC
// blocks, then chroma AC. Counts go to total_coeff as they come, for the nC of later blocks.
int32_t SliceDecoder::cavlc_residual() {
  mb_info& m = *cur_;
  const bool intra = IsIntra(m.kind);
  const int list_y = intra ? 0 : 3;
  int16_t levels[64];
  if (m.kind == kMbI16x16) {
    // The DC count is not kept in total_coeff; entry 0 later receives the AC count of block 0.
    if (residual_block_cavlc(levels, 16, LumaNc(0, 0)) < 0) return result::kSlice;
    StoreLumaDc(levels, m.qp);
  }
  for (int b8 = 0; b8 < 4; ++b8) {
    if (!(m.cbp_word & (1 << b8))) continue;
    if (m.transform8x8) {
      int16_t lev8[64];
      for (int k = 0; k < 4; ++k) {
        const int blk = b8 * 4 + k;
        const int bx = kBlock4x4X[blk], by = kBlock4x4Y[blk];
        const int n = residual_block_cavlc(levels, 16, LumaNc(bx, by));
        if (n < 0) return result::kSlice;
        m.total_coeff[by * 4 + bx] = static_cast<uint8_t>(n);
        // CAVLC splits an 8x8 block into four interleaved lists: level 5 of list 2 belongs at scan
        // position 4 * 5 + 2 = 22.
        for (int i = 0; i < 16; ++i) lev8[4 * i + k] = levels[i];
      }
      StoreBlock8x8(b8, lev8, intra ? 0 : 1, m.qp);
      continue;
    }
    for (int k = 0; k < 4; ++k) {
      const int blk = b8 * 4 + k;
      const int bx = kBlock4x4X[blk], by = kBlock4x4Y[blk];
      const bool ac_only = m.kind == kMbI16x16;
      const int n = residual_block_cavlc(levels, ac_only ? 15 : 16, LumaNc(bx, by));
      if (n < 0) return result::kSlice;
      m.total_coeff[by * 4 + bx] = static_cast<uint8_t>(n);
      // Skips only after the zero count is stored, and before cavlc_end_ is used.
      if (n == 0) continue;
      const bool stored = StoreBlock4x4(p_residual + 16 * blk, levels, ac_only ? 1 : 0, cavlc_end_, list_y, m.qp);
      if (stored) luma_coded_ |= 1u << blk;
    }
  }
  // 0 means no chroma residual, 1 DC only, 2 DC and AC.
  const int chroma = m.cbp_word >> 4;
  if (chroma != 0) {
    for (int comp = 0; comp < 2; ++comp) {
      if (residual_block_cavlc(levels, 4, -1) < 0) return result::kSlice;
      StoreChromaDc(comp, levels);
    }
  }
  if (chroma == 2) {
    for (int comp = 0; comp < 2; ++comp) {
      for (int blk = 0; blk < 4; ++blk) {
        const int n = residual_block_cavlc(levels, 15, ChromaNc(comp, blk & 1, blk >> 1));
        if (n < 0) return result::kSlice;
        m.total_coeff[16 + 4 * comp + blk] = static_cast<uint8_t>(n);
        if (n == 0) continue;
        const int list = (intra ? 1 : 4) + comp;
        // Chroma follows the 256 luma coefficients: component 1, block 3 starts at 256 + 64 + 48 =
        // 368 and sets bit 7.
        const bool stored =
            StoreBlock4x4(p_residual + 256 + 64 * comp + 16 * blk, levels, 1, cavlc_end_, list, m.qpc[comp]);
        if (stored) chroma_coded_ |= 1u << (4 * comp + blk);
      }
    }
  }
  return reader_->failed() ? result::kSlice : result::kOk;
}

}  // namespace ovx_h264d
