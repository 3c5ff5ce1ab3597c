#include "h265_encoder/primitives/small_tables.h"

#include <cmath>

#include "h265_encoder/primitives/primitives.h"

namespace ovx_h265e {

const uint8_t kSmallLambda[kQpCount] = {1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  2,  2,
                                        2,  2,  3,  3,  3,  4,  4,  4,  5,  6,  6,  7,  8,  9,  10, 11, 13, 14,
                                        16, 18, 20, 23, 25, 29, 32, 36, 40, 45, 51, 57, 64, 72, 81, 91};

namespace {

void Serpentine(uint16_t* pusTable, int32_t iSize) {
  int32_t i = 0;
  for (int32_t y = 0; y < iSize; ++y) {
    for (int32_t k = 0; k < iSize; ++k) {
      const int32_t x = (y % 2 == 0) ? k : iSize - 1 - k;
      pusTable[i++] = static_cast<uint16_t>(y * iSize + x);
    }
  }
}

// The serpentine scans and the code-length and dead-zone tables, the same for every instance.
H265E_CODING_TABLES InitScanTables() {
  H265E_CODING_TABLES t{};
  Serpentine(t.ausSerpentine8, 8);
  Serpentine(t.ausSerpentine16, 16);
  Serpentine(t.ausSerpentine32, 32);
  for (int32_t v = 0; v < 256; ++v) {
    // Order-3 exp-Golomb: a prefix of m zeros, a one and m + 3 suffix bits, m = floor(log2(v / 8 + 1)).
    int32_t m = 0;
    while (((v >> 3) + 1) >> (m + 1)) ++m;
    t.ausExpGolombLen[v] = static_cast<uint16_t>(2 * m + 4);
    int32_t bits = 0;
    while ((v >> bits) != 0) ++bits;
    t.aucBitLength[v] = static_cast<uint8_t>(bits);
  }
  for (int32_t qp = 1; qp < kQpCount; ++qp) {
    const double d = std::ldexp(1.0, 15 + qp / 6) / kQuantScale[qp % 6] / 3.0 + 0.5;
    t.auiDeadZone[qp] = static_cast<uint32_t>(d);
  }
  return t;
}

}  // namespace

const H265E_CODING_TABLES& CodingTables() {
  static const H265E_CODING_TABLES kTables = InitScanTables();
  return kTables;
}

}  // namespace ovx_h265e
