// Block hashing, the block-vector validity rule and the intra-block-copy searches on small pictures.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "h265_encoder/analysis/ibc_decisions.h"
#include "h265_encoder/primitives/primitives.h"
#include "h265_encoder/search/block_hash.h"
#include "h265_encoder/search/ibc_search.h"
#include "system_wrappers/cpu_info.h"

namespace ovx_h265e {
namespace {

constexpr int32_t kPoc = 7;

// A picture, its reconstruction (equal to the source: what is coded is lossless here), the three hash
// tables and one row worker's analysis record. Planes are allocated to their exact size.
struct Scene {
  Scene(int w, int h, bool with_hash = true) : width(w), height(h), src(size_t(w) * h), rec(size_t(w) * h) {
    // The searches compare blocks with the primitive table's SAD kernels, as in the encoder.
    static EncoderPrimitives primitives;
    PrimitivesInit(primitives, ovx_engine::DetectCpu());
    lcu = std::make_unique<LcuAnalysis>();
    arena.resize(1 << 20);
    lcu->pic_width = w;
    lcu->pic_height = h;
    lcu->width_lcus = (w + 63) / 64;
    lcu->height_lcus = (h + 63) / 64;
    lcu->ibc_picture = &pic;
    lcu->ibc_row = &row;
    lcu->motion_lambda = 4 << 16;
    for (int d = 0; d < 4; ++d) {
      pools[d].resize(kCuPoolSize);
      lcu->pools[d] = pools[d].data();
    }
    pic.src_luma = src.data();
    pic.src_stride = w;
    pic.rec[0] = rec.data();
    pic.rec_stride[0] = w;
    pic.width = w;
    pic.height = h;
    pic.intra_picture = true;
    pic.hash_search = true;
    pic.list0_length = 1;
    pic.list0_poc = &poc;
    pic.current_poc = kPoc;
    if (with_hash) {
      for (int t = 0; t < 3; ++t) {
        buckets[t].resize(65536);
        headers[t].assign(65536, HashBucketHeader{0, 0});
        addresses[t].resize(65536);
        for (int k = 0; k < 65536; ++k) addresses[t][size_t(k)] = reinterpret_cast<uint8_t*>(&buckets[t][size_t(k)]);
        tables[t] = {addresses[t].data(), reinterpret_cast<uint8_t*>(headers[t].data()), nullptr};
      }
      pic.hash = tables;
    }
  }
  void Randomise(uint32_t seed) {
    std::mt19937 gen(seed);
    for (auto& v : src) v = static_cast<uint8_t>(gen());
  }
  void Publish() { rec = src; }
  void SetLcu(int lx, int ly) {
    ResetLcuAnalysis(*lcu, lx, ly);
    lcu->arena = LcuArena(std::span<uint8_t>(arena));
    lcu_src.assign(64 * 64, 0);
    for (int r = 0; r < 64 && ly * 64 + r < height; ++r)
      for (int c = 0; c < 64 && lx * 64 + c < width; ++c)
        lcu_src[size_t(r * 64 + c)] = src[size_t((ly * 64 + r) * width + lx * 64 + c)];
    lcu->src[0] = lcu_src.data();
  }
  // Marks the current LCU as coded intra with texture and files its blocks.
  void CodeLcu() {
    lcu->pred_mode.fill(static_cast<uint8_t>(PredMode::kIntra));
    lcu->grad_activity.fill(1);
    HashInsertLcu(*lcu);
  }
  CuRecord& Cu(int depth, int px, int py, PartMode mode = PartMode::k2Nx2N) {
    const int z = RasterToZscan[size_t(((py & 63) / 4) * 16 + (px & 63) / 4)];
    EXPECT_TRUE(InitCuRecord(cu, *lcu, depth, z, mode, PredMode::kInter));
    cu.bv_pred = {};
    return cu;
  }

