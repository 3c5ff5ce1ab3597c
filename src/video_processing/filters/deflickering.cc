/*
 * Detects mains flicker in a sequence of luma planes and evens it out with a 256-entry tone map.
 * ProcessFrame first has PreDetection push the frame's mean and time stamp into the history and
 * derive the window length and frame rate. DetectFlicker reads these, so the order matters. Only a
 * verdict of 1 leads on to measuring quantiles, blending them with the stored rows and remapping
 * the plane in place. Means and rates are Q4, targets Q7, and index 0 of each history is the
 * newest frame.
 */
#include "video_processing/filters/deflickering.h"

#include <algorithm>
#include <cstdlib>

#include "system_wrappers/trace.h"

namespace ovx_engine {
namespace {

// Quantile probabilities in Q11: about 0.05, 0.1, 0.2 ... 0.9, 0.95, 0.97.
constexpr uint32_t kProbabilities[12] = {102, 205, 410, 614, 819, 1024, 1229, 1434, 1638, 1843, 1946, 1987};
// How far towards the recent maximum the target of each low quantile lies (Q15).
constexpr int32_t kWeights[8] = {16384, 18432, 20480, 22528, 24576, 26624, 28672, 30720};
constexpr int32_t kDeadZone = 160;        // 10 luma levels, Q4
constexpr int32_t kLowestFrequency = 32;  // 2 Hz, Q4
constexpr int32_t kBand100 = 1600, kBand120 = 1920, kBandHalfWidth = 39;
constexpr uint32_t kRowStep = 8;
constexpr uint32_t kMaxSamples = 2097151;

}  // namespace

void VPMDeflickering::Reset() {
  mean_buffer_length_ = 0;
  frame_rate_ = 0;
  mean_buffer_.fill(0);
  // Zero marks an empty slot; the rate and flicker code test for it.
  time_stamps_.fill(0);
  // Rows start as the quantiles of an evenly spread luma: probability 1024 gives (1024 * 255 +
  // 1024) / 2048 = 128.
  std::array<uint8_t, kQuantiles> start{};
  start[0] = 0;
  start[kQuantiles - 1] = 255;
  for (int i = 0; i < 12; ++i)
    start[static_cast<size_t>(i) + 1] = static_cast<uint8_t>((kProbabilities[i] * 255 + 1024) / 2048);
  quantiles_.fill(start);
}

void VPMDeflickering::PreDetection(uint32_t ts, const FrameStats& stats) {
  const int32_t mean = static_cast<int32_t>((uint64_t{stats.sum} * 16) / stats.num_pixels);
  // Copied from the back because source and destination overlap; the oldest entry drops out.
  std::copy_backward(mean_buffer_.begin(), mean_buffer_.end() - 1, mean_buffer_.end());
  std::copy_backward(time_stamps_.begin(), time_stamps_.end() - 1, time_stamps_.end());
  mean_buffer_[0] = mean;
  time_stamps_[0] = ts;

  // Average Q4 rate over a number of frame gaps: 31 gaps of 3000 ticks give 90000 * 16 * 31 /
  // 93000 = 480, or 30 frames a second. Repeated or backward time stamps give 0.
  auto rate_over = [&](int frames) -> int32_t {
    const int64_t diff = int64_t{time_stamps_[0]} - int64_t{time_stamps_[static_cast<size_t>(frames)]};
    if (diff <= 0) return 0;
    return static_cast<int32_t>(int64_t{90000} * 16 * frames / diff);
  };
  int32_t rate = 0;
  if (time_stamps_[kFrameHistory - 1] != 0) {
    rate = rate_over(kFrameHistory - 1);
  } else if (time_stamps_[1] != 0) {
    rate = rate_over(1);
  }
  // About one second of frames, two periods of the 2 Hz limit: a rate of 480 gives 30. A length of
  // 0, set below for 32 or more, makes DetectFlicker answer 2.
  const int32_t length = rate == 0 ? 1 : 2 * rate / 32;
  if (length >= kFrameHistory) {  // the flicker would be too slow to measure
    mean_buffer_length_ = 0;
    return;
  }
  mean_buffer_length_ = static_cast<uint32_t>(std::max(length, 1));
  int32_t rate2 = rate;
  if (mean_buffer_length_ != 1 && time_stamps_[mean_buffer_length_ - 1] != 0) {
    rate2 = rate_over(static_cast<int>(mean_buffer_length_) - 1);
  } else if (time_stamps_[1] != 0) {
    rate2 = rate_over(1);
  }
  frame_rate_ = rate2;
}

// 1 flicker, 0 none, 2 not decidable.
int VPMDeflickering::DetectFlicker() const {
  const int length = static_cast<int>(mean_buffer_length_);
  if (length < 2) return 2;
  // Until the window holds that many frames its empty entries would read as a dark swing.
  if (time_stamps_[static_cast<size_t>(length - 1)] == 0) return 2;
  int64_t total = 0;
  for (int i = 0; i < length; ++i) total += mean_buffer_[static_cast<size_t>(i)];
  const int64_t average = (total + length / 2) / length;
  auto state = [&](int32_t m) { return m >= average + kDeadZone ? 1 : (m <= average - kDeadZone ? -1 : 0); };
  int crossings = 0;
  int old = state(mean_buffer_[0]);
  // Only a move from one side of the dead zone to the other counts, so small ripples do not. While
  // no side is known, old is set opposite to the first swing, which therefore counts: states 0, 1,
  // 0, -1 give two crossings.
  for (int i = 1; i < length; ++i) {
    const int s = state(mean_buffer_[static_cast<size_t>(i)]);
    if (old == 0) old = -s;
    if (s + old == 0 && s != 0) {
      ++crossings;
      old = s;
    }
  }
  const int64_t span = int64_t{time_stamps_[0]} - int64_t{time_stamps_[static_cast<size_t>(length - 1)]};
  // Two crossings make one cycle, hence 90000 * 16 / 2 = 720000.
  const int64_t frequency = span > 0 ? crossings * int64_t{720000} / span : 0;
  if (frequency <= kLowestFrequency || frame_rate_ <= 0) return 2;
  // Walk the aliases of the measured frequency until one lands on a mains band or passes them.
  int64_t alias = frequency;
  int a = 1;
  // The steps alternate between n * rate - f and n * rate + f. Rate 480 and f 160 give 320, 640,
  // 800, 1120, 1280, then 1600, a hit on 100 Hz. Each pair of steps gains one rate, so the loop
  // ends only because the rate is positive.
  for (;;) {
    alias += a * int64_t{frame_rate_} + (1 - 2 * a) * 2 * frequency;
    if (std::llabs(alias - kBand100) <= kBandHalfWidth || std::llabs(alias - kBand120) <= kBandHalfWidth) return 1;
    if (alias > kBand120 + kBandHalfWidth) return 0;
    a ^= 1;
  }
}

int32_t VPMDeflickering::ProcessFrame(uint8_t* luma, uint32_t width, uint32_t height, uint32_t time_stamp,
                                      FrameStats* stats) {
  if (luma == nullptr) {
    OVX_TRACE(kModuleAll, kLevelError, trace_id_, "Null frame pointer");
    return -1;
  }
  if (width == 0 || height < 2) {
    OVX_TRACE(kModuleAll, kLevelError, trace_id_, "Invalid frame size");
    return -1;
  }
  if (stats == nullptr || stats->num_pixels == 0) {
    OVX_TRACE(kModuleAll, kLevelError, trace_id_, "Invalid frame stats");
    return -1;
  }
  PreDetection(time_stamp, *stats);
  if (DetectFlicker() != 1) return 0;

  // One row in eight, in ascending order, gives the luma quantiles of this frame. The samples are bytes, so
  // their order is their histogram: the k-th smallest is the first value whose running count passes k.
  const uint32_t rows = (height - 1) / kRowStep + 1;
  const uint64_t n = uint64_t{rows} * width;
  if (n > kMaxSamples) {
    OVX_TRACE(kModuleAll, kLevelError, trace_id_, "Subsampled number of pixels too large");
    return -1;
  }
  std::array<uint32_t, 256> counts{};
  for (uint32_t r = 0; r < height; r += kRowStep) {
    const uint8_t* row = luma + uint64_t{r} * width;
    for (uint32_t x = 0; x < width; ++x) ++counts[row[x]];
  }
  // k stays below n because the probabilities are below 2048, so the count passes k before value
  // leaves the table.
  auto kth_smallest = [&](uint64_t k) {
    uint64_t below = 0;
    int value = 0;
    while (below + counts[static_cast<size_t>(value)] <= k) below += counts[static_cast<size_t>(value++)];
    return static_cast<uint8_t>(value);
  };
  std::array<uint8_t, kQuantiles> q{};
  q[0] = 0;
  q[kQuantiles - 1] = 255;
  for (int i = 0; i < 12; ++i) q[static_cast<size_t>(i) + 1] = kth_smallest(kProbabilities[i] * n / 2048);
  std::copy_backward(quantiles_.begin(), quantiles_.end() - 1, quantiles_.end());
  quantiles_[0] = q;

  // The steadier target: between the recent minimum and maximum of each quantile.
  const int memory = std::min((frame_rate_ + 32) / 32, kQuantileRows);
  std::array<int32_t, kQuantiles> target{};
  for (int i = 0; i < kQuantiles; ++i) {
    int hi = 0, lo = 255;
    for (int r = 0; r < memory; ++r) {
      hi = std::max<int>(hi, quantiles_[static_cast<size_t>(r)][static_cast<size_t>(i)]);
      lo = std::min<int>(lo, quantiles_[static_cast<size_t>(r)][static_cast<size_t>(i)]);
    }
    // Both branches yield Q7: hi 100, lo 80 and weight 16384 give 11520, which is 90 * 128.
    target[static_cast<size_t>(i)] = i < 8 ? (kWeights[i] * hi + (32768 - kWeights[i]) * lo) / 256 : hi * 128;
  }
  std::array<uint8_t, 256> map{};
  // Straight lines join the (quantile, target) points. From level 10 to 20 with targets 1280 and
  // 3840 the step is 256, so level 15 maps to (2560 + 64) / 128 = 20. The fixed ends 0 and 255
  // make the segments cover the whole table.
  for (int i = 1; i < kQuantiles; ++i) {
    const int a = q[static_cast<size_t>(i) - 1], b = q[static_cast<size_t>(i)];
    const uint32_t d = static_cast<uint32_t>(b - a);
    const uint32_t step =
        d == 0
            ? 0
            : (static_cast<uint32_t>(target[static_cast<size_t>(i)] - target[static_cast<size_t>(i) - 1]) / d) & 0xFFFF;
    uint32_t v = static_cast<uint32_t>(target[static_cast<size_t>(i) - 1]);
    for (int j = a; j <= b; ++j) {
      map[static_cast<size_t>(j)] = static_cast<uint8_t>(((v % 65536) + 64) / 128);
      v += step;
    }
  }
  // The old statistics no longer describe the remapped plane; once cleared, their zero num_pixels
  // makes ProcessFrame reject them until they are refilled.
  const uint64_t area = uint64_t{width} * height;
  for (uint64_t i = 0; i < area; ++i) luma[i] = map[luma[i]];
  *stats = FrameStats{};
  return 0;
}

}  // namespace ovx_engine
