// Portable forms of the kernel variants.
#include <cstdlib>

#include "h265_encoder/variants/sad_variants.h"

namespace ovx_h265e {

// Both pixels promote to int before subtracting, so 10 - 250 is -240 and counts as 240. The
// largest size below, 64x48, sums to at most 3072 * 255 = 783360, well inside uint32_t.
template <int W, int H>
uint32_t SadVariantC(const uint8_t* pix1, ptrdiff_t stride1, const uint8_t* pix2, ptrdiff_t stride2) {
  uint32_t sum = 0;
  for (int y = 0; y < H; ++y, pix1 += stride1, pix2 += stride2)
    for (int x = 0; x < W; ++x) sum += static_cast<uint32_t>(std::abs(pix1[x] - pix2[x]));
  return sum;
}

// The template body sits in this .cc, so other units can link only the sizes instantiated here.
template uint32_t SadVariantC<16, 12>(const uint8_t*, ptrdiff_t, const uint8_t*, ptrdiff_t);
template uint32_t SadVariantC<32, 8>(const uint8_t*, ptrdiff_t, const uint8_t*, ptrdiff_t);
template uint32_t SadVariantC<32, 24>(const uint8_t*, ptrdiff_t, const uint8_t*, ptrdiff_t);
template uint32_t SadVariantC<48, 64>(const uint8_t*, ptrdiff_t, const uint8_t*, ptrdiff_t);
template uint32_t SadVariantC<64, 16>(const uint8_t*, ptrdiff_t, const uint8_t*, ptrdiff_t);
template uint32_t SadVariantC<64, 48>(const uint8_t*, ptrdiff_t, const uint8_t*, ptrdiff_t);

}  // namespace ovx_h265e
