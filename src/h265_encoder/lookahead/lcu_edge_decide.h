#pragma once
// The decisions of the edge pre-analysis, shared by its plain and vector forms: they differ only in how the
// row and column sums of a block are found. Internal to each translation unit, so that no form's copy can
// stand in for another's. No standard template is used here: a vector form's copy of one would be a weak
// symbol built with that form's instructions.
#include <cstdlib>

#include "h265_encoder/lookahead/lookahead.h"

namespace ovx_h265e {
namespace {

constexpr int kFlatActivity = 50;
constexpr int kEdgeSpread = 80;
constexpr int kScreenClass = 2;

// z-order index of the 8x8 block at column c, row r of an LCU: r's bits interleaved above c's.
inline int EdgeZOrder8x8(int c, int r) {
  int z = 0;
  for (int bit = 0; bit < 3; ++bit) z |= (((c >> bit) & 1) << (2 * bit)) | (((r >> bit) & 1) << (2 * bit + 1));
  return z;
}

struct EdgeSpread {
  int sum;
  int top;  // the three largest line sums
  int low;  // the three smallest, plus one
};

inline EdgeSpread SpreadOf(uint16_t lines[8]) {
  EdgeSpread s{0, 0, 0};
  for (int i = 0; i < 8; ++i) s.sum += lines[i];
  if (s.sum > 0) {
    for (int i = 1; i < 8; ++i) {  // ascending, by insertion
      const uint16_t v = lines[i];
      int j = i;
      for (; j > 0 && lines[j - 1] > v; --j) lines[j] = lines[j - 1];
      lines[j] = v;
    }
  }
  s.top = lines[5] + lines[6] + lines[7];
  s.low = lines[0] + lines[1] + lines[2] + 1;
  return s;
}

// Block i at p with the spreads of its row sums (sh) and of its column sums (sv).
inline void EdgeDecideSpreads(LcuEdgeAnalysis& a, int i, const uint8_t* p, bool has_left, bool has_above,
                              const EdgeSpread& sh, const EdgeSpread& sv) {
  const int m = sh.sum < sv.sum ? sh.sum : sv.sum;
  a.piV[i] = m;

  // A flat screen block may still sit on a line of text just outside it.
  if (m < kFlatActivity && a.iContentClass == kScreenClass) {
    int d = -1;
    if (sh.sum <= sv.sum && has_above) {
      d = 0;
      for (int x = 1; x < 8; ++x) d += std::abs(p[-a.iStride + x] - p[-a.iStride]);
    } else if (sh.sum > sv.sum && has_left) {
      d = 0;
      for (int y = 1; y < 8; ++y) d += std::abs(p[y * a.iStride - 1] - p[-1]);
    }
    if (d > kFlatActivity) {
      a.pucEvalMap[4 * i + 3] = 0;
      a.piF[i] = 1;
      return;
    }
  }

  const int dh = sh.top - sh.low;
  const int dv = sv.top - sv.low;
  const unsigned rh = static_cast<unsigned>(sh.top) / static_cast<unsigned>(sh.low);
  const unsigned rv = static_cast<unsigned>(sv.top) / static_cast<unsigned>(sv.low);
  int f = 0;
  if (dh >= kEdgeSpread && dv >= kEdgeSpread) {
    f = 1;
  } else if (dh >= kEdgeSpread || dv >= kEdgeSpread) {
    f = rh >= 2 && rv >= 2;
  } else {
    f = rh >= 3 && rv >= 3;
  }
  if (a.eQualityLevel == 3 && m < kFlatActivity && a.pucG8[i] == 0) f = 0;
  if (a.eQualityLevel == 4 && m < 30) f = 0;
  a.piF[i] = f;
}

// Block i at p with its eight row sums and eight column sums.
inline void EdgeDecide(LcuEdgeAnalysis& a, int i, const uint8_t* p, bool has_left, bool has_above, uint16_t rows[8],
                       uint16_t cols[8]) {
  EdgeDecideSpreads(a, i, p, has_left, has_above, SpreadOf(rows), SpreadOf(cols));
}

}  // namespace
}  // namespace ovx_h265e
