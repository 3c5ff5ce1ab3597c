// Intra predictors, in place in the reconstruction buffer (stride 32) from the neighbours standing in the
// row above, the column to the left and the corner. H.264 8.3.1.2, 8.3.2.2, 8.3.3 and 8.3.4.
#include <cstring>

#include "h264_common/intra_plane.h"
#include "h264_encoder/dsp/dsp_table.h"
#include "h264_encoder/dsp/kernels_c.h"

namespace ovx_h264e {
namespace {

// One row down is + S and the row above the block is - S, so every rec or dst pointer here must
// belong to a buffer with that stride.
constexpr int S = kRecStride;

// Plane gradients can run past the sample range at the block's corners, and a bare cast would wrap
// 256 to 0.
inline uint8_t Clip(int v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// Goes row by row because the buffer's rows are wider than the block; one memset of w * h bytes
// would overwrite the neighbouring samples.
inline void Fill(uint8_t* p, int w, int h, uint8_t v) {
  for (int y = 0; y < h; ++y) std::memset(p + y * S, v, w);
}

template <int N>
void Ver(uint8_t* rec) {
  for (int y = 0; y < N; ++y) std::memcpy(rec + y * S, rec - S, N);
}
template <int N>
void Hor(uint8_t* rec) {
  for (int y = 0; y < N; ++y) std::memset(rec + y * S, rec[y * S - 1], N);
}
template <int N, int kShift>
int SumTop(const uint8_t* rec) {
  int s = 0;
  for (int x = 0; x < N; ++x) s += rec[x - S];
  return s;
}
template <int N>
int SumLeft(const uint8_t* rec) {
  int s = 0;
  for (int y = 0; y < N; ++y) s += rec[y * S - 1];
  return s;
}

}  // namespace

void AvcIntraLumaVer16x16_C(uint8_t* rec) { Ver<16>(rec); }
void AvcIntraLumaHor16x16_C(uint8_t* rec) { Hor<16>(rec); }
// The mean of 32 neighbours, halves rounded up: a top row of 100 and a left column of 101 give
// (1600 + 1616 + 16) >> 5 = 101. The one-sided forms below divide 16 samples, so their rounding
// term and shift shrink with the count.
void AvcIntraLumaDc16x16_C(uint8_t* rec) {
  Fill(rec, 16, 16, static_cast<uint8_t>((SumTop<16, 0>(rec) + SumLeft<16>(rec) + 16) >> 5));
}
void AvcIntraLumaVer4x4_C(uint8_t* rec) { Ver<4>(rec); }
void AvcIntraLumaHor4x4_C(uint8_t* rec) { Hor<4>(rec); }
void AvcIntraLumaDc4x4_C(uint8_t* rec) {
  Fill(rec, 4, 4, static_cast<uint8_t>((SumTop<4, 0>(rec) + SumLeft<4>(rec) + 4) >> 3));
}

void AvcIntraLumaDcLeft16x16_C(uint8_t* rec) { Fill(rec, 16, 16, static_cast<uint8_t>((SumLeft<16>(rec) + 8) >> 4)); }
void AvcIntraLumaDcTop16x16_C(uint8_t* rec) { Fill(rec, 16, 16, static_cast<uint8_t>((SumTop<16, 0>(rec) + 8) >> 4)); }
void AvcIntraLumaDcNone16x16_C(uint8_t* rec) { Fill(rec, 16, 16, 128); }
void AvcIntraLumaPlane16x16_C(uint8_t* rec) {
  const auto [a, b, c] = ovx_h264::PlaneParameters<16>(rec, S);
  // b is the step per column and c the step per row, both in 1/32 sample, and the sample at (7, 7)
  // is (a + 16) >> 5.
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) rec[y * S + x] = Clip((a + b * (x - 7) + c * (y - 7) + 16) >> 5);
}

void AvcIntraLumaDcLeft4x4_C(uint8_t* rec) { Fill(rec, 4, 4, static_cast<uint8_t>((SumLeft<4>(rec) + 2) >> 2)); }
void AvcIntraLumaDcTop4x4_C(uint8_t* rec) { Fill(rec, 4, 4, static_cast<uint8_t>((SumTop<4, 0>(rec) + 2) >> 2)); }
void AvcIntraLumaDcNone4x4_C(uint8_t* rec) { Fill(rec, 4, 4, 128); }

namespace {
// Neighbours of a 4x4 block: top t[0..7] (4..7 top-right), left l[0..3], corner c.
struct Nb4 {
  // Held as int so the filter sums don't overflow a byte. The constructor reads all 13 neighbours
  // whichever mode is being built, so they must be readable even where the mode ignores them.
  int t[8], l[4], c;
  explicit Nb4(const uint8_t* rec) {
    for (int i = 0; i < 8; ++i) t[i] = rec[i - S];
    for (int i = 0; i < 4; ++i) l[i] = rec[i * S - 1];
    c = rec[-S - 1];
  }
};
// The 1-2-1 filter with rounding: F3(10, 20, 30) = 82 >> 2 = 20. For inputs of 0..255 the result
// stays in 0..255, so the cast loses nothing.
inline uint8_t F3(int a, int b, int c) { return static_cast<uint8_t>((a + 2 * b + c + 2) >> 2); }
inline uint8_t F2(int a, int b) { return static_cast<uint8_t>((a + b + 1) >> 1); }
}  // namespace

void AvcIntraLumaDdl4x4_C(uint8_t* rec) {
  const Nb4 n(rec);
  for (int y = 0; y < 4; ++y) {
    // Samples with equal x + y share a value. The last one, (3, 3), would need t[8], which doesn't
    // exist, so t[7] is repeated in its place.
    for (int x = 0; x < 4; ++x)
      rec[y * S + x] = (x == 3 && y == 3) ? F3(n.t[6], n.t[7], n.t[7]) : F3(n.t[x + y], n.t[x + y + 1], n.t[x + y + 2]);
  }
}
void AvcIntraLumaDdr4x4_C(uint8_t* rec) {
  const Nb4 n(rec);
  // T and L both give the corner for index -1, so a filter centred on the first top or left sample
  // can reach around the corner. At x = 1, y = 0 it reads c, t[0], t[1].
  auto T = [&](int x) { return x < 0 ? n.c : n.t[x]; };
  auto L = [&](int y) { return y < 0 ? n.c : n.l[y]; };
  uint8_t out[4][4];
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) {
      if (x > y) {
        out[y][x] = F3(T(x - y - 2), T(x - y - 1), T(x - y));
      } else if (x < y) {
        out[y][x] = F3(L(y - x - 2), L(y - x - 1), L(y - x));
      } else {
        out[y][x] = F3(n.t[0], n.c, n.l[0]);
      }
    }
  }
  for (int y = 0; y < 4; ++y) std::memcpy(rec + y * S, out[y], 4);
}
void AvcIntraLumaVr4x4_C(uint8_t* rec) {
  const Nb4 n(rec);
  // With y of 0 or more the x argument is ignored and the left column is read.
  auto P = [&](int x, int y) { return y < 0 ? (x < 0 ? n.c : n.t[x]) : n.l[y]; };  // x == -1 for left
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) {
      // z picks the filter: even and not negative averages two top samples, odd filters three, and
      // negative values turn the corner into the left column. At x = 1, y = 2, z is 0 and the
      // result is F2(c, t[0]).
      const int z = 2 * x - y;
      uint8_t v;
      if (z >= 0 && (z & 1) == 0) {
        v = F2(P(x - (y >> 1) - 1, -1), P(x - (y >> 1), -1));
      } else if (z >= 0) {
        v = F3(P(x - (y >> 1) - 2, -1), P(x - (y >> 1) - 1, -1), P(x - (y >> 1), -1));
      } else if (z == -1) {
        v = F3(P(-1, 0), P(-1, -1), P(0, -1));
      } else {
        // Reached only at x = 0 with y = 2 or 3; y = 3 filters l[2], l[1], l[0].
        v = F3(P(-1, y - 1), P(-1, y - 2), P(-1, y - 3));
      }
      rec[y * S + x] = v;
    }
  }
}
void AvcIntraLumaHd4x4_C(uint8_t* rec) {
  const Nb4 n(rec);
  auto P = [&](int x, int y) { return y < 0 ? (x < 0 ? n.c : n.t[x]) : n.l[y]; };
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) {
      // The Vr scheme with x and y exchanged, so the left column leads and the top row serves the
      // negative z. At x = 3, y = 0, z is -3 and t[2], t[1], t[0] are filtered.
      const int z = 2 * y - x;
      uint8_t v;
      if (z >= 0 && (z & 1) == 0) {
        v = F2(P(-1, y - (x >> 1) - 1), P(-1, y - (x >> 1)));
      } else if (z >= 0) {
        v = F3(P(-1, y - (x >> 1) - 2), P(-1, y - (x >> 1) - 1), P(-1, y - (x >> 1)));
      } else if (z == -1) {
        v = F3(P(-1, 0), P(-1, -1), P(0, -1));
      } else {
        v = F3(P(x - 1, -1), P(x - 2, -1), P(x - 3, -1));
      }
      rec[y * S + x] = v;
    }
  }
}
void AvcIntraLumaVl4x4_C(uint8_t* rec) {
  const Nb4 n(rec);
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) {
      // The pattern moves one sample right every two rows. The furthest read is at (3, 3), where i
      // = 4 takes t[4], t[5], t[6], so the top-right samples are needed.
      const int i = x + (y >> 1);
      rec[y * S + x] = (y & 1) ? F3(n.t[i], n.t[i + 1], n.t[i + 2]) : F2(n.t[i], n.t[i + 1]);
    }
  }
}
void AvcIntraLumaHu4x4_C(uint8_t* rec) {
  const Nb4 n(rec);
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) {
      // z counts half-sample steps down the left column. At x = 2, y = 1, z is 4 and l[2], l[3]
      // are averaged; z = 5 repeats l[3], and beyond that nothing is left to interpolate, so l[3]
      // is copied.
      const int z = x + 2 * y;
      uint8_t v;
      if (z > 5) {
        v = static_cast<uint8_t>(n.l[3]);
      } else if (z == 5) {
        v = F3(n.l[2], n.l[3], n.l[3]);
      } else if (z & 1) {
        v = F3(n.l[y + (x >> 1)], n.l[y + (x >> 1) + 1], n.l[y + (x >> 1) + 2]);
      } else {
        v = F2(n.l[y + (x >> 1)], n.l[y + (x >> 1) + 1]);
      }
      rec[y * S + x] = v;
    }
  }
}

