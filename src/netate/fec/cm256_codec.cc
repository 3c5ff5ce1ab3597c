/*
 * Adapts the library's block structs and status codes to plain ErasureBlock arrays and a bool,
 * around one shared codec; callers must keep k at 256 or less, the size of the local arrays.
 */
#include "netate/fec/cm256_codec.h"

#include <cm256cc/cm256.h>

namespace ovx_v_netate {
namespace {

// The field tables are built once per process by the codec's constructor.
CM256& Codec() {
  static CM256 codec;
  return codec;
}

}  // namespace

bool ErasureEncode(int k, int m, int bytes, const ErasureBlock* originals, uint8_t* out) {
  CM256::cm256_block blocks[256];
  for (int i = 0; i < k; ++i) blocks[i] = {originals[i].data, originals[i].index};
  CM256::cm256_encoder_params params{k, m, bytes};
  return Codec().isInitialized() && Codec().cm256_encode(params, blocks, out) == 0;
}

bool ErasureDecode(int k, int m, int bytes, ErasureBlock* in) {
  CM256::cm256_block blocks[256];
  for (int i = 0; i < k; ++i) blocks[i] = {in[i].data, in[i].index};
  CM256::cm256_encoder_params params{k, m, bytes};
  if (!Codec().isInitialized() || Codec().cm256_decode(params, blocks) != 0) return false;
  // The decoder gives a used recovery block the index of the original it rebuilt, which the caller
  // learns only through this copy.
  for (int i = 0; i < k; ++i) {
    in[i].data = static_cast<uint8_t*>(blocks[i].Block);
    in[i].index = blocks[i].Index;
  }
  return true;
}

}  // namespace ovx_v_netate
