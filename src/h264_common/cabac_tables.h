#pragma once
#include <array>
#include <cstdint>

namespace ovx_h264 {

// CABAC context initialisation (H.264 9.3.1.1, Tables 9-12 to 9-33): m and n of each context index.
struct CabacInitValue {
  int8_t m;
  int8_t n;
};

// Context indices used for progressive frames with 4:2:0 chroma: 0 to 459. The field-coded significance
// and last-significance ranges (277 to 398, 436 to 459) are not used by this code base, which codes
// frames only, and are left at zero; 276 (end_of_slice_flag) has no initialisation.
constexpr int kCabacContextCount = 460;

// Model 0 is for I slices, models 1 to 3 for P slices with cabac_init_idc 0 to 2.
const std::array<CabacInitValue, kCabacContextCount>& CabacInitTable(int model);

// preCtxState for a context at SliceQPY, as 9.3.1.1: pStateIdx in bits 0..5, valMPS in bit 6.
uint8_t CabacInitState(CabacInitValue value, int slice_qp);

// rangeTabLPS[pStateIdx][qCodIRangeIdx] (Table 9-44).
extern const uint8_t kCabacRangeLps[64][4];
// transIdxLPS and transIdxMPS (Table 9-45).
extern const uint8_t kCabacTransIdxLps[64];
extern const uint8_t kCabacTransIdxMps[64];

// Context index offsets (Table 9-34) for the syntax elements this code base uses.
namespace cabac_ctx {
constexpr int kMbTypeSi = 0;
constexpr int kMbTypeI = 3;
constexpr int kMbSkipP = 11;
constexpr int kMbTypeP = 14;
constexpr int kSubMbTypeP = 21;
constexpr int kMvdX = 40;
constexpr int kMvdY = 47;
constexpr int kRefIdx = 54;
constexpr int kMbQpDelta = 60;
constexpr int kIntraChromaPredMode = 64;
constexpr int kPrevIntraPredModeFlag = 68;
constexpr int kRemIntraPredMode = 69;
constexpr int kCodedBlockPatternLuma = 73;
constexpr int kCodedBlockPatternChroma = 77;
constexpr int kCodedBlockFlag = 85;
constexpr int kSignificantCoeffFlag = 105;
constexpr int kLastSignificantCoeffFlag = 166;
constexpr int kCoeffAbsLevelMinus1 = 227;
constexpr int kEndOfSlice = 276;
constexpr int kTransformSize8x8Flag = 399;
constexpr int kSignificantCoeffFlag8x8 = 402;
constexpr int kLastSignificantCoeffFlag8x8 = 417;
constexpr int kCoeffAbsLevelMinus1_8x8 = 426;
// ctxBlockCatOffset (Table 9-40) for ctxBlockCat 0 to 4: coded_block_flag, significance and last, and
// coeff_abs_level_minus1.
constexpr int kBlockCatOffsetCbf[5] = {0, 4, 8, 12, 16};
constexpr int kBlockCatOffsetSig[5] = {0, 15, 29, 44, 47};
constexpr int kBlockCatOffsetAbs[5] = {0, 10, 20, 30, 39};
// ctxIdxInc of significant_coeff_flag and last_significant_coeff_flag of 8x8 blocks, frame coding
// (Table 9-43), by scanning position.
extern const uint8_t kSig8x8Frame[63];
extern const uint8_t kLast8x8[63];
}  // namespace cabac_ctx

}  // namespace ovx_h264