  int width, height;
  std::vector<uint8_t> src, rec, lcu_src, arena;
  std::unique_ptr<LcuAnalysis> lcu;
  IbcPicture pic;
  IbcRowState row;
  int32_t poc = kPoc;
  std::vector<HashBucket> buckets[3];
  std::vector<HashBucketHeader> headers[3];
  std::vector<uint8_t*> addresses[3];
  BlockHashTable tables[3];
  CuRecord cu;
  std::vector<CuRecord> pools[4];
};

// The hash keys come from the primitive table, as in the encoder.
class KernelTable : public testing::Environment {
 public:
  void SetUp() override { FillPrimitives(g_H265E_Primitives, CpuDetect(ovx_engine::DetectCpu())); }
};
testing::Environment* const kKernelTable = testing::AddGlobalTestEnvironment(new KernelTable);

TEST(BlockHashKey, StripesAndFlatBlocks) {
  Scene s(16, 16, false);
  // Columns alternate 0 and 255: only horizontal gradients, quadrant classes 2, 3, 2, 3.
  for (int r = 0; r < 16; ++r)
    for (int c = 0; c < 16; ++c) s.src[size_t(r * 16 + c)] = (c & 1) ? 255 : 0;
  int k84 = 0, k48 = 0;
  EXPECT_EQ(BlockHashKeyEx8x8_C(*s.lcu, 0, 0, 8, 8, &k84, &k48), 19766);
  EXPECT_EQ(BlockHashKey8x8_C(*s.lcu, 0, 0, 8, 8), 19766);
  EXPECT_EQ(k84, kHashNone);                // no vertical gradient in the bottom half
  EXPECT_EQ(k48, (2 << 7) | (3 << 4) | 4);  // 21 pairs x 255 = 5355 in the right half
  int key = 0;
  BlockHashKey4x8_C(*s.lcu, 0, 0, 8, 8, &key);
  EXPECT_EQ(key, k48);

  std::fill(s.src.begin(), s.src.end(), 90);
  EXPECT_EQ(BlockHashKeyEx8x8_C(*s.lcu, 8, 8, 8, 8, &k84, &k48), kHashNone);
  EXPECT_EQ(k84, kHashNone);
  EXPECT_EQ(k48, kHashNone);
}

// Both forms of every key agree on random, flat, extreme and striped blocks, at the edges of a picture
// plane of exactly its size.
TEST(BlockHashKey, Sse2FormsEqualThePlainForms) {
  Scene s(24, 16, false);
  std::mt19937 gen(1);
  for (int round = 0; round < 400; ++round) {
    const int kind = round % 4;
    for (size_t i = 0; i < s.src.size(); ++i) {
      const uint32_t r = gen();
      s.src[i] = kind == 0   ? static_cast<uint8_t>(r)
                 : kind == 1 ? static_cast<uint8_t>((r & 1) * 255)
                 : kind == 2 ? static_cast<uint8_t>(200 + (r & 7))
                             : static_cast<uint8_t>((i & 1) ? 255 : 0);
    }
    for (int y = 0; y <= 8; y += 4)
      for (int x = 0; x <= 16; x += 4) {
        int a84, a48, b84, b48;
        ASSERT_EQ(BlockHashKeyEx8x8_C(*s.lcu, x, y, 8, 8, &a84, &a48),
                  BlockHashKeyEx8x8_Sse2(*s.lcu, x, y, 8, 8, &b84, &b48));
        ASSERT_EQ(a84, b84);
        ASSERT_EQ(a48, b48);
        ASSERT_EQ(BlockHashKey8x8_C(*s.lcu, x, y, 8, 8), BlockHashKey8x8_Sse2(*s.lcu, x, y, 8, 8));
        BlockHashKey4x8_Sse2(*s.lcu, x, y, 8, 8, &b48);
        BlockHashKey8x4_Sse2(*s.lcu, x, y, 8, 8, &b84);
        ASSERT_EQ(a48, b48);
        ASSERT_EQ(a84, b84);
      }
  }
}

TEST(BlockHashTable, RingKeepsTheNewest200) {
  Scene s(16, 16);
  for (int i = 0; i < 200; ++i) HashInsert(s.tables[HashTable8x8], 5, i, 1);
  EXPECT_EQ(s.headers[0][5].full, 200);
  EXPECT_EQ(s.headers[0][5].next, 0);
  HashInsert(s.tables[HashTable8x8], 5, 999, 2);
  EXPECT_EQ(s.headers[0][5].full, 200);
  EXPECT_EQ(s.headers[0][5].next, 1);
  EXPECT_EQ(s.buckets[0][5].pos[0].x, 999);
  EXPECT_EQ(s.buckets[0][5].pos[1].x, 1);
}

TEST(IsBvValid, Rules) {
  Scene s(256, 128, false);
  struct Case {
    int lx, ly, depth, px, py, bx, by, valid;
  };
  const Case cases[] = {
      {0, 0, 3, 8, 0, -8, 0, 1},        // left neighbour block
      {0, 0, 3, 8, 0, -7, 0, 0},        // odd component: two more samples needed on the left
      {0, 0, 3, 0, 0, -8, 0, 0},        // left of the picture
      {0, 0, 3, 16, 16, -4, -4, 0},     // overlaps the block itself
      {1, 1, 2, 64, 64, 64, -64, 1},    // row above, one CTU to the right
      {1, 1, 2, 64, 64, 128, -64, 0},   // row above, two CTUs to the right
      {1, 1, 3, 72, 64, -8, 0, 1},      // earlier in z-order in this CTU
      {1, 1, 3, 72, 64, -8, 8, 0},      // later in z-order in this CTU
      {1, 1, 3, 72, 64, 8, -8, 1},      // the CTU above, right of the block
      {1, 1, 3, 64, 64, 0, 64, 0},      // below: not coded
      {3, 1, 3, 248, 120, 0, -64, 1},   // bottom-right corner of the picture, row above
      {3, 1, 3, 248, 120, 1, -64, 0},   // its odd margin crosses the right edge
      {3, 1, 3, 248, 120, 0, -121, 0},  // above the picture
      {0, 1, 3, 0, 64, 0, -64, 1},      // left edge
      {0, 1, 3, 0, 64, 0, -63, 0},      // odd vertical component overlaps with its margin
  };
  for (const Case& c : cases) {
    s.SetLcu(c.lx, c.ly);
    CuRecord& cu = s.Cu(c.depth, c.px, c.py);
    const int size = 64 >> c.depth;
    EXPECT_EQ(IsBvValid(c.px, c.py, size, size, cu, c.bx, c.by), c.valid)
        << "at (" << c.px << ", " << c.py << ") vector (" << c.bx << ", " << c.by << ")";
  }
}

TEST(BvCandidates, CostsAndLists) {
  // Exp-Golomb lengths: 1 -> 3 bits, 0 -> 1 bit, -2 -> 5 bits; lambda 2.0.
  EXPECT_EQ(BvCost(0, 0, 2 << 16, 1, 0), 8u);
  EXPECT_EQ(BvCost(1, 1, 2 << 16, -1, 1), 12u);

  PuMotion a{{0, -1}, {kPoc, 0}, {MotionVector{-32, 0}, MotionVector{}}};
  PuMotion b = a;
  b.mv[0] = {0, -32};
  PuMotion list[kBvListCapacity];
  int count = AppendBvCandidates(list, 0, &a, 1);
  const PuMotion pair[2] = {a, b};
  count = AppendBvCandidates(list, count, pair, 2);
  EXPECT_EQ(count, 2);

  BestTwoList two;
  InsertBestTwo(50, a, 0, two);
  InsertBestTwo(50, a, 1, two);  // same cost, same vector: dropped
  EXPECT_EQ(two.entry[1].cost, kBestTwoEmpty);
  InsertBestTwo(20, b, 1, two);
  EXPECT_EQ(two.entry[0].cost, 20);
  EXPECT_EQ(two.entry[1].cost, 50);
  EXPECT_EQ(two.entry[0].motion.refIdx[1], -1);

  std::array<int32_t, 5> costs;
  costs.fill(0x7FFFFFFF);
  std::array<int32_t, 5> offsets{};
  for (int c : {40, 10, 30, 20, 50, 5}) InsertBest5(c, -c, costs, offsets);
  EXPECT_EQ(costs, (std::array<int32_t, 5>{5, 10, 20, 30, 40}));
  EXPECT_EQ(offsets[0], -5);
}

// The candidates of a PU: the LCU's history, then block vectors of its coded neighbours, those of the left
// LCU's column and of the line above included; motion vectors into other pictures and intra units are not.
TEST(BvCandidates, CollectedFromNeighboursInAndAroundTheLcu) {
  Scene s(192, 128, false);
  s.SetLcu(1, 1);
  LcuAnalysis& lcu = *s.lcu;
  const auto inter = static_cast<uint8_t>(PredMode::kInter);
  const PuMotion bv_left{{0, -1}, {kPoc, -1}, {MotionVector{-64, 0}, MotionVector{}}};
  const PuMotion bv_above{{0, -1}, {kPoc, -1}, {MotionVector{0, -96}, MotionVector{}}};
  const PuMotion temporal{{0, -1}, {kPoc - 1, -1}, {MotionVector{5, 3}, MotionVector{}}};
  lcu.bv_history[0] = BvMotion(s.Cu(3, 64, 64), -8, 0);
  // The 8x8 CU at the LCU's top-left corner: A1 and A0 in the left column (rows 1 and 2 of the LCU), B1 and
  // B0 on the line above, B2 the corner.
  lcu.left.available.fill(1), lcu.above.available.fill(1);
  lcu.left.pred_mode.fill(inter), lcu.above.pred_mode.fill(inter);
  lcu.left.motion[2] = bv_left;                                     // A1: (-4, 4)
  lcu.left.motion[3] = temporal;                                    // A0: (-4, 8)
  lcu.above.motion[1] = bv_above;                                   // B1: (4, -4)
  lcu.above.pred_mode[2] = static_cast<uint8_t>(PredMode::kIntra);  // B0
  lcu.left.motion[0] = bv_left;                                     // B2, the same vector as A1
  CuRecord& cu = s.Cu(3, 64, 64);
  PuMotion out[8];
  int count = 0;
  CollectBvCandidates(cu, 0, out, count);
  ASSERT_EQ(count, 4);
  EXPECT_EQ(out[0].mv[0], (MotionVector{-32, 0}));
  EXPECT_EQ(out[1].mv[0], (MotionVector{-64, 0}));
  EXPECT_EQ(out[2].mv[0], (MotionVector{0, -96}));
  EXPECT_EQ(out[3].mv[0], (MotionVector{-64, 0}));  // duplicates are dropped when the list takes them
}

// The page scrolls up by 24 lines: the block below the fold is found in the hash table at exactly that
// offset, and the CU takes it as a block vector of cost 0 (equal predictors price no vector bits).
TEST(HashSearch, FindsAScrolledBlockAtItsOffset) {
  Scene s(128, 128);
  s.Randomise(11);
  for (int y = 64; y < 128; ++y)
    for (int x = 0; x < 128; ++x) s.src[size_t(y * 128 + x)] = s.src[size_t((y - 24) * 128 + x)];
  s.Publish();
  s.SetLcu(0, 0);
  s.CodeLcu();
  s.SetLcu(1, 0);
  s.CodeLcu();

  s.SetLcu(0, 1);
  CuRecord& cu = s.Cu(3, 40, 72);
  HashSearch8x8(cu, 0, 100, 0);
  EXPECT_EQ(cu.pu_cost[0], 0u);
  EXPECT_EQ(cu.motion[0].refIdx[0], 0);
  EXPECT_EQ(cu.motion[0].ref_pic[0], kPoc);
  EXPECT_EQ(cu.motion[0].mv[0], (MotionVector{0, -96}));
  EXPECT_EQ(cu.mvd[0][0].y, -96);
  EXPECT_EQ(cu.motion[0].refIdx[1], -1);
  EXPECT_GE(s.row.count, 1);

  // The halves search their own tables: the bottom 8x4 half at (40, 76) and the right 4x8 half at (44, 72).
  // Their short keys share buckets with many blocks; textured halves scan far enough back. The 4x8 search
  // offers its two best to the picture's vector list, as the 8x8 one does; the 8x4 search keeps one best
  // and offers nothing.
  s.lcu->grad_vertical.fill(1000);
  s.lcu->grad_horizontal.fill(1000);
  s.row.count = 0;
  CuRecord& h = s.Cu(3, 40, 72, PartMode::k2NxN);
  HashSearch8x4(h, 1);
  EXPECT_EQ(h.motion[1].mv[0], (MotionVector{0, -96}));
  EXPECT_EQ(s.row.count, 0);
  CuRecord& v = s.Cu(3, 40, 72, PartMode::kNx2N);
  HashSearch4x8(v, 1);
  EXPECT_EQ(v.motion[1].mv[0], (MotionVector{0, -96}));
  ASSERT_GE(s.row.count, 1);
  EXPECT_EQ(s.row.bv_list[0].mv[0], (MotionVector{0, -96}));
}

TEST(HashSearch, HalvesAtTheTopOrLeftEdgeSearchNothing) {
  Scene s(64, 64);
  s.Randomise(3);
  s.Publish();
  s.SetLcu(0, 0);
  s.CodeLcu();
  CuRecord& h = s.Cu(3, 8, 0, PartMode::k2NxN);
  HashSearch8x4(h, 0);
  EXPECT_EQ(h.pu_cost[0], kCostNotFound);
  CuRecord& v = s.Cu(3, 0, 8, PartMode::kNx2N);
  HashSearch4x8(v, 0);
  EXPECT_EQ(v.pu_cost[0], kCostNotFound);
}

// A 16x16 PU one CTU row below a copy of itself: the vertical scan reaches 64 lines up.
TEST(SearchIbcPu, VerticalScanFindsTheCopyAbove) {
  Scene s(128, 128, false);
  s.Randomise(5);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) s.src[size_t((80 + y) * 128 + 16 + x)] = s.src[size_t((16 + y) * 128 + 16 + x)];
  s.Publish();
  s.SetLcu(0, 1);
  CuRecord& cu = s.Cu(2, 16, 80);
  SearchIbcPu(cu, 0);
  EXPECT_EQ(cu.motion[0].mv[0], (MotionVector{0, -256}));
  EXPECT_EQ(cu.pu_cost[0], 0u);
  EXPECT_EQ(s.row.saved_count, s.row.count);

