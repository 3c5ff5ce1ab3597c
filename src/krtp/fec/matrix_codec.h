#pragma once
// The sliding-window code of RERS: every parity row of a group is a combination over GF(2^8) of the media
// rows of the last w groups, with coefficients from a fixed Cauchy matrix, so a lost packet can be rebuilt
// from parity that arrives with later groups. One symbol carries a packet's protected length (4 bytes, of
// which the low two travel) followed by its data.
#include <cstdint>
#include <vector>

#include "system_wrappers/large_block.h"

namespace krtp {

constexpr uint32_t kRersRows = 24;          // media rows, and parity rows, of a group
constexpr uint32_t kRersMaxWindow = 5;      // groups a parity row may cover
constexpr uint32_t kRersBackwardSteps = 4;  // groups kept beyond a window for late solutions
constexpr uint32_t kRersSlots = kRersMaxWindow + kRersBackwardSteps;
constexpr uint32_t kRersLengthBytes = 4;
constexpr uint32_t kRersDataBytes = 1500;
constexpr uint32_t kRersSymbolBytes = kRersLengthBytes + kRersDataBytes;
constexpr uint32_t kCauchySize = kRersMaxWindow * kRersRows;  // 120

// GF(2^8) with x^8 + x^4 + x^3 + x^2 + 1, alpha = 2; tables made once.
struct GaloisField8 {
  uint8_t exp[256];
  uint8_t log[256];
  uint8_t product[256][256];
  uint8_t quotient[256][256];
  uint8_t cauchy[kCauchySize][kCauchySize];  // 1 / (r xor (120 + c))

  static const GaloisField8& Get();
  uint8_t Mul(uint8_t a, uint8_t b) const { return product[a][b]; }
  uint8_t Div(uint8_t a, uint8_t b) const { return quotient[a][b]; }
  // dst ^= c * src over len bytes.
  void MultiplyAdd(uint8_t* dst, uint8_t c, const uint8_t* src, uint32_t len) const;
};

// The window of groups one side keeps: the newest is slot `current`, group d back is (current - d) mod S.
class RersWindowCode {
 public:
  RersWindowCode();

  // Restarts the code with window w (1..5): phase 0 and every slot cleared.
  void Reset(uint32_t window);
  uint32_t window() const { return window_; }

  // Sender: stores the group's k media symbols (symbolLength bytes each, the rest zero) and writes m parity
  // symbols into `parity` (m rows of symbolLength bytes), then moves to the next group.
  void EncodeGroup(const uint8_t* const* media, uint32_t k, uint32_t m, uint32_t symbolLength, uint8_t* parity);

  // Receiver. Opens the next group (a group lost entirely has `k` media rows, all missing); the oldest
  // group falls out, and parity that covered its missing rows can no longer be used.
  void BeginGroup(uint32_t k);
  void AddMedia(uint32_t row, const uint8_t* symbol, uint32_t length);
  void AddParity(uint32_t row, const uint8_t* symbol, uint32_t length);
  // Rebuilds every missing media row that the received parity determines; returns how many.
  uint32_t Solve();

  // Group d back (0 newest).
  bool MediaMissing(uint32_t groupsBack, uint32_t row) const { return Slot(groupsBack).missing[row] != 0; }
  bool MediaRecovered(uint32_t groupsBack, uint32_t row) const { return Slot(groupsBack).recovered[row] != 0; }
  uint32_t MissingCount(uint32_t groupsBack) const { return Slot(groupsBack).missingCount; }
  uint32_t ParityCount(uint32_t groupsBack) const;
  const uint8_t* Media(uint32_t groupsBack, uint32_t row) const { return Slot(groupsBack).media[row]; }
  uint32_t GroupsHeld() const { return groupsHeld_; }

  // Whether a next group with `missing` media rows and `parity` received parity rows would leave no missing
  // row in the window it reaches: a dry run of Solve by counting, made before the group is opened.
  bool CanRecover(uint32_t missing, uint32_t parity) const;

 private:
  struct GroupSlot {
    uint8_t media[kRersRows][kRersSymbolBytes];
    uint8_t parity[kRersRows][kRersSymbolBytes];
    uint32_t parityLength[kRersRows];
    uint8_t missing[kRersRows];
    uint8_t recovered[kRersRows];
    uint8_t parityPresent[kRersRows];
    uint32_t missingCount;
    uint32_t phase;
  };
  GroupSlot& Slot(uint32_t groupsBack) { return slots_[(current_ + kRersSlots - groupsBack) % kRersSlots]; }
  const GroupSlot& Slot(uint32_t groupsBack) const { return slots_[(current_ + kRersSlots - groupsBack) % kRersSlots]; }
  // Coefficient of media row c of the group `distance` older than a parity row r of phase s.
  uint8_t Coefficient(uint32_t phase, uint32_t r, uint32_t distance, uint32_t c) const {
    return field_.cauchy[phase * kRersRows + r][distance * kRersRows + c];
  }
  void ClearSlot(GroupSlot& slot);
  void Advance();
  // A media symbol became known: take it out of every parity row that covers it.
  void Subtract(uint32_t groupsBack, uint32_t row);

  const GaloisField8& field_;
  ovx_engine::LargeBlockVector<GroupSlot> slots_;  // 650 KB, made whenever a stream takes up this protection
  uint32_t current_ = 0;
  uint32_t window_ = kRersMaxWindow;
  uint32_t phase_ = 0;
  uint32_t groupsHeld_ = 0;
  bool started_ = false;

  // The elimination's work space, made once at its largest (every row of every slot unknown, as many
  // equations), so that a lossy stream does not take and free it for every group.
  static constexpr size_t kMaxCells = size_t{kRersSlots} * kRersRows;
  struct Cell {
    uint32_t group, row;
  };
  std::vector<Cell> unknowns_;
  std::vector<Cell> equations_;
  ovx_engine::LargeBlockVector<uint8_t> matrix_;  // 93 KB at most
  std::vector<int> pivotRow_;
  std::vector<uint8_t> value_;
  std::vector<size_t> solvedNow_;
};

}  // namespace krtp
