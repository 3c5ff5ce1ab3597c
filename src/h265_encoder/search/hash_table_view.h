#pragma once
// The block-hash tables as the searches see them, and the calls that tie them to the instance's tables.
#include <cstdint>

#include "h265_encoder/search/block_hash_rows.h"
#include "h265_encoder/search/hash_set.h"

namespace ovx_h265e {

// One table as the encoder set-up lays it out. With one worker: 65,536 bucket addresses and the 65,536
// bucket headers, a ring of the 200 newest positions per key. With two or more row workers: the rows' own
// stores instead, which give every lookup the same view whatever the other rows are doing.
struct BlockHashTable {
  uint8_t** bucket = nullptr;
  uint8_t* lookup = nullptr;
  BlockHashRows* rows = nullptr;
  bool Present() const { return bucket != nullptr || rows != nullptr; }
};

// Empties the three tables at the start of a slice.
void ClearHashLookup(H265E_HASH_STORE& ctx);
// Points the three views (8x8, 8x4, 4x8) at the instance's tables.
void BindHashTables(H265E_HASH_STORE& ctx, BlockHashTable (&tables)[3]);
// Whether the encoder set-up made the tables (level 3 only).
bool HashTablesPresent(const H265E_HASH_STORE& ctx);

}  // namespace ovx_h265e