  // At quality level 4 the scan stops 192 lines up: a copy 256 lines up is out of its reach.
  Scene far(64, 320, false);
  far.Randomise(6);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) far.src[size_t((272 + y) * 64 + 16 + x)] = far.src[size_t((16 + y) * 64 + 16 + x)];
  far.Publish();
  far.pic.quality_level = 4;
  far.SetLcu(0, 4);
  CuRecord& c4 = far.Cu(2, 16, 272);
  SearchIbcPu(c4, 0);
  EXPECT_NE(c4.motion[0].mv[0], (MotionVector{0, -1024}));
  far.pic.quality_level = 3;
  far.row.ClearForPicture();
  CuRecord& c3 = far.Cu(2, 16, 272);
  SearchIbcPu(c3, 0);
  EXPECT_EQ(c3.motion[0].mv[0], (MotionVector{0, -1024}));
}

// Every search at every edge of a picture whose coded size is no multiple of 64, with planes of exactly
// that size: any read outside them is an address error, and every vector taken must obey the rule.
TEST(IbcSearches, PictureEdgesStayInside) {
  Scene s(200, 136);
  s.Randomise(9);
  // Repeat tiles so that the searches find and take vectors.
  for (int y = 0; y < 136; ++y)
    for (int x = 0; x < 200; ++x) s.src[size_t(y * 200 + x)] = s.src[size_t((y % 24) * 200 + (x % 40))];
  s.Publish();
  int taken = 0;
  for (int ly = 0; ly < 3; ++ly) {
    for (int lx = 0; lx < 4; ++lx) {
      s.SetLcu(lx, ly);
      for (int depth = 2; depth <= 3; ++depth) {
        const int size = 64 >> depth;
        for (int py = ly * 64; py < std::min(ly * 64 + 64, 136); py += size) {
          for (int px = lx * 64; px < std::min(lx * 64 + 64, 200); px += size) {
            if (px + size > 200 || py + size > 136) continue;
            for (PartMode mode : {PartMode::k2Nx2N, PartMode::k2NxN, PartMode::kNx2N}) {
              CuRecord& cu = s.Cu(depth, px, py, mode);
              for (int pu = 0; pu < cu.pu_count; ++pu) {
                SearchIbcPu(cu, pu);
                if (depth == 3 && mode == PartMode::k2Nx2N) HashSearch8x8(cu, 0, 100, 0);
                if (depth == 3 && mode == PartMode::k2NxN) HashSearch8x4(cu, pu);
                if (depth == 3 && mode == PartMode::kNx2N) HashSearch4x8(cu, pu);
                if (cu.motion[size_t(pu)].refIdx[0] < 0) continue;
                ++taken;
                const PuGeometry& g = cu.pu[size_t(pu)];
                const MotionVector mv = cu.motion[size_t(pu)].mv[0];
                EXPECT_EQ(mv.x & 3, 0);
                EXPECT_EQ(IsBvValid(g.pel_x, g.pel_y, cu.pu_width, cu.pu_height, cu, mv.x / 4, mv.y / 4), 1);
              }
            }
          }
        }
      }
      s.CodeLcu();
    }
  }
  EXPECT_GT(taken, 50);
}