// The upper and lower four rows each take the mean of their own four left samples, across the full
// width of eight.
void AvcIntraChromaDcLeft8x8_C(uint8_t* rec) {
  int l0 = 0, l1 = 0;
  for (int i = 0; i < 4; ++i) l0 += rec[i * S - 1], l1 += rec[(4 + i) * S - 1];
  Fill(rec, 8, 4, static_cast<uint8_t>((l0 + 2) >> 2));
  Fill(rec + 4 * S, 8, 4, static_cast<uint8_t>((l1 + 2) >> 2));
}
// Here the split is by columns: the left and right halves each use the four top samples above
// them.
void AvcIntraChromaDcTop8x8_C(uint8_t* rec) {
  int t0 = 0, t1 = 0;
  for (int i = 0; i < 4; ++i) t0 += rec[i - S], t1 += rec[4 + i - S];
  Fill(rec, 4, 8, static_cast<uint8_t>((t0 + 2) >> 2));
  Fill(rec + 4, 4, 8, static_cast<uint8_t>((t1 + 2) >> 2));
}
void AvcIntraChromaDcNone8x8_C(uint8_t* rec) { Fill(rec, 8, 8, 128); }
void AvcIntraChromaPlane8x8_C(uint8_t* rec) {
  const auto [a, b, c] = ovx_h264::PlaneParameters<8>(rec, S);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) rec[y * S + x] = Clip((a + b * (x - 3) + c * (y - 3) + 16) >> 5);
}

