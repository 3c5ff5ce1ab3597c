#pragma once
// Intra prediction from split references: the column left of the block and the row above it as two
// arrays of 2N + 1 samples, each starting with the corner (the caller stores the same corner in both).
// The table holds one kernel per mode and size (entry 4 * mode + log2(N) - 2); the encoder predicts
// through the primitive table's combined neighbour arrays instead, so nothing of it is on the coding path.
#include <cstddef>
#include <cstdint>

#include "h265_encoder/primitives/primitives.h"

namespace ovx_h265e {

// Which array's copy of the corner a kernel of mode `mode` and size n reads (callers store the same sample
// in both): the main array's where the corner is the first sample of the projected reference, the side
// array's for the edge filters of modes 10 and 26, whose differences run along the side; mode 18 reads it
// from the left array below 16x16 and from the above array from 16x16 on.
constexpr bool SplitRefCornerFromLeft(int n, int mode) {
  if (mode == 10) return false;
  if (mode == 26) return true;
  if (mode == 18) return n <= 8;
  return mode < 18;
}

// The vector kernels whose flags are present: modes 2 and 34 with SSSE3, every other entry with SSE4.1.
// Entries without their flag stay empty.
void IntraSplitRefInit(IntraSplitRefTable& table, uint32_t kernel_flags);
// The portable kernels of every entry: the neighbour-array prediction of the same mode over the two
// arrays, with the boundary filters below 32x32 only.
void IntraSplitRefInitC(IntraSplitRefTable& table);

}  // namespace ovx_h265e
