// Edge filters of H.264 8.7.2.3 (normal, bS 1..3) and 8.7.2.4 (strong, bS 4). Chroma is interleaved:
// one call filters U and V with the same thresholds.
#include "h264_common/deblock_filters.h"
#include "h264_encoder/dsp/dsp_table.h"
#include "h264_encoder/dsp/kernels_c.h"

namespace ovx_h264e {
namespace {

using ovx_h264::FilterChromaLine;
using ovx_h264::FilterChromaLineStrong;
using ovx_h264::FilterLumaLine;
using ovx_h264::FilterLumaLineStrong;

}  // namespace

// Each tc entry serves four rows, so row 5 uses tc[1]. A negative entry leaves its four rows
// untouched, while zero still filters, unlike chroma below. The step of 1 walks across the edge
// from sample to sample.
void AvcDeblockLumaVerEdge_C(uint8_t* pix, int stride, int alpha, int beta, const int8_t tc[4]) {
  for (int i = 0; i < 16; ++i)
    if (tc[i >> 2] >= 0) FilterLumaLine(pix + i * stride, 1, alpha, beta, tc[i >> 2]);
}

// Same as the vertical edge with the steps swapped: columns are visited one by one and the filter
// crosses the edge by whole rows.
void AvcDeblockLumaHorEdge_C(uint8_t* pix, int stride, int alpha, int beta, const int8_t tc[4]) {
  for (int i = 0; i < 16; ++i)
    if (tc[i >> 2] >= 0) FilterLumaLine(pix + i, stride, alpha, beta, tc[i >> 2]);
}

// There is no tc and thus no way to skip a quarter: all 16 lines take the strong filter.
void AvcDeblockLumaVerEdgeIntra_C(uint8_t* pix, int stride, int alpha, int beta) {
  for (int i = 0; i < 16; ++i) FilterLumaLineStrong(pix + i * stride, 1, alpha, beta);
}

void AvcDeblockLumaHorEdgeIntra_C(uint8_t* pix, int stride, int alpha, int beta) {
  for (int i = 0; i < 16; ++i) FilterLumaLineStrong(pix + i, stride, alpha, beta);
}

namespace {

// Eight positions along the edge, each a U and a V byte; quarter k covers positions 2k and 2k + 1.
void DeblockChromaNormal(uint8_t* pix, int across, int along, int alpha, int beta, const int8_t tc[4]) {
  for (int pos = 0; pos < 8; ++pos) {
    const int t = tc[pos >> 1];
    // Zero is skipped too, so callers can switch off a quarter with either 0 or a negative value.
    if (t <= 0) continue;
    uint8_t* p = pix + pos * along;
    FilterChromaLine(p, across, alpha, beta, t);
    FilterChromaLine(p + 1, across, alpha, beta, t);
  }
}
void DeblockChromaStrong(uint8_t* pix, int across, int along, int alpha, int beta) {
  for (int pos = 0; pos < 8; ++pos) {
    uint8_t* p = pix + pos * along;
    FilterChromaLineStrong(p, across, alpha, beta);
    FilterChromaLineStrong(p + 1, across, alpha, beta);
  }
}
}  // namespace

void AvcDeblockChromaVerEdge_C(uint8_t* pix, int stride, int alpha, int beta, const int8_t tc[4]) {
  // Neighbours of the same component lie 2 bytes apart, because U and V alternate; a step of 1
  // would mix the two.
  DeblockChromaNormal(pix, 2, stride, alpha, beta, tc);
}

void AvcDeblockChromaHorEdge_C(uint8_t* pix, int stride, int alpha, int beta, const int8_t tc[4]) {
  // Here the positions are 2 bytes apart along the edge, 16 bytes in all, and the filter crosses
  // it by rows.
  DeblockChromaNormal(pix, stride, 2, alpha, beta, tc);
}

void AvcDeblockChromaVerEdgeIntra_C(uint8_t* pix, int stride, int alpha, int beta) {
  DeblockChromaStrong(pix, 2, stride, alpha, beta);
}

void AvcDeblockChromaHorEdgeIntra_C(uint8_t* pix, int stride, int alpha, int beta) {
  DeblockChromaStrong(pix, stride, 2, alpha, beta);
}

// Fills only the deblocking entries, with the plain C versions, and leaves the rest of the table
// alone.
void DeblockFuncInit(DspFunctionTable& t) {
  t.DeblockLumaVerEdge = AvcDeblockLumaVerEdge_C;
  t.DeblockLumaHorEdge = AvcDeblockLumaHorEdge_C;
  t.DeblockChromaVerEdge = AvcDeblockChromaVerEdge_C;
  t.DeblockChromaHorEdge = AvcDeblockChromaHorEdge_C;
  t.DeblockLumaVerEdgeIntra = AvcDeblockLumaVerEdgeIntra_C;
  t.DeblockLumaHorEdgeIntra = AvcDeblockLumaHorEdgeIntra_C;
  t.DeblockChromaVerEdgeIntra = AvcDeblockChromaVerEdgeIntra_C;
  t.DeblockChromaHorEdgeIntra = AvcDeblockChromaHorEdgeIntra_C;
}

}  // namespace ovx_h264e