namespace {
// 8x8 luma from the filtered edge: left row y at e[14 - y], corner e[15], top x at e[16 + x].
inline int T8(const IntraEdge8x8* e, int x) { return x < 0 ? e->b[15] : e->b[16 + x]; }
// Index -1 gives the corner in both accessors, so the directional formulas need no special case
// there. L8 counts down in the array: L8(e, 0) is b[14] and L8(e, 7) is b[7].
inline int L8(const IntraEdge8x8* e, int y) { return y < 0 ? e->b[15] : e->b[14 - y]; }
inline void Fill8(uint8_t* dst, uint8_t v) { Fill(dst, 8, 8, v); }
}  // namespace

// Entries 7 to 14 are the eight left samples; 15 is the corner and stays out of the mean.
void AvcIntraLumaDcLeft8x8_C(uint8_t* dst, const IntraEdge8x8* e) {
  int s = 0;
  for (int i = 7; i <= 14; ++i) s += e->b[i];
  Fill8(dst, static_cast<uint8_t>((s + 4) >> 3));
}
void AvcIntraLumaDcTop8x8_C(uint8_t* dst, const IntraEdge8x8* e) {
  int s = 0;
  for (int i = 16; i <= 23; ++i) s += e->b[i];
  Fill8(dst, static_cast<uint8_t>((s + 4) >> 3));
}
void AvcIntraChromaDcNone8x8_C(uint8_t* dst, const IntraEdge8x8*) { Fill8(dst, 128); }
// Reads top samples 0 to 15, so the edge must have been filtered with its top-right part.
void AvcIntraLumaDdl8x8_C(uint8_t* dst, const IntraEdge8x8* e) {
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) {
      dst[y * S + x] = (x == 7 && y == 7) ? F3(T8(e, 14), T8(e, 15), T8(e, 15))
                                          : F3(T8(e, x + y), T8(e, x + y + 1), T8(e, x + y + 2));
    }
  }
}
void AvcIntraLumaDdr8x8_C(uint8_t* dst, const IntraEdge8x8* e) {
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) {
      uint8_t v;
      if (x > y) {
        v = F3(T8(e, x - y - 2), T8(e, x - y - 1), T8(e, x - y));
      } else if (x < y) {
        v = F3(L8(e, y - x - 2), L8(e, y - x - 1), L8(e, y - x));
      } else {
        v = F3(T8(e, 0), T8(e, -1), L8(e, 0));
      }
      dst[y * S + x] = v;
    }
  }
}
void AvcIntraLumaVr8x8_C(uint8_t* dst, const IntraEdge8x8* e) {
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) {
      const int z = 2 * x - y;
      uint8_t v;
      if (z >= 0 && (z & 1) == 0) {
        v = F2(T8(e, x - (y >> 1) - 1), T8(e, x - (y >> 1)));
      } else if (z >= 0) {
        v = F3(T8(e, x - (y >> 1) - 2), T8(e, x - (y >> 1) - 1), T8(e, x - (y >> 1)));
      } else if (z == -1) {
        v = F3(L8(e, 0), L8(e, -1), T8(e, 0));
      } else {
        // Below the diagonal the left column is read three samples at a time: x = 0, y = 7 filters
        // rows 6, 5 and 4, and x = 0, y = 2 ends on the corner.
        v = F3(L8(e, y - 2 * x - 1), L8(e, y - 2 * x - 2), L8(e, y - 2 * x - 3));
      }
      dst[y * S + x] = v;
    }
  }
}
void AvcIntraLumaHd8x8_C(uint8_t* dst, const IntraEdge8x8* e) {
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) {
      const int z = 2 * y - x;
      uint8_t v;
      if (z >= 0 && (z & 1) == 0) {
        v = F2(L8(e, y - (x >> 1) - 1), L8(e, y - (x >> 1)));
      } else if (z >= 0) {
        v = F3(L8(e, y - (x >> 1) - 2), L8(e, y - (x >> 1) - 1), L8(e, y - (x >> 1)));
      } else if (z == -1) {
        v = F3(L8(e, 0), L8(e, -1), T8(e, 0));
      } else {
        v = F3(T8(e, x - 2 * y - 1), T8(e, x - 2 * y - 2), T8(e, x - 2 * y - 3));
      }
      dst[y * S + x] = v;
    }
  }
}
void AvcIntraLumaVl8x8_C(uint8_t* dst, const IntraEdge8x8* e) {
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) {
      const int i = x + (y >> 1);
      dst[y * S + x] = (y & 1) ? F3(T8(e, i), T8(e, i + 1), T8(e, i + 2)) : F2(T8(e, i), T8(e, i + 1));
    }
  }
}
void AvcIntraLumaHu8x8_C(uint8_t* dst, const IntraEdge8x8* e) {
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) {
      // As in the 4x4 form, but the left column ends at row 7, which moves the limit from 5 to 13.
      const int z = x + 2 * y;
      uint8_t v;
      if (z > 13) {
        v = static_cast<uint8_t>(L8(e, 7));
      } else if (z == 13) {
        v = F3(L8(e, 6), L8(e, 7), L8(e, 7));
      } else if (z & 1) {
        v = F3(L8(e, y + (x >> 1)), L8(e, y + (x >> 1) + 1), L8(e, y + (x >> 1) + 2));
      } else {
        v = F2(L8(e, y + (x >> 1)), L8(e, y + (x >> 1) + 1));
      }
      dst[y * S + x] = v;
    }
  }
}

