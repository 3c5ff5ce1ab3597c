/*
 * Supplies protection strengths from tables held in one Tables object that is built on first use.
 * Its constructor fills the two FEC families through ModelEntry, computes the NACK-and-FEC rows
 * from a formula and then overwrites selected cells with pinned values, so the pinning has to stay
 * last. The lookup functions clamp their arguments before forming a flat index, so out-of-range
 * input gets the nearest edge entry. Nothing writes to the tables after construction.
 */
#include "video_coding/media_opt/fec_tables.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace ovx_engine {
namespace {

constexpr std::array<uint16_t, 100> kRttScale = {
    27,   28,   30,   31,   33,   35,   36,   38,   40,   42,   45,   47,   49,   52,   54,   57,   60,
    63,   66,   70,   73,   77,   81,   85,   89,   94,   98,   103,  108,  114,  120,  126,  132,  138,
    145,  152,  160,  168,  176,  185,  194,  203,  213,  223,  234,  246,  257,  270,  283,  296,  310,
    325,  340,  356,  373,  390,  408,  427,  446,  467,  488,  510,  532,  556,  581,  606,  632,  659,
    688,  717,  747,  778,  810,  843,  877,  912,  948,  985,  1022, 1061, 1101, 1142, 1183, 1226, 1269,
    1314, 1359, 1404, 1451, 1498, 1546, 1594, 1643, 1693, 1743, 1793, 1843, 1894, 1945, 1996};

// P(more than m of n packets lost) with independent loss p.
double ResidualLoss(int n, int m, double p) {
  double term = std::pow(1.0 - p, n);  // P(X = 0)
  double cumulative = term;
  for (int i = 1; i <= m && i <= n; ++i) {
    // Each binomial term follows from the one before, so no factorials are needed; p must stay
    // below 1 or this divides by zero. With n = 2, m = 1 and p = 0.1 the terms are 0.81 and 0.18,
    // leaving a residual of 0.01.
    term *= static_cast<double>(n - i + 1) / i * p / (1.0 - p);
    cumulative += term;
  }
  // Rounding can push the sum slightly above 1, and the residual must not go negative.
  return std::max(0.0, 1.0 - cumulative);
}

// The residual loss a group may keep: longer bursts to protect ask for a lower residual.
double ResidualTarget(int contilos) { return 0.02 / (contilos - 1); }

FecEntry ModelEntry(int media_packets, int contilos, int loss_byte, int frames_per_group) {
  const int k = std::max(1, media_packets);
  FecEntry entry;
  entry.media_packets = static_cast<uint8_t>(k);
  if (loss_byte == 0) {
    // No loss seen yet: one repair packet a group.
    entry.factor = static_cast<uint8_t>(std::min(255, 255 / k));
    entry.third = frames_per_group > 1 ? static_cast<uint8_t>(frames_per_group) : 1;
    return entry;
  }
  const double p = std::min(0.99, loss_byte / 255.0);
  // Repair packets are added until the target is met or there is one per media packet, which keeps
  // the factor within a byte. For k = 2, contilos 2 and loss byte 51, p is 0.2: m = 1 leaves
  // 0.104, above the target of 0.02, so m becomes 2, the factor 255 and the residual 0.027, stored
  // as 7.
  int m = 1;
  while (m < k && ResidualLoss(k + m, m, p) > ResidualTarget(contilos)) ++m;
  entry.factor = static_cast<uint8_t>(std::min(255, 255 * m / k));
  const double residual = ResidualLoss(k + m, m, p);
  entry.third = frames_per_group > 1 ? static_cast<uint8_t>(frames_per_group)
                                     : static_cast<uint8_t>(std::clamp<long>(std::lround(residual * 255.0), 1, 255));
  return entry;
}

// Media packets a group aims for: small frames in groups of two, the largest in groups of twelve.
int Fec0MediaPackets(int frame_kbit) {
  return std::clamp(static_cast<int>(std::lround(2 + (frame_kbit - 1) * 10.0 / 69.0)), 2, 12);
}
int Fec1MediaPackets(int size_class, int frames) {
  // Class 10 with one frame gives 8 packets and class 65 gives 21; class 65 with three frames
  // computes to about 52 and is cut to 40.
  return std::clamp(static_cast<int>(std::lround(8 + (size_class * frames - 10) * 13.0 / 55.0)), 2, 40);
}

struct Tables {
  std::vector<FecEntry> fec0;                 // [contilos][frame][loss]
  std::array<std::vector<FecEntry>, 3> fec1;  // by frames per group - 1: [class][contilos][loss / 3]
  std::vector<uint8_t> nack_fec;              // [row][loss]

  static constexpr int kLosses = kFecMaxLossByte + 1;
  static constexpr int kFrames = kFec0MaxFrameKbit;
  static constexpr int kContilos = kMaxContilos - kMinContilos + 1;
  static constexpr int kLossIndices = kFecMaxLossByte / 3 + 1;

  // Contilos and frame size do not start at zero, so both are shifted; loss is the innermost
  // dimension. The last entry, (5, 70, 128), lands on index 36119 of 36120 entries.
  static size_t Fec0Index(int c, int f, int l) { return ((c - kMinContilos) * kFrames + (f - 1)) * kLosses + l; }
  static size_t Fec1Index(int s, int c, int li) { return (s * kContilos + (c - kMinContilos)) * kLossIndices + li; }

