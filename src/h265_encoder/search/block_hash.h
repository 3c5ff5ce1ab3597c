#pragma once
// Block-hash tables of intra block copy. Every coded 8x8 block of the picture is filed under a 16-bit key
// of its source samples (four quadrant brightness classes and a texture class); a PU later searches the
// bucket of its own key and verifies each position by SAD. The keys are coarse on purpose: the bucket
// names blocks that look alike, the SAD decides.
//
// The tables are the only shared, written data of the coding core: with two or more row workers each row
// files into its own store, which the rows below read without a lock (block_hash_rows.h).
#include <cstdint>

#include "h265_encoder/records/lcu_records.h"
#include "h265_encoder/search/ibc_picture.h"

namespace ovx_h265e {

inline constexpr int kHashNone = -1;

struct HashBucket {
  HashPos pos[kHashBucketSlots];
};
// One word per key: the low half is 0 until the ring wraps, then 200; the high half is the next slot.
struct HashBucketHeader {
  uint16_t full;
  int16_t next;
};
static_assert(sizeof(HashBucket) == 800 && sizeof(HashBucketHeader) == 4);

enum HashTableIndex { HashTable8x8 = 0, HashTable8x4 = 1, HashTable4x8 = 2 };

// Keys of the 8x8 block at (x, y) of the current picture's source; -1 for a block too flat to hash. The
// Ex form also gives the keys of its bottom half (8x4 at (x, y + 4)) and right half (4x8 at (x + 4, y)).
int BlockHashKeyEx8x8_C(const LcuAnalysis& lcu, int x, int y, int width, int height, int* key8x4, int* key4x8);
int BlockHashKey8x8_C(const LcuAnalysis& lcu, int x, int y, int width, int height);
void BlockHashKey4x8_C(const LcuAnalysis& lcu, int x, int y, int width, int height, int* key);
void BlockHashKey8x4_C(const LcuAnalysis& lcu, int x, int y, int width, int height, int* key);
// The same keys with byte-masked sums of absolute differences, for 8x8 blocks only (width and height are
// ignored); identical results, so tables filled by one form are searched correctly by the other.
int BlockHashKeyEx8x8_Sse2(const LcuAnalysis& lcu, int x, int y, int width, int height, int* key8x4, int* key4x8);
int BlockHashKey8x8_Sse2(const LcuAnalysis& lcu, int x, int y, int width, int height);
void BlockHashKey4x8_Sse2(const LcuAnalysis& lcu, int x, int y, int width, int height, int* key);
void BlockHashKey8x4_Sse2(const LcuAnalysis& lcu, int x, int y, int width, int height, int* key);

// Files the blocks of the LCU just coded: into the rings with one worker; with two or more, into the LCU
// row's own stores, which the rows below read without a lock.
void HashInsertLcu(LcuAnalysis& lcu);
// The form for two or more workers. It takes no lock despite its name: a row's store is written only by the
// worker coding that row.
void HashInsertLcuLocked(LcuAnalysis& lcu);
// Inserts one position into a table's ring bucket.
void HashInsert(BlockHashTable& set, int key, int x, int y);

// Hash searches of intra block copy; the result goes into partition `partition` of the CU record.
// budget_low/high form one signed 64-bit block activity.
void HashSearch8x8(CuRecord& cu, int partition, uint32_t budget_low, int32_t budget_high);
void HashSearch8x4(CuRecord& cu, int partition);
void HashSearch4x8(CuRecord& cu, int partition);

}  // namespace ovx_h265e
