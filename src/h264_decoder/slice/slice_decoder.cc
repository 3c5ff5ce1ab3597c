#include "h264_decoder/slice/slice_decoder.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>

#include "h264_common/cabac_tables.h"
#include "h264_common/quant_tables.h"
#include "h264_common/scan_tables.h"

namespace ovx_h264d {
namespace {

using ovx_h264::kBlock4x4X;
using ovx_h264::kBlock4x4Y;

inline int16_t Saturate16(int64_t v) { return static_cast<int16_t>(std::clamp<int64_t>(v, -32768, 32767)); }

inline int Median(int a, int b, int c) { return std::max(std::min(a, b), std::min(std::max(a, b), c)); }

}  // namespace

void SliceDecoder::StartPicture(dec_picture* picture) {
  picture_ = picture;
  deblocked_rows_ = 0;
  padded_lines_ = 0;
}

void SliceDecoder::init_dequant_tables(const Sps& sps, const Pps& pps) {
  using namespace ovx_h264;
  if (!sps.scaling_matrix_present && !pps.pic_scaling_matrix_present_flag) {
    init_dequant_tables_flat();
    return;
  }
  // Weight matrices in raster order after the fall-back rules of Table 7-2.
  WeightScale weight_scale;
  auto& w4 = weight_scale.w4;
  auto& w8 = weight_scale.w8;
  std::memset(&weight_scale, 16, sizeof(weight_scale));
  auto apply = [&](const ScalingLists& lists, bool rule_a, const uint8_t(*seq4)[16], const uint8_t(*seq8)[64]) {
    for (int i = 0; i < 6; ++i) {
      uint8_t scan[16];
      if (lists.present[i] && !lists.use_default[i]) {
        std::memcpy(scan, lists.list4x4[i], 16);
      } else if (lists.present[i] || ((i == 0 || i == 3) && rule_a)) {
        std::memcpy(scan, i < 3 ? kDefault4x4Intra : kDefault4x4Inter, 16);
      } else if (i == 0 || i == 3) {  // rule B: the sequence-level list
        for (int k = 0; k < 16; ++k) w4[i][k] = seq4[i][k];
        continue;
      } else {
        std::memcpy(w4[i], w4[i - 1], 16);
        continue;
      }
      for (int k = 0; k < 16; ++k) w4[i][kZigzag4x4[k]] = scan[k];
    }
    for (int i = 0; i < 2; ++i) {
      uint8_t scan[64];
      if (lists.present[6 + i] && !lists.use_default[6 + i]) {
        std::memcpy(scan, lists.list8x8[i], 64);
      } else if (lists.present[6 + i] || rule_a) {
        std::memcpy(scan, i == 0 ? kDefault8x8Intra : kDefault8x8Inter, 64);
      } else {
        for (int k = 0; k < 64; ++k) w8[i][k] = seq8[i][k];
        continue;
      }
      for (int k = 0; k < 64; ++k) w8[i][kZigzag8x8[k]] = scan[k];
    }
  };
  if (sps.scaling_matrix_present) apply(sps.scaling, true, nullptr, nullptr);
  if (pps.pic_scaling_matrix_present_flag) {
    uint8_t seq4[6][16];
    uint8_t seq8[2][64];
    std::memcpy(seq4, w4, sizeof(seq4));
    std::memcpy(seq8, w8, sizeof(seq8));
    apply(pps.scaling, !sps.scaling_matrix_present, seq4, seq8);
  }
  BuildDequantTables(weight_scale);
}

void SliceDecoder::init_dequant_tables_flat() {
  WeightScale weight_scale;
  std::memset(&weight_scale, 16, sizeof(weight_scale));
  BuildDequantTables(weight_scale);
}

void SliceDecoder::BuildDequantTables(const WeightScale& weight_scale) {
  using namespace ovx_h264;
  const auto& w4 = weight_scale.w4;
  const auto& w8 = weight_scale.w8;
  for (int list = 0; list < 6; ++list) {
    for (int m = 0; m < 6; ++m) {
      for (int pos = 0; pos < 16; ++pos)
        dequant_table_4x4[list][m][pos] = w4[list][pos] * kNormAdjust4x4[m][NormAdjust4x4Class(pos & 3, pos >> 2)];
    }
  }
  for (int list = 0; list < 2; ++list) {
    for (int m = 0; m < 6; ++m) {
      for (int pos = 0; pos < 64; ++pos)
        dequant_table_8x8[list][m][pos] = w8[list][pos] * kNormAdjust8x8[m][NormAdjust8x8Class(pos & 7, pos >> 3)];
    }
  }
}

bool SliceDecoder::cabac_init_slice() {
  bs_byte_align(*reader_);
  if (!engine_.Start(reader_->data(), reader_->size_bytes(), reader_->BitPosition() / 8)) return false;
  const int model = sh_->slice_type == SliceType::kI ? 0 : 1 + sh_->cabac_init_idc;
  const auto& table = ovx_h264::CabacInitTable(model);
  for (int i = 0; i < ovx_h264::kCabacContextCount; ++i)
    cabac_state[i] = ovx_h264::CabacInitState(table[i], sh_->slice_qp);
  return true;
}

int32_t SliceDecoder::DecodeSlice(const SliceHeader& sh, const Sps& sps, const Pps& pps, dec_picture* const* list0,
                                  bitstream& reader, const Logger& log, MbStatistics& stats, int& next_mb) {
  sh_ = &sh;
  cur_sps = &sps;
  cur_pps = &pps;
  list0_ = list0;
  for (int i = 0; i < kMaxRefListSize; ++i)
    ref_store_[i] = list0[i] != nullptr ? static_cast<uint8_t>(list0[i]->index) : 0xff;
  reader_ = &reader;
  log_ = &log;
  p_mb_out_info = &stats;
  if (++slice_counter_ == 0) ++slice_counter_;
  slice_id_ = slice_counter_;
  first_mb_ = static_cast<int>(sh.first_mb);
  cabac_ = pps.entropy_coding_mode_flag;
  qp_ = sh.slice_qp;
  prev_qp_delta_nonzero_ = false;
  prev_mb_in_slice_ = false;
  skip_run_ = -1;
  cached_qp_ = -1;  // the chroma offsets may differ from the previous slice's
  init_dequant_tables(sps, pps);
  if (cabac_ && !cabac_init_slice()) {
    log.Error("decode_slice : cabac start failed!\n");
    return result::kSlice;
  }
  int addr = first_mb_;
  int mb_x = addr % geo_.width_mbs, mb_y = addr / geo_.width_mbs;  // then stepped: no division per macroblock
  for (;;) {
    set_mb_neighbours(addr, mb_x, mb_y);
    const int32_t r = cabac_ ? cabac_decode_mb() : DecodeMbCavlc();
    if (r != 0) {
      // The residual may have been read but not added: later blocks count on a clear buffer.
      std::memset(p_residual, 0, sizeof(p_residual));
      log.Error("decode_slice : ENTROPY_decode_mb failed!\n");
      return r;
    }
    store_mb_info();
    ++addr;
    if (++mb_x == geo_.width_mbs) {
      mb_x = 0;
      ++mb_y;
      // Deblock while the rows are still in the cache: a row can be filtered once the row below it is
      // decoded, as that row's intra prediction reads its last line unfiltered.
      if (mb_y >= 2) DeblockRows(mb_y - 1);
    }
    bool more;
    if (cabac_) {
      if (engine_.cabac_overrun()) {
        log.Error("decode_slice : bitstream exhausted!\n");
        return result::kSlice;
      }
      more = engine_.cabac_decode_terminate() == 0;
    } else {
      if (reader.failed()) {
        log.Error("decode_slice : bitstream exhausted!\n");
        return result::kSlice;
      }
      more = skip_run_ > 0 || more_rbsp_data(reader);
    }
    if (!more || addr >= geo_.mb_count) {
      // Decoded all the same, but said, so that an encoder's slices can be held to the syntax.
      if (more || (cabac_ && !engine_.EndsOnStopBit()))
        log.Warning("decode_slice : slice data does not end on its trailing bits!\n");
      break;
    }
  }
  next_mb = addr;
  return result::kOk;
}

void SliceDecoder::set_mb_neighbours(int addr, int mb_x, int mb_y) {
  const int w = geo_.width_mbs;
  addr_ = addr;
  mb_x_ = mb_x;
  mb_y_ = mb_y;
  cur_ = &mbs_[addr];
  auto same_slice = [&](int a) { return mbs_[a].slice_id == slice_id_ ? &mbs_[a] : mb_unavailable_intra; };
  nb_a_ = mb_x_ > 0 ? same_slice(addr - 1) : mb_unavailable_intra;
  nb_b_ = mb_y_ > 0 ? same_slice(addr - w) : mb_unavailable_intra;
  nb_c_ = mb_y_ > 0 && mb_x_ < w - 1 ? same_slice(addr - w + 1) : mb_unavailable_intra;
  nb_d_ = mb_y_ > 0 && mb_x_ > 0 ? same_slice(addr - w - 1) : mb_unavailable_intra;
  // A fresh record: everything zero, intra modes DC. Copied from a constant, which compiles to a run of
  // vector moves (clearing it compiles to a string store, whose start-up costs more than the record).
  static constexpr mb_info kFresh = [] {
    mb_info m{};
    for (int8_t& mode : m.intra_modes) mode = 2;
    return m;
  }();
  const uint32_t keep_slice = cur_->slice_id;
  std::memcpy(cur_, &kFresh, sizeof(mb_info));
  cur_->slice_id = keep_slice;  // becomes this slice's id once decoded
  luma_ = picture_->luma + mb_y_ * 16 * geo_.luma_stride + mb_x_ * 16;
  chroma_[0] = picture_->cb + mb_y_ * 8 * geo_.chroma_stride + mb_x_ * 8;
  chroma_[1] = picture_->cr + mb_y_ * 8 * geo_.chroma_stride + mb_x_ * 8;
  luma_coded_ = chroma_coded_ = 0;
  SetMbQp(qp_);
}

void SliceDecoder::store_mb_info() {
  mb_info& m = *cur_;
  m.slice_id = slice_id_;
  m.deblock_idc = static_cast<uint8_t>(sh_->disable_deblocking_filter_idc);
  m.filter_offset_a = static_cast<int8_t>(sh_->filter_offset_a);
  m.filter_offset_b = static_cast<int8_t>(sh_->filter_offset_b);
  // I_PCM samples are filtered as if quantised with QP 0; the QP predictor keeps running past them.
  if (m.kind == kMbIPcm) SetMbQp(0);
  if (IsIntra(m.kind)) {
    for (int i = 0; i < 4; ++i) m.ref_idx[i] = m.ref_pic[i] = -1;
  } else {
    // Built in a register: four byte stores read back as one word would stall the next load.
    const uint32_t stores = ref_store_[m.ref_idx[0]] | ref_store_[m.ref_idx[1]] << 8 | ref_store_[m.ref_idx[2]] << 16 |
                            static_cast<uint32_t>(ref_store_[m.ref_idx[3]]) << 24;
    std::memcpy(m.ref_pic, &stores, sizeof(stores));
  }
  // Blocks with coefficients, in raster order, for the deblocking filter.
  uint32_t nz = 0;
  if (m.transform8x8) {
    for (int b8 = 0; b8 < 4; ++b8)
      if (luma_coded_ & (1u << b8)) nz |= 0x33u << ((b8 & 1) * 2 + (b8 >> 1) * 8);
  } else {
    for (uint32_t coded = luma_coded_; coded != 0; coded &= coded - 1) {
      const int blk = std::countr_zero(coded);
      nz |= 1u << (kBlock4x4Y[blk] * 4 + kBlock4x4X[blk]);
    }
  }
  m.nonzero_block_mask = m.kind == kMbIPcm ? 0xffff : nz;
  prev_mb_in_slice_ = true;
}

int32_t SliceDecoder::SetQpDelta(int delta) {
  if (delta < -26 || delta > 25) {
    log_->Error("decode_mb : mb_qp_delta exceeds range!\n");
    return result::kSlice;
  }
  qp_ = (qp_ + delta + 52) % 52;
  SetMbQp(qp_);
  return result::kOk;
}

int SliceDecoder::PredIntraMode(int bx, int by) const {
  const mb_info* a = bx > 0 ? cur_ : nb_a_;
  const mb_info* b = by > 0 ? cur_ : nb_b_;
  const bool constrained = cur_pps->constrained_intra_pred && sh_->slice_type == SliceType::kP;
  if (a == nullptr || b == nullptr) return 2;
  if (constrained && (!IsIntra(a->kind) || !IsIntra(b->kind))) return 2;
  const int ma = a->intra_modes[by * 4 + ((bx + 3) & 3)];
  const int mb = b->intra_modes[((by + 3) & 3) * 4 + bx];
  return std::min(ma, mb);
}

bool SliceDecoder::ReferenceExists(int ref) const {
  return ref >= 0 && ref < sh_->num_ref_idx_active && list0_[ref] != nullptr;
}

namespace {
struct Neighbour {
  bool available;  // the partition exists and has been decoded
  int ref;         // -1 for intra or unavailable
  int mvx, mvy;
};

// H.264 8.4.1.3: with B and C both missing A stands for them; a single neighbour using the reference gives
// its vector, otherwise the median of the three.
void MedianMvp(const Neighbour& a, Neighbour b, Neighbour c, int ref, int16_t mvp[2]) {
  if (!b.available && !c.available && a.available) b = c = a;
  const int matches = (a.ref == ref) + (b.ref == ref) + (c.ref == ref);
  if (matches == 1) {
    const Neighbour& n = a.ref == ref ? a : b.ref == ref ? b : c;
    mvp[0] = static_cast<int16_t>(n.mvx);
    mvp[1] = static_cast<int16_t>(n.mvy);
    return;
  }
  mvp[0] = static_cast<int16_t>(Median(a.mvx, b.mvx, c.mvx));
  mvp[1] = static_cast<int16_t>(Median(a.mvy, b.mvy, c.mvy));
}
}  // namespace

// The prediction of a whole-macroblock partition, the most common case: neighbours A, B, C (or D) are
// fixed blocks of the neighbouring macroblocks.
void SliceDecoder::get_mvp_16x16(int ref, int16_t mvp[2]) const {
  auto from = [](const mb_info* m, int blk, int part) -> Neighbour {
    if (m == nullptr) return {false, -1, 0, 0};
    if (IsIntra(m->kind)) return {true, -1, 0, 0};
    return {true, m->ref_idx[part], m->mv[blk][0], m->mv[blk][1]};
  };
  MedianMvp(from(nb_a_, 3, 1), from(nb_b_, 12, 2), nb_c_ != nullptr ? from(nb_c_, 12, 2) : from(nb_d_, 15, 3), ref,
            mvp);
}

void SliceDecoder::get_mvp(int bx, int by, int bw, int bh, int ref, int16_t mvp[2]) const {
  if (bw == 4 && bh == 4) {
    get_mvp_16x16(ref, mvp);
    return;
  }
  auto from = [](const mb_info* m, int blk) -> Neighbour {
    if (m == nullptr) return {false, -1, 0, 0};
    if (IsIntra(m->kind)) return {true, -1, 0, 0};
    return {true, m->ref_idx[((blk >> 3) << 1) | ((blk & 3) >> 1)], m->mv[blk][0], m->mv[blk][1]};
  };
  const Neighbour a = bx > 0 ? from(cur_, by * 4 + bx - 1) : from(nb_a_, by * 4 + 3);
  const Neighbour b = by > 0 ? from(cur_, (by - 1) * 4 + bx) : from(nb_b_, 12 + bx);
  Neighbour c;
  const int cx = bx + bw;
  if (by == 0) {
    c = cx < 4 ? from(nb_b_, 12 + cx) : from(nb_c_, 12);
  } else if (cx < 4 && ovx_h264::kBlock4x4OfRaster[(by - 1) * 4 + cx] < ovx_h264::kBlock4x4OfRaster[by * 4 + bx]) {
    c = from(cur_, (by - 1) * 4 + cx);
  } else {
    c = {false, -1, 0, 0};
  }
  if (!c.available) {
    if (by == 0) {
      c = bx == 0 ? from(nb_d_, 15) : from(nb_b_, 12 + bx - 1);
    } else {
      c = bx == 0 ? from(nb_a_, (by - 1) * 4 + 3) : from(cur_, (by - 1) * 4 + bx - 1);
    }
  }
  // Directional predictions of 16x8 and 8x16 partitions.
  if (bw == 4 && bh == 2) {
    const Neighbour& n = by == 0 ? b : a;
    if (n.ref == ref) {
      mvp[0] = static_cast<int16_t>(n.mvx);
      mvp[1] = static_cast<int16_t>(n.mvy);
      return;
    }
  } else if (bw == 2 && bh == 4) {
    const Neighbour& n = bx == 0 ? a : c;
    if (n.ref == ref) {
      mvp[0] = static_cast<int16_t>(n.mvx);
      mvp[1] = static_cast<int16_t>(n.mvy);
      return;
    }
  }
  MedianMvp(a, b, c, ref, mvp);
}

void SliceDecoder::PredictSkipMv(int16_t mv[2]) const {
  mv[0] = mv[1] = 0;
  if (nb_a_ == nullptr || nb_b_ == nullptr) return;
  auto zero_ref0 = [](const mb_info* m, int blk) {
    return !IsIntra(m->kind) && m->ref_idx[((blk >> 3) << 1) | ((blk & 3) >> 1)] == 0 && m->mv[blk][0] == 0 &&
           m->mv[blk][1] == 0;
  };
  if (zero_ref0(nb_a_, 3) || zero_ref0(nb_b_, 12)) return;
  get_mvp_16x16(0, mv);
}

void SliceDecoder::SetMotion(int bx, int by, int bw, int bh, int ref, const int16_t mv[2], const uint8_t mvd[2]) {
  (void)ref;
  // Copied out first: the stores below may not alias the caller's vectors, so each is one 32- or 16-bit move.
  int16_t mv_pair[2] = {mv[0], mv[1]};
  uint8_t mvd_pair[2] = {mvd[0], mvd[1]};
  if (bw == 4 && bh == 4) {  // the whole macroblock: eight 64-bit stores
    uint32_t one;
    std::memcpy(&one, mv_pair, sizeof(one));
    const uint64_t two = uint64_t{one} * 0x100000001ull;
    int16_t(*mvs)[2] = cur_->mv;  // a local pointer: the stores may not alias the member
    for (int i = 0; i < 16; i += 2) std::memcpy(mvs[i], &two, sizeof(two));
  } else {
    for (int y = by; y < by + bh; ++y)
      for (int x = bx; x < bx + bw; ++x) std::memcpy(cur_->mv[y * 4 + x], mv_pair, sizeof(mv_pair));
  }
  // The differences are only CABAC context; the macroblock record starts with them zero.
  if (cabac_ && (mvd_pair[0] | mvd_pair[1]) != 0) {
    for (int y = by; y < by + bh; ++y)
      for (int x = bx; x < bx + bw; ++x) std::memcpy(cur_->mvd[y * 4 + x], mvd_pair, sizeof(mvd_pair));
  }
}

// Dequantisation (8.5.12.1, 8.5.13.1): `levels` in scan order from scan index `first`. Returns whether any
// coefficient is set.
bool SliceDecoder::StoreBlock4x4(int16_t* out, const int16_t* levels, int first, int count, int list, int qp) {
  const int32_t* scale = dequant_table_4x4[list][qp % 6];
  const int shift = qp / 6;
  bool any = false;
  const uint8_t* zigzag = ovx_h264::kZigzag4x4 + first;
  if (shift >= 4) {
    for (int i = 0; i < count; ++i) {
      const int level = levels[i];
      if (level == 0) continue;
      const int pos = zigzag[i];
      out[pos] = Saturate16((int64_t{level} * scale[pos]) << (shift - 4));
      any = true;
    }
  } else {
    // Levels are 16-bit and scales below 2^13, so the product and its rounding fit 32 bits.
    const int round = 1 << (3 - shift), down = 4 - shift;
    for (int i = 0; i < count; ++i) {
      const int level = levels[i];
      if (level == 0) continue;
      const int pos = zigzag[i];
      out[pos] = Saturate16((level * scale[pos] + round) >> down);
      any = true;
    }
  }
  return any;
}

void SliceDecoder::SetMbQp(int qp) {
  if (qp != cached_qp_) {
    cached_qp_ = qp;
    cached_qpc_[0] = ovx_h264::kChromaQp[std::clamp(qp + cur_pps->chroma_qp_index_offset, 0, 51)];
    cached_qpc_[1] = ovx_h264::kChromaQp[std::clamp(qp + cur_pps->second_chroma_qp_index_offset, 0, 51)];
  }
  cur_->qp = static_cast<uint8_t>(qp);
  cur_->qpc[0] = cached_qpc_[0];
  cur_->qpc[1] = cached_qpc_[1];
}

void SliceDecoder::StoreBlock8x8(int blk8, const int16_t* levels, int list, int qp) {
  int16_t* out = p_residual + 64 * blk8;
  const int32_t* scale = dequant_table_8x8[list][qp % 6];
  const int shift = qp / 6;
  bool any = false;
  for (int i = 0; i < 64; ++i) {
    const int level = levels[i];
    if (level == 0) continue;
    any = true;
    const int pos = ovx_h264::kZigzag8x8[i];
    const int64_t v = int64_t{level} * scale[pos];
    out[pos] = Saturate16(shift >= 6 ? v << (shift - 6) : (v + (int64_t{1} << (5 - shift))) >> (6 - shift));
  }
  if (any) luma_coded_ |= 1u << blk8;
}

void SliceDecoder::StoreLumaDc(const int16_t* levels, int qp) {
  // The 4x4 luma DC matrix into coefficient 0 of each block, then the transform (8.5.10) in place.
  for (int i = 0; i < 16; ++i) p_residual[16 * ovx_h264::kBlock4x4OfRaster[ovx_h264::kZigzag4x4[i]]] = levels[i];
  dsp_fxns->luma_dc_dequant(p_residual, dequant_table_4x4[0][qp % 6][0], qp);  // intra Y
  for (int blk = 0; blk < 16; ++blk)
    if (p_residual[16 * blk] != 0) luma_coded_ |= 1u << blk;
}

void SliceDecoder::StoreChromaDc(int comp, const int16_t* levels) {
  uint64_t any;
  std::memcpy(&any, levels, sizeof(any));
  if (any == 0) return;  // a component whose DC levels are all zero (the buffer is clear)
  int16_t* dc = p_residual + 256 + 64 * comp;
  for (int blk = 0; blk < 4; ++blk) dc[16 * blk] = levels[blk];
  const int qpc = cur_->qpc[comp];
  const int list = (IsIntra(cur_->kind) ? 1 : 4) + comp;
  dsp_fxns->chroma_dc_dequant(dc, dequant_table_4x4[list][qpc % 6][0], qpc);
  for (int blk = 0; blk < 4; ++blk)
    if (dc[16 * blk] != 0) chroma_coded_ |= 1u << (4 * comp + blk);
}

void SliceDecoder::AddLumaResidual() {
  const int stride = geo_.luma_stride;
  if (cur_->transform8x8) {
    for (int b8 = 0; b8 < 4; ++b8) {
      if (!(luma_coded_ & (1u << b8))) continue;
      uint8_t* dst = luma_ + (b8 >> 1) * 8 * stride + (b8 & 1) * 8;
      dsp_fxns->idct8x8_add(dst, stride, p_residual + 64 * b8);
    }
    return;
  }
  for (uint32_t coded = luma_coded_; coded != 0; coded &= coded - 1) {
    const int blk = std::countr_zero(coded);
    uint8_t* dst = luma_ + kBlock4x4Y[blk] * 4 * stride + kBlock4x4X[blk] * 4;
    dsp_fxns->idct4x4_add(dst, stride, p_residual + 16 * blk);
  }
}

void SliceDecoder::AddChromaResidual() {
  const int stride = geo_.chroma_stride;
  for (uint32_t coded = chroma_coded_; coded != 0; coded &= coded - 1) {
    const int index = std::countr_zero(coded);
    const int comp = index >> 2, blk = index & 3;
    uint8_t* dst = chroma_[comp] + (blk >> 1) * 4 * stride + (blk & 1) * 4;
    int16_t* c = p_residual + 256 + 64 * comp + 16 * blk;
    dsp_fxns->idct4x4_add(dst, stride, c);
  }
}

int32_t SliceDecoder::intra_mb_reconstrut() {
  mb_info& m = *cur_;
  if (m.kind == kMbINxN) {
    const int stride = geo_.luma_stride;
    if (m.transform8x8) {
      p_mb_out_info->intra8x8_blocks += 4;
      for (int b8 = 0; b8 < 4; ++b8) {
        if (!Intra8x8(b8, m.intra_modes[(b8 >> 1) * 8 + (b8 & 1) * 2])) return result::kSlice;
        if (!(luma_coded_ & (1u << b8))) continue;
        uint8_t* dst = luma_ + (b8 >> 1) * 8 * stride + (b8 & 1) * 8;
        dsp_fxns->idct8x8_add(dst, stride, p_residual + 64 * b8);
      }
    } else {
      p_mb_out_info->intra4x4_blocks += 16;
      for (int blk = 0; blk < 16; ++blk) {
        const int bx = kBlock4x4X[blk], by = kBlock4x4Y[blk];
        if (!Intra4x4(blk, m.intra_modes[by * 4 + bx])) return result::kSlice;
        if (!(luma_coded_ & (1u << blk))) continue;
        uint8_t* dst = luma_ + by * 4 * stride + bx * 4;
        dsp_fxns->idct4x4_add(dst, stride, p_residual + 16 * blk);
      }
    }
  } else {
    p_mb_out_info->intra16x16_mbs += 1;
    if (!Intra16x16(i16_mode_)) return result::kSlice;
    AddLumaResidual();
  }
  if (!IntraChroma(m.chroma_pred_mode)) return result::kSlice;
  AddChromaResidual();
  return result::kOk;
}

namespace {
// The integer position of a block of `size` samples along one axis of a picture `extent` samples long,
// read with filter taps that reach `reach` samples beyond the block.
constexpr int clamp_mv(int pos, int size, int extent, int reach) {
  if (pos + size + reach < 0) return -(size + reach + 1);
  if (pos - reach > extent - 1) return extent + reach;
  return pos;
}
}  // namespace

// One partition of bw x bh 4x4 blocks at block (bx, by); the size is a template argument so that each
// shape gets its own constants.
template <int bw, int bh>
void SliceDecoder::InterPredict(int bx, int by) {
  const int blk = by * 4 + bx;
  const dec_picture* ref = list0_[cur_->ref_idx[((by >> 1) << 1) | (bx >> 1)]];
  const int mvx = cur_->mv[blk][0], mvy = cur_->mv[blk][1];
  const int w = bw * 4, h = bh * 4;
  const int pic_w = geo_.width_mbs * 16, pic_h = geo_.height_mbs * 16;
  const int ls = geo_.luma_stride;
  // Positions wholly outside the picture read only replicated border samples: move them next to it,
  // where the 32-sample border holds the same values.
  const int xi = clamp_mv(mb_x_ * 16 + bx * 4 + (mvx >> 2), w, pic_w, 2);
  const int yi = clamp_mv(mb_y_ * 16 + by * 4 + (mvy >> 2), h, pic_h, 2);
  const int width_class = bw == 4 ? kMc16 : bw == 2 ? kMc8 : kMc4;
  dsp_fxns->luma_mc[width_class][(mvy & 3) * 4 + (mvx & 3)](luma_ + by * 4 * ls + bx * 4, ls, ref->luma + yi * ls + xi,
                                                            ls, h);
  const int cs = geo_.chroma_stride;
  const int cw = w / 2, ch = h / 2;
  const int cpic_w = pic_w / 2, cpic_h = pic_h / 2;
  const int cx = clamp_mv(mb_x_ * 8 + bx * 2 + (mvx >> 3), cw, cpic_w, 0);
  const int cy = clamp_mv(mb_y_ * 8 + by * 2 + (mvy >> 3), ch, cpic_h, 0);
  const int chroma_class = cw == 8 ? kChroma8 : cw == 4 ? kChroma4 : kChroma2;
  const int offset = cy * cs + cx;
  const int dst_offset = by * 2 * cs + bx * 2;
  dsp_fxns->chroma_mc[chroma_class](chroma_[0] + dst_offset, cs, ref->cb + offset, cs, ch, mvx & 7, mvy & 7);
  dsp_fxns->chroma_mc[chroma_class](chroma_[1] + dst_offset, cs, ref->cr + offset, cs, ch, mvx & 7, mvy & 7);
}

void SliceDecoder::inter_mb_reconstruct() {
  const mb_info& m = *cur_;
  switch (m.kind) {
    case kMbPSkip:
    case kMbP16x16:
      InterPredict<4, 4>(0, 0);
      break;
    case kMbP16x8:
      InterPredict<4, 2>(0, 0);
      InterPredict<4, 2>(0, 2);
      break;
    case kMbP8x16:
      InterPredict<2, 4>(0, 0);
      InterPredict<2, 4>(2, 0);
      break;
    default:
      for (int s = 0; s < 4; ++s) {
        const int bx = (s & 1) * 2, by = (s >> 1) * 2;
        switch (sub_mb_type[s]) {
          case 0:
            InterPredict<2, 2>(bx, by);
            break;
          case 1:
            InterPredict<2, 1>(bx, by);
            InterPredict<2, 1>(bx, by + 1);
            break;
          case 2:
            InterPredict<1, 2>(bx, by);
            InterPredict<1, 2>(bx + 1, by);
            break;
          default:
            for (int k = 0; k < 4; ++k) InterPredict<1, 1>(bx + (k & 1), by + (k >> 1));
            break;
        }
      }
      break;
  }
  AddLumaResidual();
  AddChromaResidual();
}

int32_t SliceDecoder::pskip_mb_reconstruct() {
  mb_info& m = *cur_;
  m.kind = kMbPSkip;
  if (!ReferenceExists(0)) {
    log_->Error("decode_mb : reference picture is absent!\n");
    return result::kSlice;
  }
  int16_t mv[2];
  PredictSkipMv(mv);
  const uint8_t no_mvd[2] = {0, 0};
  SetMotion(0, 0, 4, 4, 0, mv, no_mvd);
  p_mb_out_info->skip_mbs += 1;
  prev_qp_delta_nonzero_ = false;
  InterPredict<4, 4>(0, 0);  // no residual
  return result::kOk;
}

int32_t SliceDecoder::DecodePcm(const uint8_t* samples) {
  mb_info& m = *cur_;
  m.kind = kMbIPcm;
  m.cbp_word = 0x2f;
  m.cbf = 0x7ffffff;
  std::memset(m.total_coeff, 16, sizeof(m.total_coeff));
  prev_qp_delta_nonzero_ = false;
  WritePcm(samples);
  return result::kOk;
}

void SliceDecoder::WritePcm(const uint8_t* samples) {
  for (int y = 0; y < 16; ++y) std::memcpy(luma_ + y * geo_.luma_stride, samples + 16 * y, 16);
  for (int comp = 0; comp < 2; ++comp) {
    for (int y = 0; y < 8; ++y)
      std::memcpy(chroma_[comp] + y * geo_.chroma_stride, samples + 256 + 64 * comp + 8 * y, 8);
  }
}

}  // namespace ovx_h264d