// Writes only the sections asked for: bit 1 of parts fills e[7..15], bit 2 fills e[16..23], and
// bit 4 adds e[24..32] but only together with bit 2. Other entries keep their old contents. In
// neighbours, 8 marks the corner as available and 4 the top-right samples.
void AvcIntraEdgeFilter8x8_C(const uint8_t* rec, IntraEdge8x8* edge, int neighbours, int parts) {
  uint8_t* e = edge->b;
  const uint8_t* t = rec - S;
  const int c = rec[-S - 1];
  auto l = [&](int y) { return rec[y * S - 1]; };
  const bool have_tl = (neighbours & 8) != 0, have_tr = (neighbours & 4) != 0;
  if (parts & 1) {
    e[15] = F3(t[0], c, l(0));
    // Without a corner, l(0) stands in for it, which makes the weights 3 and 1.
    e[14] = have_tl ? F3(c, l(0), l(1)) : F3(l(0), l(0), l(1));
    for (int y = 1; y <= 6; ++y) e[14 - y] = F3(l(y - 1), l(y), l(y + 1));
    e[7] = static_cast<uint8_t>((l(6) + 3 * l(7) + 2) >> 2);
  }
  if (parts & 2) {
    e[16] = have_tl ? F3(c, t[0], t[1]) : F3(t[0], t[0], t[1]);
    for (int x = 1; x <= 6; ++x) e[16 + x] = F3(t[x - 1], t[x], t[x + 1]);
    e[23] = have_tr ? F3(t[6], t[7], t[8]) : static_cast<uint8_t>((t[6] + 3 * t[7] + 2) >> 2);
    if (parts & 4) {
      if (have_tr) {
        for (int x = 8; x <= 14; ++x) e[16 + x] = F3(t[x - 1], t[x], t[x + 1]);
        e[31] = static_cast<uint8_t>((t[14] + 3 * t[15] + 2) >> 2);
      } else {
        // With no top-right samples t[7] is repeated, and filtering equal values returns the same
        // value, so it is stored directly.
        for (int x = 24; x <= 31; ++x) e[x] = t[7];
      }
      e[32] = e[31];
    }
  }
}

