// Fixed-mode 16x16 vertical angular predictors on 256-bit vectors. Every 128-bit lane works on one row:
// a multiply-add of byte pairs (sample k, sample k + 1) by a lane's weight pair gives eight columns of a
// row in each lane, and one pack gives two whole rows. The rows whose integer offsets agree go in pairs;
// a row left alone joins its two column halves into one vector. Everything about a mode (which rows pair,
// where the samples are loaded, the weights) is fixed when the kernel compiles, so the body is straight.
#include <immintrin.h>

#include <array>
#include <utility>

#include "h265_common/intra_tables.h"
#include "h265_encoder/spare/intra_variants.h"

namespace ovx_h265e::OVX_SIMD_NS {

#if defined(OVX_SIMD_ISA_avx2)

namespace {

constexpr int kN = 16;

// (v * 1024 + 16384) >> 15 in the rounding high multiply is (v + 16) >> 5.
alignas(32) constexpr int16_t kRound[16] = {1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024,
                                            1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024};
// The eight overlapping pairs of 16 samples, in each lane.
alignas(32) constexpr int8_t kPairs[32] = {0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8,
                                           0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8};
// The pairs of columns 0-7 in the low lane and 8-15 in the high lane of one broadcast load; the last pair
// repeats the sixteenth sample, so it serves only a row of fraction 0.
alignas(32) constexpr int8_t kWholeRowPairs[32] = {0, 1, 1, 2,  2,  3,  3,  4,  4,  5,  5,  6,  6,  7,  7,  8,
                                                   8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14, 15, 15, 15};

constexpr int Offset(int angle, int y) { return ((y + 1) * angle) >> 5; }
constexpr int Fraction(int angle, int y) { return ((y + 1) * angle) & 31; }

enum class StepKind {
  kPair,       // rows row and row + 1 at one load position, one per lane
  kSingle,     // row alone
  kTwoSingle,  // rows row and row + 1 each alone, sharing the pack
};

struct Step {
  StepKind kind;
  int row;
  int entry;      // the first weight entry of the step
  int reload;     // load position at which the sample vectors are made before the step, or -1
  bool whole[2];  // a single row of fraction 0 at a position of its own: one broadcast load
};

struct Plan {
  Step steps[kN]{};
  int count = 0;
  int entries = 0;
};

// Rows go in pairs where the next row has the same integer offset, else alone; two single rows in a row
// share one pack. A single row of fraction 0 away from the current vectors is loaded whole, leaving them.
constexpr Plan MakePlan(int angle) {
  Plan plan;
  int position = -100;
  int y = 0;
  while (y < kN) {
    Step step{};
    step.row = y;
    step.entry = plan.entries;
    step.reload = -1;
    const int p = Offset(angle, y) + 1;
    const bool pair = y + 1 < kN && Offset(angle, y + 1) == Offset(angle, y);
    const auto needs = [&](int row, bool& whole) {
      const int at = Offset(angle, row) + 1;
      if (at == position) return;
      if (Fraction(angle, row) == 0 && position != -100) {
        whole = true;
        return;
      }
      step.reload = at;
      position = at;
    };
    if (pair) {
      step.kind = StepKind::kPair;
      if (p != position) step.reload = position = p;
      plan.entries += 1;
      y += 2;
    } else {
      const bool next_single = y + 1 < kN && !(y + 2 < kN && Offset(angle, y + 2) == Offset(angle, y + 1));
      step.kind = next_single ? StepKind::kTwoSingle : StepKind::kSingle;
      needs(y, step.whole[0]);
      if (next_single) needs(y + 1, step.whole[1]);
      plan.entries += next_single ? 2 : 1;
      y += next_single ? 2 : 1;
    }
    plan.steps[plan.count++] = step;
  }
  return plan;
}

template <int kMode>
inline constexpr int kAngle = ovx_h265::kIntraPredAngle[kMode];
template <int kMode>
inline constexpr Plan kPlan = MakePlan(kAngle<kMode>);

// One 32-byte entry a step: (32 - f, f) of the low-lane row eight times, then of the high-lane row; a
// single row's pair fills both halves.
template <int kEntries>
struct WeightTable {
  int8_t entry[kEntries][32];
};
template <int kMode>
constexpr auto MakeWeights() {
  constexpr Plan plan = kPlan<kMode>;
  WeightTable<plan.entries> table{};
  const auto fill = [&](int entry, int half, int row) {
    const int f = Fraction(kAngle<kMode>, row);
    for (int k = 0; k < 8; ++k) {
      table.entry[entry][16 * half + 2 * k] = static_cast<int8_t>(32 - f);
      table.entry[entry][16 * half + 2 * k + 1] = static_cast<int8_t>(f);
    }
  };
  for (int i = 0; i < plan.count; ++i) {
    const Step& s = plan.steps[i];
    if (s.kind == StepKind::kPair) {
      fill(s.entry, 0, s.row);
      fill(s.entry, 1, s.row + 1);
    } else {
      fill(s.entry, 0, s.row);
      fill(s.entry, 1, s.row);
      if (s.kind == StepKind::kTwoSingle) {
        fill(s.entry + 1, 0, s.row + 1);
        fill(s.entry + 1, 1, s.row + 1);
      }
    }
  }
  return table;
}
template <int kMode>
alignas(32) inline constexpr auto kWeights = MakeWeights<kMode>();

inline __m256i Load32(const void* p) { return _mm256_load_si256(static_cast<const __m256i*>(p)); }
inline __m256i Broadcast16(const uint8_t* p) {
  return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}
inline void Store16(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

struct Context {
  uint8_t* dst;
  ptrdiff_t stride;
  const uint8_t* s;
  __m256i round, pairs;
  __m256i lo, hi;  // pairs of columns 0-7 and 8-15 at the current load position, in both lanes
};

// The 16 words of a single row: columns 0-7 in the low lane, 8-15 in the high lane.
template <int kMode>
inline __m256i SingleRow(Context& c, int row, int entry, bool whole) {
  const __m256i w = Load32(kWeights<kMode>.entry[entry]);
  const __m256i v = whole
                        ? _mm256_shuffle_epi8(Broadcast16(c.s + Offset(kAngle<kMode>, row) + 1), Load32(kWholeRowPairs))
                        : _mm256_permute2x128_si256(c.lo, c.hi, 0x20);
  return _mm256_mulhrs_epi16(_mm256_maddubs_epi16(v, w), c.round);
}

template <int kMode, int kI>
inline void RunStep(Context& c) {
  constexpr Step step = kPlan<kMode>.steps[kI];
  if constexpr (step.reload >= 0) {
    c.lo = _mm256_shuffle_epi8(Broadcast16(c.s + step.reload), c.pairs);
    c.hi = _mm256_shuffle_epi8(Broadcast16(c.s + step.reload + 8), c.pairs);
  }
  uint8_t* row = c.dst + step.row * c.stride;
  if constexpr (step.kind == StepKind::kPair) {
    const __m256i w = Load32(kWeights<kMode>.entry[step.entry]);
    const __m256i a = _mm256_mulhrs_epi16(_mm256_maddubs_epi16(c.lo, w), c.round);
    const __m256i b = _mm256_mulhrs_epi16(_mm256_maddubs_epi16(c.hi, w), c.round);
    const __m256i rows = _mm256_packus_epi16(a, b);
    Store16(row, _mm256_castsi256_si128(rows));
    Store16(row + c.stride, _mm256_extracti128_si256(rows, 1));
  } else if constexpr (step.kind == StepKind::kSingle) {
    const __m256i a = SingleRow<kMode>(c, step.row, step.entry, step.whole[0]);
    Store16(row, _mm256_castsi256_si128(_mm256_permute4x64_epi64(_mm256_packus_epi16(a, a), 0xD8)));
  } else {
    const __m256i a = SingleRow<kMode>(c, step.row, step.entry, step.whole[0]);
    const __m256i b = SingleRow<kMode>(c, step.row + 1, step.entry + 1, step.whole[1]);
    const __m256i rows = _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8);
    Store16(row, _mm256_castsi256_si128(rows));
    Store16(row + c.stride, _mm256_extracti128_si256(rows, 1));
  }
}

template <int kMode, size_t... kI>
inline void RunSteps(Context& c, std::index_sequence<kI...>) {
  (RunStep<kMode, static_cast<int>(kI)>(c), ...);
}

template <int kMode>
void IntraAngularFixed16(uint8_t* dst, ptrdiff_t stride, const uint8_t* s) {
  static_assert(kAngle<kMode> >= -2 && kAngle<kMode> <= 32, "the vertical modes that need no left samples");
  Context c{dst, stride, s, Load32(kRound), Load32(kPairs), _mm256_setzero_si256(), _mm256_setzero_si256()};
  RunSteps<kMode>(c, std::make_index_sequence<static_cast<size_t>(kPlan<kMode>.count)>());
}

}  // namespace

#define H265E_DEFINE_INTRA_ANGULAR(name, need, isa, mode)                                      \
  void name(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* neighbours, int32_t, int32_t) { \
    IntraAngularFixed16<mode>(dst, dst_stride, neighbours);                                    \
  }
H265E_VARIANT_INTRA_ANGULAR_ROWS(H265E_DEFINE_INTRA_ANGULAR)
#undef H265E_DEFINE_INTRA_ANGULAR

#endif

}  // namespace ovx_h265e::OVX_SIMD_NS
