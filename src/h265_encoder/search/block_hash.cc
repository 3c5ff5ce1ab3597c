/*
 * Finds repeated content for intra block copy by filing blocks of coded LCUs under coarse sample
 * keys and costing the positions that share a PU's key. InsertLcu and the HashSearch functions get
 * their keys from the same primitives, so a change to a key must reach both sides. The tables in
 * the picture's hash array are the shared state: ScanBucket reads row stores when a table has them
 * and the ring buckets otherwise. An LCU's blocks can be found only after that LCU has been filed.
 */
#include "h265_encoder/search/block_hash.h"

#include "h265_encoder/primitives/primitives.h"

#include <cstdlib>
#include <cstring>

#include "h265_encoder/search/ibc_search.h"

namespace ovx_h265e {
namespace {

struct KeyParts {
  int q_tl, q_bl, q_tr, q_br;
  int g, gv, gh;
};

// Quadrant classes and gradient sums of the w x h block at (x, y). Row 0 and column 0 are neighbours only.
KeyParts KeyPartsOf(const LcuAnalysis& lcu, int x, int y, int w, int h) {
  const IbcPicture& pic = *lcu.ibc_picture;
  const uint8_t* p = pic.src_luma + y * pic.src_stride + x;
  const ptrdiff_t st = pic.src_stride;
  int s[4] = {};  // TL, BL, TR, BR
  KeyParts k{};
  for (int r = 1; r < h; ++r) {
    for (int c = 1; c < w; ++c) {
      const int v = p[r * st + c];
      s[(c >= w / 2 ? 2 : 0) + (r >= h / 2 ? 1 : 0)] += v;
      const int dh = std::abs(v - p[r * st + c - 1]);
      const int dv = std::abs(v - p[(r - 1) * st + c]);
      k.g += dh + dv;
      if (r >= h / 2) k.gv += dv;
      // Starts one column past the middle so that both samples of a pair lie in the right half,
      // while gv also takes the row just above the bottom half. The SSE2 form masks the same
      // samples; changing one alone would make their keys differ.
      if (c > w / 2) k.gh += dh;
    }
  }
  // In an 8x8 block the quadrants sum 9, 12, 12 and 16 samples, so the largest sum is 16 * 255 =
  // 4080, class 7. A level of 100 gives 900, 1200, 1200 and 1600, hence classes 1, 2, 2 and 3.
  k.q_tl = (s[0] >> 9) & 7, k.q_bl = (s[1] >> 9) & 7, k.q_tr = (s[2] >> 9) & 7, k.q_br = (s[3] >> 9) & 7;
  return k;
}

// Classes 1, 2, 2, 3 with g = 5000 pack to 8192 + 2048 + 256 + 48 + 2 = 10546. Zero is a valid
// key, so callers must compare with kHashNone.
int Key8x8(const KeyParts& k) {
  if (k.g < 640) return kHashNone;
  return k.q_tl << 13 | k.q_bl << 10 | k.q_tr << 7 | k.q_br << 4 | ((k.g >> 11) & 15);
}
int KeyBottom(const KeyParts& k) { return k.gv < 96 ? kHashNone : (k.q_bl << 7 | k.q_br << 4 | ((k.gv >> 8) & 15)); }
int KeyRight(const KeyParts& k) { return k.gh < 96 ? kHashNone : (k.q_tr << 7 | k.q_br << 4 | ((k.gh >> 8) & 15)); }

HashBucketHeader* Headers(BlockHashTable& set) { return reinterpret_cast<HashBucketHeader*>(set.lookup); }
HashBucket* Bucket(BlockHashTable& set, int key) { return reinterpret_cast<HashBucket*>(set.bucket[key]); }

template <bool kRows>
void InsertOne(const LcuAnalysis& lcu, BlockHashTable& set, int key, int x, int y) {
  if constexpr (kRows)
    set.rows->Insert(lcu.lcu_y, lcu.lcu_x, key, {static_cast<int16_t>(x), static_cast<int16_t>(y)});
  else
    HashInsert(set, key, x, y);
}

template <bool kRows>
void InsertLcu(LcuAnalysis& lcu) {
  const IbcPicture& pic = *lcu.ibc_picture;
  // Calling the form that does not fit the bound tables files nothing. Only hash[0] is tested, so
  // the three tables have to be set up alike.
  if (pic.hash == nullptr || (kRows ? pic.hash[0].rows == nullptr : pic.hash[0].bucket == nullptr)) return;
  const int x0 = lcu.lcu_x * kLcuSize, y0 = lcu.lcu_y * kLcuSize;
  const int unit = pic.intra_picture ? 8 : 4;
  const int per_row = kLcuSize / unit;
  // Units and the offsets inside them run backwards, so top-left positions are filed last and a
  // newest-first scan meets them first.
  for (int uy = per_row - 1; uy >= 0; --uy) {
    for (int ux = per_row - 1; ux >= 0; --ux) {
      // The map values of a unit are those of its bottom-right 4x4 unit.
      const int xe = x0 + ux * unit + unit - 1, ye = y0 + uy * unit + unit - 1;
      const size_t z =
          static_cast<size_t>(RasterToZscan[static_cast<size_t>(((ye & 63) >> 2) * 16 + ((xe & 63) >> 2))]);
      if (lcu.grad_activity[z] == 0) continue;
      const bool intra = lcu.pred_mode[z] == static_cast<uint8_t>(PredMode::kIntra);
      // A step of 8 ends both loops after one position, which is all a skipped non-intra unit
      // files. Palette and other non-intra units file every position, the remaining intra units
      // every fourth in each direction.
      const int step = (!intra && lcu.skip[z]) ? 8 : ((lcu.palette_flag[z] == 1 || !intra) ? 1 : 4);
      for (int dy = 0; dy < unit; dy += step) {
        for (int dx = 0; dx < unit; dx += step) {
          // The block's last sample lies inside the unit, so no block reaches right of or below
          // the LCU just coded. It may start in an earlier LCU, or outside the picture: xe = 3
          // gives x = -4, which is dropped.
          const int x = xe - 7 - dx, y = ye - 7 - dy;
          if (x < 0 || y < 0 || x + 8 >= lcu.pic_width || y + 8 >= lcu.pic_height) continue;
          if (!pic.intra_picture) {
            const int key = g_H265E_Primitives.BlockHashKey8x8(lcu, x, y, 8, 8);
            if (key != kHashNone) InsertOne<kRows>(lcu, pic.hash[HashTable8x8], key, x, y);
            continue;
          }
          int k84 = kHashNone, k48 = kHashNone;
          const int key = g_H265E_Primitives.BlockHashKeyEx8x8(lcu, x, y, 8, 8, &k84, &k48);
          if (key != kHashNone) InsertOne<kRows>(lcu, pic.hash[HashTable8x8], key, x, y);
          // Each key is tested by itself, because a half can be hashed when the whole block is
          // not: g = 500 with gv = 200 gives only the half key here.
          if (k84 != kHashNone) InsertOne<kRows>(lcu, pic.hash[HashTable8x4], k84, x, y + 4);
          if (k48 != kHashNone) InsertOne<kRows>(lcu, pic.hash[HashTable4x8], k48, x + 4, y);
        }
      }
    }
  }
}

// Turns block activity into the number of valid positions to cost: 0 gives 10, 39 gives 20, and 80
// or more gives top.
int BudgetOf(int64_t v, int top) {
  if (v == 0) return 10;
  if (v < 40) return 20;
  if (v < 60) return 30;
  if (v < 80) return 40;
  return top;
}

// Visits the bucket of `key` newest first, as the LCU being coded may see it; `visit` returns true to stop.
template <typename F>
void ScanBucket(BlockHashTable& set, int key, const LcuAnalysis& lcu, F visit) {
  if (set.rows != nullptr) {
    set.rows->Scan(lcu.lcu_y, lcu.lcu_x, key, visit);
    return;
  }
  const HashBucketHeader h = Headers(set)[key];
  const HashBucket& b = *Bucket(set, key);
  // Slot next - 1 is the newest. After a wrap with next = 3 the order is 2, 1, 0, then 199 down to
  // 3; before a wrap the slots from next upwards are not read, as they hold nothing current.
  for (int i = h.next - 1; i >= 0; --i)
    if (visit(b.pos[i])) return;
  if (h.full == kHashBucketSlots)
    for (int i = kHashBucketSlots - 1; i >= h.next; --i)
      if (visit(b.pos[i])) return;
}

void FinishPartition(CuRecord& cu, int partition) {
  PuMotion& m = cu.motion[static_cast<size_t>(partition)];
  if (m.refIdx[0] == -1) m.mv[0] = {};
  if (m.refIdx[1] == -1) m.mv[1] = {};
  if (cu.part_mode == PartMode::k2Nx2N) cu.lcu->last_ibc_ref_idx = m.refIdx;
}

// The shared scan of the 8x8 and 4x8 searches: best-two list seeded with the partition's current best. Both
// offer their two best to the picture's block-vector list; only the 8x8 one checks chroma.
void SearchBestTwo(CuRecord& cu, int partition, int key, HashTableIndex table, int budget, bool chroma_check) {
  const IbcPicture& pic = *cu.lcu->ibc_picture;
  const size_t p = static_cast<size_t>(partition);
  const PuGeometry& g = cu.pu[p];
  BestTwoList list;
  // The cost is clamped because it is unsigned: a value above 0x7FFFFFFF would turn negative and
  // beat every candidate.
  InsertBestTwo(static_cast<int32_t>(std::min<uint32_t>(cu.pu_cost[p], 0x7FFFFFFF)), cu.motion[p], cu.mvpIdx[p][0],
                list);
  int counted = 0;
  ScanBucket(pic.hash[table], key, *cu.lcu, [&](HashPos pos) {
    const int bx = pos.x - g.pel_x, by = pos.y - g.pel_y;
    // Positions with an invalid vector are passed over without using up the budget.
    if (!IsBvValid(g.pel_x, g.pel_y, cu.pu_width, cu.pu_height, cu, bx, by)) return false;
    int32_t idx = 0;
    const int32_t cost = BvCandidateCost(cu, partition, bx, by, idx);
    if (cost < list.entry[1].cost) {
      InsertBestTwo(cost, BvMotion(cu, bx, by), idx, list);
      if (cost <= static_cast<int32_t>(cu.skip_threshold)) return true;
    }
    return ++counted >= budget;
  });
  if (chroma_check && list.entry[1].cost < kBestTwoEmpty && cu.part_mode == PartMode::k2Nx2N)
    CheckBvChroma(cu, list, partition);
  AcceptBvCandidate(cu, partition, list.entry[0]);
  IbcRowState& row = *cu.lcu->ibc_row;
  const PuMotion two[2] = {list.entry[0].motion, list.entry[1].motion};
  row.count = AppendBvCandidates(row.bv_list.data(), row.count, two, 2);
  FinishPartition(cu, partition);
}

}  // namespace

int BlockHashKeyEx8x8_C(const LcuAnalysis& lcu, int x, int y, int width, int height, int* key8x4, int* key4x8) {
  const KeyParts k = KeyPartsOf(lcu, x, y, width, height);
  *key8x4 = KeyBottom(k);
  *key4x8 = KeyRight(k);
  return Key8x8(k);
}
int BlockHashKey8x8_C(const LcuAnalysis& lcu, int x, int y, int width, int height) {
  return Key8x8(KeyPartsOf(lcu, x, y, width, height));
}
void BlockHashKey4x8_C(const LcuAnalysis& lcu, int x, int y, int width, int height, int* key) {
  *key = KeyRight(KeyPartsOf(lcu, x, y, width, height));
}
void BlockHashKey8x4_C(const LcuAnalysis& lcu, int x, int y, int width, int height, int* key) {
  *key = KeyBottom(KeyPartsOf(lcu, x, y, width, height));
}

void HashInsert(BlockHashTable& set, int key, int x, int y) {
  HashBucketHeader& h = Headers(set)[key];
  // The slot index stays within 0 to 199, since it returns to 0 in the same call that fills slot
  // 199. From then on full remains 200 and each insert overwrites the oldest position.
  Bucket(set, key)->pos[h.next] = {static_cast<int16_t>(x), static_cast<int16_t>(y)};
  if (++h.next == kHashBucketSlots) h = {kHashBucketSlots, 0};
}

void HashInsertLcu(LcuAnalysis& lcu) { InsertLcu<false>(lcu); }
void HashInsertLcuLocked(LcuAnalysis& lcu) { InsertLcu<true>(lcu); }

void HashSearch8x8(CuRecord& cu, int partition, uint32_t budget_low, int32_t budget_high) {
  const IbcPicture& pic = *cu.lcu->ibc_picture;
  if (pic.hash == nullptr) return;
  const PuGeometry& g = cu.pu[static_cast<size_t>(partition)];
  cu.bv_lambda = cu.lcu->motion_lambda & 0xFFFFFFFFu;
  const int64_t v =
      static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(budget_high)) << 32) | budget_low);
  int k84 = 0, k48 = 0;
  const int key =
      g_H265E_Primitives.BlockHashKeyEx8x8(*cu.lcu, g.pel_x, g.pel_y, cu.pu_width, cu.pu_height, &k84, &k48);
  if (key == kHashNone) return;
  SearchBestTwo(cu, partition, key, HashTable8x8, BudgetOf(v, 200), true);
}

