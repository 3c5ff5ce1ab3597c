// Edge filters of H.264 8.7.2.3 (normal, bS 1..3) and 8.7.2.4 (strong, bS 4). Chroma is interleaved:
// one call filters U and V with the same thresholds.
#include <cstdlib>

#include "h264_encoder/dsp/dsp_table.h"

namespace ovx_h264e {
namespace {

inline uint8_t Clip1(int v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }
inline int Clip3(int lo, int hi, int v) { return v < lo ? lo : (v > hi ? hi : v); }

// One luma line: pix at q0, `across` the step to the other side.
inline void LumaNormal(uint8_t* pix, int across, int alpha, int beta, int tc0) {
  const int p0 = pix[-across], p1 = pix[-2 * across], p2 = pix[-3 * across];
  const int q0 = pix[0], q1 = pix[across], q2 = pix[2 * across];
  if (std::abs(p0 - q0) >= alpha || std::abs(p1 - p0) >= beta || std::abs(q1 - q0) >= beta) return;
  int tc = tc0;
  if (std::abs(p2 - p0) < beta) {
    pix[-2 * across] = static_cast<uint8_t>(p1 + Clip3(-tc0, tc0, ((p2 + ((p0 + q0 + 1) >> 1)) >> 1) - p1));
    ++tc;
  }
  if (std::abs(q2 - q0) < beta) {
    pix[across] = static_cast<uint8_t>(q1 + Clip3(-tc0, tc0, ((q2 + ((p0 + q0 + 1) >> 1)) >> 1) - q1));
    ++tc;
  }
  const int delta = Clip3(-tc, tc, (((q0 - p0) << 2) + (p1 - q1) + 4) >> 3);
  pix[-across] = Clip1(p0 + delta);
  pix[0] = Clip1(q0 - delta);
}

inline void LumaStrong(uint8_t* pix, int across, int alpha, int beta) {
  const int p0 = pix[-across], p1 = pix[-2 * across], p2 = pix[-3 * across], p3 = pix[-4 * across];
  const int q0 = pix[0], q1 = pix[across], q2 = pix[2 * across], q3 = pix[3 * across];
  if (std::abs(p0 - q0) >= alpha || std::abs(p1 - p0) >= beta || std::abs(q1 - q0) >= beta) return;
  const bool strong = std::abs(p0 - q0) < (alpha >> 2) + 2;
  if (strong && std::abs(p2 - p0) < beta) {
    pix[-across] = static_cast<uint8_t>((p2 + 2 * p1 + 2 * p0 + 2 * q0 + q1 + 4) >> 3);
    pix[-2 * across] = static_cast<uint8_t>((p2 + p1 + p0 + q0 + 2) >> 2);
    pix[-3 * across] = static_cast<uint8_t>((2 * p3 + 3 * p2 + p1 + p0 + q0 + 4) >> 3);
  } else {
    pix[-across] = static_cast<uint8_t>((2 * p1 + p0 + q1 + 2) >> 2);
  }
  if (strong && std::abs(q2 - q0) < beta) {
    pix[0] = static_cast<uint8_t>((p1 + 2 * p0 + 2 * q0 + 2 * q1 + q2 + 4) >> 3);
    pix[across] = static_cast<uint8_t>((p0 + q0 + q1 + q2 + 2) >> 2);
    pix[2 * across] = static_cast<uint8_t>((2 * q3 + 3 * q2 + q1 + q0 + p0 + 4) >> 3);
  } else {
    pix[0] = static_cast<uint8_t>((2 * q1 + q0 + p1 + 2) >> 2);
  }
}

void LumaVer(uint8_t* pix, int stride, int alpha, int beta, const int8_t tc[4]) {
  for (int i = 0; i < 16; ++i)
    if (tc[i >> 2] >= 0) LumaNormal(pix + i * stride, 1, alpha, beta, tc[i >> 2]);
}
void LumaHor(uint8_t* pix, int stride, int alpha, int beta, const int8_t tc[4]) {
  for (int i = 0; i < 16; ++i)
    if (tc[i >> 2] >= 0) LumaNormal(pix + i, stride, alpha, beta, tc[i >> 2]);
}
void LumaVerIntra(uint8_t* pix, int stride, int alpha, int beta) {
  for (int i = 0; i < 16; ++i) LumaStrong(pix + i * stride, 1, alpha, beta);
}
void LumaHorIntra(uint8_t* pix, int stride, int alpha, int beta) {
  for (int i = 0; i < 16; ++i) LumaStrong(pix + i, stride, alpha, beta);
}

inline bool ChromaPasses(const uint8_t* pix, int across, int alpha, int beta) {
  const int p0 = pix[-across], p1 = pix[-2 * across], q0 = pix[0], q1 = pix[across];
  return std::abs(p0 - q0) < alpha && std::abs(p1 - p0) < beta && std::abs(q1 - q0) < beta;
}

// Eight positions along the edge, each a U and a V byte; quarter k covers positions 2k and 2k + 1.
void DeblockChromaNormal(uint8_t* pix, int across, int along, int alpha, int beta, const int8_t tc[4]) {
  for (int pos = 0; pos < 8; ++pos) {
    const int t = tc[pos >> 1];
    if (t <= 0) continue;
    for (int c = 0; c < 2; ++c) {
      uint8_t* p = along == 2 ? pix + pos * 2 + c : pix + pos * along + c;
      if (!ChromaPasses(p, across, alpha, beta)) continue;
      const int p0 = p[-across], p1 = p[-2 * across], q0 = p[0], q1 = p[across];
      const int delta = Clip3(-t, t, (((q0 - p0) << 2) + (p1 - q1) + 4) >> 3);
      p[-across] = Clip1(p0 + delta);
      p[0] = Clip1(q0 - delta);
    }
  }
}
void DeblockChromaStrong(uint8_t* pix, int across, int along, int alpha, int beta) {
  for (int pos = 0; pos < 8; ++pos)
    for (int c = 0; c < 2; ++c) {
      uint8_t* p = along == 2 ? pix + pos * 2 + c : pix + pos * along + c;
      if (!ChromaPasses(p, across, alpha, beta)) continue;
      const int p0 = p[-across], p1 = p[-2 * across], q0 = p[0], q1 = p[across];
      p[-across] = static_cast<uint8_t>((2 * p1 + p0 + q1 + 2) >> 2);
      p[0] = static_cast<uint8_t>((2 * q1 + q0 + p1 + 2) >> 2);
    }
}
void ChromaVer(uint8_t* pix, int stride, int alpha, int beta, const int8_t tc[4]) {
  DeblockChromaNormal(pix, 2, stride, alpha, beta, tc);
}
void ChromaHor(uint8_t* pix, int stride, int alpha, int beta, const int8_t tc[4]) {
  DeblockChromaNormal(pix, stride, 2, alpha, beta, tc);
}
void ChromaVerIntra(uint8_t* pix, int stride, int alpha, int beta) { DeblockChromaStrong(pix, 2, stride, alpha, beta); }
void ChromaHorIntra(uint8_t* pix, int stride, int alpha, int beta) { DeblockChromaStrong(pix, stride, 2, alpha, beta); }

}  // namespace

void DeblockFuncInit(DspFunctionTable& t) {
  t.DeblockLumaVerEdge = LumaVer;
  t.DeblockLumaHorEdge = LumaHor;
  t.DeblockChromaVerEdge = ChromaVer;
  t.DeblockChromaHorEdge = ChromaHor;
  t.DeblockLumaVerEdgeIntra = LumaVerIntra;
  t.DeblockLumaHorEdgeIntra = LumaHorIntra;
  t.DeblockChromaVerEdgeIntra = ChromaVerIntra;
  t.DeblockChromaHorEdgeIntra = ChromaHorIntra;
}

}  // namespace ovx_h264e
