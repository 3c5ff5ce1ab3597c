/*
 * Predicts a square block in every angular mode by running the encoder's single-mode predictor
 * once per mode. Each pass picks the plain or smoothed neighbours, packs them into one array,
 * predicts into a scratch block and copies that to the mode's slot in the output.
 */
#include <cstring>

#include "h265_encoder/primitives/kernels_c.h"
#include "h265_encoder/spare/intra_all_variants.h"

namespace ovx_h265e {

template <int N>
void IntraAllAngularC(uint8_t* out, const uint8_t* above, const uint8_t* left, const uint8_t* filtered_above,
                      const uint8_t* filtered_left, int32_t /*unused*/) {
  for (int mode = 2; mode <= 34; ++mode) {
    // At 8x8, mode 2 is 8 away from mode 10 and takes the smoothed pair; mode 3 is 7 away and does
    // not.
    const bool filtered = IntraAllUsesFiltered(N, mode);
    const uint8_t* a = filtered ? filtered_above : above;
    const uint8_t* l = filtered ? filtered_left : left;
    // The per-mode form's neighbour layout: corner, 2N above, 2N below-left.
    uint8_t nb[4 * N + 1];
    // The corner comes from the above array alone; l[0] is never read.
    nb[0] = a[0];
    std::memcpy(nb + 1, a + 1, 2 * N);
    std::memcpy(nb + 2 * N + 1, l + 1, 2 * N);
    uint8_t block[N * N];
    IntraAngularC<N>(block, N, nb, mode, N < 32);
    // Slots start at mode 2, so mode 10 at 4x4 begins at byte 128.
    uint8_t* dst = out + (mode - 2) * N * N;
    if (mode >= 18) {
      std::memcpy(dst, block, N * N);
    } else {
      for (int r = 0; r < N; ++r)
        for (int c = 0; c < N; ++c) dst[r * N + c] = block[c * N + r];
    }
  }
}

template void IntraAllAngularC<4>(uint8_t*, const uint8_t*, const uint8_t*, const uint8_t*, const uint8_t*, int32_t);
template void IntraAllAngularC<8>(uint8_t*, const uint8_t*, const uint8_t*, const uint8_t*, const uint8_t*, int32_t);
template void IntraAllAngularC<16>(uint8_t*, const uint8_t*, const uint8_t*, const uint8_t*, const uint8_t*, int32_t);
template void IntraAllAngularC<32>(uint8_t*, const uint8_t*, const uint8_t*, const uint8_t*, const uint8_t*, int32_t);

}  // namespace ovx_h265e
