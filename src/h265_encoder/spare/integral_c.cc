// Portable forms of the integral-plane variants.
#include "h265_encoder/spare/integral_variants.h"

namespace ovx_h265e {

template <int kWindow>
void IntegralRowC(uint16_t* row, const uint8_t* pix, ptrdiff_t pitch) {
  for (ptrdiff_t x = 0; x < pitch; ++x) {
    int window = 0;
    for (int k = 0; k < kWindow; ++k) window += pix[x + k];
    row[x] = static_cast<uint16_t>(row[x - pitch] + window);
  }
}
template void IntegralRowC<4>(uint16_t*, const uint8_t*, ptrdiff_t);
template void IntegralRowC<8>(uint16_t*, const uint8_t*, ptrdiff_t);

void IntegralBlock8C(uint16_t* row, ptrdiff_t pitch) {
  for (ptrdiff_t x = 0; x < pitch; ++x) row[x] = static_cast<uint16_t>(row[x + 8 * pitch] - row[x]);
}

// Walking forwards, row[x + 4] still holds its integral value when entry x is formed; past the row's end is the
// first entries of row y+1, as in the vector forms.
void IntegralBlock4C(uint16_t* row, uint16_t* sum4, ptrdiff_t pitch) {
  const uint16_t* r4 = row + 4 * pitch;
  const uint16_t* r8 = row + 8 * pitch;
  for (ptrdiff_t x = 0; x < pitch; ++x) {
    sum4[x] = static_cast<uint16_t>(r4[x] - row[x]);
    row[x] = static_cast<uint16_t>(r8[x] + r8[x + 4] - row[x] - row[x + 4]);
  }
}

}  // namespace ovx_h265e
