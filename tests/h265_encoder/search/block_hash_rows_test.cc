// The rows' block-hash stores: whatever order the wavefront finishes LCUs in, a lookup sees the same
// positions, and they begin with what a single worker's raster-order ring offers in the usable area.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <tuple>
#include <vector>

#include "h265_encoder/search/block_hash.h"
#include "h265_encoder/search/block_hash_rows.h"

namespace ovx_h265e {
namespace {

constexpr int kRows = 4, kColumns = 7, kKeys = 3;

struct Lcu {
  int row, column;
};

// A store over zero-filled memory of its own.
struct Store {
  explicit Store(uint32_t per_row = BlockHashRows::EntriesPerRow(kRows, kColumns, 1 << 20),
                 uint32_t per_lcu = BlockHashRows::kLcuBlocks)
      : memory(BlockHashRows::BytesFor(kRows, kKeys, per_row) / 4 + 1) {
    rows.Bind(memory.data(), kRows, kKeys, per_row, per_lcu);
    rows.NewPicture();
  }
  std::vector<HashPos> View(Lcu at, int key) const {
    std::vector<HashPos> seen;
    rows.Scan(at.row, at.column, key, [&](HashPos p) {
      seen.push_back(p);
      return false;
    });
    return seen;
  }
  std::vector<uint32_t> memory;
  BlockHashRows rows;
};

// The blocks an LCU files per key: enough that buckets pass 200 within a few LCUs, some LCUs filing none.
// A position lies in its LCU, so the LCU that filed it can be told from it.
std::vector<HashPos> BlocksOf(Lcu l, int key) {
  const int n = (l.row * 37 + l.column * 53 + key * 71) % 5 * 30;
  std::vector<HashPos> out;
  for (int i = 0; i < n; ++i)
    out.push_back({static_cast<int16_t>(l.column * 64 + i % 57), static_cast<int16_t>(l.row * 64 + i / 57)});
  return out;
}

// A legal wavefront order: an LCU starts once the LCU to its left and the two above and above right are
// done. `pick` chooses among the rows that may go on.
template <typename Pick>
std::vector<Lcu> WavefrontOrder(Pick pick) {
  std::vector<int> done(kRows, 0);
  std::vector<Lcu> order;
  while (static_cast<int>(order.size()) < kRows * kColumns) {
    std::vector<int> ready;
    for (int r = 0; r < kRows; ++r)
      if (done[r] < kColumns && (r == 0 || done[r - 1] >= std::min(done[r] + 2, kColumns))) ready.push_back(r);
    const int r = ready[static_cast<size_t>(pick(ready))];
    order.push_back({r, done[r]++});
  }
  return order;
}

using Views = std::map<std::tuple<int, int, int>, std::vector<HashPos>>;

// Codes the LCUs in `order`: each looks up every key before it files its own blocks.
Views Code(const std::vector<Lcu>& order) {
  Store s;
  Views views;
  for (const Lcu l : order) {
    for (int k = 0; k < kKeys; ++k) views[{l.row, l.column, k}] = s.View(l, k);
    for (int k = 0; k < kKeys; ++k)
      for (const HashPos p : BlocksOf(l, k)) s.rows.Insert(l.row, l.column, k, p);
  }
  return views;
}

TEST(BlockHashRows, EveryWavefrontOrderGivesEveryLookupTheSameView) {
  const Views raster = Code(WavefrontOrder([](const std::vector<int>&) { return 0; }));  // upper rows first
  const Views lowest = Code(WavefrontOrder([](const std::vector<int>& r) { return int(r.size()) - 1; }));
  EXPECT_EQ(raster, lowest);
  for (uint32_t seed = 1; seed <= 20; ++seed) {
    std::mt19937 gen(seed);
    const Views shuffled = Code(WavefrontOrder([&](const std::vector<int>& r) { return int(gen() % r.size()); }));
    ASSERT_EQ(raster, shuffled) << "seed " << seed;
  }
  // The view is the usable area only: nothing of the LCU's own row right of it, of rows below it, or of
  // the row above beyond one column to the right.
  for (const auto& [at, view] : raster)
    for (const HashPos p : view) {
      const int r = p.y / 64, c = p.x / 64, row = std::get<0>(at), column = std::get<1>(at);
      ASSERT_TRUE(r < row ? c <= column + (row - r) : (r == row && c < column))
          << "(" << row << "," << column << ") sees (" << r << "," << c << ")";
    }
}

// A single worker files in raster order into rings of 200; a lookup there meets the blocks of the row
// above right of the usable area too, which push usable ones out of the ring. The rows' view starts with
// exactly the usable positions the ring offers, in the ring's order, and goes on where the ring lost some.
TEST(BlockHashRows, ViewBeginsWithWhatTheSingleWorkerRingOffers) {
  std::vector<HashBucket> buckets(kKeys);
  std::vector<HashBucketHeader> headers(kKeys, HashBucketHeader{0, 0});
  std::vector<uint8_t*> addresses;
  for (HashBucket& b : buckets) addresses.push_back(reinterpret_cast<uint8_t*>(&b));
  BlockHashTable ring{addresses.data(), reinterpret_cast<uint8_t*>(headers.data()), nullptr};
  Store s;
  int longer = 0;
  for (int row = 0; row < kRows; ++row)
    for (int column = 0; column < kColumns; ++column) {
      for (int k = 0; k < kKeys; ++k) {
        std::vector<HashPos> usable;
        const HashBucketHeader h = headers[static_cast<size_t>(k)];
        const HashBucket& b = buckets[static_cast<size_t>(k)];
        auto take = [&](HashPos p) {
          const int r = p.y / 64, c = p.x / 64;
          if (r < row ? c <= column + (row - r) : c < column) usable.push_back(p);
        };
        for (int i = h.next - 1; i >= 0; --i) take(b.pos[i]);
        if (h.full == kHashBucketSlots)
          for (int i = kHashBucketSlots - 1; i >= h.next; --i) take(b.pos[i]);
        const std::vector<HashPos> view = s.View({row, column}, k);
        ASSERT_LE(usable.size(), view.size()) << row << "," << column << " key " << k;
        ASSERT_TRUE(std::equal(usable.begin(), usable.end(), view.begin())) << row << "," << column << " key " << k;
        longer += view.size() > usable.size() ? 1 : 0;
      }
      for (int k = 0; k < kKeys; ++k)
        for (const HashPos p : BlocksOf({row, column}, k)) {
          HashInsert(ring, k, p.x, p.y);
          s.rows.Insert(row, column, k, p);
        }
    }
  EXPECT_GT(longer, 0);  // the fixture does make the ring lose usable positions
}

TEST(BlockHashRows, AtMost200PositionsANewPictureEmptiesAndAFullRowFilesNoMore) {
  Store s(250);
  for (int i = 0; i < 300; ++i) s.rows.Insert(0, 0, 1, {static_cast<int16_t>(i), 0});
  EXPECT_EQ(s.rows.Count(0), 250u);  // the row's share is used up: the 50 last are not filed
  std::vector<HashPos> view = s.View({1, 0}, 1);
  ASSERT_EQ(view.size(), size_t{kHashBucketSlots});
  EXPECT_EQ(view.front().x, 249);  // newest first
  EXPECT_EQ(view.back().x, 50);
  EXPECT_TRUE(s.View({1, 0}, 0).empty());
  EXPECT_TRUE(s.View({0, 0}, 1).empty());  // the LCU's own blocks are not yet filed while it is coded

  s.rows.NewPicture();
  EXPECT_TRUE(s.View({1, 0}, 1).empty());
  s.rows.Insert(0, 0, 1, {7, 7});
  view = s.View({1, 0}, 1);
  ASSERT_EQ(view.size(), 1u);
  EXPECT_EQ(view[0].x, 7);
  // The picture generations come round (after 4,095 pictures) without a stale head passing for a current one.
  for (int n = 0; n < 4095; ++n) s.rows.NewPicture();
  EXPECT_TRUE(s.View({1, 0}, 1).empty());
}

// A page of one repeated texture: every block of every LCU has the same key. The row above has finished while
// the LCU below it, at column 0, may see only its two first LCUs; the lookup reads the 200 newest of those
// and, of the LCUs it may not see yet, one position each, not their thousands.
TEST(BlockHashRows, ALookupOnARepeatedTextureReadsNoMoreThanItsCapAndAStepAnLcu) {
  Store s;
  for (int c = 0; c < kColumns; ++c)
    for (uint32_t i = 0; i < BlockHashRows::kLcuBlocks; ++i)
      s.rows.Insert(0, c, 1, {static_cast<int16_t>(64 * c + i % 64), static_cast<int16_t>(i / 64)});
  // Another key in between: its chain passes through the same LCUs.
  for (int c = 0; c < kColumns; c += 2) s.rows.Insert(1, c, 2, {static_cast<int16_t>(64 * c), 64});
  for (int column = 0; column < kColumns; ++column) {
    std::vector<HashPos> view;
    const uint32_t read = s.rows.Scan(1, column, 1, [&](HashPos p) {
      view.push_back(p);
      return false;
    });
    ASSERT_EQ(view.size(), size_t{kHashBucketSlots}) << column;
    const int last = std::min(column + 1, kColumns - 1);  // the newest usable LCU
    EXPECT_EQ(view.front().x, 64 * last + 63) << column;
    EXPECT_EQ(view.front().y, 63) << column;
    EXPECT_EQ(view.back().x / 64, last) << column;
    EXPECT_LE(read, static_cast<uint32_t>(kHashBucketSlots + 2 * (kColumns - 1 - last))) << column;
  }
  // Nothing usable at all: row 0 seen from column 0 of row 1 is, but row 1 from its own column 0 is not.
  EXPECT_EQ(s.rows.Scan(1, 0, 2, [](HashPos) { return false; }), 0u);
  std::vector<HashPos> view;
  EXPECT_LE(s.rows.Scan(2, 0, 2,
                        [&](HashPos p) {
                          view.push_back(p);
                          return false;
                        }),
            2u + 2 * 3);
  EXPECT_EQ(view.size(), 1u);  // row 1's LCU 0; its LCUs 2, 4 and 6 lie right of what (2, 0) may see
}

// A row whose LCUs would file more than its share: each LCU files its part, the rightmost ones too.
TEST(BlockHashRows, EveryLcuOfARowFilesItsPartOfTheShare) {
  Store s(70, BlockHashRows::EntriesPerLcu(70, kColumns));  // 10 positions an LCU
  for (int pass = 0; pass < 2; ++pass) {
    for (int c = 0; c < kColumns; ++c)
      for (int i = 0; i < 50; ++i) s.rows.Insert(0, c, 1, {static_cast<int16_t>(64 * c + i), 0});
    EXPECT_EQ(s.rows.Count(0), 70u);
    std::vector<int> per_lcu(kColumns);
    for (HashPos p : s.View({1, kColumns - 1}, 1)) ++per_lcu[static_cast<size_t>(p.x / 64)];
    EXPECT_EQ(per_lcu, std::vector<int>(kColumns, 10)) << pass;
    s.rows.NewPicture();  // the next picture's LCU 0 starts its part afresh
  }
  // A 1080p picture's rows hold every block, so nothing is capped there; a 4K picture's LCUs are.
  EXPECT_EQ(BlockHashRows::EntriesPerLcu(BlockHashRows::EntriesPerRow(17, 30, 6553600), 30), BlockHashRows::kLcuBlocks);
  EXPECT_LT(BlockHashRows::EntriesPerLcu(BlockHashRows::EntriesPerRow(34, 60, 6553600), 60), BlockHashRows::kLcuBlocks);
}

}  // namespace
}  // namespace ovx_h265e
