#pragma once
// When a two-source average over one shared stride leaves its plain row loop for the line-split body. Plain
// code, so that a kernel's dispatcher, its table and its tests all use the one rule; internal linkage, so
// that a kernel source compiled for a wider set never emits a copy that other code could bind to.
#include <cstdint>

namespace ovx::simd {

// Whether a dispatcher for lines of `line` bytes leaves the plain core for the line-split body: when the plain
// core's row of the first source (8, 16, 16 or 24 bytes for the widths 8, 12, 16 and 20) may reach past the
// line the row starts in, and the two sources are not both on 8-byte boundaries. The bounds of the widths 8
// and 16 are strict, those of 12 and 20 inclusive. Only the first row's addresses are looked at.
static constexpr bool AverageLineSplits(int width, uintptr_t line, uintptr_t a, uintptr_t b) {
  const uintptr_t offset = a & (line - 1);
  const auto w = static_cast<uintptr_t>(width);
  const bool inside = w == 8 || w == 16 ? offset < line - w : offset <= line - w - 4;
  return !inside && ((a | b) & 7) != 0;
}

}  // namespace ovx::simd