void AvcIntraLumaVer8x8_C(uint8_t* dst, const IntraEdge8x8* e) {
  for (int y = 0; y < 8; ++y) std::memcpy(dst + y * S, e->b + 16, 8);
}
void AvcIntraLumaHor8x8_C(uint8_t* dst, const IntraEdge8x8* e) {
  for (int y = 0; y < 8; ++y) std::memset(dst + y * S, e->b[14 - y], 8);
}
void AvcIntraLumaDc8x8_C(uint8_t* dst, const IntraEdge8x8* e) {
  int s = 0;
  for (int i = 7; i <= 14; ++i) s += e->b[i];
  for (int i = 16; i <= 23; ++i) s += e->b[i];
  Fill8(dst, static_cast<uint8_t>((s + 8) >> 4));
}

namespace {
// Built on the first call and shared afterwards; initialisation of a local static is thread-safe
// in C++.
const DspFunctionTable& PortableTable() {
  static const DspFunctionTable t = [] {
    DspFunctionTable c;
    InitDspTable(c, 0);
    return c;
  }();
  return t;
}
// The mode with the smallest total, the lowest one on a tie.
int PickMode(const int32_t total[9]) {
  int best = 0;
  for (int m = 1; m < 9; ++m)
    if (total[m] < total[best]) best = m;
  return best;
}
// Each trial writes only the 4x4 block, never its neighbours, so all nine modes predict from the
// same samples in the same place.
int IntraX9_4x4(const uint8_t* enc, uint8_t* rec, const uint16_t bitcost[9], PixelCmpFn metric) {
  const DspFunctionTable& t = PortableTable();
  int32_t total[9];
  for (int m = 0; m < 9; ++m) {
    t.IntraPred4x4[m](rec);
    total[m] = metric(enc, kEncStride, rec, S) + bitcost[m];
  }
  const int best = PickMode(total);
  // The loop leaves mode 8 in rec, so the winner is predicted again.
  t.IntraPred4x4[best](rec);
  // Mode in the upper half, cost in the lower: mode 2 at cost 300 returns 131372. The total must
  // stay below 65536 or it runs into the mode bits.
  return (best << 16) | total[best];
}
}  // namespace

