// Adaptive quantisation: a QP offset per 16x16 block from its AC energy, and the per-LCU QP map built from
// those offsets, from the QPs of long-static blocks and with one-step changes between neighbours damped.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "bounds_check/bounds_check.h"
#include "h265_encoder/context/enc_base.h"
#include "h265_encoder/ratecontrol/rate_ctrl.h"

namespace ovx_h265e {
namespace {

// An eighth root, which squeezes the wide range of block energies into small numbers.
constexpr float kAqExponent = 0.125f;
constexpr int kMbFlagUnchanged = 1;

// Takes the packed result of a variance kernel, sum in the low half and squares in the high half,
// and returns squares - sum * sum / pixels. The shift is log2 of the pixel count, 8 for 16x16 and
// 6 for 8x8. The product still fits 32 unsigned bits at its peak: 256 pixels of 255 sum to 65,280,
// whose square is below 2^32.
uint32_t Energy(uint64_t var, int shift) {
  const uint32_t sum = static_cast<uint32_t>(var);
  const uint32_t squares = static_cast<uint32_t>(var >> 32);
  return squares - ((sum * sum) >> shift);
}

bool IsIntraFrame(int frame_type) { return frame_type == FRAME_TYPE_I || frame_type == FRAME_TYPE_IDR; }

// Pictures of the base layer, or every picture without temporal layers.
bool NormalPosition(const RateCtrlContext& rc) {
  return rc.pstEnc->iHierarchical_flag == 0 ||
         (rc.pstEnc->iTemporallayer_num == 3 && rc.pstEnc->iLayerPos == 5 && rc.pstEnc->iLayerPosPrev == 4);
}

}  // namespace

// Returns the energy of one block over all three planes and, as a side effect, adds its pixel sums
// and squares to the frame totals. Those totals must be cleared before the first block. Chroma is
// addressed as 4:2:0, with an 8x8 block for each 16x16 luma block.
uint32_t AcEnergy16x16(const AqContext& aq, int iMbX, int iMbY, AqFrame& frame) {
  const uint8_t* y = frame.pucPlane[0] + iMbY * 16 * frame.iStride[0] + iMbX * 16;
  const uint64_t var_y = aq.pstPrim->Var16x16(y, frame.iStride[0]);
  uint32_t energy = Energy(var_y, 8);
  frame.auiPixelSum[0] += static_cast<uint32_t>(var_y);
  frame.aui64PixelSsd[0] += var_y >> 32;
  for (int p = 1; p < 3; ++p) {
    const uint8_t* c = frame.pucPlane[p] + iMbY * 8 * frame.iStride[p] + iMbX * 8;
    const uint64_t var_c = aq.pstPrim->Var8x8(c, frame.iStride[p]);
    energy += Energy(var_c, 6);
    frame.auiPixelSum[p] += static_cast<uint32_t>(var_c);
    frame.aui64PixelSsd[p] += var_c >> 32;
  }
  return energy;
}

// Runs in two passes, since an offset depends on the picture's averages: the first stores a root
// per changed block, the second turns the roots into QP offsets. Blocks flagged unchanged draw on
// the offsets in `ref`, which must cover the same block grid.
void AdaptiveQuantFrame(const AqContext& aq, AqFrame& frame, const AqFrame& ref) {
  const int blocks = aq.iMbCols * aq.iMbRows;
  for (int p = 0; p < 3; ++p) {
    frame.auiPixelSum[p] = 0;
    frame.aui64PixelSsd[p] = 0;
  }
  if (aq.iAqMode != 0 && aq.fAqStrength != 0.0f) {
    float sum = 0;
    float squares = 0;
    int counted = 0;
    for (int by = 0; by < aq.iMbRows; ++by) {
      for (int bx = 0; bx < aq.iMbCols; ++bx) {
        const int i = by * aq.iMbCols + bx;
        if (frame.pusMbFlags[i] & kMbFlagUnchanged) continue;
        const uint32_t energy = AcEnergy16x16(aq, bx, by, frame);
        // Adding 1 keeps the root of a flat block at 1. An energy of 255 gives 2, and 65,535 gives
        // 4.
        const float a = std::pow(static_cast<float>(energy) + 1.0f, kAqExponent);
        frame.pfQpOffset[i] = a;
        sum += a;
        squares += a * a;
        ++counted;
      }
    }
    // With every block unchanged nothing was counted, and the averages stay 0 instead of dividing
    // by zero.
    const float avg = counted > 0 ? sum / counted : 0.0f;
    const float avg2 = counted > 0 ? squares / counted : 0.0f;
    const float strength = std::min(avg, 3.5f) * aq.fAqStrength;
    // The pivot around which offsets change sign. With avg = 4 and avg2 = 18 it is 4 - 0.5 * 4 / 4
    // = 3.5; at fAqStrength 1 the strength is also 3.5, so a block with root 5 gets (5 - 3.5) *
    // 3.5 = 5.25. Busy blocks thus get a higher QP and flat ones a lower QP.
    const float avg_adj = avg != 0.0f ? avg - 0.5f * (avg2 - 14.0f) / avg : avg;
    for (int i = 0; i < blocks; ++i) {
      const bool unchanged = frame.pusMbFlags[i] & kMbFlagUnchanged;
      float offset = 0;
      if (aq.bNormalPosition && unchanged && aq.bVideoContent == 1 && aq.dChangedFraction > 0.1) {
        // When over a tenth of such a picture has changed, its static blocks go 3 below their
        // reference offset, but not under -9: 2 becomes -1, and -7 becomes -9.
        offset = std::max(ref.pfQpOffsetAq[i] - 3.0f, -9.0f);
      } else if (!unchanged) {
        offset = frame.pfQpOffset[i] == 0.0f ? 0.0f : (frame.pfQpOffset[i] - avg_adj) * strength;
      } else {
        offset = ref.pfQpOffsetAq[i];
      }
      // Overwrites the root from the first pass, so the root has to be read before this point.
      frame.pfQpOffset[i] = frame.pfQpOffsetAq[i] = offset;
    }
  } else {
    // Mode on but strength zero: the offsets are cleared. With the mode off, both arrays are left
    // as they were.
    if (aq.iAqMode != 0) {
      std::fill(frame.pfQpOffset, frame.pfQpOffset + blocks, 0.0f);
      std::fill(frame.pfQpOffsetAq, frame.pfQpOffsetAq + blocks, 0.0f);
    }
    if (aq.iWeightedPred <= 0) return;
    for (int by = 0; by < aq.iMbRows; ++by) {
      // The energies are ignored here; the calls are made for the frame totals they build up.
      for (int bx = 0; bx < aq.iMbCols; ++bx) AcEnergy16x16(aq, bx, by, frame);
    }
  }
  for (int p = 0; p < 3; ++p) {
    const uint64_t w = static_cast<uint64_t>(16 * aq.iMbCols) >> (p > 0);
    const uint64_t h = static_cast<uint64_t>(16 * aq.iMbRows) >> (p > 0);
    const uint64_t sum = frame.auiPixelSum[p];
    // Turns the sum of squares into the plane's energy about its mean, with the quotient rounded
    // to nearest. The sum was widened to 64 bits above so that its square does not overflow.
    frame.aui64PixelSsd[p] -= (sum * sum + w * h / 2) / (w * h);
  }
}

// Averages block QPs into one QP per LCU and returns 0, or -1 when there is no LCU array to fill.
// Along the way it updates pucMbQpMap, which later pictures read for their static blocks.
int RateCtrlBuildLcuQp(RateCtrlContext& rc) {
  if (rc.pstLcuQp == nullptr) return -1;
  const RateCtrlState& s = *rc.pstCtrl;
  const H265E_FRAME& f = *rc.pstFrame;
  const float base = s.fQpm;
  const int lcus = rc.pstEnc->iLcuCols * rc.pstEnc->iLcuRows;
  const bool aq_on = rc.stSettings.iAqMode != 0;
  const bool normal = NormalPosition(rc);
  const bool intra = IsIntraFrame(f.iFrameType);
  const int blocks = rc.pstEnc->iMbCols * rc.pstEnc->iMbRows;
  // The rounded picture QP is what the first LCU is compared with in the damping loop.
  rc.iLastLcuQp = static_cast<int>(base + 0.5f);

  if (!aq_on || base >= 41.0f) {
    // This path truncates instead of rounding, so 41.7 gives 41, and all LCUs share the value.
    const int q = std::clamp(static_cast<int>(base), rc.pstEnc->iMinQP, rc.pstEnc->iMaxQP);
    rc.iLastLcuQp = q;
    for (int i = 0; i < lcus; ++i) rc.pstLcuQp[i] = LcuQpInfo{static_cast<float>(q), 0};
    if ((normal || intra) && rc.pstEnc->pucMbQpMap != nullptr)
      std::memset(rc.pstEnc->pucMbQpMap, q, static_cast<size_t>(blocks));
    return 0;
  }

  // fQp and iCount serve as running sums below, so they must start from zero.
  std::memset(static_cast<void*>(rc.pstLcuQp), 0, sizeof(LcuQpInfo) * static_cast<size_t>(lcus));
  // Under kRcCrf the offsets count only if the content class is 1, and then only in LCUs whose own
  // class is 1. Other rate control methods apply them everywhere.
  const bool use_aq = rc.pstEnc->i_rc_method != kRcCrf || rc.pstEnc->iContentClass == 1;
  const float* offsets = f.bKeptAsRef ? f.pfQpOffset : f.pfQpOffsetAq;
  const ScreenChangeState* screen = rc.pstEnc;
  for (int by = 0; by < rc.pstEnc->iMbRows; ++by) {
    for (int bx = 0; bx < rc.pstEnc->iMbCols; ++bx) {
      const int i = by * rc.pstEnc->iMbCols + bx;
      // An LCU spans 4 x 4 blocks: the block at column 5, row 9 belongs to LCU column 1, row 2.
      const int lcu = (by / 4) * rc.pstEnc->iLcuCols + bx / 4;
      if (lcu >= lcus) continue;
      float q = base;
      const bool lcu_keeps_aq = rc.pstEnc->i_rc_method != kRcCrf ||
                                (rc.pstEnc->piLcuClassMap != nullptr && rc.pstEnc->piLcuClassMap[lcu] == 1);
      if (offsets != nullptr && lcu_keeps_aq) {
        float off = offsets[i];
        if (base > 51.0f) off *= (69.0f - base) / 18.0f;
        q = base + off;
      }
      if (!use_aq) q = base;
      if (!intra && screen != nullptr && screen->pucStaticMbMap != nullptr && screen->pucStaticMbMap[i] &&
          rc.pstEnc->pucMbQpMap != nullptr) {
        // A block unchanged since the last base-layer picture keeps its QP while its recorded cost is typical.
        const float previous = rc.pstEnc->pucMbQpMap[i];
        if (normal) {
          const float cost = screen->pfMbRefCost[i];
          // With an average of 200, costs from 20 up to but not including 200 keep the QP, and
          // others lower it by 3. The lowered value is written back to the map below, so repeated
          // normal pictures can step it down further, as far as iMinQP.
          const bool typical = screen->fStaticCostAvg * 0.1f <= cost && cost < screen->fStaticCostAvg;
          q = typical ? previous : previous - 3.0f;
        } else {
          // Other pictures reuse the stored QP and leave the map untouched.
          q = previous;
        }
      }
      q = std::clamp(q, static_cast<float>(rc.pstEnc->iMinQP), static_cast<float>(rc.pstEnc->iMaxQP));
      if ((normal || intra) && rc.pstEnc->pucMbQpMap != nullptr)
        rc.pstEnc->pucMbQpMap[i] = static_cast<uint8_t>(q + 0.5f);
      rc.pstLcuQp[lcu].fQp += q;
      rc.pstLcuQp[lcu].iCount += 1;
    }
  }
  for (int l = 0; l < lcus; ++l) {
    // An LCU that received no block averages 0 and is then clamped to iMinQP.
    const float avg = rc.pstLcuQp[l].iCount > 0 ? rc.pstLcuQp[l].fQp / static_cast<float>(rc.pstLcuQp[l].iCount) : 0.0f;
    int qi = std::clamp(static_cast<int>(avg + 0.5f), rc.pstEnc->iMinQP, rc.pstEnc->iMaxQP);
    // The comparison is with the previous LCU's final QP, not its raw average. After 30, raw
    // values 31 and 32 become 30 and 32: the single step is absorbed, the step of two passes.
    if (rc.pstEnc->stOptions.iSubpelRefine < 10 && std::abs(qi - rc.iLastLcuQp) == 1) qi = rc.iLastLcuQp;
    rc.pstLcuQp[l].fQp = static_cast<float>(qi);
    rc.iLastLcuQp = qi;
  }
  return 0;
}

// Fills part of a 256-entry map for one block that starts at iFirst and covers 256 >> (2 * iDepth)
// entries. Modes 0 to 3 write the whole block, its first half, its first and third quarters, or
// its first quarter; other modes write nothing.
void FillPartMap(uint8_t* pucMap, uint8_t ucValue, int iFirst, int iPartMode, int iDepth) {
  const int size = 256 >> (2 * iDepth);
  // The bytes left to the end of the map, passed as the limit of each fill. iFirst must not exceed
  // 256, as the value is unsigned.
  const size_t room = static_cast<size_t>(256 - iFirst);
  switch (iPartMode) {
    case 0:
      ovx_bounds::memset_s(pucMap + iFirst, room, ucValue, static_cast<size_t>(size));
      break;
    case 1:
      ovx_bounds::memset_s(pucMap + iFirst, room, ucValue, static_cast<size_t>(size / 2));
      break;
    case 2:
      ovx_bounds::memset_s(pucMap + iFirst, room, ucValue, static_cast<size_t>(size / 4));
      // At depth 1 with iFirst = 64 the block has 64 entries, and the two fills cover 64 to 79 and
      // 96 to 111.
      ovx_bounds::memset_s(pucMap + iFirst + size / 2, room - static_cast<size_t>(size / 2), ucValue,
                           static_cast<size_t>(size / 4));
      break;
    case 3:
      ovx_bounds::memset_s(pucMap + iFirst, room, ucValue, static_cast<size_t>(size / 4));
      break;
    default:
      break;
  }
}

}  // namespace ovx_h265e
