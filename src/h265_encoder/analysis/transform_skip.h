#pragma once
// When a CU may skip the transform of its residual. Screen content of small blocks (text, lines, flat
// areas with sharp edges) codes better untransformed; the veto map of the LCU and a natural-content
// picture rule it out. Intra CUs and block-copy CUs ask the same question with their own width limits.
#include <cstdint>

namespace ovx_h265e {

inline constexpr uint8_t kTsVeto = 1;         // transform skip never for a CU starting at this unit
inline constexpr uint8_t kTsNaturalOnly = 2;  // allowed even in natural-content pictures (level 4)
inline constexpr uint8_t kTsVetoLevel3 = 3;   // ruled out at level 3 only
inline constexpr int kNaturalContentClass = 1;

// The rule every candidate shares: transform skip switched on for the picture, no veto at the CU's
// first unit, no natural-content picture, and a CU no wider than `width_limit`.
constexpr bool TransformSkipRule(bool on, uint8_t veto, int content_class, int width, int width_limit) {
  return on && veto != kTsVeto && content_class != kNaturalContentClass && width <= width_limit;
}

// Intra CUs of I pictures: at level 3 the rule with a limit of 16 (and the level-3 veto); at level 4 a
// natural-content picture may still allow it for marked units, and a screen block the pre-analysis found
// plain (`region_value` 0: no edge in the 8x8 block, a mixed 16x16 group) keeps its transform.
constexpr bool IntraTransformSkip(bool on, int quality_level, uint8_t veto, int content_class, int width,
                                  int region_value) {
  constexpr int kLimit = 16;
  if (quality_level != 4) return TransformSkipRule(on, veto, content_class, width, kLimit) && veto != kTsVetoLevel3;
  if (!on || width > kLimit) return false;
  if (veto == kTsNaturalOnly && content_class == kNaturalContentClass) return true;
  if (!TransformSkipRule(on, veto, content_class, width, kLimit)) return false;
  return !(region_value == 0 && veto != kTsNaturalOnly);
}

// Intra CUs of inter pictures: once the picture's screen statistics are known, the veto and the width limit
// decide, whatever the picture's content class; at level 3 the level-3 veto too, and intra-only LCUs keep
// their transform.
constexpr bool InterPictureIntraTransformSkip(bool on, bool stats_done, int quality_level, bool intra_only_lcu,
                                              uint8_t veto, int width) {
  constexpr int kLimit = 16;
  if (!on || !stats_done || veto == kTsVeto || width > kLimit) return false;
  return quality_level == 4 || (!intra_only_lcu && veto != kTsVetoLevel3);
}

}  // namespace ovx_h265e
