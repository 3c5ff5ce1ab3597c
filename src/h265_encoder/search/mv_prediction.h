#pragma once
// Motion-vector candidates of a prediction unit: the merge list and the two-entry vector-predictor list,
// both built from the spatial neighbours as a standard decoder builds them (there is no temporal
// candidate: the sequence parameter set turns it off), and the bit counts of vector differences.
#include <cstdint>

#include "h265_encoder/records/lcu_records.h"
#include "h265_encoder/search/inter_refs.h"

namespace ovx_h265e {

struct AmvpVector {
  int32_t x = 0;
  int32_t y = 0;
  constexpr bool operator==(const AmvpVector&) const = default;
};
struct AmvpList {
  AmvpVector mvp[2] = {};
  int count = 0;
};

inline constexpr int kMaxMergeCandidates = 5;

// Length of the signed Exp-Golomb code of v.
uint32_t MvdBits(int32_t v);
uint32_t MvdBitsIbc(int32_t v);
// floor(log2 c) + 1 with c = 2v for v > 0 and 1 - 2v otherwise.
uint32_t MvdBitLength(int32_t v);
// Distance scale factor of a vector between POCs c and d, reused between a and b; 4096 = unscaled.
int32_t MvScaleFactor(int32_t a, int32_t b, int32_t c, int32_t d);

// Two candidates are equal when each list is unused by both, or used by both with one index and vector.
bool SameMotion(const PuMotion& a, const PuMotion& b);

// The neighbour's vector when one of its lists names the picture of (list, ref); 1 with the vector, else 0.
int GetSpatialMvSameRef(const InterRefLists& refs, const PuMotion& nb, int list, int ref, AmvpVector& out);
// The neighbour's vector scaled by the POC distances; 1 with the vector, else 0.
int GetSpatialMvScaled(const InterRefLists& refs, const PuMotion& nb, int list, int ref, AmvpVector& out);

// Fills `cands` (count = 2, or 4 in a static LCU) for PU `pu` of the CU record.
void BuildMergeList(const CuRecord& cu, int pu, PuMotion* cands, int& count);
// Fills both predictors of list `list`, reference index `ref`.
void BuildAmvpList(const CuRecord& cu, int pu, AmvpList& amvp, int list, int ref);
// 0 or 1: the predictor whose prediction of the PU has the lower SAD (0 when they are equal).
int ChooseAmvpPredictor(const CuRecord& cu, int pu, const AmvpList& amvp, int list, int ref);

// The motion of the neighbouring unit or null when the unit is not available, not coded yet or not inter.
const PuMotion* NeighbourMotion(const CuRecord& cu, UnitRef ref);

}  // namespace ovx_h265e
