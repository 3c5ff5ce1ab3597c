#pragma once
// The block-hash tables as the searches see them, and the calls that tie them to the encoder context.
#include <cstdint>
#include <mutex>

#include "system_wrappers/mutex.h"

namespace ovx_h265e {

struct H265E_ENC_CTX;

// One table as the encoder set-up lays it out: 65,536 bucket addresses, the 65,536 bucket headers and,
// with two or more row workers, one mutex per key (else null).
struct BlockHashTable {
  uint8_t** bucket = nullptr;
  uint8_t* lookup = nullptr;
  ovx_engine::Mutex* mutex = nullptr;
};

// Empties the three tables (their headers) at the start of a slice.
void ClearHashLookup(H265E_ENC_CTX& ctx);
// Points the three views (8x8, 8x4, 4x8) at the context's tables.
void BindHashTables(H265E_ENC_CTX& ctx, BlockHashTable (&tables)[3]);

}  // namespace ovx_h265e
