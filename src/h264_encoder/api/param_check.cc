/*
 * Guards the encoder's settings in two stages, then puts the accepted ones in force.
 * CheckInitParam judges the creation record on its own, and its size limit keeps the later
 * macroblock arithmetic small. CheckCtrlParam judges a control record against that creation record
 * and against the plane sizes held in the encoder, using the size helpers at the top. Both checks
 * leave their inputs unchanged. ApplyCtrlParam tests nothing itself, so it must run only after
 * CheckCtrlParam has returned 0 for the same record.
 */
#include "h264_encoder/api/param_check.h"

#include <cmath>

#include "h264_encoder/preanalysis/pre_analysis.h"

namespace ovx_h264e {
namespace {

// Needs a variable named p with the log callback and its two user contexts in scope, and it
// returns from the calling function. The do/while wrapper makes it one statement, so it can follow
// an if without braces.
#define LOG_FAIL(code, ...)                               \
  do {                                                    \
    p.LogFxn(p.uiUserCtx0, p.uiUserCtx1, 0, __VA_ARGS__); \
    return code;                                          \
  } while (0)

// Exactly 0 or 1, not just non-zero: later tests compare flags with == 1, so a 2 let through would
// count as off there.
bool IsFlag(int32_t v) { return v == 0 || v == 1; }

}  // namespace

// Rounds the width up to whole macroblocks, adds the border on both sides, then rounds the sum up
// to the alignment. A width of 100 counts as 112 before the border is added.
int LumaStride(int width, int alignment) {
  const int w = (width + 15) / 16 * 16 + 2 * kLumaBorder;
  return (w + alignment - 1) / alignment * alignment;
}

size_t LumaPlaneBytes(int width, int height, int alignment) {
  const int h = (height + 15) / 16 * 16 + 2 * kLumaBorder;
  return static_cast<size_t>(LumaStride(width, alignment)) * static_cast<size_t>(h);
}

// U and V bytes are interleaved, so a chroma row is as long as a luma row and shares its stride,
// while each macroblock row brings 8 chroma rows. A height of 100 is 7 macroblock rows, hence 56
// chroma rows plus the border rows.
size_t ChromaPlaneBytes(int width, int height, int alignment) {
  const int h = (height + 15) / 16 * 8 + 2 * kChromaBorderRows;
  return static_cast<size_t>(LumaStride(width, alignment)) * static_cast<size_t>(h);
}

int32_t CheckInitParam(const IH264E_INIT_PARAM& p) {
  // Must be the first test: every later refusal calls LogFxn. This one returns its code without
  // logging.
  if (!p.LogFxn) return IKV264E_ERR_LOG_FXN;
  if (!p.MallocFxn) LOG_FAIL(IKV264E_ERR_MALLOC_FXN, "CheckInitParam : MallocFxn is null!\n");
  if (!p.FreeFxn) LOG_FAIL(IKV264E_ERR_FREE_FXN, "CheckInitParam : FreeFxn is null!\n");
  if (!p.StreamFxn) LOG_FAIL(IKV264E_ERR_STREAM_FXN, "CheckInitParam : StreamFxn is null!\n");
  if (p.iMaxWidth < 64 || (p.iMaxWidth & 1))
    LOG_FAIL(IKV264E_ERR_MAX_WIDTH, "CheckInitParam : Invalid iMaxWidth : %d, it must be divided by 2!\n", p.iMaxWidth);
  if (p.iMaxHeight < 64 || (p.iMaxHeight & 1)) {
    LOG_FAIL(IKV264E_ERR_MAX_HEIGHT, "CheckInitParam : Invalid iMaxHeight : %d, it must be divided by 2!\n",
             p.iMaxHeight);
  }
  // In 64 bits: a width near the top of int32_t must be refused, not wrapped into a small count.
  const int64_t mbs = (int64_t{p.iMaxWidth} + 15) / 16 * ((int64_t{p.iMaxHeight} + 15) / 16);
  // 2560x1440 is 160 * 90 = 14400 macroblocks and passes; 3840x2160 is 240 * 135 = 32400 and is
  // refused. With each side at least 4 macroblocks, the other side can reach 5500 at most.
  if (mbs > 22000)
    LOG_FAIL(IKV264E_ERR_MAX_HEIGHT, "CheckInitParam : Invalid resolution %d x %d!\n", p.iMaxWidth, p.iMaxHeight);
  if (p.iRefNum != 1 && p.iRefNum != 2)
    LOG_FAIL(IKV264E_ERR_REF_COUNT, "CheckInitParam : Invalid iRefNum : %d!\n", p.iRefNum);
  if (p.iThreadNum < 1 || p.iThreadNum > kMaxThreads)
    LOG_FAIL(IKV264E_ERR_THREADS, "CheckInitParam : Invalid iThreadNum : %d,  valid range [1, 4]!\n", p.iThreadNum);
  // At least one short-term reference is required, while long-term references are optional.
  // Negative counts are refused here, so the sum test below deals with non-negative values only.
  if (p.iLongTermRefFrmCnt < 0 || p.iShortTermRefFrmCnt < 1 || p.iLongTermRefFrmInterval < 0) {
    LOG_FAIL(
        IKV264E_ERR_REF_COUNT,
        "CheckInitParam : Invalid pstInitParam->iLongTermRefFrmCnt: %d or pstInitParam->iShortTermRefFrmCnt: %d or "
        "pstInitParam->iLongTermRefFrmInterval: %d!\n",
        p.iLongTermRefFrmCnt, p.iShortTermRefFrmCnt, p.iLongTermRefFrmInterval);
  }
  // Each count alone first, so that the sum cannot overflow.
  if (p.iLongTermRefFrmCnt > 16 || p.iShortTermRefFrmCnt > 16 || p.iShortTermRefFrmCnt + p.iLongTermRefFrmCnt > 16) {
    LOG_FAIL(
        IKV264E_ERR_REF_COUNT,
        "CheckInitParam : Invalid pstInitParam->iLongTermRefFrmCnt: %d or pstInitParam->iShortTermRefFrmCnt: %d!\n",
        p.iLongTermRefFrmCnt, p.iShortTermRefFrmCnt);
  }
  // Long-term references need a non-zero interval. The reverse is accepted: an interval with a
  // long-term count of 0 passes.
  if (p.iLongTermRefFrmCnt > 0 && p.iLongTermRefFrmInterval == 0) {
    LOG_FAIL(
        IKV264E_ERR_REF_COUNT,
        "CheckInitParam : Invalid pstInitParam->iLongTermRefFrmCnt: %d or pstInitParam->iLongTermRefFrmInterval: %d!\n",
        p.iLongTermRefFrmCnt, 0);
  }
  return 0;
}

#undef LOG_FAIL
// Same contract as the macro above, but it logs through an Encoder named enc, because the control
// check has no callback record p.
#define LOG_FAIL(code, ...)  \
  do {                       \
    enc.Log(0, __VA_ARGS__); \
    return code;             \
  } while (0)

int32_t CheckCtrlParam(const Encoder& enc, const IH264E_CTRL_PARAM& c) {
  const IH264E_INIT_PARAM& init = enc.init;
  // The additions are done in int, which is enough only for an init record that passed
  // CheckInitParam.
  const int64_t create_mbs = static_cast<int64_t>((init.iMaxWidth + 15) / 16) * ((init.iMaxHeight + 15) / 16);
  // The unsigned cast tests both ends at once: -1 becomes 4294967295 and fails the same comparison
  // as 3. The RC type, QP and FME tests below use the same trick.
  if (static_cast<uint32_t>(c.iQualityLevel) > 2)
    LOG_FAIL(IKV264E_ERR_QUALITY, "Invalid quality level : %d, it must be in [0,2]!\n", c.iQualityLevel);
  if (c.iImgWidth < 64 || (c.iImgWidth & 1))
    LOG_FAIL(IKV264E_ERR_IMG_WIDTH, "Invalid iImgWidth : %d, it must be divided by 2!\n", c.iImgWidth);
  if (c.iImgHeight < 64 || (c.iImgHeight & 1))
    LOG_FAIL(IKV264E_ERR_IMG_HEIGHT, "Invalid iImgHeight : %d, it must be divided by 2!\n", c.iImgHeight);
  const int64_t mbw = (int64_t{c.iImgWidth} + 15) / 16, mbh = (int64_t{c.iImgHeight} + 15) / 16;
  // Equal macroblock counts are not enough: the picture must also fit the planes and the row arrays.
  const bool fits = mbw * mbh <= create_mbs && mbw <= enc.max_mb_dim && mbh <= enc.max_mb_dim &&
                    LumaPlaneBytes(c.iImgWidth, c.iImgHeight, enc.alignment) <= enc.luma_plane_bytes &&
                    ChromaPlaneBytes(c.iImgWidth, c.iImgHeight, enc.alignment) <= enc.chroma_plane_bytes &&
                    HalfPlaneBytes(c.iImgWidth, c.iImgHeight, enc.alignment) <= enc.half_plane_bytes;
  // An encoder created for 1280x720 has 80 * 45 = 3600 macroblocks. A 64x14400 picture also has 4
  // * 900 = 3600, but its long side needs far more border bytes, so the count alone would let it
  // overrun the planes.
  if (!fits)
    LOG_FAIL(IKV264E_ERR_IMG_HEIGHT, "CheckCtrlParam : Invalid resolution %d x %d!\n", c.iImgWidth, c.iImgHeight);
  // As the stride must cover the width, this also limits the width to 3840. A width of 1280 takes
  // any even stride from 1280 to 3840.
  if (c.iImgStride > 3840 || c.iImgStride < c.iImgWidth || (c.iImgStride & 1)) {
    LOG_FAIL(IKV264E_ERR_IMG_STRIDE, "Invalid iImgStride : %d, it must be less than %d, and can be divided by 2!\n",
             c.iImgStride, c.iImgWidth);
  }
  // These are the H.264 profile_idc values for Baseline, Main and High. The next two tests depend
  // on them: Baseline has no CABAC, and the 8x8 transform needs High.
  if (c.eProfile != 66 && c.eProfile != 77 && c.eProfile != 100)
    LOG_FAIL(IKV264E_ERR_PROFILE, "Invalid eProfile : %d!\n", c.eProfile);
  if (!IsFlag(c.bCabac) || (c.bCabac && c.eProfile == 66)) LOG_FAIL(IKV264E_ERR_CABAC, "Invalid cabac!\n");
  if (!IsFlag(c.bDct8x8) || (c.bDct8x8 && c.eProfile < 100))
    LOG_FAIL(IKV264E_ERR_DCT8X8, "Invalid DCT8x8, only high profile supports dct8x8!\n");
  if (c.isFastEncode != 0) LOG_FAIL(IKV264E_ERR_FAST_ENCODE, "Invalid isFastEncode!\n");
  if (!IsFlag(c.iHierarchical_flag))
    LOG_FAIL(IKV264E_ERR_HIERARCHICAL, "Invalid Hierarchical: %d, it should be 1 or 0!\n", c.iHierarchical_flag);
  if (!IsFlag(c.svc_extension_flag))
    LOG_FAIL(IKV264E_ERR_SVC, "Invalid svc flag: %d, it should be 1 or 0!\n", c.svc_extension_flag);
  const bool layers = c.iHierarchical_flag == 1 || c.svc_extension_flag == 1;
  // With both flags off the layer fields are not checked at all, yet ApplyCtrlParam still stores
  // them and compares them for a layer change.
  if (layers) {
    if (c.iSmallPFrame_num != 1 && c.iSmallPFrame_num != 2)
      LOG_FAIL(IKV264E_ERR_LAYERS, "Invalid iSmallPFrame : %d, it should be in range[1, 2]!\n", c.iSmallPFrame_num);
    if (c.temporallayer_num < 1 || c.temporallayer_num > 3)
      LOG_FAIL(IKV264E_ERR_LAYERS, "Invalid Layernum : %d, it should be in range[1, 3]!\n", c.temporallayer_num);
    if (c.temporallayer_num > 1 && init.iRefNum != 1) {
      LOG_FAIL(IKV264E_ERR_REF_COUNT,
               "Invalid iRefNum : %d, it should be 1 when iHierarchical_flag and svc_extension_flag are started!\n",
               init.iRefNum);
    }
    // Three temporal layers need at least two short-term references; larger counts pass as well.
    if (c.temporallayer_num == 3 && init.iShortTermRefFrmCnt < 2) {
      LOG_FAIL(IKV264E_ERR_REF_COUNT, "Invalid iShortTermRefFrmCnt : %d, it should be 2 when temporallayer_num is 3!\n",
               init.iShortTermRefFrmCnt);
    }
  }
  if (c.iBitRate < 10 || c.iBitRate > 30000) {
    LOG_FAIL(IKV264E_ERR_BIT_RATE,
             "Invalid iBitRate(the compression scale is invalid) : %d, it must be in the range[%d,%d]kbps!\n",
             c.iBitRate, 10, 30000);
  }
  // The frame rate has not been validated yet. This guard keeps NaN and huge values out of the
  // conversion to an integer, which would be undefined; such rates skip the advice and are refused
  // further down.
  if (c.fFrameRate >= 1.0f && c.fFrameRate <= 60.0f) {
    // Plausibility only, in 64 bits: a large picture at 60 fps overflows 32.
    const int64_t raw =
        static_cast<int64_t>(static_cast<float>(c.iImgWidth) * static_cast<float>(c.iImgHeight) * c.fFrameRate) * 3 /
        2 * 8;
    // The advised range runs from a thousandth of the raw 4:2:0 rate, rounded up, to a tenth of
    // it. For 1280x720 at 30 fps raw is 331776000 bits per second, so low is 332 and high is 33177
    // kbps. A rate outside it is only logged, not refused.
    const int64_t low = (raw / 1000 + 999) / 1000, high = raw / 10000;
    if (c.iBitRate < low || c.iBitRate > high) {
      enc.Log(1, "improper iBitRate(the compression scale is invalid) : %d, it's better in the range[%d,%d]kbps!\n",
              c.iBitRate, static_cast<int>(low), static_cast<int>(high));
    }
  }
  // Equal rates pass. ApplyCtrlParam relies on this order, since it derives the peak from both
  // values.
  if (c.iMaxBitRate < c.iBitRate) {
    LOG_FAIL(IKV264E_ERR_MAX_BIT_RATE, "Invalid iMaxBitRate : %d, it must be larger than %d!\n", c.iMaxBitRate,
             c.iBitRate);
  }
  // Written so that NaN fails too.
  if (!(c.fFrameRate >= 1.0f && c.fFrameRate <= 60.0f))
    LOG_FAIL(IKV264E_ERR_FRAME_RATE, "Invalid fFrameRate : %f !\n", static_cast<double>(c.fFrameRate));
  if (c.iKeyInterval < 0) {
    LOG_FAIL(IKV264E_ERR_KEY_INTERVAL, "Invalid iKeyInterval : %d, it must be larger or equal to %d !\n",
             c.iKeyInterval, 0);
  }
  // Zero stands for no slice limit; negative values fail because they are below 100.
  if (c.iSliceBytes < 100 && c.iSliceBytes != 0)
    LOG_FAIL(IKV264E_ERR_SLICE_BYTES, "Invalid iSliceBytes : %d!\n", c.iSliceBytes);
  // Negated so that NaN, for which every comparison is false, is refused as well.
  if (!(c.fPeakRatio >= 1.0f)) {
    LOG_FAIL(IKV264E_ERR_PEAK_RATIO, "Invalid fPeakRatio : %f, it must be larger than or equal to 1!\n",
             static_cast<double>(c.fPeakRatio));
  }
  // Any finite ratio is taken (the rate control bounds what it computes from it); an infinite one sizes nothing.
  if (!std::isfinite(c.fPeakRatio)) {
    LOG_FAIL(IKV264E_ERR_PEAK_RATIO, "Invalid fPeakRatio : %f, it must be a finite number!\n",
             static_cast<double>(c.fPeakRatio));
  }
  if (static_cast<uint32_t>(c.eRcType) > 2) LOG_FAIL(IKV264E_ERR_RC_TYPE, "Invalid RC type : %d!\n", c.eRcType);
  if (c.iMIR < 0)
    LOG_FAIL(IKV264E_ERR_MIR, "Invalid iMIR(intra refresh parameters) : %d, it must not be smaller than 0!\n", c.iMIR);
  if (static_cast<uint32_t>(c.iMinQP) > 51)
    LOG_FAIL(IKV264E_ERR_QP_RANGE, "Invalid iMinQP : %d, it should be in [0,51]!\n", c.iMinQP);
  if (static_cast<uint32_t>(c.iMaxQP) > 51)
    LOG_FAIL(IKV264E_ERR_QP_RANGE, "Invalid iMaxQP : %d, it should be in [0,51]!\n", c.iMaxQP);
  // Equal bounds are accepted and pin the QP to one value, except 0 and 0, which ApplyCtrlParam
  // reads as a request for its defaults.
  if (c.iMinQP > c.iMaxQP)
    LOG_FAIL(IKV264E_ERR_QP_RANGE, "iMaxQP %d must be larger than or equal to iMinQP %d!\n", c.iMaxQP, c.iMinQP);
  if (!IsFlag(c.iDesktopShare))
    LOG_FAIL(IKV264E_ERR_DESKTOP_SHARE, "Invalid iDesktopShare : %d, it should be 0 or 1!\n", c.iDesktopShare);
  if (c.iDesktopShare == 1 && c.eRcType != 1)
    LOG_FAIL(IKV264E_ERR_DESKTOP_SHARE, "The desktop conferencing  is only supported in the VBR mode!\n");
  if (!IsFlag(c.iSkipMode)) LOG_FAIL(IKV264E_ERR_SKIP_MODE, "Invalid bSkip : %d, it should be 0 or 1!\n", c.iSkipMode);
  if (!IsFlag(c.isAdaptQPmax))
    LOG_FAIL(IKV264E_ERR_FLAG, "Invalid isAdaptQPmax : %d, it should be 0 or 1!\n", c.isAdaptQPmax);
  if (static_cast<uint32_t>(c.iFMEThresh) > 50)
    LOG_FAIL(IKV264E_ERR_FME_THRESH, "Invalid iFMEThresh : %d, it should be in [0,50]!\n", c.iFMEThresh);
  if (!IsFlag(c.isEnhanceRegion))
    LOG_FAIL(IKV264E_ERR_FLAG, "Invalid isEnhanceRegion : %d, it should be 0 or 1!\n", c.isEnhanceRegion);
  // A byte limit per slice works with one thread only; two or more threads need iSliceBytes of 0.
  if (init.iThreadNum >= 5 || (init.iThreadNum >= 2 && c.iSliceBytes != 0)) {
    LOG_FAIL(IKV264E_ERR_THREADS, "Invalid iThreadNum : %d  or iSliceBytes must be 0 in MuliThread !\n",
             init.iThreadNum);
  }
  return 0;
}

void ApplyCtrlParam(Encoder& enc, const IH264E_CTRL_PARAM& c) {
  const IH264E_CTRL_PARAM& old = enc.ctrl;
  // Must be worked out before enc.ctrl is overwritten: old is a reference to it, so afterwards the
  // new record would be compared with itself. The first configuration counts as a change whatever
  // the fields hold.
  enc.layer_change = !enc.configured_once || old.iHierarchical_flag != c.iHierarchical_flag ||
                     old.svc_extension_flag != c.svc_extension_flag || old.temporallayer_num != c.temporallayer_num ||
                     old.iSmallPFrame_num != c.iSmallPFrame_num;
  enc.ctrl = c;
  // These two are fixed here after the copy, so the caller's values for them never take effect in
  // enc.ctrl.
  enc.ctrl.bFmo = 0;
  enc.ctrl.fSkipThresh = 3.0f;
  enc.bitrate_bps = static_cast<int64_t>(c.iBitRate) * 1000;
  // The peak is capped at ten times the target rate. A target of 1000 kbps with a maximum of 20000
  // gives 10000000 bits per second, not 20000000.
  enc.peak_bps =
      std::min<int64_t>(static_cast<int64_t>(c.iMaxBitRate) * 1000, static_cast<int64_t>(c.iBitRate) * 10000);
  // Zero becomes the largest int32_t, so code that compares a slice size with the limit needs no
  // special case for "unlimited".
  enc.slice_bytes_limit = c.iSliceBytes ? c.iSliceBytes : 2147483647;
  enc.intra_refresh = c.iMIR > 0 ? c.iMIR : -1;
  if (c.eRcType == 0) {
    enc.qp_floor = 13.0f;
    enc.qp_ceiling = 48.0f;
  } else {
    // Defaults for types 1 and 2: type 2 starts at 22 for small pictures and 24 for larger ones,
    // so 640x480 (307200 samples) gets 22 and 1280x720 (921600) gets 24. Type 1 then replaces the
    // floor with 0.
    enc.qp_floor = static_cast<int64_t>(c.iImgWidth) * c.iImgHeight < 405504 ? 22.0f : 24.0f;
    if (c.eRcType == 1) enc.qp_floor = 0.0f;
    enc.qp_ceiling = 51.0f;
  }
  // Comes last so that the caller's bounds win over the defaults. One non-zero value is enough to
  // take both: 0 and 30 give the range 0 to 30.
  if (c.iMinQP != 0 || c.iMaxQP != 0) {
    enc.qp_floor = static_cast<float>(c.iMinQP);
    enc.qp_ceiling = static_cast<float>(c.iMaxQP);
  }
  enc.configured_once = true;
  // Level 2 carries information; the checks above use 0 for refusals and 1 for advice.
  enc.Log(2, "Quality         : %d\n", c.iQualityLevel);
  enc.Log(2, "ImgWidth        : %d\n", c.iImgWidth);
  enc.Log(2, "ImgHeight       : %d\n", c.iImgHeight);
  enc.Log(2, "ImgStride       : %d\n", c.iImgStride);
  enc.Log(2, "BitRate(kbps)   : %d\n", c.iBitRate);
  enc.Log(2, "MaxBitRate(kbps): %d\n", c.iMaxBitRate);
  enc.Log(2, "FrameRate       : %.1f\n", static_cast<double>(c.fFrameRate));
  enc.Log(2, "KeyInterval     : %d\n", c.iKeyInterval);
  enc.Log(2, "SliceBytes      : %d\n", c.iSliceBytes);
  enc.Log(2, "Profile         : %d\n", c.eProfile);
  enc.Log(2, "Fmo             : %d\n", c.bFmo);
  enc.Log(2, "PeakRatio       : %.1f\n", static_cast<double>(c.fPeakRatio));
  enc.Log(2, "SkipThresh      : %.1f\n", static_cast<double>(c.fSkipThresh));
  enc.Log(2, "Cabac           : %d\n", c.bCabac);
  enc.Log(2, "Dct8x8          : %d\n", c.bDct8x8);
  enc.Log(2, "RcType          : %d\n", c.eRcType);
  enc.Log(2, "iHierarchical_flag          : %d\n", c.iHierarchical_flag);
  enc.Log(2, "svc_extension_flag          : %d\n", c.svc_extension_flag);
  enc.Log(2, "temporallayer_num           : %d\n", c.temporallayer_num);
  enc.Log(2, "iSmallPFrame_num           : %d\n", c.iSmallPFrame_num);
  enc.Log(2, "i3PpDiffRatioMode           : %d\n", c.i3PpDiffRatioMode);
  enc.Log(2, "iDesktopShare               : %d\n", c.iDesktopShare);
  enc.Log(2, "iSkipMode                   : %d\n", c.iSkipMode);
  enc.Log(2, "iMinQP                      : %d\n", c.iMinQP);
  enc.Log(2, "iMaxQP                      : %d\n", c.iMaxQP);
  enc.Log(2, "iFastEncode                 : %d\n", c.isFastEncode);
  enc.Log(2, "isAdaptQPmax                : %d\n", c.isAdaptQPmax);
  enc.Log(2, "iFmeThresh                  : %d\n", c.iFMEThresh);
}

}  // namespace ovx_h264e
