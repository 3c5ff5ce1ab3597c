#include "simd/block_costs_c.h"

#include <algorithm>
#include <cstdlib>
#include <initializer_list>

namespace ovx::simd {
namespace {

// Two signed 16-bit lanes in one 32-bit word (low + high * 65536): additions and subtractions of whole
// words act on both lanes at once, exactly, while no lane leaves -32768..32767.
inline uint32_t Pack(int lo, int hi) { return static_cast<uint32_t>(lo) + (static_cast<uint32_t>(hi) << 16); }

// |lo| + |hi| * 65536: the mask holds 0xFFFF in each lane whose sign bit is set, and (x + m) ^ m negates
// those lanes; the carry out of a negated low lane repays the borrow it had taken from the high one.
inline uint32_t AbsLanes(uint32_t x) {
  const uint32_t m = ((x >> 15) & 0x10001u) * 0xFFFFu;
  return (x + m) ^ m;
}

inline uint32_t LaneSum(uint32_t x) { return (x & 0xFFFFu) + (x >> 16); }

// The 4x4 Hadamard transform of a block of packed differences, and the packed sum of its absolute
// coefficients. A lane's total is at most 16 * 1020 = 16320, so the lanes never spill into each other.
uint32_t HadamardAbsPacked(uint32_t d[4][4]) {
  for (int y = 0; y < 4; ++y) {
    const uint32_t t0 = d[y][0] + d[y][1], t1 = d[y][0] - d[y][1];
    const uint32_t t2 = d[y][2] + d[y][3], t3 = d[y][2] - d[y][3];
    d[y][0] = t0 + t2;
    d[y][1] = t1 + t3;
    d[y][2] = t0 - t2;
    d[y][3] = t1 - t3;
  }
  uint32_t sum = 0;
  for (int x = 0; x < 4; ++x) {
    const uint32_t t0 = d[0][x] + d[1][x], t1 = d[0][x] - d[1][x];
    const uint32_t t2 = d[2][x] + d[3][x], t3 = d[2][x] - d[3][x];
    sum += AbsLanes(t0 + t2) + AbsLanes(t1 + t3) + AbsLanes(t0 - t2) + AbsLanes(t1 - t3);
  }
  return sum;
}

// One pass of the unnormalised 8-point Hadamard butterfly.
inline void Hadamard8(int v[8]) {
  for (int step = 1; step < 8; step <<= 1) {
    for (int i = 0; i < 8; i += 2 * step) {
      for (int j = i; j < i + step; ++j) {
        const int p = v[j], q = v[j + step];
        v[j] = p + q;
        v[j + step] = p - q;
      }
    }
  }
}

}  // namespace

template <int W, int H>
uint32_t SadC(const uint8_t* a, ptrdiff_t a_stride, const uint8_t* b, ptrdiff_t b_stride) {
  uint32_t sum = 0;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) sum += static_cast<uint32_t>(std::abs(a[y * a_stride + x] - b[y * b_stride + x]));
  return sum;
}

// The first butterfly of each row leaves its sums in the low lanes and its differences in the high ones,
// so the rest of the transform runs two butterflies per operation.
uint32_t Satd4x4_C(const uint8_t* a, ptrdiff_t a_stride, const uint8_t* b, ptrdiff_t b_stride) {
  uint32_t r[4][2];
  for (int y = 0; y < 4; ++y, a += a_stride, b += b_stride) {
    const int d0 = a[0] - b[0], d1 = a[1] - b[1], d2 = a[2] - b[2], d3 = a[3] - b[3];
    const uint32_t s = Pack(d0 + d1, d0 - d1), u = Pack(d2 + d3, d2 - d3);
    r[y][0] = s + u;
    r[y][1] = s - u;
  }
  uint32_t sum = 0;
  for (int x = 0; x < 2; ++x) {
    const uint32_t t0 = r[0][x] + r[1][x], t1 = r[0][x] - r[1][x];
    const uint32_t t2 = r[2][x] + r[3][x], t3 = r[2][x] - r[3][x];
    sum += AbsLanes(t0 + t2) + AbsLanes(t1 + t3) + AbsLanes(t0 - t2) + AbsLanes(t1 - t3);
  }
  return LaneSum(sum) >> 1;
}

