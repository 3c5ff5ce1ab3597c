#include "netate/rate/sec5_plan.h"

#include <algorithm>
#include <cmath>

namespace ovx_v_netate {
namespace {

// SEC5 code tables: loss thresholds, code lengths and repair packets per length and loss class.
constexpr double kLossClass[9] = {0.02, 0.05, 0.1, 0.15, 0.2, 0.25, 0.3, 0.35, 0.4};
constexpr int kCodeLength[6] = {8, 16, 24, 40, 80, 140};
constexpr int kCodeRepair[6][9] = {{1, 2, 3, 4, -1, -1, -1, -1, -1},    {2, 3, 5, 6, 8, -1, -1, -1, -1},
                                   {3, 4, 7, 9, 10, 12, -1, -1, -1},    {4, 6, 10, 13, 15, 18, 20, -1, -1},
                                   {6, 10, 16, 21, 26, 31, 36, 40, -1}, {8, 15, 25, 33, 42, 50, 57, 65, 70}};

}  // namespace

double Sec5LossAfterRetransmission(double loss, uint32_t protect_type, uint32_t rtt_ms) {
  // Resends that fit the round trip lower what FEC must repair to the loss of every copy.
  if (protect_type < 20 || rtt_ms >= 450) return loss;
  int copies = static_cast<int>(300 / (rtt_ms + 80));
  if (loss >= 0.28) copies = std::min(copies, 1);
  return std::pow(loss, copies + 1);
}

namespace {

int Sec5LossClass(double loss) {
  for (int i = 0; i < 8; ++i)
    if (kLossClass[i] > loss) return i;
  return 8;
}

// The share of useful bytes of `bytes` sent as `media` packets with `repair` FEC packets (54 and 78 bytes
// of headers each).
double Sec5Efficiency(uint32_t bytes, int media, int repair) {
  const uint32_t t = bytes / static_cast<uint32_t>(media);
  return bytes / ((t + 54.0) * media + (t + 78.0) * repair);
}

// The code lengths tried in order: a length whose media slots cannot hold the frame's packets is taken
// until a longer one fits; among those that fit, the most efficient wins. `frames` is 2 for a plan that
// covers two frames in one group.
struct Sec5Plan {
  int choice = 0;
  double best = 0;
  double longest = 0;  // efficiency of the longest code, 0 when it was not computed
};
void Sec5Pass(Sec5Plan& plan, int k, int frames, uint32_t bytes, uint32_t packets) {
  for (int j = 0; j < 6; ++j) {
    const int n = kCodeLength[j], c = kCodeRepair[j][k];
    if ((n - c) / frames < static_cast<int>(packets)) {
      plan.choice = j;
      continue;
    }
    if (c < 0) continue;
    const double avl = Sec5Efficiency(frames * bytes, n - c, c);
    if (j == 5) plan.longest = avl;
    if (avl > plan.best) {
      plan.best = avl;
      plan.choice = j;
    }
  }
}

}  // namespace

Sec5FramePlan CalcCodelength(uint32_t frame_bytes, uint32_t max_packet, double loss, uint32_t protect_type,
                             uint32_t rtt_ms, bool multi_frame) {
  Sec5FramePlan out;
  const uint32_t packets = frame_bytes / std::max<uint32_t>(max_packet, 1);
  loss = Sec5LossAfterRetransmission(loss, protect_type, rtt_ms);
  if (loss < 0.007) {
    out.media = packets;
    return out;
  }
  const int k = Sec5LossClass(loss);
  Sec5Plan plan;
  Sec5Pass(plan, k, 1, frame_bytes, packets);
  if (plan.best < 0.45 && multi_frame) {
    out.two_frames = true;
    Sec5Pass(plan, k, 2, frame_bytes, packets);
  }
  const int c = std::max(0, kCodeRepair[plan.choice][k]);
  out.media = static_cast<uint32_t>(kCodeLength[plan.choice] - c);
  out.repair = static_cast<uint32_t>(c);
  if (out.two_frames) out.media /= 2;
  return out;
}

uint32_t CalcPayloadRate(uint32_t rate_kbps, double loss, double loss2, uint32_t protect_type, uint32_t rtt_ms,
                         uint32_t max_packet, const std::function<uint32_t(uint32_t)>& frame_bytes_at,
                         int32_t* redundancy) {
  loss2 = std::min(loss2, 0.3);
  loss = Sec5LossAfterRetransmission(std::min(loss, 0.5), protect_type, rtt_ms);
  if (loss < 0.007) return static_cast<uint32_t>(rate_kbps * (1 - loss2 / (1 - loss2)));
  const int k = Sec5LossClass(loss);
  const uint32_t packet = std::max<uint32_t>(max_packet, 1);
  Sec5Plan plan;
  uint32_t bytes = 0, packets = 0;
  for (int j = 0; j < 6; ++j) {
    const int n = kCodeLength[j], c = kCodeRepair[j][k];
    const uint32_t media_kbps = static_cast<uint16_t>(static_cast<uint32_t>(n - c) * rate_kbps / n);
    bytes = frame_bytes_at(media_kbps);
    packets = bytes / packet;
    if (n - c < static_cast<int>(packets)) {
      plan.choice = j;
      continue;
    }
    if (c < 0) continue;
    const double avl = Sec5Efficiency(bytes, n - c, c);
    if (j == 5) plan.longest = avl;
    if (avl > plan.best) {
      plan.best = avl;
      plan.choice = j;
    }
  }
  // Too little of the longest code is useful for one frame: two frames share a group.
  if (plan.longest < 0.45) Sec5Pass(plan, k, 2, bytes, packets);
  const int n = kCodeLength[plan.choice], c = std::max(0, kCodeRepair[plan.choice][k]);
  *redundancy = c * 100 / (n - c);
  const double over = std::max(loss - kLossClass[std::min(k, 8)], 0.0);
  const uint32_t r = static_cast<uint16_t>(static_cast<uint32_t>(rate_kbps * (1 - over / (1 - over)) * 0.95));
  return r * static_cast<uint32_t>(n - c) / static_cast<uint32_t>(n);
}

}  // namespace ovx_v_netate
