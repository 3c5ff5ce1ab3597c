// The instance's side of the block-hash tables (kept apart from the analysis records).
#include <cstring>

#include "h265_encoder/search/hash_table_view.h"

namespace ovx_h265e {

void ClearHashLookup(H265E_HASH_STORE& ctx) {
  for (H265E_HASH_SET& set : ctx.astHash) {
    if (set.pucLookup != nullptr) std::memset(set.pucLookup, 0, kHashLookupBytes);
    if (set.pstRows != nullptr) set.pstRows->NewPicture();
  }
}

void BindHashTables(H265E_HASH_STORE& ctx, BlockHashTable (&tables)[3]) {
  for (int t = 0; t < kHashSets; ++t)
    tables[t] = {ctx.astHash[t].ppucBucket, ctx.astHash[t].pucLookup, ctx.astHash[t].pstRows};
}

bool HashTablesPresent(const H265E_HASH_STORE& ctx) {
  return ctx.astHash[0].ppucBucket != nullptr || ctx.astHash[0].pstRows != nullptr;
}

}  // namespace ovx_h265e
