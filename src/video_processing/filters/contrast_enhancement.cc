/*
 * Raises local contrast in the luma plane of an I420 frame, in place, leaving the chroma as it is.
 * ProcessFrame shrinks the luma to a quarter picture, computes a tone for each small pixel from
 * its value and its surroundings, and mixes that tone in by brightness and colour strength.
 * ScaleUp runs twice, on the quarter picture before and after that change, and the last loop puts
 * the fine detail back on the new base. Init remakes the work planes when the size changes. The
 * frame is written only in that last loop, so an earlier failure leaves it untouched.
 */
#include "video_processing/filters/contrast_enhancement.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <new>

#include "system_wrappers/trace.h"

namespace ovx_engine {
namespace {

constexpr uint32_t kMinSide = 200;
// Half of the 64-pixel averaging window, so the border covers windows centred on edge pixels.
constexpr int kPad = 32;
// The cap applies to the brightness ratio before the detail gain multiplies it, so detail grows at
// most 2.0 * 1.2 = 2.4 times.
constexpr float kDetailGain = 1.2f, kGainCap = 2.0f;

// The basis functions and their reconstruction weights, known at nine points and interpolated between.
constexpr int kKnots[9] = {0, 32, 64, 96, 128, 160, 192, 224, 255};
// In units of 1/256; the constant first basis function, 256, is added in Tables.
constexpr int kA[3][9] = {{-443, -263, -115, 10, 117, 205, 246, 200, 115},
                          {572, 15, -228, -286, -225, -91, 64, 153, 148},
                          {-677, 250, 234, -22, -237, -293, -169, 39, 175}};
// In units of 1/1024. At luma 0 all four weights are 0 and at 255 only the first is left, so the
// tone maps black to 0 and white to 255.
constexpr int kB[4][9] = {{0, 209, 379, 523, 648, 755, 844, 925, 1024},
                          {0, -166, -239, -256, -238, -198, -148, -89, 0},
                          {0, 98, 62, -6, -63, -94, -96, -72, 0},
                          {0, -31, 40, 64, 39, -6, -41, -50, 0}};

// Piecewise linear between the knots, halves rounded away from zero: the first row of kB at 16
// gives 0 + 0.5 * 209 = 104.5, stored as 105. The search stops at segment 7, so 255 is read from
// the shorter last segment, 224 to 255.
std::array<int32_t, 256> Interpolate(const int (&values)[9]) {
  std::array<int32_t, 256> out{};
  for (int i = 0; i < 256; ++i) {
    int k = 0;
    while (k < 7 && i > kKnots[k + 1]) ++k;
    const double t = static_cast<double>(i - kKnots[k]) / (kKnots[k + 1] - kKnots[k]);
    out[static_cast<size_t>(i)] = static_cast<int32_t>(std::lround(values[k] + t * (values[k + 1] - values[k])));
  }
  return out;
}

// Luma blend weight (out of 128) by quarter luma, and colour weight by the larger chroma value.
std::array<int32_t, 256> LumaWeights() {
  constexpr int kHead[] = {21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 22, 22, 22, 23, 23, 24, 25, 26, 27,
                           29, 30, 32, 34, 36, 38, 40, 42, 44, 47, 49, 51, 53, 55, 57, 58, 60, 62, 63,
                           65, 66, 67, 68, 69, 70, 71, 72, 73, 74, 74, 75, 76, 76, 77, 77, 77, 78, 78,
                           78, 79, 79, 79, 79, 80, 80, 80, 80, 80, 81, 81, 81, 81, 81, 81, 81, 81};
  std::array<int32_t, 256> t{};
  for (int i = 0; i < 256; ++i) {
    // The weight never passes 83 of 128, so part of the original luma always stays in the mix.
    t[static_cast<size_t>(i)] = i < static_cast<int>(std::size(kHead)) ? kHead[i] : (i <= 93 ? 82 : 83);
  }
  return t;
}

// Full weight up to a chroma value of 75, then a fall to 2, so strongly coloured areas keep nearly
// their own luma. Neutral chroma, 128, gets 100.
std::array<int32_t, 256> ColourWeights() {
  std::vector<int> v(76, 128);
  auto repeat = [&](int value, int count) { v.insert(v.end(), static_cast<size_t>(count), value); };
  repeat(127, 11);
  repeat(126, 5);
  repeat(125, 4);
  repeat(124, 4);
  constexpr int kMiddle[] = {
      123, 123, 122, 122, 122, 121, 121, 120, 119, 119, 118, 117, 117, 116, 115, 114, 113, 113, 112, 111, 110, 109,
      107, 106, 105, 104, 103, 101, 100, 99,  97,  96,  94,  93,  91,  89,  88,  86,  85,  83,  81,  80,  78,  76,
      74,  73,  71,  69,  67,  66,  64,  62,  61,  59,  57,  56,  54,  52,  51,  49,  48,  46,  45,  43,  42,  41,
      39,  38,  37,  36,  34,  33,  32,  31,  30,  29,  28,  27,  26,  25,  24,  23,  22,  22,  21,  20,  19,  19,
      18,  17,  17,  16,  16,  15,  14,  14,  13,  13,  13,  12,  12,  11,  11,  10,  10,  10,  9,   9,   9,   8,
      8,   8,   8,   7,   7,   7,   7,   6,   6,   6,   6,   6,   5,   5,   5,   5,   5};
  v.insert(v.end(), std::begin(kMiddle), std::end(kMiddle));
  repeat(4, 8);
  repeat(3, 10);
  // Fills the tail with 2 and fixes the length at 256, which the copy into the array relies on.
  v.resize(256, 2);
  std::array<int32_t, 256> c{};
  std::copy(v.begin(), v.end(), c.begin());
  return c;
}

struct Tables {
  std::array<std::array<int32_t, 256>, 4> a, b;
  std::array<int32_t, 256> t = LumaWeights(), c = ColourWeights();
  Tables() {
    a[0].fill(256);
    for (int k = 0; k < 3; ++k) a[static_cast<size_t>(k) + 1] = Interpolate(kA[k]);
    for (int k = 0; k < 4; ++k) b[static_cast<size_t>(k)] = Interpolate(kB[k]);
  }
};
// Built on the first call, with initialisation that C++ makes thread-safe, and only read
// afterwards.
const Tables& TablesOnce() {
  static const Tables tables;
  return tables;
}

// Mirror index with the edge repeated: -1 -> 0, -2 -> 1, n -> n - 1.
int Mirror(int i, int n) {
  if (i < 0) i = -i - 1;
  if (i >= n) i = 2 * n - i - 1;
  // One reflection is enough while the overhang is no longer than n; the clamp keeps the index
  // valid for shorter sides.
  return std::clamp(i, 0, n - 1);
}

}  // namespace

VPMContrastEnhancement::VPMContrastEnhancement() = default;
VPMContrastEnhancement::~VPMContrastEnhancement() = default;

// The planes of the quarter picture and of the full-size steps, for the sizes recorded.
bool VPMContrastEnhancement::MemAllocImgData() {
  // The sum table has one row and column more than the padded picture. Row 0 and column 0 stand
  // for empty sums and must hold zero: the tone loops write from index 1 on.
  const size_t q = size_t{qw_} * qh_, full = size_t{width_} * height_;
  return quarter_.Resize(q) && colour_.Resize(q) && enhanced_.Resize(q) && accumulator_.Resize(q) &&
         coarse_.Resize(full) && fresh_.Resize(full) &&
         table_.Resize((size_t{qw_} + 2 * kPad + 1) * (size_t{qh_} + 2 * kPad + 1));
}

bool VPMContrastEnhancement::Init(uint32_t width, uint32_t height) {
  initialised_ = false;
  width_ = width;
  height_ = height;
  qw_ = width / 4;
  qh_ = height / 4;
  const bool planes = MemAllocImgData();
  resampler_.reset(planes ? new (std::nothrow) VPMSimpleSpatialResampler() : nullptr);
  // Room for a quarter-size I420 picture, and at least one byte when a side below 4 makes the
  // quarter size zero.
  const bool frame = planes && quarter_frame_.VerifyAndAllocate(std::max<uint32_t>(qw_ * qh_ * 3 / 2, 1)) == 0;
  if (planes && !frame) OVX_TRACE(kModuleAll, kLevelError, 0, "Failed to allocate frame buffer.");
  if (!planes || !frame || !resampler_) {
    // Nothing half made is kept: the next frame tries again.
    for (auto* plane : {&quarter_, &colour_, &enhanced_, &coarse_, &fresh_}) plane->Resize(0);
    accumulator_.Resize(0);
    table_.Resize(0);
    resampler_.reset();
    return false;
  }
  resampler_->SetTargetFrameSize(width, height);
  initialised_ = true;
  return true;
}

// Enlarges a quarter-size luma plane to the full size. Both calls share quarter_frame_ and
// full_frame_, so the result is copied out before returning.
int32_t VPMContrastEnhancement::ScaleUp(const WorkBuffer<uint8_t>& quarter, WorkBuffer<uint8_t>& full) {
  if (quarter_frame_.VerifyAndAllocate(qw_ * qh_ * 3 / 2) != 0) return -1;
  std::memcpy(quarter_frame_.Buffer(), quarter.data(), quarter.size());
  quarter_frame_.SetWidth(static_cast<int32_t>(qw_));
  quarter_frame_.SetHeight(static_cast<int32_t>(qh_));
  quarter_frame_.SetLength(qw_ * qh_ * 3 / 2);
  const int32_t r = resampler_->ResampleFrameGray(quarter_frame_, full_frame_, 1);
  // The copy below reads a whole full-size plane, so a shorter result counts as a failure.
  if (r != 0 || full_frame_.Size() < width_ * height_) return r != 0 ? r : -1;
  std::memcpy(full.data(), full_frame_.Buffer(), full.size());
  return 0;
}

int32_t VPMContrastEnhancement::ProcessFrame(uint8_t* frame, uint32_t width, uint32_t height) {
  if (frame == nullptr) return -1;
  if ((!initialised_ || width != width_ || height != height_) && !Init(width, height)) return -1;
  // From 200 up, the quarter picture has at least 50 pixels a side, more than the 32 that Mirror
  // reflects.
  if (width < kMinSide || height < kMinSide) return -1;
  const Tables& t = TablesOnce();
  const uint32_t w = qw_, h = qh_;
  const size_t area = size_t{width} * height;
  const uint8_t* u = frame + area;
  const uint8_t* v = u + area / 4;
  // The quarter picture and its colour strength.
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      uint32_t sum = 0;
      for (uint32_t dy = 0; dy < 4; ++dy) {
        for (uint32_t dx = 0; dx < 4; ++dx) sum += frame[size_t{4 * y + dy} * width + 4 * x + dx];
      }
      quarter_[size_t{y} * w + x] = static_cast<uint8_t>((sum + 8) / 16);
      // A 4 x 4 luma block covers 2 x 2 chroma samples; the top left one stands for them.
      const size_t c = size_t{2 * y} * (width / 2) + 2 * x;
      colour_[size_t{y} * w + x] = std::max(u[c], v[c]);
    }
  }
  if (ScaleUp(quarter_, coarse_) != 0) return -1;
  // The local tone from the four basis functions and their 64 x 64 means.
  const int pw = static_cast<int>(w) + 2 * kPad, ph = static_cast<int>(h) + 2 * kPad;
  const size_t ts = static_cast<size_t>(pw) + 1;
  // Each basis function overwrites the same sum table, so its means are used up before the next
  // one starts.
  for (int k = 0; k < 4; ++k) {
    const auto& basis = t.a[static_cast<size_t>(k)];
    for (int y = 0; y < ph; ++y) {
      int64_t row = 0;
      const int sy = Mirror(y - kPad, static_cast<int>(h));
      for (int x = 0; x < pw; ++x) {
        row +=
            basis[quarter_[static_cast<size_t>(sy) * w + static_cast<size_t>(Mirror(x - kPad, static_cast<int>(w)))]];
        table_[static_cast<size_t>(y + 1) * ts + static_cast<size_t>(x + 1)] =
            table_[static_cast<size_t>(y) * ts + static_cast<size_t>(x + 1)] + row;
      }
    }
    for (uint32_t y = 0; y < h; ++y) {
      for (uint32_t x = 0; x < w; ++x) {
        auto s = [&](uint32_t yy, uint32_t xx) { return table_[size_t{yy} * ts + xx]; };
        // Four corners give the sum over padded columns x to x + 63, which are picture columns x -
        // 32 to x + 31; rows work alike. The shift by 12 divides by the 4096 pixels.
        const int64_t sum = s(y + 64, x + 64) - s(y + 64, x) - s(y, x + 64) + s(y, x);
        const int64_t mean = sum >> 12;
        const size_t at = size_t{y} * w + x;
        const int64_t term = int64_t{t.b[static_cast<size_t>(k)][quarter_[at]]} * mean * 255;
        // The first term replaces the previous frame's value instead of adding to it.
        accumulator_[at] = static_cast<int32_t>(k == 0 ? term : accumulator_[at] + term);
      }
    }
  }
  for (size_t i = 0; i < accumulator_.size(); ++i) {
    // Removes the 8 bits of the basis scale and the 10 of the weights: white gives 1024 * 256 *
    // 255 >> 18 = 255.
    const int32_t tone = accumulator_[i] >> 18;
    const int32_t cw = t.c[colour_[i]], c = quarter_[i];
    // With c = 100, tone = 140 and cw = 100 this is (2800 + 14000) >> 7 = 131; the luma weight 83
    // then gives (4500 + 10873) >> 7 = 120. The tone may leave 0 to 255, so the clamp comes last.
    const int32_t attenuated = ((128 - cw) * c + cw * tone) >> 7;
    const int32_t tw = t.t[static_cast<size_t>(c)];
    enhanced_[i] = static_cast<uint8_t>(std::clamp(((128 - tw) * c + tw * attenuated) >> 7, 0, 255));
  }
  const int32_t scaled = ScaleUp(enhanced_, fresh_);
  if (scaled != 0) return scaled;  // the frame stays as it was
  // The detail the quarter picture lost, added back with a gain that follows the new base.
  // Sixteen pixels at a time are rounded to nearest; the plane's last area % 16 pixels are truncated.
  const size_t rounded = area - area % 16;
  for (size_t i = 0; i < area; ++i) {
    const float coarse = coarse_[i], fresh = fresh_[i];
    // A zero base would divide by zero, so it takes the capped gain. For coarse 100, fresh 120 and
    // a pixel of 110, the gain is 1.2 * 1.2 = 1.44 and the result 120 + 10 * 1.44 = 134.4, stored
    // as 134.
    const float gain = coarse == 0 ? kGainCap * kDetailGain : std::min(fresh / coarse, kGainCap) * kDetailGain;
    const float detail = static_cast<float>(frame[i]) - coarse;
    const float value = fresh + detail * gain;
    // Clamped while still a float, because converting an out-of-range float to a byte is
    // undefined.
    frame[i] = static_cast<uint8_t>(std::clamp(i < rounded ? std::nearbyint(value) : std::trunc(value), 0.0f, 255.0f));
  }
  return 0;
}

}  // namespace ovx_engine
