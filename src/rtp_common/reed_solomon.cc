/*
 * Reed-Solomon erasure coding over GF(256), run separately on each byte column of a set of rows.
 * The constructor builds a generator polynomial with roots alpha^1 to alpha^r, and Feed divides by
 * it, folding one data row per call into the parity rows. DecodeErasures evaluates syndromes at
 * roots that also start at alpha^1, so the two must change together.
 */
#include "rtp_common/reed_solomon.h"

#include <array>

namespace ovx_rtp {
namespace {

struct Tables {
  std::array<uint8_t, 512> exp{};  // doubled so that the sum of two logs needs no reduction
  std::array<int16_t, 256> log{};
  Tables() {
    int x = 1;
    for (int i = 0; i < 255; ++i) {
      exp[i] = static_cast<uint8_t>(x);
      log[x] = static_cast<int16_t>(i);
      x <<= 1;
      // Reduces by the field polynomial: 0x80 doubles to 0x100 and becomes 0x1D.
      if (x & 0x100) x ^= 0x11D;
    }
    for (int i = 255; i < 512; ++i) exp[i] = exp[i - 255];
    log[0] = -1;
  }
};

const Tables kTables;
const Tables& T() { return kTables; }

uint8_t Div(uint8_t a, uint8_t b) {
  if (a == 0 || b == 0) return 0;
  const auto& t = T();
  // Adding 255 keeps the index from going negative: logs 1 and 3 give 253.
  return t.exp[(t.log[a] - t.log[b] + 255) % 255];
}

// Value of a polynomial with coefficients c[0] + c[1] x + ... at x.
uint8_t Eval(const uint8_t* c, int count, uint8_t x) {
  uint8_t v = 0;
  for (int i = count - 1; i >= 0; --i) v = static_cast<uint8_t>(ReedSolomon::Mul(v, x) ^ c[i]);
  return v;
}

}  // namespace

uint8_t ReedSolomon::Mul(uint8_t a, uint8_t b) {
  if (a == 0 || b == 0) return 0;
  const auto& t = T();
  return t.exp[t.log[a] + t.log[b]];
}

uint8_t ReedSolomon::Exp(int i) { return T().exp[i % 255]; }

ReedSolomon::ReedSolomon(int parity_symbols) {
  int r = parity_symbols < 1 ? 1 : parity_symbols > kRsMaxParity ? kRsMaxParity : parity_symbols;
  // Odd counts go up to the next even one, so a request for 5 yields 6 parity rows.
  if (r & 1) ++r;
  r_ = r;
  // g(x) built low order first; g[r] = 1 is implied.
  uint8_t g[kRsMaxParity + 1] = {1};
  for (int i = 1; i <= r; ++i) {
    const uint8_t root = Exp(i);
    // Running j downwards leaves g[j - 1] at its value from the previous product.
    for (int j = i; j > 0; --j) g[j] = static_cast<uint8_t>(g[j - 1] ^ Mul(g[j], root));
    g[0] = Mul(g[0], root);
  }
  for (int i = 0; i < r; ++i) {
    generator_log_[i] = T().log[g[i]];
    for (int x = 0; x < 256; ++x) generator_mul_[i][x] = Mul(g[i], static_cast<uint8_t>(x));
  }
}

// The parity rows are the division's running remainder: zero them before the first row, then feed
// rows in codeword order. Data shorter than columns counts as zero-padded.
void ReedSolomon::Feed(std::span<const uint8_t> data, size_t columns, uint8_t* const* parity) const {
  const int r = r_;
  for (size_t j = 0; j < columns; ++j) {
    const uint8_t d = j < data.size() ? data[j] : 0;
    const uint8_t fb = static_cast<uint8_t>(d ^ parity[0][j]);
    for (int k = 0; k + 1 < r; ++k) parity[k][j] = parity[k + 1][j] ^ generator_mul_[r - 1 - k][fb];
    parity[r - 1][j] = generator_mul_[0][fb];
  }
}

// Erasures count from the last row, so with n = 10 erasure 0 is row 9. Erased rows must hold zeros
// on entry, because they enter the syndromes and are then overwritten with the computed error
// value. Every rejection comes before the first write.
bool ReedSolomon::DecodeErasures(uint8_t* const* symbols, int n, size_t columns, int parity_symbols,
                                 std::span<const int> erasures) {
  const int e = static_cast<int>(erasures.size());
  const int r = parity_symbols;
  if (e == 0 || e > r || r > kRsMaxParity + 1 || n > kRsMaxSymbols || n <= r || columns > kRsMaxColumns) return false;
  bool seen[kRsMaxSymbols] = {};
  for (int q : erasures) {
    if (q < 0 || q >= n || seen[q]) return false;
    seen[q] = true;
  }
  // Erasure locator Gamma(x) = prod (1 + alpha^q x) and its formal derivative.
  uint8_t gamma[kRsMaxParity + 2] = {1};
  for (int i = 0; i < e; ++i) {
    const uint8_t a = Exp(erasures[i]);
    for (int j = i + 1; j > 0; --j) gamma[j] = static_cast<uint8_t>(gamma[j] ^ Mul(gamma[j - 1], a));
  }
  uint8_t dgamma[kRsMaxParity + 2] = {};
  // In characteristic 2 the even terms of a derivative vanish, so just the odd coefficients move
  // down one place.
  for (int j = 1; j <= e; j += 2) dgamma[j - 1] = gamma[j];
  uint8_t inv_x[kRsMaxParity + 1];
  uint8_t denom[kRsMaxParity + 1];
  for (int i = 0; i < e; ++i) {
    // The inverse of alpha^q: q = 3 gives alpha^252, and 3 + 252 = 255 wraps to 1.
    inv_x[i] = Exp(255 - erasures[i] % 255);
    denom[i] = Eval(dgamma, e, inv_x[i]);
  }
  uint8_t roots[kRsMaxParity + 1];
  for (int j = 1; j <= r; ++j) roots[j - 1] = Exp(j);
  for (size_t c = 0; c < columns; ++c) {
    uint8_t syn[kRsMaxParity + 1];
    for (int j = 0; j < r; ++j) {
      uint8_t v = 0;
      for (int s = 0; s < n; ++s) v = static_cast<uint8_t>(Mul(v, roots[j]) ^ symbols[s][c]);
      syn[j] = v;
    }
    uint8_t omega[kRsMaxParity + 1] = {};
    for (int i = 0; i < r; ++i) {
      uint8_t v = 0;
      // Syndromes times locator, cut off at x^r; Forney's formula below divides this by the
      // derivative.
      for (int k = 0; k <= i && k <= e; ++k) v ^= Mul(gamma[k], syn[i - k]);
      omega[i] = v;
    }
    for (int i = 0; i < e; ++i) {
      const uint8_t num = Eval(omega, r, inv_x[i]);
      symbols[n - 1 - erasures[i]][c] = Div(num, denom[i]);
    }
  }
  return true;
}

}  // namespace ovx_rtp