// The left 4x4 block in the low lanes, the right one in the high lanes.
uint32_t Satd8x4_C(const uint8_t* a, ptrdiff_t a_stride, const uint8_t* b, ptrdiff_t b_stride) {
  uint32_t d[4][4];
  for (int y = 0; y < 4; ++y, a += a_stride, b += b_stride)
    for (int x = 0; x < 4; ++x) d[y][x] = Pack(a[x] - b[x], a[x + 4] - b[x + 4]);
  return LaneSum(HadamardAbsPacked(d)) >> 1;
}

template <int W, int H>
uint32_t SatdC(const uint8_t* a, ptrdiff_t a_stride, const uint8_t* b, ptrdiff_t b_stride) {
  static_assert(H % 4 == 0 && (W == 4 || W % 8 == 0), "block size");
  uint32_t sum = 0;
  for (int y = 0; y < H; y += 4) {
    if constexpr (W == 4) {
      sum += Satd4x4_C(a + y * a_stride, a_stride, b + y * b_stride, b_stride);
    } else {
      for (int x = 0; x < W; x += 8) sum += Satd8x4_C(a + y * a_stride + x, a_stride, b + y * b_stride + x, b_stride);
    }
  }
  return sum;
}

template <int W, int H>
uint32_t Sa8dC(const uint8_t* a, ptrdiff_t a_stride, const uint8_t* b, ptrdiff_t b_stride) {
  static_assert(W % 8 == 0 && H % 8 == 0, "block size");
  uint32_t total = 0;  // 32 bits: a 16x16 block of full contrast needs more than 16
  for (int by = 0; by < H; by += 8) {
    for (int bx = 0; bx < W; bx += 8) {
      int t[8][8];
      for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) t[y][x] = a[(by + y) * a_stride + bx + x] - b[(by + y) * b_stride + bx + x];
        Hadamard8(t[y]);
      }
      for (int x = 0; x < 8; ++x) {
        int c[8];
        for (int y = 0; y < 8; ++y) c[y] = t[y][x];
        Hadamard8(c);
        for (int y = 0; y < 8; ++y) total += static_cast<uint32_t>(std::abs(c[y]));
      }
    }
  }
  return (total + 2) >> 2;
}

template <int W, int H>
uint32_t SsdC(const uint8_t* a, ptrdiff_t a_stride, const uint8_t* b, ptrdiff_t b_stride) {
  uint32_t sum = 0;
  for (int y = 0; y < H; ++y) {
    for (int x = 0; x < W; ++x) {
      const int d = a[y * a_stride + x] - b[y * b_stride + x];
      sum += static_cast<uint32_t>(d * d);
    }
  }
  return sum;
}

template <int W, int H>
uint64_t VarC(const uint8_t* pixels, ptrdiff_t stride) {
  static_assert(uint64_t{W} * H * 255 * 255 <= UINT32_MAX, "the sum of squares must fit in 32 bits");
  uint32_t sum = 0, sqr = 0;
  for (int y = 0; y < H; ++y) {
    for (int x = 0; x < W; ++x) {
      const uint32_t p = pixels[y * stride + x];
      sum += p;
      sqr += p * p;
    }
  }
  return sum + (static_cast<uint64_t>(sqr) << 32);
}

template uint64_t VarC<64, 64>(const uint8_t*, ptrdiff_t);
template uint64_t VarC<32, 32>(const uint8_t*, ptrdiff_t);
template uint64_t VarC<16, 16>(const uint8_t*, ptrdiff_t);
template uint64_t VarC<8, 16>(const uint8_t*, ptrdiff_t);
template uint64_t VarC<8, 8>(const uint8_t*, ptrdiff_t);
template uint64_t VarC<4, 4>(const uint8_t*, ptrdiff_t);
uint64_t Var16x16_C(const uint8_t* pixels, ptrdiff_t stride) { return VarC<16, 16>(pixels, stride); }
uint64_t Var8x8_C(const uint8_t* pixels, ptrdiff_t stride) { return VarC<8, 8>(pixels, stride); }

