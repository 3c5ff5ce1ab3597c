// Rate control and the lookahead through the stage entries, over an encoder context set up as the instance's
// first configuration leaves it: the facts land in the context, the frames' references all come back.
#include <gtest/gtest.h>

#include <vector>

#include "../lookahead/lookahead_harness.h"
#include "h265_encoder/content/plane_helpers.h"
#include "h265_encoder/picture/rate_lookahead_stages.h"
#include "h265_encoder/primitives/primitives.h"
#include "h265_encoder/ratecontrol/rate_ctrl.h"

namespace ovx_h265e {
namespace {

TEST(Stages, PicturesRunThroughTheContextAndLeaveNoReferenceBehind) {
  constexpr int kW = 320;
  constexpr int kH = 240;
  test::TestEncoder enc;
  H265E_ENC_CTX* c = enc.ctx();
  FillPrimitives(g_H265E_Primitives, 0);
  c->eColorSpace = H265E_YUV_420;
  c->iPicWidth = kW;
  c->iPicHeight = kH;
  // 320x240 gives 20 by 15 macroblocks, 300 in all. Coding tree units round up, since 240 / 64
  // leaves a partial row: 5 by 4, or 20.
  c->iMbCols = c->iMbStride = kW / 16;
  c->iMbRows = kH / 16;
  c->iMbCount = c->iMbCols * c->iMbRows;
  c->iLcuCols = (kW + 63) / 64;
  c->iLcuRows = (kH + 63) / 64;
  c->iLcuCount = c->iLcuCols * c->iLcuRows;
  c->stOptions.iKeyintMax = 10;
  c->stOptions.iScenecutThreshold = 40;
  c->stOptions.iSubpelRefine = 7;
  c->iGopListSize = 4;
  c->iFrameRateArg = 30000;
  c->iBitRate = 800;
  c->i_rc_method = kRcVbr;
  c->iVbvBufSize = 800;
  c->iVbvMaxBitrate = 9 * 800;
  c->iBitRatePAR = 1.5f;
  c->iMinQP = 10;
  c->iMaxQP = 46;
  c->stCreateRc.eRCMode = H265E_RC_VBR;
  c->stCreateRc.iBitRatePAR = 1.5f;
  c->stCreateRc.iMaxQP = 46;
  c->iPlayerWindowsIdx = -1;
  // Each array has one slot more than the capacity recorded beside it, 9 for 8 and 5 for 4; a
  // change to one number needs the other.
  c->pstUnused[0] = PoolAlloc<H265E_FRAME*>(c, 9);
  c->aiUnusedCapacity[0] = 8;
  c->pstCurrentList = PoolAlloc<H265E_FRAME*>(c, 5);
  c->iCurrentCapacity = 4;
  // The context receives only pointers to these tables, so the vectors must outlive every stage
  // call.
  std::vector<std::vector<uint16_t>> tables;
  std::vector<const uint16_t*> centred;
  test::BuildMvCostTables(tables, centred);
  for (int q = 0; q < 52; ++q) c->apusMvCost[q] = const_cast<uint16_t*>(centred[static_cast<size_t>(q)]);
  // The maps are lent to the context too, with one entry per macroblock, or per coding tree unit
  // for the class map. Resizing one after its pointer is stored would leave the context with a
  // stale address.
  std::vector<int32_t> last_intra(static_cast<size_t>(c->iMbCount)), last_inter(last_intra.size());
  std::vector<uint8_t> static_map(last_intra.size()), qp_map(last_intra.size());
  std::vector<float> ref_cost(last_intra.size());
  std::vector<int32_t> lcu_class(static_cast<size_t>(c->iLcuCount), 4);
  c->piLastIntraCost = last_intra.data();
  c->piLastInterCost = last_inter.data();
  c->pucStaticMbMap = static_map.data();
  c->pfMbRefCost = ref_cost.data();
  c->pucMbQpMap = qp_map.data();
  c->piLcuClassMap = lcu_class.data();
  c->stPlaneFuncs.McGetRef = McGetRef_C;

  H265E_STAGES st{};
  AddRateCtrlAndLookaheadStages(st);
  ASSERT_EQ(st.pfnRateCtrlInit(c), 0);
  EXPECT_EQ(st.pfnLookaheadInit(c, 0), -1);  // no kernels yet
  // The refused initialisation must do no lasting harm: once the kernels are set, the same call
  // succeeds.
  ASSERT_EQ(SetLookaheadKernels(c, test::TestLowresPrimitives(), test::TestAqPrimitives()), 0);
  ASSERT_EQ(st.pfnLookaheadInit(c, 0), 0);
  ASSERT_EQ(st.pfnRateCtrlCreate(c), 0);
  ASSERT_NE(c->pstCtrl, nullptr);
  ASSERT_NE(c->pstLookahead, nullptr);

  std::vector<int> types;
  for (int n = 0; n < 24; ++n) {
    H265E_FRAME* f = GetUnusedFrame(c, kFrameKindInput);
    ASSERT_NE(f, nullptr);
    // A still texture, then at picture 12 another one: a cut.
    std::vector<uint8_t> y(kW * kH), uv(kW * kH / 4, 128);
    // The multiplier changes from 7 to 13 at picture 12, so sample 100 goes from 198 to 45. Within
    // each run the pictures are identical, which leaves one cut.
    for (int i = 0; i < kW * kH; ++i) y[static_cast<size_t>(i)] = static_cast<uint8_t>((i * (n < 12 ? 7 : 13)) % 251);
    const H265E_YUV yuv{{kW, kW / 2, kW / 2}, {y.data(), uv.data(), uv.data()}};
    CopyInputPicture(c, f, yuv);
    PadPictureToMultiple(c, f, 16);
    LowresInit(c, f);
    f->iFrameNum = n;
    // The type is left open for the lookahead to decide.
    f->iFrameType = FRAME_TYPE_INVALID;
    c->bAnalysisDone = 0;
    st.pfnLookaheadPush(c, f);
    ASSERT_EQ(st.pfnGetFramesFromLookaheadList(c), 0);
    H265E_FRAME* cur = FrameListShift(c->pstCurrentList);
    // The picture just pushed has to come straight back, so this setup adds no delay.
    ASSERT_EQ(cur, f);
    types.push_back(cur->iFrameType);
    // The test advances the counter, current frame and slice type itself before rate control
    // starts on the picture.
    ++c->iFramesStarted;
    c->pstCurFrame = cur;
    c->ucRcSliceType = cur->iFrameType == FRAME_TYPE_IDR ? kRcSliceI : kRcSliceP;
    st.pfnRateCtrlStart(c, 0, 0);
    if (cur->iFrameType == FRAME_TYPE_IDR) {
      EXPECT_EQ(c->pstCtrl->iQp, 32) << n;
    }
    // 10 is the iMinQP set above.
    EXPECT_GE(st.pfnRateCtrlGetQp(c), 10);
    EXPECT_EQ(st.pfnRateCtrlEnd(c, 20000, nullptr), 0);
    // This gives up the reference taken by GetUnusedFrame; the lookahead may still hold its own.
    ReleaseFrame(c, cur);
  }
  // The interval counts from the latest IDR picture: 10 is 0 + 10, the cut falls at 12, and 22 is
  // 12 + 10, so picture 20 stays a P picture.
  std::vector<int> expect(24, FRAME_TYPE_P);
  expect[0] = expect[10] = expect[12] = expect[22] = FRAME_TYPE_IDR;  // interval 10, the cut restarts it
  EXPECT_EQ(types, expect);
  // The last pictures repeat one texture, so the changed share is exactly zero.
  EXPECT_DOUBLE_EQ(c->dChangedFraction, 0.0);
  EXPECT_EQ(st.pfnLookaheadIsEmpty(c), 1);

  st.pfnLookaheadDelete(c);
  // The lookahead is deleted first so that its references are gone. The walk then covers the chain
  // of allocated frames, including those in no list, where a leaked reference would show.
  for (const H265E_FRAME* f = c->pstAllFrames; f != nullptr; f = f->pstAllocNext) EXPECT_EQ(f->iRefCount, 0);
}

}  // namespace
}  // namespace ovx_h265e