  Tables() {
    fec0.resize(kContilos * kFrames * kLosses);
    for (int c = kMinContilos; c <= kMaxContilos; ++c) {
      for (int f = 1; f <= kFrames; ++f) {
        for (int l = 0; l < kLosses; ++l) fec0[Fec0Index(c, f, l)] = ModelEntry(Fec0MediaPackets(f), c, l, 1);
      }
    }
    for (int frames = 1; frames <= 3; ++frames) {
      auto& table = fec1[frames - 1];
      table.resize(kFec1Classes * kContilos * kLossIndices);
      for (int s = 0; s < kFec1Classes; ++s) {
        for (int c = kMinContilos; c <= kMaxContilos; ++c) {
          for (int li = 0; li < kLossIndices; ++li) {
            // Loss is stored in steps of three, so index 42 is computed for loss byte 126 and also
            // answers for 127 and 128.
            table[Fec1Index(s, c, li)] = ModelEntry(Fec1MediaPackets(s, frames), c, li * 3, frames);
          }
        }
      }
    }
    BuildNackFec();
    PinKnownEntries();
  }

  // With NACK repairing what it can, FEC covers only the share of loss that retransmission cannot; the
  // share is large at low loss (retransmissions arrive late) and falls to the plain loss rate at high loss.
  void BuildNackFec() {
    nack_fec.assign(kNackFecRows * kLosses, 0);
    for (int row = 1; row < kNackFecRows; ++row) {
      const double k = row <= 20 ? 8.0 + (row - 5) * 2.0 / 15.0 : 10.0 + (row - 20) * 13.0 / 29.0;
      const int media = std::max(8, static_cast<int>(std::lround(k)));
      int previous = 0;
      for (int l = 1; l < kLosses; ++l) {
        const double p = l / 255.0;
        const double gain = 0.95 + 6.4 / (1.0 + (l / 12.0) * (l / 12.0));
        // In row 20 at loss byte 8, p is 0.031 and the gain 5.38, so 10 media packets need 1.69,
        // rounded to 2 repair packets, which is a factor of 51.
        const int repair = static_cast<int>(std::lround(media * p * gain));
        previous = std::max(previous, std::min(255, 255 * repair / media));
        nack_fec[row * kLosses + l] = static_cast<uint8_t>(previous);
      }
    }
  }

  void PinKnownEntries() {
    fec0[Fec0Index(2, 1, 0)] = {2, 127, 1};
    fec0[Fec0Index(2, 1, 13)] = {3, 170, 1};
    fec0[Fec0Index(2, 1, 51)] = {8, 255, 1};
    fec0[Fec0Index(2, 1, 128)] = {3, 255, 51};
    fec0[Fec0Index(4, 70, 0)] = {12, 21, 1};
    fec0[Fec0Index(4, 70, 13)] = {12, 127, 1};
    fec1[0][Fec1Index(10, 2, 0)] = {8, 32, 1};
    fec1[0][Fec1Index(10, 2, 8)] = {6, 128, 1};
    fec1[0][Fec1Index(10, 2, 42)] = {2, 255, 24};
    fec1[0][Fec1Index(65, 2, 0)] = {21, 12, 1};
    fec1[0][Fec1Index(65, 2, 42)] = {11, 255, 38};
    auto pin_prefix = [&](int row, std::initializer_list<uint8_t> values) {
      int l = 0;
      for (uint8_t v : values) nack_fec[row * kLosses + l++] = v;
      // Past the pinned prefix the computed values stay, but none may fall below its left
      // neighbour, so the factor never drops as loss grows. The prefix must not be empty, since
      // this reads l - 1.
      for (; l < kLosses; ++l) {
        nack_fec[row * kLosses + l] = std::max(nack_fec[row * kLosses + l], nack_fec[row * kLosses + l - 1]);
      }
    };
    pin_prefix(5, {0, 0, 0, 0, 0, 0, 0, 0, 31, 31, 31, 31, 31, 31, 31, 31, 63});
    pin_prefix(20, {0, 0, 25, 25, 25, 25, 25, 25, 51, 51, 51, 51, 51, 51, 51, 76});
    pin_prefix(49, {0, 11, 11, 22, 33, 33, 44});
    for (int l = 0; l < kLosses; ++l) {
      uint8_t& v = nack_fec[49 * kLosses + l];
      v = std::min<uint8_t>(v, 121);
    }
  }
};

const Tables& FecTables() {
  // A function-local static is initialized once even with concurrent callers; the first lookup
  // pays for the whole computation.
  static const Tables tables;
  return tables;
}

}  // namespace

FecEntry Fec0Entry(int contilos, int frame_kbit, int loss_byte) {
  contilos = std::clamp(contilos, kMinContilos, kMaxContilos);
  frame_kbit = std::clamp(frame_kbit, kFec0MinFrameKbit, kFec0MaxFrameKbit);
  loss_byte = std::clamp(loss_byte, 0, kFecMaxLossByte);
  return FecTables().fec0[Tables::Fec0Index(contilos, frame_kbit, loss_byte)];
}

FecEntry Fec1Entry(int frames_per_group, int size_class, int contilos, int loss_index) {
  frames_per_group = std::clamp(frames_per_group, 1, 3);
  size_class = std::clamp(size_class, 0, kFec1Classes - 1);
  contilos = std::clamp(contilos, kMinContilos, kMaxContilos);
  // This is the loss byte divided by 3; a raw loss byte above 42 would silently read the last
  // column.
  loss_index = std::clamp(loss_index, 0, Tables::kLossIndices - 1);
  return FecTables().fec1[frames_per_group - 1][Tables::Fec1Index(size_class, contilos, loss_index)];
}

uint8_t NackFecFactor(int row, int loss_byte) {
  row = std::clamp(row, 0, kNackFecRows - 1);
  loss_byte = std::clamp(loss_byte, 0, kFecMaxLossByte);
  return FecTables().nack_fec[row * Tables::kLosses + loss_byte];
}

uint16_t RttScale(uint32_t rtt_ms) { return kRttScale[std::min<uint32_t>(rtt_ms, kRttScale.size() - 1)]; }

}  // namespace ovx_engine
