// The five operations of the interface: the checks of every record, the calling order and the failed flag.
#include "h265_encoder/api/h265e.h"

#include <cstring>
#include <thread>

#include "h265_encoder/api/instance.h"
#include "h265_encoder/content/plane_helpers.h"
#include "h265_encoder/context/memory_pool.h"
#include "h265_encoder/picture/enc_ctx.h"
#include "h265_encoder/picture/encode_process.h"
#include "system_wrappers/cpu_info.h"

namespace ovx_h265e {
namespace {

constexpr char kVersion[] = "LOG-Tarsio Zorav Release SCCE 2.2.0";
// sizeof counts the terminating zero, so this bound also covers the full copy H265E_GetVersion
// makes into the caller's buffer.
static_assert(sizeof(kVersion) <= kH265eVersionBufferSize);

// Both ends are inclusive. The 64-bit arguments let signed, unsigned and product values be
// compared without wrapping.
bool InRange(int64_t llValue, int64_t llLow, int64_t llHigh) { return llValue >= llLow && llValue <= llHigh; }

// Create record checks, in their order; each failure logs through the record's own log settings.
bool CheckCreateParams(const H265E_CREATE_PARAM& p) {
  // The format must take three %d in the order value, low, high. The record is captured because no
  // context exists yet to log through.
  auto range = [&p](int64_t v, int64_t lo, int64_t hi, const char* fmt) {
    if (InRange(v, lo, hi)) return true;
    H265E_LogCreate(&p, kLogError, fmt, static_cast<int>(v), static_cast<int>(lo), static_cast<int>(hi));
    return false;
  };
  // For fields that must be exactly 0 or 1; the format here takes the value alone, so it cannot be
  // swapped with one written for the range helper.
  auto flag = [&p](int64_t v, const char* fmt) {
    if (v == 0 || v == 1) return true;
    H265E_LogCreate(&p, kLogError, fmt, static_cast<int>(v));
    return false;
  };
  // hardware_concurrency may return 0 when the count cannot be found, so this only warns and
  // creation goes on.
  if (std::thread::hardware_concurrency() < 1) {
    H265E_LogCreate(&p, kLogWarning, "WARNING: Get system cpu number failed\n");
  }
  if (!range(p.iChannelID, 0, 65535, "ERROR: CreatParam.iChannelID(%d) must be in [%d,%d]\n")) return false;
  if (!range(p.iMaxWidth, 240, 8192, "ERROR: CreatParam.iMaxWidth(%d) must be in [%d,%d]\n")) return false;
  if (p.iMaxWidth % 4 != 0) {
    H265E_LogCreate(&p, kLogError, "ERROR: CreatParam.iMaxWidth(%d) can not div by 4\n", p.iMaxWidth);
    return false;
  }
  if (!range(p.iMaxHeight, 240, 8192, "ERROR: CreatParam.iMaxHeight(%d) must be in [%d,%d]\n")) return false;
  if (p.iMaxHeight % 4 != 0) {
    H265E_LogCreate(&p, kLogError, "ERROR: CreatParam.iMaxHeight(%d) can not div by 4\n", p.iMaxHeight);
    return false;
  }
  // The area is limited as well as each side: 240x240 passes the side checks but gives 57,600 and
  // is refused, as is 8192x8192 with 67,108,864. The product is formed in 64 bits before the
  // comparison.
  if (!range(int64_t{p.iMaxHeight} * p.iMaxWidth, 76800, 35651584,
             "ERROR: CreatParam.iMaxHeight*CreatParam.iMaxWidth(%d) must be in [%d,%d]\n")) {
    return false;
  }
  if (p.eColorSpace != H265E_YUV_420) {
    H265E_LogCreate(&p, kLogError, "ERROR: CreatParam.eColorSpace(%d) must be H265E_YUV_420\n",
                    static_cast<int>(p.eColorSpace));
    return false;
  }
  if (!range(p.iIntraPeriod, 1, 1600000, "ERROR: CreatParam.iIntraPeriod(%d) must be in [%d,%d]\n")) return false;
  // Checked without the range helper because the message prints unsigned values with %u.
  if (!InRange(p.stThreadProperty.uiWppThreadNum, 1, 4)) {
    H265E_LogCreate(&p, kLogError, "ERROR: CreatParam.stThreadProperty.uiWppThreadNum(%u) must be in [%u,%u]\n",
                    p.stThreadProperty.uiWppThreadNum, 1u, 4u);
    return false;
  }
  if (!range(p.stThreadProperty.iThreadPriority, -32, 32,
             "ERROR: CreatParam.stThreadProperty.iThreadPriority(%d) must be in [%d,%d]\n")) {
    return false;
  }
  // The level accepted here is also the lowest one that later control calls may ask for, see
  // CheckControlParams.
  if (!range(p.eQualityLevel, 3, 4, "ERROR: CreatParam.eQualityLevel(%d) must be in [%d,%d]\n")) return false;
  if (!range(p.eDbgInfo, 0, 4, "ERROR: CreatParam.eDbgInfo(%d) must be in [%d,%d]\n")) return false;
  if (!flag(p.uiAdaptive_IFrame, "ERROR: CreatParam.uiAdaptive_IFrame(%d) must be 0 or 1\n")) return false;
  if (!flag(p.uiGetRecFrameInfoFlag, "ERROR: CreatParam.uiGetRecFrameInfoFlag(%d) must be 0 or 1\n")) return false;
  if (!flag(p.iHierarchical, "ERROR: CreatParam.iHierarchical(%d) must be 0 or 1\n")) return false;
  const H265E_RC_PARAM& rc = p.RcParam;
  if (!range(rc.eRCMode, 0, 3, "ERROR: CreatParam.RcParam.eRCMode(%d) must be in [%d,%d]\n")) return false;
  if (!range(rc.iInitQP, 1, 51, "ERROR: CreatParam.RcParam.iInitQP(%d) must be in [%d,%d]\n")) return false;
  if (!range(rc.iMinQP, 1, 51, "ERROR: CreatParam.RcParam.iMinQP(%d) must be in [%d,%d]\n")) return false;
  if (!range(rc.iMaxQP, 1, 51, "ERROR: CreatParam.RcParam.iMaxQP(%d) must be in [%d,%d]\n")) return false;
  // Each QP has passed its own range by now; what is left is their order, minimum <= initial <=
  // maximum. With limits 20 and 40, an initial QP of 45 is refused although it lies within 1 to
  // 51.
  if (rc.iMaxQP < rc.iMinQP) {
    H265E_LogCreate(&p, kLogError, "CreatParam.RcParam.iMinQP(%d),CreatParam.RcParam.iMaxQP(%d)\n", rc.iMinQP,
                    rc.iMaxQP);
    return false;
  }
  if (rc.iInitQP < rc.iMinQP || rc.iInitQP > rc.iMaxQP) {
    H265E_LogCreate(&p, kLogError, "CreatParam.RcParam.iInitQP(%d) not in [minqp, maxqp]\n", rc.iInitQP);
    return false;
  }
  if (!range(rc.iCrf, 0, 51, "ERROR: CreatParam.RcParam.iCrf(%d) must be in [%d,%d]\n")) return false;
  // Written as a negated "inside" test so that a NaN is refused too: both comparisons are false
  // for NaN, and the negation turns that into a failure.
  if (!(rc.iBitRatePAR >= 1.0f && rc.iBitRatePAR <= 20.0f)) {
    H265E_LogCreate(&p, kLogError, "ERROR: CreatParam.RcParam.iBitRatePAR(%f) must be in [%d,%d]\n",
                    static_cast<double>(rc.iBitRatePAR), 1, 20);
    return false;
  }
  if (!range(rc.iVbvBufSize, 0, 1000000, "ERROR: CreatParam.RcParam.iVbvBufSize(%d) must be in [%d,%d]\n")) {
    return false;
  }
  if (!range(rc.iAQMode, 0, 1, "ERROR: CreatParam.RcParam.iAQMode(%d) must be in [%d,%d]\n")) return false;
  if (!InRange(rc.iAdaptRcModeEn, 0, 1)) return false;
  // Row rate control is open only to modes 1 and 2 with a single wavefront thread. With two
  // threads in mode 1 the upper limit becomes 0, so a value of 1 is refused.
  const int32_t iRowMax = (p.stThreadProperty.uiWppThreadNum < 2 && (rc.eRCMode == 1 || rc.eRCMode == 2)) ? 1 : 0;
  if (!range(rc.iRowRateCtrl, 0, iRowMax, "ERROR: CreatParam.RcParam.iRowRateCtrl(%d) must be in [%d,%d]\n")) {
    return false;
  }
  // Missing log and quality callbacks are optional and only reported, from debug level 2 up,
  // whereas the two allocator callbacks below are mandatory.
  if (p.eDbgInfo >= 2) {
    if (p.LogFunc == nullptr) H265E_LogCreate(&p, kLogWarning, "CreatParam.LogFunc is NULL!\n");
    if (p.QualityFunc == nullptr) H265E_LogCreate(&p, kLogWarning, "CreatParam.QualityFunc is NULL!\n");
  }
  if (p.MallocFunc == nullptr) {
    H265E_LogCreate(&p, kLogError, "CreatParam.MallocFunc is NULL!\n");
    return false;
  }
  if (p.FreeFunc == nullptr) {
    H265E_LogCreate(&p, kLogError, "CreatParam.FreeFunc is NULL!\n");
    return false;
  }
  return true;
}

// Reads the context but changes nothing in it: the upper size limits, the quality floor and the
// thread count come from the create settings, and messages go through the instance's log.
// SetParams runs it before it stores any value.
bool CheckControlParams(const H265E_ENC_CTX& ctx, const H265E_CONTROL_PARAM& c) {
  auto range = [&ctx](int64_t v, int64_t lo, int64_t hi, const char* fmt) {
    if (InRange(v, lo, hi)) return true;
    H265E_Log(&ctx, kLogError, fmt, static_cast<int>(v), static_cast<int>(lo), static_cast<int>(hi));
    return false;
  };
  if (!range(c.iPicWidth, 240, ctx.iMaxWidth, "ERROR: ControlParams.iPicWidth(%d) must be in [%d,%d]\n")) {
    return false;
  }
  // An even size is enough here, while the create maximums must be multiples of 4. In 4:2:0 each
  // chroma plane has half the luma width and height, so an odd size would leave half a sample.
  if (c.iPicWidth % 2 != 0) {
    H265E_Log(&ctx, kLogError, "ERROR: ControlParams.iPicWidth(%d) can not div by 2\n", c.iPicWidth);
    return false;
  }
  if (!range(c.iPicHeight, 240, ctx.iMaxHeight, "ERROR: ControlParams.iPicHeight(%d) must be in [%d,%d]\n")) {
    return false;
  }
  if (c.iPicHeight % 2 != 0) {
    H265E_Log(&ctx, kLogError, "ERROR: ControlParams.iPicHeight(%d) can not div by 2\n", c.iPicHeight);
    return false;
  }
  if (!range(c.iBitRate, 40, 30000, "ERROR: ControlParams.iBitRate(%d) must be in [%d,%d]\n")) return false;
  // The rate is in thousandths of a frame per second: 30000 means 30, as the division by 1000 in
  // the SetParams log shows.
  if (!range(c.iFrameRateArg, 1000, 60000, "ERROR: ControlParams.iFrameRateArg(%d) must be in [%d,%d]\n")) {
    return false;
  }
  // An instance created at level 4 cannot be moved down to 3; one created at 3 may use either.
  if (!range(c.eQualityLevel, ctx.eCreateQualityLevel, 4, "ERROR: CreatParam.eQualityLevel(%d) must be in [%d,%d]\n")) {
    return false;
  }
  const H265E_RC_PARAM& rc = c.RcParam;
  if (!range(rc.iCrf, 0, 51, "ERROR: ControlParams.RcParam.iCrf(%d) must be in [%d,%d]\n")) return false;
  if (!range(rc.iAQMode, 0, 1, "ERROR: ControlParams.RcParam.iAQMode(%d) must be in [%d,%d]\n")) return false;
  if (!InRange(rc.iAdaptRcModeEn, 0, 1)) return false;
  // The same rule as at creation, but the mode comes from the new record while the thread count
  // stays the one fixed at creation.
  const int32_t iRowMax = (ctx.uiWppThreadNum < 2 && (rc.eRCMode == 1 || rc.eRCMode == 2)) ? 1 : 0;
  if (!range(rc.iRowRateCtrl, 0, iRowMax, "ERROR: ControlParams.RcParam.iRowRateCtrl(%d) must be in [%d,%d]\n")) {
    return false;
  }
  if (!range(rc.iMinQP, 1, 51, "ERROR: CreatParam.RcParam.iMinQP(%d) must be in [%d,%d]\n")) return false;
  if (!range(rc.iMaxQP, 1, 51, "ERROR: CreatParam.RcParam.iMaxQP(%d) must be in [%d,%d]\n")) return false;
  if (rc.iMaxQP < rc.iMinQP) {
    H265E_Log(&ctx, kLogError, "CreatParam.RcParam.iMinQP(%d),CreatParam.RcParam.iMaxQP(%d)\n", rc.iMinQP, rc.iMaxQP);
    return false;
  }
  if (rc.eRCMode == H265E_RC_CQP || rc.eRCMode == H265E_RC_CRF) {
    if (!(rc.iBitRatePAR >= 1.0f && rc.iBitRatePAR <= 20.0f)) {
      H265E_Log(&ctx, kLogError, "ERROR: CreatParam.RcParam.iBitRatePAR(%f) must be in [%d,%d]\n",
                static_cast<double>(rc.iBitRatePAR), 1, 20);
      return false;
    }
    if (!range(rc.iVbvBufSize, 0, 1000000, "ERROR: CreatParam.RcParam.iVbvBufSize(%d) must be in [%d,%d]\n")) {
      return false;
    }
  }
  if (!range(c.bDFDisable, 0, 1, "ERROR: ControlParams.bDFDisable(%d) must be in [%d,%d]\n")) return false;
  if (!range(c.bLFCrossSlices, 0, 1, "ERROR: ControlParams.bLFCrossSlices(%d) must be in [%d,%d]\n")) return false;
  if (!range(c.bSAOChroma, 0, 1, "ERROR: ControlParams.bSAOChroma(%d) must be in [%d,%d]\n")) return false;
  if (!range(c.bSAOLuma, 0, 1, "ERROR: ControlParams.bSAOLuma(%d) must be in [%d,%d]\n")) return false;
  return true;
}

// The handle is the context's own address. A null handle stays null through the cast, so each
// caller tests the result before using it.
H265E_ENC_CTX* Ctx(H265E_HANDLE h) { return static_cast<H265E_ENC_CTX*>(h); }

// Marks the instance as failed for good: nothing here clears the flag, and H265E_Control and
// H265E_Process refuse a failed instance, which leaves deletion. The message goes through "%s" so
// that a percent sign in it is not read as a format. The fixed -1 lets callers return the call
// directly.
int32_t Fail(H265E_ENC_CTX* pstCtx, const char* pcMessage) {
  H265E_Log(pstCtx, kLogError, "%s", pcMessage);
  pstCtx->bFailed = 1;
  return -1;
}

// Usable only after the first successful SetParams, since a merely created instance is not in an
// accepted state. A null record or a wrong state marks the instance as failed.
int32_t GetStatus(H265E_ENC_CTX* pstCtx, H265E_STATUS* pstStatus) {
  if (pstStatus == nullptr) return Fail(pstCtx, "H265E_Control: Input parameter \"pstStatusParam\" is NULL!\n");
  if (pstCtx->iState != H265E_STATE_READY && pstCtx->iState != H265E_STATE_ENCODING) {
    return Fail(pstCtx, "H265E_Control: not support this calling order!\n");
  }
  // Clears from iReserved0 to the end of the record, so the order of the fields in H265E_STATUS
  // matters: whatever stands before iReserved0 is not touched by this call.
  std::memset(&pstStatus->iReserved0, 0, sizeof(*pstStatus) - offsetof(H265E_STATUS, iReserved0));
  pstStatus->uiFlags = 0;
  // Worker ids are reported only when there are several threads and the PPS really enables
  // wavefront coding. The thread count was limited to 4 at creation, which bounds the loop.
  if (pstCtx->uiWppThreadNum >= 2 && pstCtx->stPps.entropy_coding_sync_enabled_flag != 0) {
    for (uint32_t i = 0; i < pstCtx->uiWppThreadNum; ++i) {
      pstStatus->astThread[i].ullThreadId = pstCtx->aullWorkerThreadId[i];
      pstStatus->astThread[i].uiValue = 0;
    }
    pstStatus->iNum = static_cast<int32_t>(pstCtx->uiWppThreadNum);
  }
  pstCtx->iState = H265E_STATE_READY;
  return 0;
}

// The first successful call builds the encoder; later ones adjust the running one. The record is
// fully checked and compared with the values in force before ApplyControlParams takes it over, and
// each refusal marks the instance as failed.
int32_t SetParams(H265E_ENC_CTX* pstCtx, const H265E_CONTROL_PARAM* pstCtl) {
  if (pstCtl == nullptr) return Fail(pstCtx, "H265E_Control: Input parameter \"pstCtlParam\" is NULL!\n");
  // A just created instance is accepted here but not by H265E_Process, so this command has to come
  // before the first picture.
  if (pstCtx->iState != H265E_STATE_CREATED && pstCtx->iState != H265E_STATE_READY &&
      pstCtx->iState != H265E_STATE_ENCODING) {
    H265E_Log(pstCtx, kLogError, "H265E_Control: not support this calling order! eFuncCode:%d", pstCtx->iState);
    pstCtx->bFailed = 1;
    return -1;
  }
  if (!CheckControlParams(*pstCtx, *pstCtl)) return Fail(pstCtx, "CheckControlParams failed!");
  // The picture size may be chosen freely within the limits until the encoder is built, and is
  // fixed from then on.
  if (pstCtx->bBuilt && (pstCtl->iPicWidth != pstCtx->iPicWidth || pstCtl->iPicHeight != pstCtx->iPicHeight)) {
    return Fail(pstCtx, "H265E_Control: Couldn't change the control parameter: \"iPicWidth\" or \"iPicHeight\"!\n");
  }
  bool bRcChanged = false;
  // The rate factor is compared with iCrfControl, which holds the record's value whatever the
  // method. The bBuilt test keeps the first configuration from counting as a change, as there is
  // nothing running to reconfigure.
  if (pstCtx->bBuilt && (pstCtl->iBitRate != pstCtx->iBitRate || pstCtl->iFrameRateArg != pstCtx->iFrameRateArg ||
                         pstCtl->RcParam.iCrf != pstCtx->iCrfControl)) {
    H265E_Log(pstCtx, kLogError, "RC Changed !  pstCtlParam->iBitRate %d  pstCtlParam->iFrameRateArg %d \n",
              pstCtl->iBitRate, pstCtl->iFrameRateArg);
    bRcChanged = true;
  }
  const bool bFilterChanged =
      pstCtx->bBuilt && (pstCtl->bDFDisable != pstCtx->bDFDisable || pstCtl->bSAOLuma != pstCtx->bSAOLuma ||
                         pstCtl->bSAOChroma != pstCtx->bSAOChroma);
  // Both change flags above must be worked out before this call, because afterwards the context
  // holds the new values and a comparison would find no difference.
  ApplyControlParams(pstCtx, *pstCtl);
  if (!pstCtx->bBuilt) {
    if (BuildEncoder(pstCtx) != 0) {
      pstCtx->bFailed = 1;
      return -1;
    }
  } else {
    // A stage table without this step is allowed: the reconfiguration is then passed over and the
    // call still succeeds.
    if (bRcChanged && pstCtx->stStages.pfnRateCtrlReconfig != nullptr &&
        pstCtx->stStages.pfnRateCtrlReconfig(pstCtx) != 0) {
      return Fail(pstCtx, "RateCtrlReconfig failed!");
    }
    if (bFilterChanged) {
      // The deblocking and SAO switches live in the parameter sets: send new ones with an IDR picture.
      InitSpsParams(pstCtx);
      UpdateParamSets(pstCtx);
      // ApplyPictureSwitches turns this into a forced IDR at the next H265E_Process call, so the
      // new sets take effect at a picture that refers to no earlier one.
      pstCtx->bIdrPending = 1;
    }
  }
  H265E_Log(pstCtx, kLogInfo, "BitRate:%d kbps , FrameRate:%d (1~1000)\n", pstCtl->iBitRate,
            pstCtl->iFrameRateArg / 1000);
  pstCtx->iState = H265E_STATE_READY;
  return 0;
}

// The per-picture switches: every one is checked before any is stored, so that a refused call changes nothing.
int32_t ApplyPictureSwitches(H265E_ENC_CTX* pstCtx, const H265E_INPUT& in) {
  // A bad switch returns -1 without setting the failed flag, so the caller can correct the record
  // and call again with the same instance.
  if (in.bForceIdr != 0 && in.bForceIdr != 1) {
    H265E_Log(pstCtx, kLogError, "H265E_Process: Input parameter bForceIdris illegal! bForceIdr %d\n", in.bForceIdr);
    return -1;
  }
  if (in.bTransformSkipOn != 0 && in.bTransformSkipOn != 1) {
    H265E_Log(pstCtx, kLogError, "H265E_Process: Input parameter bTransformSkipOn illegal! bTransformSkipOn %d\n",
              in.bTransformSkipOn);
    return -1;
  }
  if (in.bSkipStaticFrameOn != 0 && in.bSkipStaticFrameOn != 1) {
    H265E_Log(pstCtx, kLogError, "H265E_Process: Input parameter bSkipStaticFrameOn illegal! bSkipStaticFrameOn %d\n",
              in.bSkipStaticFrameOn);
    return -1;
  }
  // Temporal layers must have been enabled at creation. This comes before the 0 or 1 check, so a
  // flag of 2 on an instance without layers gets this message.
  if (in.iHierarchical_flag != 0 && pstCtx->iHierarchical == 0) {
    H265E_Log(pstCtx, kLogError,
              "H265E_Process: creat parameter iHierarchical %d illegal! Input parameter iHierarchical_flag %d "
              "illegal\n",
              0, in.iHierarchical_flag);
    return -1;
  }
  if (in.iHierarchical_flag != 0 && in.iHierarchical_flag != 1) {
    H265E_Log(pstCtx, kLogError, "H265E_Process: Input parameter iHierarchical_flag illegal! iHierarchical_flag %d\n",
              in.iHierarchical_flag);
    return -1;
  }
  // The layer count is checked only when the flag is 1; with the flag at 0 the field is not
  // restricted.
  if (in.iHierarchical_flag == 1 && in.iTemporallayer_num != 2 && in.iTemporallayer_num != 3) {
    H265E_Log(pstCtx, kLogError, "H265E_Process: Input parameter iTemporallayer_num illegal! iTemporallayer_num %d\n",
              in.iTemporallayer_num);
    return -1;
  }
  pstCtx->bForceIdr = in.bForceIdr;
  pstCtx->bSkipStaticFrameOn = in.bSkipStaticFrameOn;
  pstCtx->iHierarchical_flag = in.iHierarchical_flag;
  // Collects both possible changes, so that switching transform skip and the layer count in one
  // call costs one derivation of the parameter sets and one IDR picture.
  bool bRederive = false;
  if (in.bTransformSkipOn != pstCtx->bTransformSkipOn) {
    pstCtx->bTransformSkipOn = in.bTransformSkipOn;
    bRederive = true;
  }
  // Compared whatever the hierarchical flag says: going from 2 to another count forces an IDR
  // picture even with the flag at 0.
  if (in.iTemporallayer_num != pstCtx->iTemporallayer_num) {
    pstCtx->iTemporallayer_num = in.iTemporallayer_num;
    bRederive = true;
  }
  if (bRederive) {
    UpdateParamSets(pstCtx);
    pstCtx->bIdrPending = 1;
  }
  // Or-ed in, so that the caller's own request survives and a pending IDR from SetParams is
  // honoured as well. The assignment above renews bForceIdr on each call, while bIdrPending is
  // left set here.
  pstCtx->bForceIdr |= pstCtx->bIdrPending;
  return 0;
}

// Clamps each edge by itself, so a window beyond a border collapses instead of being rejected: at
// width 1280, edges 1300 and 1500 both become 1280, and -200 and -50 both become 0.
void ClampRect(H265E_RECT* pstRect, int32_t iWidth, int32_t iHeight) {
  auto clamp = [](int32_t v, int32_t hi) { return v < 0 ? 0 : (v > hi ? hi : v); };
  pstRect->iLeft = clamp(pstRect->iLeft, iWidth);
  pstRect->iRight = clamp(pstRect->iRight, iWidth);
  pstRect->iTop = clamp(pstRect->iTop, iHeight);
  pstRect->iBottom = clamp(pstRect->iBottom, iHeight);
}

// Right and bottom may equal the picture size, since ClampRect allows the same limits.
bool OutsidePicture(const H265E_RECT& r, int32_t iWidth, int32_t iHeight) {
  return r.iLeft < 0 || r.iTop < 0 || r.iRight > iWidth || r.iBottom > iHeight;
}

// Carries the caller's window facts into the context, clamped to the picture and then aligned to
// the 64-sample grid. It cannot fail: an unusable player window is logged or emptied and the
// picture is still encoded.
void TakeWindows(H265E_ENC_CTX* pstCtx, const H265E_INPUT& in) {
  // The dragging state follows the flag only when it holds for two pictures in a row.
  pstCtx->iMovingStatePrev = pstCtx->iMovingState;
  // Compared before the previous flag is overwritten. Starting from state 0, the flags 0, 1, 0, 1,
  // 1 change the state only at the last picture, so a single differing picture has no effect.
  if (in.IsForegroundWindowMoving == pstCtx->iMovingPrevFlag) pstCtx->iMovingState = in.IsForegroundWindowMoving;
  pstCtx->iMovingPrevFlag = in.IsForegroundWindowMoving;
  pstCtx->IsForegroundWindowMoving = in.IsForegroundWindowMoving;

  const int32_t iW = pstCtx->iPicWidth;
  const int32_t iH = pstCtx->iPicHeight;
  // An index below -1 is logged and the earlier index and window stay in force; aligning that
  // window again below changes nothing. An index above 10 empties the window. From -1 to 10 the
  // new index and window are taken.
  if (in.iPlayerWindowsIdx < -1) {
    H265E_Log(pstCtx, kLogError, "H265E_Process: Input parameter iPlayerWindowsIdx illegal! iPlayerWindowsIdx %d\n",
              in.iPlayerWindowsIdx);
  } else if (in.iPlayerWindowsIdx > 10) {
    pstCtx->stPlayerWindow = H265E_RECT{};
  } else {
    pstCtx->iPlayerWindowsIdx = in.iPlayerWindowsIdx;
    pstCtx->stPlayerWindow = in.stPlayerWindow;
    if (OutsidePicture(pstCtx->stPlayerWindow, iW, iH)) {
      ClampRect(&pstCtx->stPlayerWindow, iW, iH);
      // A window wholly left of the picture, say -300 to -20, has been clamped to 0 and 0, so its
      // index is reset to -1.
      if (pstCtx->stPlayerWindow.iLeft == 0 && pstCtx->stPlayerWindow.iRight == 0) {
        pstCtx->iPlayerWindowsIdx = -1;
        H265E_Log(pstCtx, kLogError, "H265E_Process:  stPlayerWindow pos illegal!\n");
      }
    }
  }
  pstCtx->stForegroundWindow = in.stForegroundWindow;
  ClampRect(&pstCtx->stForegroundWindow, iW, iH);
  // Clearing the low six bits rounds down to a multiple of 64; adding 63 first rounds up, and
  // exact multiples stay as they are. Edges at 100 and 700 become 64 and 640 with the first, 128
  // and 704 with the second.
  auto down = [](int32_t v) { return v & ~63; };
  auto up = [](int32_t v) { return (v + 63) & ~63; };
  H265E_RECT& p = pstCtx->stPlayerWindow;
  // Rounding both edges down can leave a narrow window empty: 70 and 120 both become 64.
  p = {down(p.iLeft), down(p.iTop), down(p.iRight), down(p.iBottom)};
  H265E_RECT& f = pstCtx->stForegroundWindow;
  // Rounding up comes after the clamp, so an edge may end beyond the picture: at height 1080 a
  // bottom edge of 1080 becomes 1088. Code that walks this window has to bound it by the picture
  // again.
  f = {up(f.iLeft), up(f.iTop), up(f.iRight), up(f.iBottom)};
}

}  // namespace

// Returns null for a null record, a failed check or a failed set-up. The processor's features and
// the stage table are handed over here, so the instance itself does not look them up.
H265E_HANDLE H265E_Create(const H265E_CREATE_PARAM* pstCreateParam) {
  if (pstCreateParam == nullptr || !CheckCreateParams(*pstCreateParam)) return nullptr;
  return InitEncoderInstance(*pstCreateParam, ovx_engine::DetectCpu(), WiredStages());
}

// Dispatches one command. Once an instance has failed, each command is refused, the status query
// included.
int32_t H265E_Control(H265E_HANDLE hEncInfo, int32_t eCmd, const H265E_CONTROL_PARAM* pstCtlParam,
                      H265E_STATUS* pstStatusParam) {
  H265E_ENC_CTX* pstCtx = Ctx(hEncInfo);
  if (pstCtx == nullptr) return -1;
  if (pstCtx->bFailed) {
    H265E_Log(pstCtx, kLogError, "H265E_Control: H265Encoder has failed, you can not call it again!\n");
    return -1;
  }
  switch (eCmd) {
    case H265E_CMD_GET_STATUS:
      return GetStatus(pstCtx, pstStatusParam);
    case H265E_CMD_SET_PARAMS:
      return SetParams(pstCtx, pstCtlParam);
    case H265E_CMD_RESERVED:
      // This command does nothing but move an encoding instance back to ready; in any other state
      // it still returns 0.
      if (pstCtx->iState == H265E_STATE_READY || pstCtx->iState == H265E_STATE_ENCODING) {
        pstCtx->iState = H265E_STATE_READY;
      }
      return 0;
    default:
      return Fail(pstCtx, "H265E_Control: Input parameter \"eCmd\" is unknown!\n");
  }
}

// Takes one picture and returns at most one coded picture, which may belong to an earlier input
// when the lookahead delays. A return of 0 with an empty stream is therefore a normal result, and
// callers must look at iStreamLen.
int32_t H265E_Process(H265E_HANDLE hEncInfo, const H265E_INPUT* pstInput, H265E_OUTPUT* pstOutput) {
  H265E_ENC_CTX* pstCtx = Ctx(hEncInfo);
  if (pstCtx == nullptr) return -1;
  if (pstInput == nullptr) return Fail(pstCtx, "H265E_Process: Input parameter \"pstInput\" is NULL!\n");
  if (pstCtx->bFailed) {
    H265E_Log(pstCtx, kLogError, "H265E_Process: H265Encoder has failed, you can not call it again!\n");
    return -1;
  }
  if (ApplyPictureSwitches(pstCtx, *pstInput) != 0) return -1;
  if (pstCtx->iState != H265E_STATE_READY && pstCtx->iState != H265E_STATE_ENCODING) {
    return Fail(pstCtx, "H265E_Process: not support this calling order!\n");
  }
  pstCtx->iState = H265E_STATE_ENCODING;
  if (pstOutput == nullptr) return Fail(pstCtx, "H265E_Process: Input parameter \"pstOutput\" is NULL!\n");
  // Compares the size stored in the context with the size this code was built with, which catches
  // a handle that does not point to a matching context.
  if (pstCtx->iCtxSize != sizeof(H265E_ENC_CTX)) {
    return Fail(pstCtx, "H265E_Process: hEncInfo's size has been modified!\n");
  }
  // Must come before TakeWindows, which copies the flag unchecked into the dragging state. Like
  // the other picture switches, a bad value is refused without failing the instance.
  if (pstInput->IsForegroundWindowMoving != 0 && pstInput->IsForegroundWindowMoving != 1) {
    H265E_Log(pstCtx, kLogError,
              "H265E_Process: Input parameter IsForegroundWindowMoving illegal! IsForegroundWindowMoving %d\n",
              pstInput->IsForegroundWindowMoving);
    return -1;
  }
  TakeWindows(pstCtx, *pstInput);

  // The length covers the 2048-byte area and the two 32-bit counters behind it, 2056 bytes in all,
  // so that no mark from the last picture remains.
  std::memset(pstCtx->pucSkipArea, 0, kSkipAreaBytes + 2 * sizeof(int32_t));
  // Reset before any of the later returns, so that a delayed picture or a later error leaves an
  // empty output and not the previous picture's stream.
  pstOutput->pucStream = nullptr;
  pstOutput->iStreamLen = 0;
  pstOutput->iNalNum = 0;
  pstOutput->eFrameType = FRAME_TYPE_INVALID;
  // Bit 0 is for the width and bit 1 for the height: 1920x1080 gives 2, as 1080 leaves 56 over,
  // and 1366x768 gives 1.
  pstCtx->iEdgeClass = (pstCtx->iPicWidth % 64 != 0 ? 1 : 0) + (pstCtx->iPicHeight % 64 != 0 ? 2 : 0);
  pstCtx->bIbcEnabled = 1;
  pstCtx->bAnalysisDone = 0;

  const H265E_YUV& yuv = pstInput->stYuv;
  if (yuv.pucPixel[0] == nullptr || yuv.pucPixel[1] == nullptr || yuv.pucPixel[2] == nullptr) {
    return Fail(pstCtx, "H265E_Process: Input Data stYuv.pucPixel is NULL!\n");
  }
  // From here until the push into the lookahead this function holds the frame, so each error exit
  // in between has to release it or the pool runs short.
  H265E_FRAME* pstFrame = GetUnusedFrame(pstCtx, kFrameKindInput);
  if (pstFrame == nullptr) return Fail(pstCtx, "H265E_Process: No frames left in the encoder!\n");
  if (CopyInputPicture(pstCtx, pstFrame, yuv) != 0) {
    ReleaseFrame(pstCtx, pstFrame);
    pstCtx->bFailed = 1;
    return -1;
  }
  // Fills the picture out to whole 16x16 blocks, so a height of 1080 grows to 1088. This is done
  // before LowresInit and the lookahead receive the frame.
  if (pstCtx->iPicWidth % 16 != 0 || pstCtx->iPicHeight % 16 != 0) PadPictureToMultiple(pstCtx, pstFrame, 16);

  ++pstCtx->iFramesQueued;
  pstFrame->iFrameNum = pstCtx->iFrameNumNext;
  pstFrame->iFrameNumCoded = pstCtx->iFrameNumNext;
  pstFrame->iFrameType = FRAME_TYPE_INVALID;
  pstFrame->bSceneCutMark = 0;
  pstFrame->bKeyFrame = 0;
  LowresInit(pstCtx, pstFrame);
  if (pstCtx->stStages.pfnLookaheadPush == nullptr) {
    ReleaseFrame(pstCtx, pstFrame);
    return Fail(pstCtx, "H265E_Process: the lookahead is not part of this build!\n");
  }
  // The lookahead has the frame from now on, so the later exits no longer release it.
  pstCtx->stStages.pfnLookaheadPush(pstCtx, pstFrame);
  // With a delay of 2, queue counts of 1 and 2 return here with an empty output, and a count of 3
  // goes on to encode.
  if (pstCtx->iFramesQueued <= pstCtx->iDelayNumber) return 0;

  ++pstCtx->iFramesStarted;
  const int32_t iResult = EncodeProcess(pstCtx, pstOutput);
  pstOutput->bVideoContent = pstCtx->bVideoContent;
  // The frame number advances only when bytes came out. A picture dropped without output does not
  // use up its number, and the next input takes the same one.
  if (pstOutput->iStreamLen > 0) {
    ++pstCtx->iFrameNumNext;
    pstCtx->ullRcBytesTotal += static_cast<uint64_t>(pstOutput->iStreamLen);
  }
  // A stage may report failure through its result or by setting the flag; either way the instance
  // ends up failed.
  if (iResult != 0 || pstCtx->bFailed) {
    pstCtx->bFailed = 1;
    return -1;
  }
  return 0;
}

// Looks at the state and not at the failed flag, so a failed instance can still be deleted. The
// handle must not be used after a successful call.
int32_t H265E_Delete(H265E_HANDLE hEncInfo) {
  H265E_ENC_CTX* pstCtx = Ctx(hEncInfo);
  if (pstCtx == nullptr) return -1;
  if (pstCtx->iState < H265E_STATE_CREATING || pstCtx->iState > H265E_STATE_ENCODING) {
    H265E_Log(pstCtx, kLogError, "H265E_Delete: not support this calling order!\n");
    return -1;
  }
  DestroyEncoderInstance(pstCtx);
  return 0;
}

// Needs no handle. The caller must provide at least kH265eVersionBufferSize bytes, as the length
// is not passed in; the copy includes the terminating zero.
int32_t H265E_GetVersion(char* pcVersion) {
  if (pcVersion == nullptr) return -1;
  std::memcpy(pcVersion, kVersion, sizeof(kVersion));
  return 0;
}

}  // namespace ovx_h265e
