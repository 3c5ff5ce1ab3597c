#pragma once
// Systematic Reed-Solomon code over GF(2^8) with the polynomial x^8 + x^4 + x^3 + x^2 + 1 and alpha = 2,
// used column-wise over groups of packets. A codeword has n symbols (data then parity); symbol s is the
// coefficient of x^(n-1-s). The generator of r parity symbols is (x - alpha^1)...(x - alpha^r), so any r
// erased symbols of a column can be rebuilt (erasure decoding with Forney's formula).
#include <cstddef>
#include <cstdint>
#include <span>

namespace ovx_rtp {

constexpr int kRsMaxParity = 12;
constexpr int kRsMaxSymbols = 52;
constexpr size_t kRsMaxColumns = 1500;

class ReedSolomon {
 public:
  // Encoder for r parity symbols, 1 <= r <= kRsMaxParity (odd r use the generator of r + 1).
  explicit ReedSolomon(int parity_symbols);
  int parity_symbols() const { return r_; }

  // Feeds one data symbol per column: `data` holds the symbols of columns 0..data.size()-1; the columns
  // from data.size() to `columns` take zero. `parity[t]` points at the `columns` registers of p_t, all
  // zero before the first data symbol.
  void Feed(std::span<const uint8_t> data, size_t columns, uint8_t* const* parity) const;

  // Rebuilds the erased symbols of `columns` columns. `symbols[s]` holds symbol s of every column; the
  // buffers of erased symbols must hold zeros. `erasures` lists coefficient positions (n - 1 - s). Returns
  // false, changing nothing, when the erasures are none, more than the parity symbols, out of range or
  // repeated, or the sizes exceed the code's limits.
  static bool DecodeErasures(uint8_t* const* symbols, int n, size_t columns, int parity_symbols,
                             std::span<const int> erasures);

  static uint8_t Mul(uint8_t a, uint8_t b);
  static uint8_t Exp(int i);  // alpha^i, i >= 0

 private:
  int r_;
  int generator_log_[kRsMaxParity + 1];       // logs of g_0..g_(r-1)
  uint8_t generator_mul_[kRsMaxParity][256];  // g_i x for every x: the encoder's inner loop is lookups
};

}  // namespace ovx_rtp