void HashSearch4x8(CuRecord& cu, int partition) {
  const IbcPicture& pic = *cu.lcu->ibc_picture;
  const PuGeometry& g = cu.pu[static_cast<size_t>(partition)];
  // The PU is taken as the right half of the 8x8 block starting 4 samples to its left, matching
  // the x + 4 under which InsertLcu files such halves. At pel_x = 0 that block does not exist and
  // the search ends.
  if (pic.hash == nullptr || g.pel_x - 4 < 0) return;
  cu.bv_lambda = cu.lcu->motion_lambda & 0xFFFFFFFFu;
  int key = kHashNone;
  g_H265E_Primitives.BlockHashKey4x8(*cu.lcu, g.pel_x - 4, g.pel_y, 8, 8, &key);
  if (key == kHashNone) return;
  SearchBestTwo(cu, partition, key, HashTable4x8, BudgetOf(cu.lcu->grad_horizontal[g.z], 180), false);
}

// Unlike the other two searches, this one keeps a single best, does not seed it with the
// partition's current cost, and adds nothing to the picture's block-vector list.
void HashSearch8x4(CuRecord& cu, int partition) {
  const IbcPicture& pic = *cu.lcu->ibc_picture;
  const PuGeometry& g = cu.pu[static_cast<size_t>(partition)];
  if (pic.hash == nullptr || g.pel_y - 4 < 0) return;
  cu.bv_lambda = cu.lcu->motion_lambda & 0xFFFFFFFFu;
  int key = kHashNone;
  // A PU at y = 20 takes its key from the block at y = 16, whose bottom half is filed at 16 + 4.
  g_H265E_Primitives.BlockHashKey8x4(*cu.lcu, g.pel_x, g.pel_y - 4, 8, 8, &key);
  if (key == kHashNone) return;
  const int budget = BudgetOf(cu.lcu->grad_vertical[g.z], 180);
  BvCandidate best;
  int counted = 0;
  ScanBucket(pic.hash[HashTable8x4], key, *cu.lcu, [&](HashPos pos) {
    const int bx = pos.x - g.pel_x, by = pos.y - g.pel_y;
    if (!IsBvValid(g.pel_x, g.pel_y, cu.pu_width, cu.pu_height, cu, bx, by)) return false;
    int32_t idx = 0;
    const int32_t cost = BvCandidateCost(cu, partition, bx, by, idx);
    if (cost < best.cost) {
      best.cost = cost;
      best.motion = BvMotion(cu, bx, by);
      best.pred_idx = idx;
      if (cost <= static_cast<int32_t>(cu.skip_threshold)) return true;
    }
    return ++counted >= budget;
  });
  AcceptBvCandidate(cu, partition, best);
  FinishPartition(cu, partition);
}

}  // namespace ovx_h265e
