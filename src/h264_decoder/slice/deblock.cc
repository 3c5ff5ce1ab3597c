// Deblocking of a completed picture (H.264 8.7) and border extension for motion compensation.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "h264_common/deblock_tables.h"
#include "h264_decoder/slice/slice_decoder.h"

namespace ovx_h264d {
namespace {

constexpr int kLumaBorder = 32;
constexpr int kChromaBorder = 16;

int Strength(const MbInfo& p, int pblk, const MbInfo& q, int qblk, bool mb_edge) {
  if (IsIntra(p.kind) || IsIntra(q.kind)) return mb_edge ? 4 : 3;
  if (((p.nonzero >> pblk) | (q.nonzero >> qblk)) & 1) return 2;
  const int p8 = ((pblk >> 3) << 1) | ((pblk & 3) >> 1);
  const int q8 = ((qblk >> 3) << 1) | ((qblk & 3) >> 1);
  // The pictures referred to decide, not their indices: two indices may name one picture.
  if (p.ref_pic[p8] != q.ref_pic[q8]) return 1;
  if (std::abs(p.mv[pblk][0] - q.mv[qblk][0]) >= 4 || std::abs(p.mv[pblk][1] - q.mv[qblk][1]) >= 4) return 1;
  return 0;
}

void PadPlane(uint8_t* origin, int stride, int width, int height, int border) {
  for (int y = 0; y < height; ++y) {
    uint8_t* row = origin + y * stride;
    std::memset(row - border, row[0], static_cast<size_t>(border));
    std::memset(row + width, row[width - 1], static_cast<size_t>(border));
  }
  const uint8_t* first = origin - border;
  const uint8_t* last = origin + (height - 1) * stride - border;
  for (int y = 1; y <= border; ++y) {
    std::memcpy(origin - y * stride - border, first, static_cast<size_t>(width + 2 * border));
    std::memcpy(origin + (height - 1 + y) * stride - border, last, static_cast<size_t>(width + 2 * border));
  }
}

}  // namespace

void SliceDecoder::DeblockMb(int addr) {
  const MbInfo& q = mbs_[addr];
  if (q.deblock_idc == 1) return;
  const int w = geo_.width_mbs;
  const int mb_x = addr % w, mb_y = addr / w;
  const bool left = mb_x > 0 && (q.deblock_idc != 2 || mbs_[addr - 1].slice_id == q.slice_id);
  const bool top = mb_y > 0 && (q.deblock_idc != 2 || mbs_[addr - w].slice_id == q.slice_id);
  const int ls = geo_.luma_stride, cs = geo_.chroma_stride;
  uint8_t* luma = picture_->luma + mb_y * 16 * ls + mb_x * 16;
  uint8_t* chroma[2] = {picture_->cb + mb_y * 8 * cs + mb_x * 8, picture_->cr + mb_y * 8 * cs + mb_x * 8};
  // Inside a macroblock with one motion and no coefficients every internal edge has bS 0.
  const bool one_motion = q.kind == kMbPSkip || q.kind == kMbP16x16;
  const bool quiet_inside = !IsIntra(q.kind) && q.nonzero == 0 && one_motion;
  for (int dir = 0; dir < 2; ++dir) {
    for (int e = 0; e < 4; ++e) {
      if (e == 0 && !(dir == 0 ? left : top)) continue;
      if (e != 0 && quiet_inside) break;
      if (q.transform8x8 && (e & 1)) continue;
      const MbInfo& p = e != 0 ? q : dir == 0 ? mbs_[addr - 1] : mbs_[addr - w];
      int bs[4];
      bool uniform = false;
      const bool p_one_motion = p.kind == kMbPSkip || p.kind == kMbP16x16;
      if (e == 0 && one_motion && p_one_motion && !IsIntra(p.kind) && !IsIntra(q.kind) &&
          ((p.nonzero | q.nonzero) & (dir == 0 ? 0x9999u : 0xf00fu)) == 0) {
        // Two whole-macroblock motions meet: one strength for the whole edge.
        const int s = Strength(p, dir == 0 ? 3 : 12, q, 0, true);
        if (s == 0) continue;
        bs[0] = bs[1] = bs[2] = bs[3] = s;
        uniform = true;
      }
      // Inside a macroblock with one motion only the coefficients decide.
      const bool coefficients_only = e != 0 && one_motion && !IsIntra(q.kind);
      for (int i = 0; i < 4 && !uniform; ++i) {
        const int qblk = dir == 0 ? i * 4 + e : e * 4 + i;
        const int pblk = dir == 0 ? (e == 0 ? i * 4 + 3 : i * 4 + e - 1) : (e == 0 ? 12 + i : (e - 1) * 4 + i);
        bs[i] = coefficients_only ? (((q.nonzero >> qblk) | (q.nonzero >> pblk)) & 1) * 2
                                  : Strength(p, pblk, q, qblk, e == 0);
      }
      if ((bs[0] | bs[1] | bs[2] | bs[3]) == 0) continue;
      const int qp_av = (p.qp + q.qp + 1) >> 1;
      const int index_a = std::clamp(qp_av + q.filter_offset_a, 0, 51);
      const int index_b = std::clamp(qp_av + q.filter_offset_b, 0, 51);
      const int alpha = ovx_h264::kDeblockAlpha[index_a], beta = ovx_h264::kDeblockBeta[index_b];
      uint8_t* pix = dir == 0 ? luma + 4 * e : luma + 4 * e * ls;
      int8_t tc0[4];
      if (bs[0] == 4) {
        if (alpha != 0 && beta != 0)
          (dir == 0 ? dsp_->deblock_luma_intra_ver : dsp_->deblock_luma_intra_hor)(pix, ls, alpha, beta);
      } else {
        for (int i = 0; i < 4; ++i)
          tc0[i] = bs[i] ? static_cast<int8_t>(ovx_h264::kDeblockTc0[index_a][bs[i] - 1]) : int8_t{-1};
        if (alpha != 0 && beta != 0)
          (dir == 0 ? dsp_->deblock_luma_ver : dsp_->deblock_luma_hor)(pix, ls, alpha, beta, tc0);
      }
      if (e & 1) continue;
      for (int comp = 0; comp < 2; ++comp) {
        const int cqp = (p.qpc[comp] + q.qpc[comp] + 1) >> 1;
        const int ca = std::clamp(cqp + q.filter_offset_a, 0, 51);
        const int cb = std::clamp(cqp + q.filter_offset_b, 0, 51);
        const int calpha = ovx_h264::kDeblockAlpha[ca], cbeta = ovx_h264::kDeblockBeta[cb];
        if (calpha == 0 || cbeta == 0) continue;
        uint8_t* cpix = dir == 0 ? chroma[comp] + 2 * e : chroma[comp] + 2 * e * cs;
        if (bs[0] == 4) {
          (dir == 0 ? dsp_->deblock_chroma_intra_ver : dsp_->deblock_chroma_intra_hor)(cpix, cs, calpha, cbeta);
        } else {
          int8_t ctc[4];
          for (int i = 0; i < 4; ++i)
            ctc[i] = bs[i] ? static_cast<int8_t>(ovx_h264::kDeblockTc0[ca][bs[i] - 1]) : int8_t{-1};
          (dir == 0 ? dsp_->deblock_chroma_ver : dsp_->deblock_chroma_hor)(cpix, cs, calpha, cbeta, ctc);
        }
      }
    }
  }
}

void SliceDecoder::PadBorders() {
  PadPlane(picture_->luma, geo_.luma_stride, geo_.width_mbs * 16, geo_.height_mbs * 16, kLumaBorder);
  PadPlane(picture_->cb, geo_.chroma_stride, geo_.width_mbs * 8, geo_.height_mbs * 8, kChromaBorder);
  PadPlane(picture_->cr, geo_.chroma_stride, geo_.width_mbs * 8, geo_.height_mbs * 8, kChromaBorder);
}

void SliceDecoder::FinishPicture() {
  for (int addr = 0; addr < geo_.mb_count; ++addr) DeblockMb(addr);
  PadBorders();
}

}  // namespace ovx_h264d
