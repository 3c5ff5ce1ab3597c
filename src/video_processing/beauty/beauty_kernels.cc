/*
 * Builds the lookup tables of the face beauty and holds the plain forms of its row kernels. Run
 * lists expand into curves at compile time, and the first table request combines them into the
 * smoothing and skin tables, which stay unchanged afterwards. The skin blend fetches the smoothing
 * table itself but takes its skin weights from the caller. For the local-statistics filter, the
 * column sums must be moved to a row before that row is filtered.
 */
#include "video_processing/beauty/beauty_kernels.h"

#include <array>
#include <iterator>
#include <vector>

namespace ovx_engine::beauty {
namespace {

// Levels 0 to 2 stay, 3 and 4 rise by 1, and the lift peaks at 26 for 108 to 148. The last run
// must end at 255, or CurveFromRuns would step past the list.
constexpr CurveRun kLiftRuns[] = {
    {2, 0},    {4, 1},    {7, 2},    {9, 3},    {12, 4},   {15, 5},   {18, 6},   {20, 7},   {23, 8},
    {26, 9},   {29, 10},  {33, 11},  {36, 12},  {39, 13},  {43, 14},  {47, 15},  {50, 16},  {54, 17},
    {59, 18},  {63, 19},  {68, 20},  {74, 21},  {80, 22},  {87, 23},  {95, 24},  {107, 25}, {148, 26},
    {160, 25}, {168, 24}, {175, 23}, {181, 22}, {187, 21}, {192, 20}, {196, 19}, {201, 18}, {205, 17},
    {208, 16}, {212, 15}, {216, 14}, {219, 13}, {222, 12}, {226, 11}, {229, 10}, {232, 9},  {235, 8},
    {237, 7},  {240, 6},  {243, 5},  {246, 4},  {248, 3},  {251, 2},  {253, 1},  {255, 0}};
constexpr CurveRun kToneRuns[] = {{4, 0},    {9, 1},    {15, 2},   {20, 3},  {26, 4},  {33, 5},   {39, 6},
                                  {47, 7},   {54, 8},   {63, 9},   {74, 10}, {87, 11}, {107, 12}, {148, 13},
                                  {168, 12}, {181, 11}, {192, 10}, {201, 9}, {208, 8}, {216, 7},  {222, 6},
                                  {229, 5},  {235, 4},  {240, 3},  {246, 2}, {251, 1}, {255, 0}};

// The skin region of the (Cr, Cb) plane: one run of Cb a Cr, from Cr 131 to 179.
constexpr int kSkinFirstCr = 131;
// Both ends of a run belong to the region.
constexpr int kSkinRuns[][2] = {
    {97, 114}, {94, 118}, {92, 120},  {91, 122},  {90, 124},  {90, 125},  {89, 126},  {89, 127},  {89, 128}, {88, 130},
    {88, 131}, {88, 131}, {88, 132},  {88, 133},  {88, 133},  {88, 134},  {88, 134},  {88, 135},  {88, 136}, {88, 136},
    {88, 136}, {88, 137}, {88, 137},  {88, 137},  {89, 137},  {89, 138},  {89, 138},  {89, 138},  {90, 138}, {90, 138},
    {90, 138}, {91, 138}, {91, 138},  {92, 138},  {93, 138},  {93, 138},  {94, 138},  {95, 138},  {96, 138}, {96, 138},
    {97, 137}, {99, 137}, {100, 137}, {101, 136}, {102, 136}, {104, 135}, {106, 134}, {109, 132}, {112, 130}};

constexpr std::array<uint8_t, 256> kLiftCurve = CurveFromRuns(kLiftRuns);
constexpr std::array<uint8_t, 256> kToneCurve = CurveFromRuns(kToneRuns);
// Steepens the difference to the surroundings about its middle; the smoothing applies it three times.
constexpr std::array<uint8_t, 256> kHighPassCurve = [] {
  std::array<uint8_t, 256> curve{};
  for (int i = 0; i < 256; ++i) {
    // The ends and the middle stay in place: 0, 128 and 255 map to themselves, while 64 goes to 32
    // and 192 to 224.
    curve[static_cast<size_t>(i)] = static_cast<uint8_t>(i <= 128 ? i * i / 128 : 255 - (255 - i) * (255 - i) / 128);
  }
  return curve;
}();
// Three rounds make nearly a switch: 64 goes 32, 8, 0 and 192 goes 224, 248, 255.
constexpr std::array<uint8_t, 256> kHighPassCurve3 = [] {
  std::array<uint8_t, 256> curve{};
  for (size_t i = 0; i < 256; ++i) curve[i] = kHighPassCurve[kHighPassCurve[kHighPassCurve[i]]];
  return curve;
}();

struct Tables {
  std::vector<uint8_t> skin = std::vector<uint8_t>(256 * 256);  // [Cr][Cb]
  std::vector<uint8_t> smooth = std::vector<uint8_t>(256 * 256);

