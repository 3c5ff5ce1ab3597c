// Preparing a coded picture for reference: the in-loop deblocking filter of H.264 8.7 over the whole
// picture, the border replication and the three half-sample planes.
#include <cstdlib>
#include <cstring>

#include "h264_common/deblock_tables.h"
#include "h264_encoder/reference/reference_store.h"
#include "h264_encoder/residual/quant_tables.h"

namespace ovx_h264e {
namespace {

using ovx_h264::kDeblockAlpha;
using ovx_h264::kDeblockBeta;
using ovx_h264::kDeblockTc0;

// Boundary strength between two 4x4 blocks (p, q raster indices within their macroblocks).
int Strength(const MbInfo& p, int bp, const MbInfo& q, int bq, bool mb_edge) {
  if (IsIntra(p.type) || IsIntra(q.type)) return mb_edge ? 4 : 3;
  if (((p.nz_luma >> bp) & 1) || ((q.nz_luma >> bq) & 1)) return 2;
  if (p.ref != q.ref) return 1;
  if (std::abs(p.mv.x - q.mv.x) >= 4 || std::abs(p.mv.y - q.mv.y) >= 4) return 1;
  return 0;
}

// The non-zero mask as the deblocking sees it: an 8x8 transform block marks all four of its 4x4 blocks.
uint16_t EffectiveNz(const MbInfo& m) {
  if (!m.transform_8x8) return m.nz_luma;
  uint16_t out = 0;
  for (int b8 = 0; b8 < 4; ++b8) {
    const int x = (b8 & 1) * 2, y = (b8 >> 1) * 2;
    const uint16_t quad = static_cast<uint16_t>((1u << (y * 4 + x)) | (1u << (y * 4 + x + 1)) |
                                                (1u << ((y + 1) * 4 + x)) | (1u << ((y + 1) * 4 + x + 1)));
    if (m.nz_luma & quad) out |= quad;
  }
  return out;
}

void FilterEdge(const DspFunctionTable& dsp, uint8_t* luma, int ls, uint8_t* chroma, int cs, bool vertical,
                const int bs[4], int qp_luma, int qp_chroma, bool chroma_edge) {
  if (!(bs[0] | bs[1] | bs[2] | bs[3])) return;
  const int alpha = kDeblockAlpha[qp_luma], beta = kDeblockBeta[qp_luma];
  if (bs[0] == 4) {
    (vertical ? dsp.DeblockLumaVerEdgeIntra : dsp.DeblockLumaHorEdgeIntra)(luma, ls, alpha, beta);
  } else {
    int8_t tc[4];
    for (int i = 0; i < 4; ++i)
      tc[i] = bs[i] ? static_cast<int8_t>(kDeblockTc0[qp_luma][bs[i] - 1]) : static_cast<int8_t>(-1);
    (vertical ? dsp.DeblockLumaVerEdge : dsp.DeblockLumaHorEdge)(luma, ls, alpha, beta, tc);
  }
  if (!chroma_edge) return;
  const int ca = kDeblockAlpha[qp_chroma], cb = kDeblockBeta[qp_chroma];
  if (bs[0] == 4) {
    (vertical ? dsp.DeblockChromaVerEdgeIntra : dsp.DeblockChromaHorEdgeIntra)(chroma, cs, ca, cb);
  } else {
    int8_t tc[4];
    for (int i = 0; i < 4; ++i)
      tc[i] = bs[i] ? static_cast<int8_t>(kDeblockTc0[qp_chroma][bs[i] - 1] + 1) : static_cast<int8_t>(0);
    (vertical ? dsp.DeblockChromaVerEdge : dsp.DeblockChromaHorEdge)(chroma, cs, ca, cb, tc);
  }
}

void DeblockPicture(Encoder& enc, FrameRecord& f) {
  const Geometry& g = enc.geo;
  const DspFunctionTable& dsp = enc.dsp;
  const int ls = g.luma_stride, cs = g.chroma_stride;
  const int offset = enc.pps.chroma_qp_index_offset;
  for (int mby = 0; mby < g.mb_height; ++mby)
    for (int mbx = 0; mbx < g.mb_width; ++mbx) {
      MbInfo q = f.mb[mby * g.mb_width + mbx];
      q.nz_luma = EffectiveNz(q);
      uint8_t* luma = f.luma[0] + mby * 16 * ls + mbx * 16;
      uint8_t* chroma = f.chroma + mby * 8 * cs + mbx * 16;
      const int qpc_q = ChromaQp(q.qp, offset);
      for (int dir = 0; dir < 2; ++dir) {
        const bool vertical = dir == 0;
        for (int e = 0; e < 4; ++e) {
          if (e == 0 && (vertical ? mbx == 0 : mby == 0)) continue;
          if (e % 2 == 1 && q.transform_8x8) continue;
          MbInfo p = q;
          if (e == 0) {
            p = f.mb[vertical ? mby * g.mb_width + mbx - 1 : (mby - 1) * g.mb_width + mbx];
            p.nz_luma = EffectiveNz(p);
          }
          int bs[4];
          for (int i = 0; i < 4; ++i) {
            const int bq = vertical ? i * 4 + e : e * 4 + i;
            const int bp = e == 0 ? (vertical ? i * 4 + 3 : 12 + i) : (vertical ? bq - 1 : bq - 4);
            // Inside an inter macroblock both sides share the reference and the vector: only the
            // coefficients decide.
            bs[i] = e == 0 || IsIntra(q.type) ? Strength(p, bp, q, bq, e == 0)
                                              : (((q.nz_luma >> bp) | (q.nz_luma >> bq)) & 1) * 2;
          }
          const int qp_l = (p.qp + q.qp + 1) >> 1;
          const int qp_c = (ChromaQp(p.qp, offset) + qpc_q + 1) >> 1;
          uint8_t* lp = vertical ? luma + 4 * e : luma + 4 * e * ls;
          uint8_t* cp = vertical ? chroma + 4 * e : chroma + 2 * e * cs;  // chroma edges at luma edges 0 and 8
          FilterEdge(dsp, lp, ls, cp, cs, vertical, bs, qp_l, qp_c, e % 2 == 0);
        }
      }
    }
}

void ExtendBorders(const Encoder& enc, FrameRecord& f) {
  const Geometry& g = enc.geo;
  const int w = g.mb_width * 16, h = g.mb_height * 16, ls = g.luma_stride;
  uint8_t* y = f.luma[0];
  for (int r = 0; r < h; ++r) {
    uint8_t* row = y + r * ls;
    std::memset(row - kLumaBorder, row[0], kLumaBorder);
    std::memset(row + w, row[w - 1], kLumaBorder);
  }
  for (int r = 1; r <= kLumaBorder; ++r) {
    std::memcpy(y - r * ls - kLumaBorder, y - kLumaBorder, static_cast<size_t>(w + 2 * kLumaBorder));
    std::memcpy(y + (h - 1 + r) * ls - kLumaBorder, y + (h - 1) * ls - kLumaBorder,
                static_cast<size_t>(w + 2 * kLumaBorder));
  }
  const int cs = g.chroma_stride, ch = h / 2;
  const int pairs = kChromaBorderRows;
  uint8_t* c = f.chroma;
  for (int r = 0; r < ch; ++r) {
    uint8_t* row = c + r * cs;
    for (int k = 1; k <= pairs; ++k) {
      row[-2 * k] = row[0];
      row[-2 * k + 1] = row[1];
      row[w + 2 * (k - 1)] = row[w - 2];
      row[w + 2 * (k - 1) + 1] = row[w - 1];
    }
  }
  for (int r = 1; r <= kChromaBorderRows; ++r) {
    std::memcpy(c - r * cs - 2 * pairs, c - 2 * pairs, static_cast<size_t>(w + 4 * pairs));
    std::memcpy(c + (ch - 1 + r) * cs - 2 * pairs, c + (ch - 1) * cs - 2 * pairs, static_cast<size_t>(w + 4 * pairs));
  }
}

}  // namespace

void FinishReferencePicture(Encoder& enc) {
  FrameRecord& f = *enc.current;
  DeblockPicture(enc, f);
  ExtendBorders(enc, f);
  // The half-sample planes cover 24 samples around the picture, which bounds the motion search.
  const Geometry& g = enc.geo;
  const int ls = g.luma_stride;
  const int off = -24 * ls - 24;
  enc.dsp.HpelFilter(f.luma[1] + off, f.luma[2] + off, f.luma[3] + off, f.luma[0] + off, ls, g.mb_width * 16 + 48,
                     g.mb_height * 16 + 48, enc.hpel_buf);
}

}  // namespace ovx_h264e
