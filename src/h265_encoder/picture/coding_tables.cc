/*
 * Turns the encoder configuration into the fields of the parameter sets, the reference structure
 * of the GOP and the lambda tables. The GOP list comes first, because the sequence setup copies it
 * into short-term reference picture sets. The level is chosen from picture size, picture buffer,
 * sample rate and peak bit rate. As pictures are coded, their sizes feed a sliding window whose
 * peak can later raise that level but never lower it.
 */
#include "h265_encoder/picture/coding_tables.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "h265_encoder/context/memory_pool.h"
#include "h265_encoder/picture/enc_ctx.h"
#include "h265_encoder/primitives/primitives.h"

namespace ovx_h265e {

namespace {

// The GOP of four: position 0 refers to the previous picture, 1 to the one two back, 2 and 3 keep a second
// picture for the layered structures. Position 2 pictures are not kept as references.
struct GopRow {
  int32_t iNumRefPics;
  // POC distances to the reference pictures. Only the first iNumRefPics are copied, so the 0 in a
  // row with one reference is a filler.
  int32_t aiRefs[2];
  // Parallel to aiRefs. A 0 keeps a picture available without the current one predicting from it:
  // the last row predicts from -4 and merely holds -1.
  int32_t aiUsed[2];
  int32_t bRefPic;
};
constexpr GopRow kGopRows[kGopSize] = {
    {1, {-1, 0}, {1, 0}, 1}, {1, {-2, 0}, {1, 0}, 1}, {2, {-1, -3}, {1, 0}, 0}, {2, {-1, -4}, {0, 1}, 1}};

struct LevelLimit {
  // The level number times 30, so 93 is level 3.1. The rows must stay in ascending order, because
  // ChooseLevel returns the first one that fits.
  int32_t iLevelIdc;
  int64_t llMaxLumaPs;
  int64_t llMaxLumaSr;
  int64_t llMaxBr;  // Main tier, kbit/s
};
// H.265 Tables A.8 and A.9.
constexpr LevelLimit kLevels[] = {
    {30, 36864, 552960, 128},           {60, 122880, 3686400, 1500},        {63, 245760, 7372800, 3000},
    {90, 552960, 16588800, 6000},       {93, 983040, 33177600, 10000},      {120, 2228224, 66846720, 12000},
    {123, 2228224, 133693440, 20000},   {150, 8912896, 267386880, 25000},   {153, 8912896, 534773760, 40000},
    {156, 8912896, 1069547520, 60000},  {180, 35651584, 1069547520, 60000}, {183, 35651584, 2139095040, 120000},
    {186, 35651584, 4278190080, 240000}};

}  // namespace
// Returns the lowest level whose limits all hold, or kLevelNoneFits. The frame rate is in
// thousandths of a picture per second. A 1920x1080 stream at 30000 with 3 picture buffers has
// 2073600 samples a picture and 62208000 a second, so level 120 fits up to 12000 kbit/s; at 60000
// the sample rate rules it out and 123 is next.
int32_t ChooseLevel(int32_t iWidth, int32_t iHeight, int32_t iFrameRateArg, int64_t llPeakRateKbps,
                    int32_t iMaxDecPicBufferingMinus1) {
  const int64_t llS = int64_t{iWidth} * iHeight;
  for (const LevelLimit& l : kLevels) {
    const int64_t ps = l.llMaxLumaPs;
    // Besides the area, each side is limited to the square root of 8 times the largest picture
    // size, which excludes very long, thin pictures.
    if (llS > ps || int64_t{iWidth} * iWidth > 8 * ps || int64_t{iHeight} * iHeight > 8 * ps) continue;
    // Smaller pictures leave room for more buffers: 1280x720 is 921600 samples, under half of
    // 2228224, so level 120 allows 12 of them, but only 6 at 1920x1080.
    const int32_t iMaxDpb = llS <= ps / 4 ? 16 : llS <= ps / 2 ? 12 : llS <= 3 * (ps / 4) ? 8 : 6;
    if (iMaxDecPicBufferingMinus1 + 1 > iMaxDpb) continue;
    if (llS * iFrameRateArg / 1000 > l.llMaxLumaSr) continue;
    // H.265 A.4.2: a main-tier stream of the level carries at most 1000 x MaxBR bits a second.
    if (llPeakRateKbps > l.llMaxBr) continue;
    return l.iLevelIdc;
  }
  return kLevelNoneFits;
}

namespace {

// Pictures in a second of the configured frame rate, within the window.
int32_t PicturesPerSecond(const H265E_ENC_CTX* pstCtx) {
  // Fractions are dropped, so 29970 gives 29. The lower bound of 1 also keeps the modulo in
  // CountCodedPicture from dividing by zero.
  const int32_t iFps = pstCtx->iFrameRateArg / 1000;
  return std::clamp(iFps, 1, kCodedRateWindow);
}

}  // namespace

// Keeps the bits of the last n pictures in a ring and updates their sum without adding them up
// again. The frame rate must not change between calls, because n decides which slot a picture
// uses.
void CountCodedPicture(H265E_ENC_CTX* pstCtx, int64_t llBits) {
  H265E_PARAM_SET_STATE& st = pstCtx->stParamState;
  const int32_t n = PicturesPerSecond(pstCtx);
  int64_t& slot = st.allPictureBits[st.llPictures % n];
  // Once the ring is full, the slot holds the picture that leaves the window, so its bits are
  // subtracted before being overwritten.
  st.llWindowBits += llBits - (st.llPictures >= n ? slot : 0);
  slot = llBits;
  ++st.llPictures;
  if (st.llPictures >= n) {
    // Bits of n pictures over the time they take, rounded up to whole kbit/s.
    const int64_t llKbps = (st.llWindowBits * pstCtx->iFrameRateArg / n + 999999) / 1000000;
    st.llPeakKbps = std::max(st.llPeakKbps, llKbps);
  }
}

// Chooses the level again with the larger of the configured and the measured peak rate.
// InitSpsParams must have run before, since its buffer size and level are read here. Both
// parameter sets are changed together so that they keep declaring the same level.
void RaiseLevelToCodedRate(H265E_ENC_CTX* pstCtx) {
  const int64_t llConfigured = static_cast<int64_t>(static_cast<float>(pstCtx->iBitRate) * pstCtx->iBitRatePAR);
  const int32_t iLevel = ChooseLevel(pstCtx->iPicWidth, pstCtx->iPicHeight, pstCtx->iFrameRateArg,
                                     std::max(llConfigured, pstCtx->stParamState.llPeakKbps),
                                     static_cast<int32_t>(pstCtx->stSps.sps_max_dec_pic_buffering_minus1));
  if (iLevel <= pstCtx->stVps.stPtl.general_level_idc) return;
  pstCtx->stVps.stPtl.general_level_idc = static_cast<uint8_t>(iLevel);
  pstCtx->stSps.stPtl.general_level_idc = static_cast<uint8_t>(iLevel);
}

void SetGopListParam_X(H265E_ENC_CTX* pstCtx) {
  std::memset(pstCtx->astGopList, 0, sizeof(pstCtx->astGopList));
  // The size stays 0 until the list is complete, so a GOP size that is not supported leaves an
  // empty list, from which no reference sets are built.
  pstCtx->iGopListSize = 0;
  if (pstCtx->iGopSize != kGopSize) {
    H265E_Log(pstCtx, kLogError, "SetGopListParam_X err gopsize=%d!\n", pstCtx->iGopSize);
    return;
  }
  for (int32_t i = 0; i < kGopSize; ++i) {
    H265E_GOP_ENTRY& e = pstCtx->astGopList[i];
    const GopRow& r = kGopRows[i];
    e.iPOC = 1;
    e.iQPOffset = 0;
    e.iTemporalId = 0;
    e.iNumRefPicsActive = 1;
    e.iNumRefPics = r.iNumRefPics;
    for (int32_t k = 0; k < r.iNumRefPics; ++k) {
      e.aiReferencePics[k] = r.aiRefs[k];
      e.aiUsedByCurrPic[k] = r.aiUsed[k];
    }
    e.bRefPic = r.bRefPic;
    e.iInterRPSPrediction = 0;
    e.iDeltaRPS = 0;
    e.iNumRefIdc = 5;
    const int32_t aiIdc[5] = {1, 0, 1, 1, 1};
    std::copy(std::begin(aiIdc), std::end(aiIdc), e.aiRefIdc);
  }
  pstCtx->iGopListSize = kGopSize;
}

// The GOP list never predicts one set from another, so each set is its own pictures.
void BuildStRpsList(H265E_ENC_CTX* pstCtx, H265E_ST_RPS* pstRps) {
  for (int32_t i = 0; i < pstCtx->iGopListSize; ++i) {
    const H265E_GOP_ENTRY& e = pstCtx->astGopList[i];
    H265E_ST_RPS& r = pstRps[i];
    r = H265E_ST_RPS{};
    r.iNumberOfPictures = e.iNumRefPics;
    for (int32_t k = 0; k < e.iNumRefPics; ++k) {
      r.aiDeltaPOC[k] = e.aiReferencePics[k];
      r.abUsed[k] = e.aiUsedByCurrPic[k];
      // A distance below 1 counts as a picture before the current one. All distances in the GOP
      // table are negative, so its sets have no positive pictures.
      if (e.aiReferencePics[k] < 1) {
        ++r.iNumberOfNegativePictures;
      } else {
        ++r.iNumberOfPositivePictures;
      }
    }
    r.bInterRPSPrediction = e.iInterRPSPrediction > 0 ? 1 : 0;
    r.iDeltaRPS = 0;
    r.iNumRefIdc = e.iNumRefIdc;
  }
}

// Fills the sequence-level sets from the configuration. SetGopListParam_X must have run, as both
// the number and the content of the reference sets come from its list.
void InitSpsParams(H265E_ENC_CTX* pstCtx) {
  H265E_VPS& vps = pstCtx->stVps;
  H265E_SPS& sps = pstCtx->stSps;
  // Layered slices carry TemporalId up to 2: with the structure allowed, declare three sub-layers, not nested.
  const bool bLayers = pstCtx->iHierarchical == 1;
  vps.vps_max_sub_layers_minus1 = bLayers ? kMaxSubLayers - 1 : 0;
  vps.vps_temporal_id_nesting_flag = bLayers ? 0 : 1;
  vps.stPtl.general_profile_idc = kProfileScc;
  // The sequence's bounds (a picture buffer of nine, two reordered); the SPS gives what is used.
  vps.vps_max_dec_pic_buffering_minus1 = 8;
  vps.vps_max_num_reorder_pics = 2;
  vps.vps_max_latency_increase_plus1 = 0;
  vps.vps_timing_info_present_flag = 1;
  vps.vps_num_units_in_tick = 1000;
  vps.vps_time_scale = static_cast<uint32_t>(pstCtx->iFrameRateArg);

  sps.sps_max_sub_layers_minus1 = vps.vps_max_sub_layers_minus1;
  sps.sps_temporal_id_nesting_flag = vps.vps_temporal_id_nesting_flag;
  // The coded size is rounded up to a multiple of 8 and the conformance window crops the excess.
  // Its offsets count chroma samples, hence the halving: width 1366 is coded as 1368 with a right
  // offset of 1.
  const int32_t iPadW = (pstCtx->iPicWidth + 7) & ~7;
  const int32_t iPadH = (pstCtx->iPicHeight + 7) & ~7;
  sps.pic_width_in_luma_samples = static_cast<uint32_t>(iPadW);
  sps.pic_height_in_luma_samples = static_cast<uint32_t>(iPadH);
  sps.conformance_window_flag = 1;
  sps.conf_win_left_offset = 0;
  sps.conf_win_top_offset = 0;
  sps.conf_win_right_offset = static_cast<uint32_t>(iPadW - pstCtx->iPicWidth) / 2;
  sps.conf_win_bottom_offset = static_cast<uint32_t>(iPadH - pstCtx->iPicHeight) / 2;
  sps.sps_max_dec_pic_buffering_minus1 = 2;
  sps.sps_max_num_reorder_pics = 0;
  sps.sps_max_latency_increase_plus1 = 0;
  sps.sample_adaptive_offset_enabled_flag = (pstCtx->bSAOLuma != 0 || pstCtx->bSAOChroma != 0) ? 1 : 0;
  sps.num_short_term_ref_pic_sets = static_cast<uint32_t>(pstCtx->iGopListSize);
  BuildStRpsList(pstCtx, sps.astStRps);
  // The time scale holds thousandths of a picture per second, so 1000 units per tick give the true
  // rate: 30000 / 1000 is 30 pictures a second.
  sps.vui_num_units_in_tick = 1000;
  sps.vui_time_scale = static_cast<uint32_t>(pstCtx->iFrameRateArg);

  const auto llPeak = static_cast<int64_t>(static_cast<float>(pstCtx->iBitRate) * pstCtx->iBitRatePAR);
  const int32_t iLevel = ChooseLevel(pstCtx->iPicWidth, pstCtx->iPicHeight, pstCtx->iFrameRateArg, llPeak,
                                     static_cast<int32_t>(sps.sps_max_dec_pic_buffering_minus1));
  vps.stPtl.general_level_idc = static_cast<uint8_t>(iLevel);
  // The copy has to come after the level is set, or the SPS would lack it.
  sps.stPtl = vps.stPtl;
}

void UpdateParamSets(H265E_ENC_CTX* pstCtx) {
  H265E_PPS& pps = pstCtx->stPps;
  pps.sign_data_hiding_enabled_flag = static_cast<uint8_t>(pstCtx->bSignDataHiding);
  pps.transform_skip_enabled_flag = pstCtx->bTransformSkipOn == 1 ? 1 : 0;
  // The maximum transform-skip block size is carried in the range extension, so the extension is
  // sent whenever transform skip is on.
  pps.pps_range_extension_flag = pps.transform_skip_enabled_flag;
  pps.log2_max_transform_skip_block_size_minus2 = 2;
  pps.cu_qp_delta_enabled_flag = 1;
  // The range test depends on the rate control modes being numbered from VBR to CRF without a
  // foreign mode in between.
  const bool bRc = pstCtx->i_rc_method >= H265E_RC_VBR && pstCtx->i_rc_method <= H265E_RC_CRF;
  pps.diff_cu_qp_delta_depth = bRc ? 3 : 0;
  // Must agree with the depth above: the 64-sample CTU halved three times gives groups of 8.
  pstCtx->stParamState.iQuantGroupSize = bRc ? 8 : 64;
  pps.entropy_coding_sync_enabled_flag = pstCtx->bWpp != 0 ? 1 : 0;
  pps.pps_loop_filter_across_slices_enabled_flag = 1;
  pps.deblocking_filter_override_enabled_flag = 1;
  pps.pps_deblocking_filter_disabled_flag = static_cast<uint8_t>(pstCtx->bDFDisable);
  pps.deblocking_filter_control_present_flag = static_cast<uint8_t>(pstCtx->bDFDisable);
  pps.pps_beta_offset_div2 = pstCtx->iBetaOffset;
  pps.pps_tc_offset_div2 = pstCtx->iTcOffset;
  pps.pps_curr_pic_ref_enabled_flag = 1;
  // Goes up on every call, even when no field has changed.
  ++pstCtx->stParamState.uiGeneration;
}

void InitLambdaTables(H265E_LAMBDA_TABLES* pstTables) {
  for (int32_t qp = 0; qp < kQpCount; ++qp) {
    // Lambda doubles every 3 QP and is 1 at QP 12, while the factor f rises from 2 at QP 24 to 4
    // at QP 36. At QP 30, b = 64 and f = 3, so the second set holds 0.3 * 3 * 64 = 57.6.
    const double b = std::pow(2.0, (qp - 12) / 3.0);
    const double f = std::clamp((qp - 12) / 6.0, 2.0, 4.0);
    const double adLambda[kLambdaSets] = {0.442 * b, 0.3 * f * b, 0.4 * f * b, 0.4 * f * b, 0.48449999999999993 * b};
    for (int32_t k = 0; k < kLambdaSets; ++k) {
      pstTables->adLambda[k][qp] = adLambda[k];
      // 16.16 fixed point, rounded down: 0.442 at QP 12 is stored as 28966. The root table uses
      // the same scale for the square root of lambda.
      pstTables->aullLambdaFixed[k][qp] = static_cast<uint64_t>(std::floor(adLambda[k] * 65536.0));
      pstTables->auiLambdaRoot[k][qp] = static_cast<uint32_t>(std::floor(std::sqrt(adLambda[k]) * 65536.0));
    }
  }
}

}  // namespace ovx_h265e
