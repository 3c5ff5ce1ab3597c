/*
 * Derives the motion-vector candidates of a prediction unit from its coded spatial neighbours and
 * prices vector differences in bits. Both list builders look neighbours up through one function,
 * which yields null for a unit that cannot be used, so they need no availability tests of their
 * own. The predictor list must be built before the choice between its two entries, which predicts
 * the PU with each and compares the SADs. The functions read the CU record and its LCU without
 * changing them; results go to the caller's list, output vector or return value.
 */
#include "h265_encoder/search/mv_prediction.h"

#include <algorithm>
#include <array>
#include <cstdlib>

#include "h265_encoder/primitives/primitives.h"
#include "h265_encoder/search/motion_comp.h"

namespace ovx_h265e {

namespace {

// Maps v to a positive code number c and counts 2 * floor(log2 c) + 1 bits. For v = 3, c is 6,
// halved twice to reach 1, giving 5 bits; v = 0 gives c = 1 and a single bit. The 64-bit negation
// avoids signed overflow at the lowest int32 value.
constexpr uint32_t ExpGolombBits(int32_t v) {
  uint32_t c = v > 0 ? 2u * static_cast<uint32_t>(v) : 1u + 2u * static_cast<uint32_t>(-static_cast<int64_t>(v));
  uint32_t bits = 1;
  while (c > 1) {
    c >>= 1;
    bits += 2;
  }
  return bits;
}

constexpr int kMvdTableLow = -4096;
// Filled at compile time for differences from -4096 to 4095. The longest code there is 27 bits (v
// = -4096, c = 8193), so a byte per entry is enough.
inline constexpr std::array<uint8_t, 8192> kMvdBits = [] {
  std::array<uint8_t, 8192> t{};
  for (int i = 0; i < 8192; ++i) t[static_cast<size_t>(i)] = static_cast<uint8_t>(ExpGolombBits(i + kMvdTableLow));
  return t;
}();

AmvpVector ToAmvp(MotionVector mv) { return {mv.x, mv.y}; }

// Of PU 1, the neighbour that lies in PU 0 of the same CU: A1 of an Nx2N CU, B1 of a 2NxN CU.
bool InFirstPu(const CuRecord& cu, int pu, MotionCandidate which) {
  if (pu != 1) return false;
  return (which == MotionCandidate::kA1 && cu.part_mode == PartMode::kNx2N) ||
         (which == MotionCandidate::kB1 && cu.part_mode == PartMode::k2NxN);
}

}  // namespace

uint32_t MvdBits(int32_t v) {
  // The range test keeps the index inside the table; values outside it are computed by the same
  // function that filled it, so the two paths agree.
  if (v >= kMvdTableLow && v < kMvdTableLow + 8192) return kMvdBits[static_cast<size_t>(v - kMvdTableLow)];
  return ExpGolombBits(v);
}

uint32_t MvdBitsIbc(int32_t v) { return MvdBits(v); }

uint32_t MvdBitLength(int32_t v) {
  // Uses the same code number as the Exp-Golomb length but counts one bit per halving instead of
  // two: v = 3 gives c = 6 and a length of 3.
  uint32_t c = v > 0 ? 2u * static_cast<uint32_t>(v) : 1u + 2u * static_cast<uint32_t>(-static_cast<int64_t>(v));
  uint32_t bits = 1;
  while (c > 1) {
    c >>= 1;
    ++bits;
  }
  return bits;
}

int32_t MvScaleFactor(int32_t a, int32_t b, int32_t c, int32_t d) {
  // Equal distances need no scaling, and c == d must leave here because it would divide by zero
  // below. The clamp at the end stops at 4095, so 4096 can never be a computed factor.
  if (c + b == a + d || c == d) return 4096;
  const int32_t td = std::clamp<int32_t>(c - d, -128, 127);
  const int32_t tb = std::clamp<int32_t>(a - b, -128, 127);
  // A computed factor has 256 as one. With distances td = 2 and tb = 4, tx is 16385 / 2 = 8192 and
  // the factor is (32768 + 32) >> 6 = 512, which doubles the vector.
  const int32_t tx = (16384 + std::abs(td) / 2) / td;
  return std::clamp<int32_t>((tb * tx + 32) >> 6, -4096, 4095);
}

bool SameMotion(const PuMotion& a, const PuMotion& b) {
  for (size_t l = 0; l < 2; ++l) {
    const bool ua = a.refIdx[l] >= 0, ub = b.refIdx[l] >= 0;
    if (ua != ub) return false;
    // The vector of an unused list is ignored, so leftover values there cannot make two candidates
    // differ.
    if (ua && (a.refIdx[l] != b.refIdx[l] || !(a.mv[l] == b.mv[l]))) return false;
  }
  return true;
}

// The result points into the LCU's own maps and is not a copy, so it follows later changes to
// them.
const PuMotion* NeighbourMotion(const CuRecord& cu, UnitRef ref) {
  const LcuAnalysis& lcu = *cu.lcu;
  const auto i = static_cast<size_t>(ref.index);
  switch (ref.source) {
    case UnitSource::kCurrent:
      // Only units before the CU in coding order are coded; the maps may hold other candidates' data.
      if (ref.index >= cu.z || !lcu.in_picture[i]) return nullptr;
      return lcu.pred_mode[i] == static_cast<uint8_t>(PredMode::kInter) ? &lcu.motion[i] : nullptr;
    case UnitSource::kLeftColumn:
      if (!lcu.left.available[i]) return nullptr;
      return lcu.left.pred_mode[i] == static_cast<uint8_t>(PredMode::kInter) ? &lcu.left.motion[i] : nullptr;
    case UnitSource::kAboveLine:
      if (!lcu.above.available[i]) return nullptr;
      return lcu.above.pred_mode[i] == static_cast<uint8_t>(PredMode::kInter) ? &lcu.above.motion[i] : nullptr;
    case UnitSource::kNone:
      break;
  }
  return nullptr;
}

int GetSpatialMvSameRef(const InterRefLists& refs, const PuMotion& nb, int list, int ref, AmvpVector& out) {
  const int32_t t = refs.list[static_cast<size_t>(list)][static_cast<size_t>(ref)].poc;
  const auto x = static_cast<size_t>(list), y = static_cast<size_t>(1 - list);
  // Matching is by the POC of the picture, not by reference index, so a neighbour that names the
  // same picture under another index or through the other list still counts. The requested list is
  // tried first, and `out` is left untouched on 0.
  if (nb.refIdx[x] >= 0 && nb.ref_pic[x] == t) {
    out = ToAmvp(nb.mv[x]);
    return 1;
  }
  if (nb.refIdx[y] >= 0 && nb.ref_pic[y] == t) {
    out = ToAmvp(nb.mv[y]);
    return 1;
  }
  return 0;
}

int GetSpatialMvScaled(const InterRefLists& refs, const PuMotion& nb, int list, int ref, AmvpVector& out) {
  const int32_t t = refs.list[static_cast<size_t>(list)][static_cast<size_t>(ref)].poc;
  const int32_t c = refs.current_poc;
  // The picture being coded counts as a long-term reference: a vector into it never stands in for a
  // temporal one, nor the other way round, and neither kind is scaled across that line (as a decoder
  // derives the list).
  auto same_kind = [&](size_t l) { return nb.refIdx[l] >= 0 && (t == c) == (nb.ref_pic[l] == c); };
  const auto x = static_cast<size_t>(list), y = static_cast<size_t>(1 - list);
  size_t from;
  if (same_kind(x)) {
    from = x;
  } else if (same_kind(y)) {
    from = y;
  } else {
    return 0;
  }
  const MotionVector v = nb.mv[from];
  // Vectors into the current picture skip the scale computation, as their POC distance is zero.
  const int32_t f = t == c ? 4096 : MvScaleFactor(c, t, c, nb.ref_pic[from]);
  if (f == 4096) {
    out = ToAmvp(v);
    return 1;
  }
  auto scale = [f](int32_t comp) {
    const int32_t p = f * comp;
    // Rounds the magnitude and restores the sign afterwards, so opposite vectors scale to opposite
    // results. An exact half goes towards zero: f = 128 with component 3 gives (384 + 127) >> 8 =
    // 1, and -3 gives -1.
    const int32_t mag = (std::abs(p) + 127) >> 8;
    return std::clamp<int32_t>(p < 0 ? -mag : mag, -32768, 32767);
  };
  out = {scale(v.x), scale(v.y)};
  return 1;
}

// `cands` must have room for four entries in a static LCU and two otherwise, since the list is
// always filled to that size.
void BuildMergeList(const CuRecord& cu, int pu, PuMotion* cands, int& count) {
  const LcuAnalysis& lcu = *cu.lcu;
  const int max = lcu.is_static ? 4 : 2;
  count = 0;
  auto at = [&](MotionCandidate which) -> const PuMotion* {
    // A position inside the CU (PU 0 seen from PU 1) never merges.
    if (InFirstPu(cu, pu, which)) return nullptr;
    return NeighbourMotion(cu, PuCandidateNeighbour(cu, pu, which));
  };
  // Pruning compares with the available neighbour, taken into the list or not, as a decoder does.
  const PuMotion* a1 = at(MotionCandidate::kA1);
  const PuMotion* b1 = at(MotionCandidate::kB1);
  const PuMotion* b0 = at(MotionCandidate::kB0);
  const PuMotion* a0 = at(MotionCandidate::kA0);
  const PuMotion* b2 = at(MotionCandidate::kB2);
  auto take = [&](const PuMotion* m) {
    if (count < max) cands[count++] = *m;
  };
  if (a1) take(a1);
  // Only the pairs tested here are compared, so B0 equal to A1 but not to B1 stays in as a
  // duplicate. Testing more pairs would shift the later merge indices away from a decoder's.
  if (b1 && !(a1 && SameMotion(*a1, *b1))) take(b1);
  if (b0 && !(b1 && SameMotion(*b1, *b0))) take(b0);
  if (a0 && !(a1 && SameMotion(*a1, *a0))) take(a0);
  if (b2 && count < 4 && !(a1 && SameMotion(*a1, *b2)) && !(b1 && SameMotion(*b1, *b2))) take(b2);

  const InterRefLists* refs = lcu.ref_lists;
  const int num_l0 = refs ? refs->count[0] : 1;
  for (int k = 0; count < max; ++k) {
    PuMotion& z = cands[count++];
    z = PuMotion{};
    // Zero-vector fillers step through the list-0 references, then fall back to entry 0. With two
    // references and one neighbour found in a static LCU, the fillers use indices 0, 1 and 0.
    const int r = k < num_l0 ? k : 0;
    z.refIdx = {static_cast<int8_t>(r), -1};
    z.ref_pic = {refs ? refs->list[0][static_cast<size_t>(r)].poc : 0, -1};
  }
  for (int i = 0; i < count; ++i)
    for (size_t l = 0; l < 2; ++l)
      if (cands[i].refIdx[l] < 0) cands[i].mv[l] = {};
  count = max;
}

// Needs the LCU's reference lists to be set, and for PU 1 the motion of PU 0 must already be in
// the CU record.
void BuildAmvpList(const CuRecord& cu, int pu, AmvpList& amvp, int list, int ref) {
  const InterRefLists& refs = *cu.lcu->ref_lists;
  amvp = AmvpList{};
  auto at = [&](MotionCandidate which) -> const PuMotion* {
    // PU 0 is read from the CU record because the neighbour lookup rejects units that belong to
    // the CU being coded.
    if (InFirstPu(cu, pu, which)) return &cu.motion[0];
    return NeighbourMotion(cu, PuCandidateNeighbour(cu, pu, which));
  };
  auto append = [&](AmvpVector v) { amvp.mvp[amvp.count++] = v; };
  AmvpVector v;

  // A side: an unscaled vector of A0 or A1 first, else the first one that scales.
  const PuMotion* a[2] = {at(MotionCandidate::kA0), at(MotionCandidate::kA1)};
  // Records whether A0 or A1 is an inter unit at all, even if neither yields a vector; that alone
  // decides whether the B side may be scaled below.
  const bool a_usable = a[0] || a[1];
  bool a_found = false;
  for (const PuMotion* m : a)
    if (!a_found && m && GetSpatialMvSameRef(refs, *m, list, ref, v)) {
      append(v);
      a_found = true;
    }
  for (const PuMotion* m : a)
    if (!a_found && m && GetSpatialMvScaled(refs, *m, list, ref, v)) {
      append(v);
      a_found = true;
    }

  // B side: the first unscaled vector of B0, B1, B2.
  const PuMotion* b[3] = {at(MotionCandidate::kB0), at(MotionCandidate::kB1), at(MotionCandidate::kB2)};
  for (const PuMotion* m : b)
    if (m && GetSpatialMvSameRef(refs, *m, list, ref, v)) {
      append(v);
      break;
    }

  // A duplicate frees its slot for the zero vector: (4, 0) from both sides ends as (4, 0) and (0,
  // 0).
  if (amvp.count == 2 && amvp.mvp[0] == amvp.mvp[1]) {
    amvp.count = 1;
  } else if (!a_usable) {
    for (const PuMotion* m : b)
      if (m && GetSpatialMvScaled(refs, *m, list, ref, v)) {
        if (amvp.count < 2) append(v);
        break;
      }
    if (amvp.count == 2 && amvp.mvp[0] == amvp.mvp[1]) amvp.count = 1;
  }
  while (amvp.count < 2) append({0, 0});
}

int ChooseAmvpPredictor(const CuRecord& cu, int pu, const AmvpList& amvp, int list, int ref) {
  const LcuAnalysis& lcu = *cu.lcu;
  const InterRefPicture& pic = lcu.ref_lists->list[static_cast<size_t>(list)][static_cast<size_t>(ref)];
  const PuGeometry& g = cu.pu[static_cast<size_t>(pu)];
  const uint8_t* at = pic.plane[0] + g.pel_y * pic.stride[0] + g.pel_x;
  const PixelCmpFn sad = g_H265E_Primitives.Sad[static_cast<size_t>(cu.pu_size)];
  alignas(32) uint8_t pred[kLcuSize * kLcuSize];
  auto cost = [&](AmvpVector p) {
    // Clamping to 16 bits comes before the narrowing cast, and the limits apply only to the vector
    // used for prediction; the list entry keeps its value.
    const MotionVector mv = ClipMvToLimits(cu, {static_cast<int16_t>(std::clamp<int32_t>(p.x, -32768, 32767)),
                                                static_cast<int16_t>(std::clamp<int32_t>(p.y, -32768, 32767))});
    PredInterLuma(cu, at, pic.stride[0], pred, kLcuSize, mv.x, mv.y);
    return sad(g.src[0], cu.src_stride[0], pred, kLcuSize);
  };
  const uint32_t cost0 = cost(amvp.mvp[0]);
  // Entries can still be equal here, for instance when a zero vector was found and then padded
  // with zero.
  if (amvp.mvp[1] == amvp.mvp[0]) return 0;
  return cost(amvp.mvp[1]) < cost0 ? 1 : 0;
}

}  // namespace ovx_h265e