TEST(IbcDecisions, ThresholdsAndHistory) {
  EXPECT_EQ(IbcCostThreshold(3, 40), 1750);
  EXPECT_EQ(IbcCostThreshold(2, 20), 1100);
  for (int qp : {-6, 19, 41, 60}) EXPECT_EQ(IbcCostThreshold(3, qp), kIbcCostUnlimited) << qp;
  EXPECT_EQ(IbcCostThreshold(1, 30), kIbcCostUnlimited);

  LcuAnalysis lcu{};
  PuMotion a{{0, -1}, {kPoc, -1}, {MotionVector{-32, 0}, MotionVector{}}};
  PuMotion b = a;
  b.mv[0] = {0, -64};
  PuMotion zero = a;
  zero.mv[0] = {};
  PushBvHistory(lcu, a);
  PushBvHistory(lcu, b);
  PushBvHistory(lcu, zero);
  EXPECT_EQ(lcu.bv_history[0].mv[0], b.mv[0]);
  EXPECT_EQ(lcu.bv_history[1].mv[0], a.mv[0]);
}

TEST(IbcDecisions, Quality4PricesTheVector) {
  Scene s(128, 128, false);
  s.Randomise(2);
  s.Publish();
  s.lcu->motion_lambda = 1 << 16;
  s.SetLcu(0, 1);
  CuRecord& cu = s.Cu(3, 8, 64);
  cu.motion[0] = BvMotion(cu, 0, -8);
  cu.bv_pred = {MotionVector{3, -10}, MotionVector{0, 0}};
  cu.mvpIdx[0] = {0, -1};
  // Source and reconstruction differ where the block was copied from: SAD 0 only for an exact copy.
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) s.rec[size_t((56 + y) * 128 + 8 + x)] = s.lcu_src[size_t(y * 64 + 8 + x)];
  EXPECT_EQ(IbcQuality4Cost(cu), 9u);  // difference (-3, 2): (5 + 5) / 1.1 bits
  cu.mergeFlag[0] = 1;
  EXPECT_EQ(IbcQuality4Cost(cu), 2u);
}

