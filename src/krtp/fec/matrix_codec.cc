/*
 * Computes parity symbols for a group of media and rebuilds missing symbols by Gauss-Jordan
 * elimination, both over a ring of group slots. On the sending side EncodeGroup stores, combines
 * and then advances the ring. On the receiving side BeginGroup advances first, AddMedia and
 * AddParity fill the newest slot in whatever order packets come, and Solve works on what is still
 * missing. Between calls a stored parity row holds only the sum of its unknown symbols, because
 * known ones are subtracted on arrival. Both sides must count the same groups since Reset, or
 * their phases, and so their coefficients, differ.
 */
#include "krtp/fec/matrix_codec.h"

#include <algorithm>

#include <cstring>

namespace krtp {
namespace {

constexpr uint32_t kFieldPolynomial = 0x11D;  // x^8 + x^4 + x^3 + x^2 + 1

GaloisField8 BuildField() {
  GaloisField8 f{};
  uint32_t x = 1;
  for (int i = 0; i < 255; ++i) {
    f.exp[i] = static_cast<uint8_t>(x);
    f.log[x] = static_cast<uint8_t>(i);
    x <<= 1;
    // Reduces the product back to 8 bits: 0x80 doubled is 0x100, which becomes 0x1D. The 255 steps
    // visit each nonzero value once.
    if (x & 0x100) x ^= kFieldPolynomial;
  }
  f.exp[255] = 1;
  // Zero has no logarithm. This entry is a filler, and the tables below treat zero operands apart.
  f.log[0] = 0;
  for (int a = 0; a < 256; ++a) {
    for (int b = 0; b < 256; ++b) {
      if (a == 0 || b == 0) {
        f.product[a][b] = 0;
        f.quotient[a][b] = 0;
        continue;
      }
      f.product[a][b] = f.exp[(f.log[a] + f.log[b]) % 255];
      // Adding 255 keeps the exponent from going negative: for 1 / 2 it is 0 + 255 - 1 = 254.
      // Division by zero was given the value 0 above.
      f.quotient[a][b] = f.exp[(f.log[a] + 255 - f.log[b]) % 255];
    }
  }
  for (uint32_t r = 0; r < kCauchySize; ++r) {
    // r stays below 120 and 120 + c runs from 120 to 239, so the xor is never 0 and fits a byte.
    // Every coefficient is therefore nonzero, and every square submatrix is invertible.
    for (uint32_t c = 0; c < kCauchySize; ++c) f.cauchy[r][c] = f.quotient[1][r ^ (kCauchySize + c)];
  }
  return f;
}

}  // namespace

const GaloisField8& GaloisField8::Get() {
  static const GaloisField8 field = BuildField();
  return field;
}

// Addition in this field is xor, so applying the same term twice removes it again. Subtract and
// AddParity rely on this.
void GaloisField8::MultiplyAdd(uint8_t* dst, uint8_t c, const uint8_t* src, uint32_t len) const {
  if (c == 0) return;
  if (c == 1) {
    for (uint32_t i = 0; i < len; ++i) dst[i] ^= src[i];
    return;
  }
  const uint8_t* row = product[c];
  for (uint32_t i = 0; i < len; ++i) dst[i] ^= row[src[i]];
}

RersWindowCode::RersWindowCode() : field_(GaloisField8::Get()), slots_(kRersSlots), value_(kRersSymbolBytes) {
  unknowns_.reserve(kMaxCells);
  equations_.reserve(kMaxCells);
  matrix_.reserve(kMaxCells * 2 * kMaxCells);
  pivotRow_.reserve(kMaxCells);
  solvedNow_.reserve(kMaxCells);
  Reset(kRersMaxWindow);
}

void RersWindowCode::ClearSlot(GroupSlot& slot) { std::memset(&slot, 0, sizeof slot); }

void RersWindowCode::Reset(uint32_t window) {
  // A window outside 1..5 leaves the previous one in force; the slots are cleared all the same.
  window_ = window >= 1 && window <= kRersMaxWindow ? window : window_;
  for (GroupSlot& slot : slots_) ClearSlot(slot);
  current_ = 0;
  phase_ = 0;
  groupsHeld_ = 0;
  started_ = false;
}

void RersWindowCode::Advance() {
  // With window 5 the loop clears the parity of groups 4 to 7, which reach group 8 at distances 4
  // to 1. With window 1 no other group's parity covers it and the loop does not run.
  if (groupsHeld_ >= kRersSlots && Slot(kRersSlots - 1).missingCount != 0) {
    // The oldest group leaves with rows missing: parity that covered them now holds unknowns for good.
    for (uint32_t g = kRersSlots - window_; g < kRersSlots - 1; ++g) {
      std::memset(Slot(g).parityPresent, 0, sizeof Slot(g).parityPresent);
    }
  }
  current_ = (current_ + 1) % kRersSlots;
  ClearSlot(slots_[current_]);
  // Cycling the phase gives the groups of one window different Cauchy rows, so their parity rows
  // are independent equations.
  phase_ = (phase_ + 1) % window_;
}

uint32_t RersWindowCode::ParityCount(uint32_t groupsBack) const {
  uint32_t n = 0;
  for (uint8_t present : Slot(groupsBack).parityPresent) n += present;
  return n;
}

void RersWindowCode::EncodeGroup(const uint8_t* const* media, uint32_t k, uint32_t m, uint32_t symbolLength,
                                 uint8_t* parity) {
  GroupSlot& slot = Slot(0);
  slot.phase = phase_;
  // The slot was cleared when it became current, so rows from k up and bytes past symbolLength are
  // zero and add nothing to the parity.
  for (uint32_t c = 0; c < k && c < kRersRows; ++c) std::memcpy(slot.media[c], media[c], symbolLength);
  groupsHeld_ = groupsHeld_ < kRersSlots ? groupsHeld_ + 1 : groupsHeld_;
  for (uint32_t r = 0; r < m && r < kRersRows; ++r) {
    uint8_t* out = parity + static_cast<size_t>(r) * symbolLength;
    std::memset(out, 0, symbolLength);
    for (uint32_t d = 0; d < window_ && d < groupsHeld_; ++d) {
      const GroupSlot& source = Slot(d);
      for (uint32_t c = 0; c < kRersRows; ++c) {
        field_.MultiplyAdd(out, Coefficient(slot.phase, r, d, c), source.media[c], symbolLength);
      }
    }
  }
  Advance();
}

void RersWindowCode::BeginGroup(uint32_t k) {
  // The first group after Reset uses slot 0 at phase 0 without advancing, matching the sender,
  // which advances only after encoding.
  if (started_) Advance();
  started_ = true;
  GroupSlot& slot = Slot(0);
  slot.phase = phase_;
  // Rows from k up count as known zeros, just as the sender encoded them.
  for (uint32_t c = 0; c < k && c < kRersRows; ++c) slot.missing[c] = 1;
  slot.missingCount = k < kRersRows ? k : kRersRows;
  groupsHeld_ = groupsHeld_ < kRersSlots ? groupsHeld_ + 1 : groupsHeld_;
}

void RersWindowCode::Subtract(uint32_t groupsBack, uint32_t row) {
  const uint8_t* symbol = Slot(groupsBack).media[row];
  // Only the symbol's own group and newer ones can cover it. For a symbol 2 groups back and window
  // 2, group 0 is skipped (distance 2), while groups 1 and 2 are updated.
  for (uint32_t g = 0; g <= groupsBack; ++g) {
    const uint32_t distance = groupsBack - g;
    if (distance >= window_) continue;
    GroupSlot& target = Slot(g);
    for (uint32_t r = 0; r < kRersRows; ++r) {
      if (!target.parityPresent[r]) continue;
      field_.MultiplyAdd(target.parity[r], Coefficient(target.phase, r, distance, row), symbol, target.parityLength[r]);
    }
  }
}

void RersWindowCode::AddMedia(uint32_t row, const uint8_t* symbol, uint32_t length) {
  GroupSlot& slot = Slot(0);
  // A duplicate must stop here: a second Subtract would xor the symbol back into the parity.
  if (row >= kRersRows || !slot.missing[row]) return;
  if (length > kRersSymbolBytes) length = kRersSymbolBytes;
  std::memcpy(slot.media[row], symbol, length);
  slot.missing[row] = 0;
  slot.missingCount -= 1;
  Subtract(0, row);
}

void RersWindowCode::AddParity(uint32_t row, const uint8_t* symbol, uint32_t length) {
  GroupSlot& slot = Slot(0);
  if (row >= kRersRows || slot.parityPresent[row]) return;
  if (length > kRersSymbolBytes) length = kRersSymbolBytes;
  std::memcpy(slot.parity[row], symbol, length);
  slot.parityLength[row] = length;
  slot.parityPresent[row] = 1;
  // Take out what is already known; only the unknowns stay in the row.
  for (uint32_t d = 0; d < window_ && d < groupsHeld_; ++d) {
    const GroupSlot& source = Slot(d);
    for (uint32_t c = 0; c < kRersRows; ++c) {
      if (source.missing[c]) continue;
      field_.MultiplyAdd(slot.parity[row], Coefficient(slot.phase, row, d, c), source.media[c], length);
    }
  }
}

uint32_t RersWindowCode::Solve() {
  std::vector<Cell>& unknowns = unknowns_;
  unknowns.clear();
  for (uint32_t g = 0; g < groupsHeld_; ++g) {
    for (uint32_t c = 0; c < kRersRows; ++c) {
      if (Slot(g).missing[c]) unknowns.push_back({g, c});
    }
  }
  if (unknowns.empty()) return 0;
  std::vector<Cell>& equations = equations_;
  equations.clear();
  for (uint32_t g = 0; g < groupsHeld_; ++g) {
    bool covers = false;
    // Parity of group g covers groups g to g + w - 1 back. If none of them misses a row, it has no
    // unknowns and would only enlarge the matrix.
    for (uint32_t d = 0; d < window_ && g + d < groupsHeld_ && !covers; ++d) covers = Slot(g + d).missingCount != 0;
    if (!covers) continue;
    for (uint32_t r = 0; r < kRersRows; ++r) {
      if (Slot(g).parityPresent[r]) equations.push_back({g, r});
    }
  }
  const size_t u = unknowns.size();
  const size_t e = equations.size();
  if (e == 0) return 0;
  // Coefficients of the unknowns (left) and the combination of equations each row now stands for (right).
  const size_t width = u + e;
  ovx_engine::LargeBlockVector<uint8_t>& a = matrix_;
  a.assign(e * width, 0);
  for (size_t i = 0; i < e; ++i) {
    const Cell& eq = equations[i];
    const uint32_t phase = Slot(eq.group).phase;
    for (size_t j = 0; j < u; ++j) {
      const Cell& x = unknowns[j];
      if (x.group < eq.group || x.group - eq.group >= window_) continue;
      a[i * width + j] = Coefficient(phase, eq.row, x.group - eq.group, x.row);
    }
    // The identity on the right records the row operations, so symbol data is touched only for
    // unknowns that turn out to be determined.
    a[i * width + u + i] = 1;
  }
  // Gauss-Jordan elimination over the field.
  std::vector<int>& pivotRow = pivotRow_;
  pivotRow.assign(u, -1);
  size_t rank = 0;
  for (size_t col = 0; col < u && rank < e; ++col) {
    size_t pick = rank;
    while (pick < e && a[pick * width + col] == 0) ++pick;
    // No remaining row can pivot on this unknown, so it stays free, and rows that still name it
    // solve nothing.
    if (pick == e) continue;
    if (pick != rank) {
      for (size_t k = 0; k < width; ++k) std::swap(a[pick * width + k], a[rank * width + k]);
    }
    uint8_t* pivot = &a[rank * width];
    // Must be read before scaling, which turns pivot[col] into 1.
    const uint8_t inverse = field_.Div(1, pivot[col]);
    for (size_t k = 0; k < width; ++k) pivot[k] = field_.Mul(pivot[k], inverse);
    for (size_t i = 0; i < e; ++i) {
      if (i == rank) continue;
      const uint8_t factor = a[i * width + col];
      if (factor != 0) field_.MultiplyAdd(&a[i * width], factor, pivot, static_cast<uint32_t>(width));
    }
    pivotRow[col] = static_cast<int>(rank);
    ++rank;
  }
  // An unknown is determined when its row names no unknown left free.
  std::vector<uint8_t>& value = value_;
  std::vector<size_t>& solvedNow = solvedNow_;
  solvedNow.clear();
  for (size_t j = 0; j < u; ++j) {
    if (pivotRow[j] < 0) continue;
    const uint8_t* row = &a[static_cast<size_t>(pivotRow[j]) * width];
    bool determined = true;
    // One equation with two unknowns reduces to a row such as [1, c]: the second is free and c is
    // nonzero, so the first is not determined either.
    for (size_t k = 0; k < u && determined; ++k) determined = k == j || row[k] == 0 || pivotRow[k] >= 0;
    if (!determined) continue;
    std::fill(value.begin(), value.end(), 0);
    for (size_t i = 0; i < e; ++i) {
      const uint8_t c = row[u + i];
      if (c == 0) continue;
      const GroupSlot& source = Slot(equations[i].group);
      field_.MultiplyAdd(value.data(), c, source.parity[equations[i].row], source.parityLength[equations[i].row]);
    }
    GroupSlot& target = Slot(unknowns[j].group);
    std::memcpy(target.media[unknowns[j].row], value.data(), kRersSymbolBytes);
    solvedNow.push_back(j);
  }
  // Only now take the new symbols out of the parity: the values above were all read from the same rows.
  for (size_t j : solvedNow) {
    GroupSlot& target = Slot(unknowns[j].group);
    target.missing[unknowns[j].row] = 0;
    target.recovered[unknowns[j].row] = 1;
    target.missingCount -= 1;
    // The parity rows stay present with fewer unknowns, so they can still help once later groups
    // arrive.
    Subtract(unknowns[j].group, unknowns[j].row);
  }
  const uint32_t solved = static_cast<uint32_t>(solvedNow.size());
  return solved;
}

bool RersWindowCode::CanRecover(uint32_t missing, uint32_t parity) const {
  // The next group goes on top: the window its parity reaches holds it and the w - 1 groups before it.
  const uint32_t span = std::min(window_, groupsHeld_ + 1);
  uint32_t miss[kRersMaxWindow] = {};
  uint32_t par[kRersMaxWindow] = {};
  for (uint32_t g = 0; g < span; ++g) {
    // Opening the next group pushes the held ones one further back, hence g - 1.
    miss[g] = g == 0 ? missing : Slot(g - 1).missingCount;
    par[g] = g == 0 ? parity : ParityCount(g - 1);
  }
  // Parity of group g reaches groups g .. g + w - 1 back; serve the oldest wanting group first, as it has
  // the fewest parity groups left that reach it.
  for (uint32_t g = span; g-- > 0;) {
    for (uint32_t p = 0; p < par[g]; ++p) {
      // Example with window 2: the new group misses 2 rows, the one before misses 1 and has no
      // parity. Three new parity rows serve the older group first, then the new one twice, giving
      // true; with two, one row stays missing.
      for (uint32_t h = std::min(g + window_ - 1, span - 1) + 1; h-- > g;) {
        if (miss[h] != 0) {
          --miss[h];
          break;
        }
      }
    }
  }
  return std::all_of(miss, miss + span, [](uint32_t m) { return m == 0; });
}

}  // namespace krtp
