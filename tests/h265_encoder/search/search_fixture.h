#pragma once
// A small picture with padded reference planes, an LCU analysis record over it and CU records from its
// arena, for the prediction and search tests.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "h265_encoder/primitives/primitives.h"
#include "h265_encoder/records/lcu_records.h"
#include "h265_encoder/search/inter_refs.h"
#include "system_wrappers/cpu_info.h"

namespace ovx_h265e::test {

// One plane with `kRefBorder` samples of border on every side.
struct PaddedPlane {
  int width = 0, height = 0, border = 0;
  ptrdiff_t stride = 0;
  std::vector<uint8_t> data;
  PaddedPlane(int w, int h, int b) : width(w), height(h), border(b), stride(w + 2 * b) {
    data.assign(static_cast<size_t>(stride) * static_cast<size_t>(h + 2 * b), 0);
  }
  uint8_t* Origin() { return data.data() + border * stride + border; }
  uint8_t& At(int x, int y) { return Origin()[y * stride + x]; }
};

// A textured picture whose sample (x, y) depends on the position in the plane (border included).
inline uint8_t Texture(int x, int y, int seed) {
  const double v = 128 + 60 * std::sin(0.37 * x + seed) * std::cos(0.23 * y - seed) + 30 * std::sin(0.11 * (x + 2 * y));
  return static_cast<uint8_t>(std::lround(v) + ((x * 7 + y * 13 + seed) % 5));
}

struct RefPicture {
  PaddedPlane plane[3];
  RefPicture(int w, int h, int seed)
      : plane{PaddedPlane(w, h, kRefBorder), PaddedPlane(w / 2, h / 2, kRefBorder / 2),
              PaddedPlane(w / 2, h / 2, kRefBorder / 2)} {
    for (int c = 0; c < 3; ++c) {
      PaddedPlane& p = plane[c];
      for (int y = -p.border; y < p.height + p.border; ++y)
        for (int x = -p.border; x < p.width + p.border; ++x) p.At(x, y) = Texture(x, y, seed + 3 * c);
    }
  }
  InterRefPicture View(int32_t poc) {
    InterRefPicture v;
    for (int c = 0; c < 3; ++c) v.plane[c] = plane[c].Origin(), v.stride[c] = plane[c].stride;
    v.poc = poc;
    return v;
  }
};

inline void InitTablesOnce() {
  static EncoderPrimitives encoder;
  static bool done = [] {
    PrimitivesInit(encoder, ovx_engine::DetectCpu());
    return true;
  }();
  (void)done;
}

// An LCU analysis record for the LCU at (lcu_x, lcu_y) of a w x h picture, with vector limits that keep
// every block within 64 samples outside the picture.
struct LcuFixture {
  SliceCodingFacts facts;
  LcuAnalysis lcu;
  InterRefLists refs;
  std::vector<uint8_t> arena_memory = std::vector<uint8_t>(LcuArena::kBytes);
  uint8_t src[3][64 * 64] = {};
  CuRecord cu;

  LcuFixture(int w, int h, int lcu_x, int lcu_y) {
    InitTablesOnce();
    lcu.facts = &facts;
    lcu.pic_width = w, lcu.pic_height = h;
    lcu.width_lcus = (w + 63) / 64, lcu.height_lcus = (h + 63) / 64;
    lcu.arena = LcuArena(arena_memory);
    ResetLcuAnalysis(lcu, lcu_x, lcu_y);
    lcu.ref_lists = &refs;
    for (int c = 0; c < 3; ++c) lcu.src[c] = src[c];
    for (int z = 0; z < kLcuUnits; ++z) {
      const int x = lcu.pel_x + ZscanToPelX[static_cast<size_t>(z)];
      const int y = lcu.pel_y + ZscanToPelY[static_cast<size_t>(z)];
      const auto zi = static_cast<size_t>(z);
      lcu.mv_min_x[zi] = -4 * (x + 64), lcu.mv_max_x[zi] = 4 * (w - x + 4);
      lcu.mv_min_y[zi] = -4 * (y + 64), lcu.mv_max_y[zi] = 4 * (h - y + 4);
    }
  }
  // The LCU's source: the given plane read at (picture position + shift).
  void SourceFrom(RefPicture& pic, int shift_x, int shift_y) {
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 64; ++x)
        src[0][y * 64 + x] = pic.plane[0].At(lcu.pel_x + x + shift_x, lcu.pel_y + y + shift_y);
    for (int c = 1; c < 3; ++c)
      for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x)
          src[c][y * 32 + x] = pic.plane[c].At(lcu.pel_x / 2 + x + shift_x / 2, lcu.pel_y / 2 + y + shift_y / 2);
  }
  CuRecord& Cu(int depth, int z, PartMode mode) {
    EXPECT_TRUE(InitCuRecord(cu, lcu, depth, z, mode, PredMode::kInter));
    return cu;
  }
};

inline PuMotion L0Motion(int ref, int32_t poc, int x, int y) {
  PuMotion m;
  m.refIdx = {static_cast<int8_t>(ref), -1};
  m.ref_pic = {poc, -1};
  m.mv[0] = {static_cast<int16_t>(x), static_cast<int16_t>(y)};
  return m;
}

inline uint8_t ZOf(int x, int y) { return RasterToZscan[static_cast<size_t>((y / 4) * 16 + x / 4)]; }

// A 16x16 CU at (0, 32) of the second LCU row and column: A1, B2 and A0 lie in the left LCU's column
// buffers, B1 and B0 in the first 32x32 of this LCU, coded before the CU.
struct Neighbourhood : LcuFixture {
  static constexpr int kCuZ = 128;
  Neighbourhood() : LcuFixture(256, 192, 1, 1) {
    for (int z = 0; z < kCuZ; ++z) lcu.pred_mode[static_cast<size_t>(z)] = static_cast<uint8_t>(PredMode::kIntra);
    refs.count[0] = 2;
    refs.list[0][0].poc = 6;
    refs.list[0][1].poc = 4;
    refs.current_poc = 8;
  }
  void SetLeft(int row, const PuMotion& m) {
    const auto i = static_cast<size_t>(row + 1);
    lcu.left.available[i] = 1;
    lcu.left.pred_mode[i] = static_cast<uint8_t>(PredMode::kInter);
    lcu.left.motion[i] = m;
  }
  void SetHere(int x, int y, const PuMotion& m) {
    const auto z = static_cast<size_t>(ZOf(x, y));
    lcu.pred_mode[z] = static_cast<uint8_t>(PredMode::kInter);
    lcu.motion[z] = m;
  }
  void SetA1(const PuMotion& m) { SetLeft(11, m); }  // (-4, 44)
  void SetB2(const PuMotion& m) { SetLeft(7, m); }   // (-4, 28)
  void SetA0(const PuMotion& m) { SetLeft(12, m); }  // (-4, 48)
  void SetB1(const PuMotion& m) { SetHere(12, 28, m); }
  void SetB0(const PuMotion& m) { SetHere(16, 28, m); }
};

}  // namespace ovx_h265e::test
