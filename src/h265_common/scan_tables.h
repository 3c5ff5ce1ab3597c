#pragma once
#include <array>
#include <cstdint>

namespace ovx_h265 {

struct ScanPos {
  uint8_t x = 0;
  uint8_t y = 0;
};

// H.265 6.5.3 to 6.5.5: scanIdx 0 up-right diagonal, 1 horizontal, 2 vertical.
enum ScanIdx { kScanDiagonal = 0, kScanHorizontal = 1, kScanVertical = 2 };

template <int kSize>
constexpr std::array<ScanPos, kSize * kSize> MakeScan(int scan_idx) {
  std::array<ScanPos, kSize * kSize> s{};
  if (scan_idx == kScanDiagonal) {
    int i = 0;
    int x = 0;
    int y = 0;
    while (i < kSize * kSize) {
      while (y >= 0) {
        if (x < kSize && y < kSize) s[i++] = {static_cast<uint8_t>(x), static_cast<uint8_t>(y)};
        --y;
        ++x;
      }
      y = x;
      x = 0;
    }
  } else {
    for (int i = 0; i < kSize * kSize; ++i) {
      const int a = i % kSize;
      const int b = i / kSize;
      s[i] = scan_idx == kScanHorizontal ? ScanPos{static_cast<uint8_t>(a), static_cast<uint8_t>(b)}
                                         : ScanPos{static_cast<uint8_t>(b), static_cast<uint8_t>(a)};
    }
  }
  return s;
}

// ScanOrder[2][scanIdx] (4x4 within a sub-block) and ScanOrder[1..3][scanIdx] for sub-block positions of
// 8x8 to 32x32 blocks (2x2 to 8x8 sub-blocks).
inline constexpr std::array<std::array<ScanPos, 16>, 3> kScan4x4 = {MakeScan<4>(0), MakeScan<4>(1), MakeScan<4>(2)};
inline constexpr std::array<std::array<ScanPos, 4>, 3> kScan2x2 = {MakeScan<2>(0), MakeScan<2>(1), MakeScan<2>(2)};
inline constexpr std::array<std::array<ScanPos, 64>, 3> kScan8x8 = {MakeScan<8>(0), MakeScan<8>(1), MakeScan<8>(2)};

}  // namespace ovx_h265
