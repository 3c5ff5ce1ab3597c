#pragma once
// The block-hash tables of an instance as the encoder set-up allocates them.
#include <cstddef>
#include <cstdint>

namespace ovx_h265e {

inline constexpr int kHashBuckets = 65536;
inline constexpr int kHashChunksPerSet = 16;
inline constexpr size_t kHashChunkBytes = 3276800;
inline constexpr size_t kHashBucketBytes = 800;
inline constexpr size_t kHashLookupBytes = 262144;
inline constexpr int kHashSets = 3;  // 8x8, 8x4, 4x8

class BlockHashRows;

// With one worker the rings (chunks, bucket addresses, headers); with two or more wavefront workers the
// rows' own stores instead.
struct H265E_HASH_SET {
  uint8_t* apucChunk[kHashChunksPerSet];
  uint8_t** ppucBucket;  // kHashBuckets pointers: chunk[k / 4096] + (k % 4096) x 800
  uint8_t* pucLookup;    // kHashLookupBytes
  BlockHashRows* pstRows;
};

// The instance's three tables (allocated when the create level is 3).
struct H265E_HASH_STORE {
  H265E_HASH_SET astHash[kHashSets];
};

}  // namespace ovx_h265e