void SsimCore4x4x2_C(const uint8_t* pix1, ptrdiff_t stride1, const uint8_t* pix2, ptrdiff_t stride2,
                     SsimRecord sums[2]) {
  for (int z = 0; z < 2; ++z) {
    SsimRecord r{};
    for (int y = 0; y < 4; ++y) {
      for (int x = 0; x < 4; ++x) {
        const int32_t a = pix1[y * stride1 + 4 * z + x], b = pix2[y * stride2 + 4 * z + x];
        r.sum1 += a;
        r.sum2 += b;
        r.sumSq += a * a + b * b;
        r.sumProd += a * b;
      }
    }
    sums[z] = r;
  }
}

float SsimEnd4Paired_C(const SsimRecord* sumsUpper, const SsimRecord* sumsLower, int32_t count) {
  count = std::clamp(count, 0, 4);
  float v[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  for (int32_t j = 0; j < count; ++j) {
    SsimRecord s{};
    for (const SsimRecord& r : {sumsUpper[j], sumsUpper[j + 1], sumsLower[j], sumsLower[j + 1]}) {
      s.sum1 += r.sum1;
      s.sum2 += r.sum2;
      s.sumSq += r.sumSq;
      s.sumProd += r.sumProd;
    }
    const int32_t p = s.sum1 * s.sum2, q = s.sum1 * s.sum1 + s.sum2 * s.sum2;
    const auto a = static_cast<float>(2 * p + kSsimC1), b = static_cast<float>(128 * s.sumProd - 2 * p + kSsimC2);
    const auto c = static_cast<float>(q + kSsimC1), d = static_cast<float>(64 * s.sumSq - q + kSsimC2);
    v[j] = (a * b) / (c * d);
  }
  return (v[0] + v[2]) + (v[1] + v[3]);
}

#define OVX_BLOCK_COST_SIZE(W, H)                                                      \
  template uint32_t SadC<W, H>(const uint8_t*, ptrdiff_t, const uint8_t*, ptrdiff_t);  \
  template uint32_t SatdC<W, H>(const uint8_t*, ptrdiff_t, const uint8_t*, ptrdiff_t); \
  template uint32_t SsdC<W, H>(const uint8_t*, ptrdiff_t, const uint8_t*, ptrdiff_t);
OVX_BLOCK_COST_SIZE(64, 64)
OVX_BLOCK_COST_SIZE(64, 32)
OVX_BLOCK_COST_SIZE(32, 64)
OVX_BLOCK_COST_SIZE(32, 32)
OVX_BLOCK_COST_SIZE(32, 16)
OVX_BLOCK_COST_SIZE(16, 32)
OVX_BLOCK_COST_SIZE(16, 16)
OVX_BLOCK_COST_SIZE(16, 8)
OVX_BLOCK_COST_SIZE(8, 16)
OVX_BLOCK_COST_SIZE(8, 8)
OVX_BLOCK_COST_SIZE(8, 4)
OVX_BLOCK_COST_SIZE(4, 8)
OVX_BLOCK_COST_SIZE(4, 4)
OVX_BLOCK_COST_SIZE(4, 16)
#undef OVX_BLOCK_COST_SIZE

template uint32_t Sa8dC<16, 16>(const uint8_t*, ptrdiff_t, const uint8_t*, ptrdiff_t);
template uint32_t Sa8dC<16, 8>(const uint8_t*, ptrdiff_t, const uint8_t*, ptrdiff_t);
template uint32_t Sa8dC<8, 16>(const uint8_t*, ptrdiff_t, const uint8_t*, ptrdiff_t);
template uint32_t Sa8dC<8, 8>(const uint8_t*, ptrdiff_t, const uint8_t*, ptrdiff_t);

}  // namespace ovx::simd
