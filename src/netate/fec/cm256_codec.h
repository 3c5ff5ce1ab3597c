#pragma once
// The erasure code of SEC5 behind a small interface: the dependency's headers need SSSE3, so only
// cm256_codec.cc sees them, compiled for that instruction set and called only where it exists.
#include <cstdint>

namespace ovx_v_netate {

struct ErasureBlock {
  uint8_t* data;
  uint8_t index;  // 0..k-1 original, k.. recovery
};

// Recovery blocks k..k+m-1 of `k` originals of `bytes` each, end to end into `out`.
bool ErasureEncode(int k, int m, int bytes, const ErasureBlock* originals, uint8_t* out);
// Restores, in place, the originals of `k` blocks (originals and recovery blocks); afterwards each
// block's index names the original it holds.
bool ErasureDecode(int k, int m, int bytes, ErasureBlock* blocks);

}  // namespace ovx_v_netate