int IntraSadX9_4x4_C(const uint8_t* enc, uint8_t* rec, const uint16_t bitcost[9]) {
  return IntraX9_4x4(enc, rec, bitcost, PortableTable().Sad[kB4x4]);
}
int IntraSatdX9_4x4_C(const uint8_t* enc, uint8_t* rec, const uint16_t bitcost[9]) {
  return IntraX9_4x4(enc, rec, bitcost, PortableTable().Satd[kB4x4]);
}
int IntraSadX9_8x8_C(const uint8_t* enc, uint8_t* rec, const IntraEdge8x8* edge, const uint16_t bitcost[9],
                     uint16_t totals[9]) {
  const DspFunctionTable& t = PortableTable();
  // Each mode gets its own scratch block, laid out with the reconstruction stride the predictors
  // write with. The winner is then copied out instead of predicted twice, and rec stays untouched
  // until the choice is made.
  uint8_t pred[9][8 * S];
  int32_t total[9];
  for (int m = 0; m < 9; ++m) {
    t.IntraPred8x8[m](pred[m], edge);
    total[m] = t.Sad.Sad8x8(enc, kEncStride, pred[m], S) + bitcost[m];
    // The caller's totals keep 16 bits, while the choice is made on the full 32-bit values.
    totals[m] = static_cast<uint16_t>(total[m]);
  }
  const int best = PickMode(total);
  for (int y = 0; y < 8; ++y) std::memcpy(rec + y * S, pred[best] + y * S, 8);
  return (best << 16) | total[best];
}

// The cast selects the right overload where one name has two signatures, as the DC-no-edge kernel
// does. The macros expand to t.entry, so the table parameter of the installers must be called t.
#define H264E_INSTALL_INTRA_C(name, entry) t.entry = static_cast<IntraPredFn>(name);
#define H264E_INSTALL_INTRA8_C(name, entry) t.entry = static_cast<IntraPred8x8Fn>(name);
#define H264E_INSTALL_EDGE_C(name, entry) t.entry = &name;
void IntraPredFuncInit(DspFunctionTable& t) {
  H264E_INTRA_C_ROWS(H264E_INSTALL_INTRA_C, H264E_INSTALL_INTRA8_C, H264E_INSTALL_EDGE_C)
}
void AvcEncIntraKernelsInitC(DspFunctionTable& t) {
  H264E_AVCENC_INTRA_C_ROWS(H264E_INSTALL_INTRA_C, H264E_INSTALL_INTRA8_C, H264E_INSTALL_EDGE_C)
}
#undef H264E_INSTALL_INTRA_C
#undef H264E_INSTALL_INTRA8_C
#undef H264E_INSTALL_EDGE_C

// The older lists' names of the DC-no-edge kernel, one for each of its two entries.
void AvcEncIntraDcNoEdge8x8_C(uint8_t* rec) { AvcIntraChromaDcNone8x8_C(rec); }
void AvcEncIntraDcNoEdge8x8_C(uint8_t* dst, const IntraEdge8x8* edge) { AvcIntraChromaDcNone8x8_C(dst, edge); }

}  // namespace ovx_h264e
