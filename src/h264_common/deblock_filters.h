#pragma once
// The sample filters of the H.264 deblocking filter on one line of samples across an edge: 8.7.2.3 for
// bS below 4 and 8.7.2.4 for bS 4. `q0` points at the first sample past the edge and `step` crosses it.
// Which lines an edge has, their bS and the plane layout stay with the callers.
#include <cstdint>
#include <cstdlib>

namespace ovx_h264 {

inline uint8_t ClipSample(int v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }
inline int Clip3(int lo, int hi, int v) { return v < lo ? lo : (v > hi ? hi : v); }

// filterSamplesFlag of 8.7.2.2: the line changes only where the edge looks like a blocking artefact.
inline bool FiltersLine(const uint8_t* q0, int step, int alpha, int beta) {
  const int p0 = q0[-step], p1 = q0[-2 * step], q = q0[0], q1 = q0[step];
  return std::abs(p0 - q) < alpha && std::abs(p1 - p0) < beta && std::abs(q1 - q) < beta;
}

// Luma, bS 1 to 3, with the tC0 of the line's bS.
inline void FilterLumaLine(uint8_t* q0, int step, int alpha, int beta, int tc0) {
  if (!FiltersLine(q0, step, alpha, beta)) return;
  const int p0 = q0[-step], p1 = q0[-2 * step], p2 = q0[-3 * step];
  const int q = q0[0], q1 = q0[step], q2 = q0[2 * step];
  int tc = tc0;
  if (std::abs(p2 - p0) < beta) {
    q0[-2 * step] = static_cast<uint8_t>(p1 + Clip3(-tc0, tc0, ((p2 + ((p0 + q + 1) >> 1)) >> 1) - p1));
    ++tc;
  }
  if (std::abs(q2 - q) < beta) {
    q0[step] = static_cast<uint8_t>(q1 + Clip3(-tc0, tc0, ((q2 + ((p0 + q + 1) >> 1)) >> 1) - q1));
    ++tc;
  }
  const int delta = Clip3(-tc, tc, (((q - p0) << 2) + (p1 - q1) + 4) >> 3);
  q0[-step] = ClipSample(p0 + delta);
  q0[0] = ClipSample(q - delta);
}

// Luma, bS 4.
inline void FilterLumaLineStrong(uint8_t* q0, int step, int alpha, int beta) {
  if (!FiltersLine(q0, step, alpha, beta)) return;
  const int p0 = q0[-step], p1 = q0[-2 * step], p2 = q0[-3 * step], p3 = q0[-4 * step];
  const int q = q0[0], q1 = q0[step], q2 = q0[2 * step], q3 = q0[3 * step];
  const bool strong = std::abs(p0 - q) < (alpha >> 2) + 2;
  if (strong && std::abs(p2 - p0) < beta) {
    q0[-step] = static_cast<uint8_t>((p2 + 2 * p1 + 2 * p0 + 2 * q + q1 + 4) >> 3);
    q0[-2 * step] = static_cast<uint8_t>((p2 + p1 + p0 + q + 2) >> 2);
    q0[-3 * step] = static_cast<uint8_t>((2 * p3 + 3 * p2 + p1 + p0 + q + 4) >> 3);
  } else {
    q0[-step] = static_cast<uint8_t>((2 * p1 + p0 + q1 + 2) >> 2);
  }
  if (strong && std::abs(q2 - q) < beta) {
    q0[0] = static_cast<uint8_t>((p1 + 2 * p0 + 2 * q + 2 * q1 + q2 + 4) >> 3);
    q0[step] = static_cast<uint8_t>((p0 + q + q1 + q2 + 2) >> 2);
    q0[2 * step] = static_cast<uint8_t>((2 * q3 + 3 * q2 + q1 + q + p0 + 4) >> 3);
  } else {
    q0[0] = static_cast<uint8_t>((2 * q1 + q + p1 + 2) >> 2);
  }
}

// Chroma, bS 1 to 3: `tc` is tC0 + 1, since chroma only ever changes p0 and q0.
inline void FilterChromaLine(uint8_t* q0, int step, int alpha, int beta, int tc) {
  if (!FiltersLine(q0, step, alpha, beta)) return;
  const int p0 = q0[-step], p1 = q0[-2 * step], q = q0[0], q1 = q0[step];
  const int delta = Clip3(-tc, tc, (((q - p0) << 2) + (p1 - q1) + 4) >> 3);
  q0[-step] = ClipSample(p0 + delta);
  q0[0] = ClipSample(q - delta);
}

// Chroma, bS 4.
inline void FilterChromaLineStrong(uint8_t* q0, int step, int alpha, int beta) {
  if (!FiltersLine(q0, step, alpha, beta)) return;
  const int p0 = q0[-step], p1 = q0[-2 * step], q = q0[0], q1 = q0[step];
  q0[-step] = static_cast<uint8_t>((2 * p1 + p0 + q1 + 2) >> 2);
  q0[0] = static_cast<uint8_t>((2 * q1 + q + p1 + 2) >> 2);
}

}  // namespace ovx_h264