  Tables() {
    // An 11 x 11 box blur of the region, rounded half up.
    auto in_region = [](int cr, int cb) {
      const int k = cr - kSkinFirstCr;
      // The box reaches past the table's edges, so k is checked before it indexes the runs; pairs
      // outside count as not skin.
      return k >= 0 && k < static_cast<int>(std::size(kSkinRuns)) && cb >= kSkinRuns[k][0] && cb <= kSkinRuns[k][1];
    };
    for (int cr = 0; cr < 256; ++cr) {
      for (int cb = 0; cb < 256; ++cb) {
        int n = 0;
        for (int a = cr - 5; a <= cr + 5; ++a) {
          for (int b = cb - 5; b <= cb + 5; ++b) n += in_region(a, b);
        }
        // This is 255 * n / 121 rounded: all 121 neighbours inside give 255, and 60 give 126.
        skin[static_cast<size_t>(cr) * 256 + cb] = static_cast<uint8_t>((255 * n * 2 + 121) / 242);
      }
    }
    // Lifted by how much darker the pixel is than its surroundings, mixed with itself, then toned.
    for (int p = 0; p < 256; ++p) {
      for (int d = 0; d < 256; ++d) {
        const int hp = kHighPassCurve3[static_cast<size_t>(d)];
        // A low hp takes the lifted value, a high one keeps p. For p = 100, d = 64 gives hp 0, m1
        // 124, m2 109 and the entry 121; d = 192 gives hp 255, m1 99, m2 99 and the entry 110.
        const int m1 = (kLiftCurve[static_cast<size_t>(p)] * (255 - hp) + p * hp) / 256;
        const int m2 = (102 * m1 + 153 * p) / 256;
        // For m2 above 0 the division takes exactly one off the toned level; for m2 = 0 the entry
        // is 0.
        smooth[static_cast<size_t>(p) * 256 + static_cast<size_t>(d)] =
            static_cast<uint8_t>((256 * kToneCurve[static_cast<size_t>(m2)] - m2) / 256);
      }
    }
  }
};
const Tables& TablesOnce() {
  // Built on the first call, once even with several threads, and kept to the program's end, so the
  // returned pointers stay valid.
  static const Tables tables;
  return tables;
}

}  // namespace

const uint8_t* SmoothTable() { return TablesOnce().smooth.data(); }
const uint8_t* SkinTable() { return TablesOnce().skin.data(); }

namespace c {

void BoxColumns(uint32_t* cols, const uint8_t* in, const uint8_t* out, int n) {
  // The difference may wrap below zero, but the unsigned addition wraps it back: 500 with 10 in
  // and 30 out gives 480. Row `out` must have been added earlier.
  for (int x = 0; x < n; ++x) cols[x] += uint32_t{in[x]} - out[x];
}

void LeeColumns(uint32_t* col_sum, uint32_t* col_sum2, const uint8_t* in, const uint8_t* out, int n) {
  for (int j = 0; j < n; ++j) {
    const uint32_t v = in[j];
    col_sum[j] += v;
    col_sum2[j] += v * v;
  }
  // Without a leaving row the sums only grow, which is how a window is first filled.
  if (out == nullptr) return;
  for (int j = 0; j < n; ++j) {
    const uint32_t v = out[j];
    col_sum[j] -= v;
    col_sum2[j] -= v * v;
  }
}

void SkinBlendRow(uint8_t* row, const uint8_t* blurred, const uint8_t* skin, int width) {
  const uint8_t* smooth = SmoothTable();
  const int last_skin = width / 2 - 1;
  for (int x = 0; x < width; ++x) {
    const int p = row[x];
    const int d = (p - blurred[x] + 128) & 255;
    const int c = smooth[static_cast<size_t>(p) * 256 + static_cast<size_t>(d)];
    // For width 5 the last sample is 1, so pixel 4 uses it instead of 2; for width 1 the lower
    // bound turns -1 into 0.
    const int s = skin[std::max(0, std::min(x / 2, last_skin))];
    row[x] = static_cast<uint8_t>((c * s + (255 - s) * p) >> 8);  // both terms are not negative
  }
}

// Pixel 0 divides the window sums in single precision, the others as whole numbers.
void LeeRow(uint8_t* row, const uint32_t* col_sum, const uint32_t* col_sum2, uint32_t* sums, uint32_t* sums2,
            int width) {
  LeeWindowSums(col_sum, col_sum2, sums, sums2, width);
  // With noise 20, a pixel of 120 over a mean of 100 and a variance of 20 moves halfway, to 110; a
  // flat window gives its mean. Writing in place is fine because the window sums are already
  // complete.
  row[0] = LeeFloatSums(sums[0], sums2[0], row[0], 20.0f);
  // Cutting both means to whole numbers cannot make the variance negative, so the divisor in
  // LeeFloat stays at 20 or more.
  for (int x = 1; x < width; ++x) {
    // NOLINTNEXTLINE(bugprone-integer-division): whole-number means, as above
    row[x] = LeeFloat(static_cast<float>(sums[x] / kLeeArea), static_cast<float>(sums2[x] / kLeeArea), row[x], 20.0f);
  }
}

}  // namespace c
}  // namespace ovx_engine::beauty
