#include "h265_encoder/primitives/primitives.h"

namespace ovx_h265e {

const int8_t TransformSizeIndex[65] = {-1, -1, -1, -1, 0,  -1, -1, -1, 1,  -1, -1, -1, -1, -1, -1, -1, 2,
                                       -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 3,  -1,
                                       -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                       -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 4};

namespace {

// [width / 4 - 1][height / 4 - 1], built from the PU list so that the two can never disagree.
struct PartitionTable {
  uint8_t cell[16][16];
  constexpr PartitionTable() : cell{} {
    for (auto& row : cell)
      for (auto& c : row) c = 255;
    for (int i = 0; i < kNumPuSizes; ++i)
      cell[kPuSizes[i].width / 4 - 1][kPuSizes[i].height / 4 - 1] = static_cast<uint8_t>(i);
  }
};
constexpr PartitionTable kPartitionTable;

}  // namespace

uint8_t PartitionFromSizes(int width, int height) { return kPartitionTable.cell[width / 4 - 1][height / 4 - 1]; }

}  // namespace ovx_h265e
