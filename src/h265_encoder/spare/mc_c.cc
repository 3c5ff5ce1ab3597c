// Portable forms of the weighting, offset, width-copy and prefetch leaves.
#include <algorithm>

#include "h265_encoder/spare/mc_variants.h"

namespace ovx_h265e {

namespace {

// Scalar models of weighted prediction, byte offsets, fixed-width copies and cache prefetches. The
// weighting and offset loops pick a record lane by column modulo the lane count, compute in wide
// integers and then clamp to a byte. The prefetch functions first get a list of addresses from a
// separate function and then issue one hint per entry, so the list can be examined without
// prefetching. Nothing here keeps state between calls.
int Sat16(int64_t v) { return static_cast<int>(std::clamp<int64_t>(v, -32768, 32767)); }
uint8_t Clip8(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

}  // namespace

template <int kW, int kLanes>
void McWeightShiftC(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src, ptrdiff_t src_stride,
                    const McWeightRecord* rec, int32_t height) {
  // The sum fits in 16 bits, so a shift of 15 already leaves just 0 or -1, and both clip to 0. The
  // cap also keeps a large record value from shifting an int by 32 or more, which is undefined.
  const int shift = static_cast<int>(std::min<uint32_t>(rec->shift, 15));
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < kW; ++x) {
      const int lane = x % kLanes;
      // Saturation comes before the shift, and the order shows in the result: 255 * 200 = 51000
      // becomes 32767, which shifted by 8 gives 127 rather than 199. In range, 100 * 64 + 16 =
      // 6416 shifted by 5 gives 200.
      const int sum = Sat16(int64_t{src[y * src_stride + x]} * rec->mul[lane] + rec->add[lane]);
      dst[y * dst_stride + x] = Clip8(sum >> shift);
    }
}

template <int kW, int kLanes>
void McWeightRoundC(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src, ptrdiff_t src_stride,
                    const McWeightRecord* rec, int32_t height) {
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < kW; ++x) {
      const int lane = x % kLanes;
      // The multiplier has 8 fraction bits, so 256 returns the pixel unchanged. Halves round
      // upward: 101 * 128 gives 51, and 101 * -128 gives -50.
      const int t = (src[y * src_stride + x] * rec->mul[lane] + 128) >> 8;
      // The addend joins after the shift, so it counts whole pixel levels, unlike in the shift
      // form, where it is scaled down with the product.
      dst[y * dst_stride + x] = Clip8(Sat16(int64_t{t} + rec->add[lane]));
    }
}

template <int kW, int kLanes, bool kSub>
void McOffsetC(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src, ptrdiff_t src_stride, const McWeightRecord* rec,
               int32_t height) {
  // Reading through uint8_t is allowed by the aliasing rules, and the 8 multipliers supply exactly
  // the 16 bytes that the widest lane count needs. The add and shift fields play no part.
  const auto* lanes = reinterpret_cast<const uint8_t*>(rec->mul);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < kW; ++x) {
      const int p = src[y * src_stride + x], o = lanes[x % kLanes];
      // The int arithmetic lets results leave the byte range before clipping: 10 - 20 gives 0 and
      // 250 + 10 gives 255.
      dst[y * dst_stride + x] = Clip8(kSub ? p - o : p + o);
    }
}

template <int kW>
void CopyWidthC(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src, ptrdiff_t src_stride, int32_t height) {
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < kW; ++x) dst[y * dst_stride + x] = src[y * src_stride + x];
}

template <int kChromaRows>
int PrefetchFencAddresses(const uint8_t* luma, ptrdiff_t luma_stride, const uint8_t* chroma, ptrdiff_t chroma_stride,
                          int32_t column, const uint8_t** out) {
  // A hint may name any byte, so the addresses are formed as integers.
  const auto at = [](const uint8_t* base, ptrdiff_t row, ptrdiff_t stride) {
    // With a negative stride the offset wraps as unsigned, and the modular sum still lands below
    // the base.
    return reinterpret_cast<const uint8_t*>(reinterpret_cast<uintptr_t>(base) +
                                            static_cast<uintptr_t>(row * stride + 64));
  };
  // Column 5 gives g = 1: luma rows 4 to 7, with chroma rows 2 and 3 for two chroma rows a group,
  // or 4 to 7 for four.
  const ptrdiff_t g = column & 3;
  int n = 0;
  for (ptrdiff_t r = 0; r < 4; ++r) out[n++] = at(luma, 4 * g + r, luma_stride);
  for (ptrdiff_t r = 0; r < kChromaRows; ++r) out[n++] = at(chroma, kChromaRows * g + r, chroma_stride);
  return n;
}
int PrefetchRefAddresses(const uint8_t* plane, ptrdiff_t stride, int32_t parity, const uint8_t** out) {
  // Parity 1 makes the mask 0, and parity 0 makes it all ones, which keeps the whole stride: a
  // stride of 64 starts at byte 512. Other values would keep only some bits of the stride, so
  // parity must be 0 or 1.
  const ptrdiff_t first = 8 * ((static_cast<ptrdiff_t>(parity) - 1) & stride);
  for (ptrdiff_t r = 0; r < 8; ++r)
    out[r] = reinterpret_cast<const uint8_t*>(reinterpret_cast<uintptr_t>(plane) +
                                              static_cast<uintptr_t>(first + r * stride + 64));
  return 8;
}
template int PrefetchFencAddresses<2>(const uint8_t*, ptrdiff_t, const uint8_t*, ptrdiff_t, int32_t, const uint8_t**);
template int PrefetchFencAddresses<4>(const uint8_t*, ptrdiff_t, const uint8_t*, ptrdiff_t, int32_t, const uint8_t**);