// A scrolled page at quality level 4: the 8x8 decider finds the copy and makes it the depth's best.
TEST(IbcDecisions, Quality4TakesAScrolledBlock) {
  Scene s(128, 128, false);
  s.Randomise(4);
  // The lower rows scroll sideways by 16: the 8x8 block at (16, 72) repeats the one at (0, 72).
  for (int y = 64; y < 128; ++y)
    for (int x = 16; x < 128; ++x) s.src[size_t(y * 128 + x)] = s.src[size_t(y * 128 + x - 16)];
  s.Publish();
  s.pic.quality_level = 4;
  s.SetLcu(0, 1);
  const int z = RasterToZscan[size_t(2 * 16 + 4)];  // (16, 72)
  EXPECT_EQ(CheckIbc8x8Quality4(*s.lcu, 3, z), 0);
  ASSERT_NE(s.lcu->best[3], nullptr);
  EXPECT_EQ(s.lcu->best[3]->block_copy, 1);
  EXPECT_EQ(s.lcu->best[3]->motion[0].mv[0], (MotionVector{-64, 0}));
  EXPECT_EQ(s.lcu->bv_history[0].mv[0], (MotionVector{-64, 0}));
}

// Level 3 codes the candidate through the residual coder it is wired to; a 32x32 CU is never searched.
TEST(IbcDecisions, Quality3CodesThroughItsHooks) {
  Scene s(128, 128, false);
  s.Randomise(8);
  for (int y = 64; y < 128; ++y)
    for (int x = 0; x < 128; ++x) s.src[size_t(y * 128 + x)] = s.src[size_t((y - 16) * 128 + x)];
  s.Publish();
  s.lcu->lcu_qp = 30;
  static int coded = 0;
  coded = 0;
  s.pic.hooks.predict_inter_cu = [](CuRecord&, void*) {};
  // Unequal predictors price the vector: a perfect copy then costs its bits, not 0.
  s.pic.hooks.bv_predictors = [](CuRecord& cu, int, void*) { cu.bv_pred = {MotionVector{0, 0}, MotionVector{5, 5}}; };
  s.pic.hooks.code_inter_cu = [](CuRecord& cu, void*) {
    ++coded;
    cu.rd_cost = cu.pu_cost[0] + 10;
  };
  s.SetLcu(0, 1);
  s.lcu->motion_lambda = 1 << 16;
  s.lcu->rd_lambda = 19661;                                  // 0.3
  s.lcu->bv_history[0] = BvMotion(s.Cu(2, 16, 80), 0, -48);  // a vector the LCU used before: no match
  uint32_t rd = 0;
  EXPECT_EQ(CheckIbc2Nx2NQuality3(*s.lcu, 2, RasterToZscan[size_t(4 * 16 + 4)], &rd), 0);
  EXPECT_EQ(coded, 1);
  ASSERT_NE(s.lcu->best[2], nullptr);
  EXPECT_EQ(s.lcu->best[2]->motion[0].mv[0], (MotionVector{0, -64}));  // 16 lines up, in quarter samples
  EXPECT_EQ(s.lcu->best[2]->block_copy, 1);
  EXPECT_EQ(rd, s.lcu->best[2]->rd_cost);

  EXPECT_EQ(CheckIbc2Nx2NQuality3(*s.lcu, 1, 0, &rd), 0);
  EXPECT_EQ(coded, 1);
  EXPECT_EQ(rd, kCostNotEvaluated);
}

}  // namespace
}  // namespace ovx_h265e
