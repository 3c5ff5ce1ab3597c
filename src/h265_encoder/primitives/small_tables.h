#pragma once
// The small process-wide coding tables: serpentine scans, code lengths, quantiser dead zones
// and the small lambda per QP.
#include <cstdint>

namespace ovx_h265e {

inline constexpr int kQpCount = 52;

// Process-wide tables: built once, never written afterwards.
struct H265E_CODING_TABLES {
  uint16_t ausSerpentine8[64];
  uint16_t ausSerpentine16[256];
  uint16_t ausSerpentine32[1024];
  uint16_t ausExpGolombLen[256];  // order-3 exp-Golomb code lengths
  uint32_t auiDeadZone[kQpCount];
  uint8_t aucBitLength[256];
};
const H265E_CODING_TABLES& CodingTables();

// Small integer lambda per QP, for the motion-vector cost tables.
extern const uint8_t kSmallLambda[kQpCount];

}  // namespace ovx_h265e