template <int kChromaRows>
void PrefetchFencC(const uint8_t* luma, ptrdiff_t luma_stride, const uint8_t* chroma, ptrdiff_t chroma_stride,
                   int32_t column) {
  // Eight entries hold 4 luma rows and at most 4 chroma rows; a larger kChromaRows would overrun
  // the array.
  const uint8_t* at[8];
  const int n = PrefetchFencAddresses<kChromaRows>(luma, luma_stride, chroma, chroma_stride, column, at);
  // The arguments 0 and 3 ask for a read with high temporal locality.
  for (int i = 0; i < n; ++i) __builtin_prefetch(at[i], 0, 3);
}

void PrefetchRefC(const uint8_t* plane, ptrdiff_t stride, int32_t parity) {
  const uint8_t* at[8];
  const int n = PrefetchRefAddresses(plane, stride, parity, at);
  for (int i = 0; i < n; ++i) __builtin_prefetch(at[i], 0, 3);
}

// The template bodies live in this source file, so a width and lane pair used elsewhere needs an
// instantiation here, or linking fails.
#define H265E_MC_WEIGHT_C(form, w, lanes) \
  template void form<w, lanes>(uint8_t*, ptrdiff_t, const uint8_t*, ptrdiff_t, const McWeightRecord*, int32_t);
H265E_MC_WEIGHT_C(McWeightShiftC, 4, 4)
H265E_MC_WEIGHT_C(McWeightShiftC, 8, 4)
H265E_MC_WEIGHT_C(McWeightShiftC, 12, 4)
H265E_MC_WEIGHT_C(McWeightShiftC, 16, 4)
H265E_MC_WEIGHT_C(McWeightShiftC, 20, 4)
H265E_MC_WEIGHT_C(McWeightShiftC, 8, 8)
H265E_MC_WEIGHT_C(McWeightShiftC, 16, 8)
H265E_MC_WEIGHT_C(McWeightShiftC, 20, 8)
H265E_MC_WEIGHT_C(McWeightRoundC, 4, 8)
H265E_MC_WEIGHT_C(McWeightRoundC, 8, 8)
H265E_MC_WEIGHT_C(McWeightRoundC, 16, 8)
H265E_MC_WEIGHT_C(McWeightRoundC, 20, 8)
#undef H265E_MC_WEIGHT_C
#define H265E_MC_OFFSET_C(w, lanes)                                                                               \
  template void McOffsetC<w, lanes, false>(uint8_t*, ptrdiff_t, const uint8_t*, ptrdiff_t, const McWeightRecord*, \
                                           int32_t);                                                              \
  template void McOffsetC<w, lanes, true>(uint8_t*, ptrdiff_t, const uint8_t*, ptrdiff_t, const McWeightRecord*,  \
                                          int32_t);
H265E_MC_OFFSET_C(4, 8)
H265E_MC_OFFSET_C(8, 8)
H265E_MC_OFFSET_C(12, 8)
H265E_MC_OFFSET_C(16, 8)
H265E_MC_OFFSET_C(20, 8)
H265E_MC_OFFSET_C(4, 16)
H265E_MC_OFFSET_C(16, 16)
H265E_MC_OFFSET_C(20, 16)
#undef H265E_MC_OFFSET_C
template void CopyWidthC<4>(uint8_t*, ptrdiff_t, const uint8_t*, ptrdiff_t, int32_t);
template void CopyWidthC<8>(uint8_t*, ptrdiff_t, const uint8_t*, ptrdiff_t, int32_t);
template void CopyWidthC<16>(uint8_t*, ptrdiff_t, const uint8_t*, ptrdiff_t, int32_t);
template void PrefetchFencC<2>(const uint8_t*, ptrdiff_t, const uint8_t*, ptrdiff_t, int32_t);
template void PrefetchFencC<4>(const uint8_t*, ptrdiff_t, const uint8_t*, ptrdiff_t, int32_t);

}  // namespace ovx_h265e
