#include "h265_encoder/picture/slice_setup.h"

#include <gtest/gtest.h>

#include <memory>

#include "h265_encoder/api/h265e.h"

namespace ovx_h265e {
namespace {

TEST(SliceSetupTest, LambdaFollowsThePictureClassAndQp) {
  auto tables = std::make_unique<H265E_LAMBDA_TABLES>();
  InitLambdaTables(tables.get());
  const struct {
    int32_t frame_type, cls;
  } classes[] = {{FRAME_TYPE_GPB, 0}, {FRAME_TYPE_BREF, 1}, {FRAME_TYPE_B, 2},   {FRAME_TYPE_P, 3},
                 {FRAME_TYPE_SP, 3},  {FRAME_TYPE_I, 4},    {FRAME_TYPE_IDR, 4}, {FRAME_TYPE_KEYFRAME, 4}};
  for (const auto& c : classes) {
    H265E_LAMBDA_STATE s;
    SetLambdaForQp(*tables, c.frame_type, 30, &s);
    EXPECT_EQ(s.iClass, c.cls);
    EXPECT_EQ(s.ullLambda, tables->aullLambdaFixed[c.cls][30]);
  }
  // The chroma weight is the ratio of the quantiser steps: QpC(43) is 37, QpC(30) is 29.
  H265E_SLICE_SETUP setup;
  InitSliceEncode(*tables, FRAME_TYPE_P, 43, 0, 30, 17, &setup);
  EXPECT_EQ(setup.uiChromaWeight, 262144u);
  EXPECT_EQ(setup.iLcuCount, 510);
  EXPECT_EQ(setup.iLastLcu, 509);
  EXPECT_DOUBLE_EQ(setup.adLambdaScaled[0], setup.stLambda.dLambda * 400);
  InitSliceEncode(*tables, FRAME_TYPE_P, 30, 0, 30, 17, &setup);
  EXPECT_EQ(setup.uiChromaWeight, 82570u);
  InitSliceEncode(*tables, FRAME_TYPE_I, 20, 0, 5, 4, &setup);
  EXPECT_EQ(setup.uiChromaWeight, 65536u);
  EXPECT_EQ(setup.stLambda.iClass, 4);
}

TEST(SliceSetupTest, BPicturesAdaptTheirClassToTheLcusContent) {
  auto tables = std::make_unique<H265E_LAMBDA_TABLES>();
  InitLambdaTables(tables.get());
  // Two LCUs of 4x4 units: the first with 9 units of type 1 or 2 (k = 3), the second cut by the picture's
  // edge to two columns, of which 2 units count (k = 1).
  const int32_t stride = 6, cols = 6, rows = 4;
  uint8_t map[stride * rows] = {};
  for (int i = 0; i < 9; ++i) map[(i / 4) * stride + i % 4] = static_cast<uint8_t>(1 + i % 2);
  map[0 * stride + 4] = 2;
  map[3 * stride + 5] = 1;
  map[1 * stride + 5] = 3;  // another type: not counted
  const struct {
    int32_t frame_type, lcu, cls;
  } cases[] = {{FRAME_TYPE_B, 0, 0}, {FRAME_TYPE_BREF, 0, 4}, {FRAME_TYPE_B, 1, 2}, {FRAME_TYPE_BREF, 1, 0}};
  for (const auto& c : cases) {
    H265E_LAMBDA_STATE s;
    AdaptLambdaClass(*tables, c.frame_type, 30, map, stride, cols, rows, c.lcu, 0, &s);
    EXPECT_EQ(s.iClass, c.cls) << c.frame_type << " " << c.lcu;
  }
  H265E_LAMBDA_STATE p;
  p.iClass = 3;
  AdaptLambdaClass(*tables, FRAME_TYPE_P, 30, map, stride, cols, rows, 0, 0, &p);
  EXPECT_EQ(p.iClass, 3);  // only B pictures adapt
}

TEST(SliceSetupTest, ConstantQpOfAPicture) {
  H265E_GOP_ENTRY entry{};
  entry.iQPOffset = 2;
  EXPECT_EQ(GetSliceQp(30, true, entry), 30);
  EXPECT_EQ(GetSliceQp(30, false, entry), 32);
}

}  // namespace
}  // namespace ovx_h265e
