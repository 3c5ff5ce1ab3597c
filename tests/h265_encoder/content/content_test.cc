// Block classification, the picture passes on desktop pages, the LCU content class and the plane helpers.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <vector>

#include "../api/encoder_fixture.h"
#include "h265_encoder/content/content_class.h"
#include "h265_encoder/content/lowres_simd.h"
#include "h265_encoder/content/plane_helpers.h"
#include "h265_encoder/context/frame.h"
#include "h265_encoder/primitives/primitives.h"
#include "h265_encoder/ratecontrol/rate_ctrl.h"
#include "h265_encoder/threads/thread_pool.h"
#include "support/content_clip.h"
#include "support/temp_path.h"

namespace ovx_h265e::test {
namespace {

struct Block {
  uint8_t px[64];
  H265E_COLOUR_STATS Stats() const {
    H265E_COLOUR_STATS s{};
    H265E_BLOCK_DESC d{px, 8, 0};
    BlockColourStats8x8_C(&d, &s);
    return s;
  }
  H265E_COLOUR_STATS Counts(uint16_t activity) const {
    H265E_COLOUR_STATS s{};
    H265E_BLOCK_DESC d{px, 8, activity};
    BlockColourCount8x8_C(&d, &s);
    return s;
  }
};

Block Filled(uint8_t v) {
  Block b;
  std::memset(b.px, v, 64);
  return b;
}

// Twelve values over a range of 70: two of them 12 samples each at 100 and 100 + gap, the other ten 4 samples
// each, laid out in runs so that no neighbour steps by more than 60.
Block TwelveColours(int32_t gap) {
  Block b;
  const uint8_t others[10] = {70, 78, 86, 94, 115, 120, 125, 130, 135, 140};
  int32_t i = 0;
  for (int32_t k = 0; k < 12; ++k) b.px[i++] = 100;
  for (int32_t k = 0; k < 12; ++k) b.px[i++] = static_cast<uint8_t>(100 + gap);
  for (uint8_t v : others) {
    for (int32_t k = 0; k < 4; ++k) b.px[i++] = v;
  }
  return b;
}

TEST(ContentClassTest, BlockClasses) {
  const Block flat = Filled(77);
  H265E_COLOUR_STATS s = flat.Stats();
  EXPECT_EQ(s.iNumColours, 1);
  uint8_t sub = 4;
  EXPECT_EQ(ClassifyColourBlockQ3(s, 0, &sub), kClassFlat);
  EXPECT_EQ(ClassifyColourBlockQ4(flat.Counts(100)), kClassFlat);

  Block text = Filled(255);
  for (int32_t i = 0; i < 40; ++i) text.px[(i * 37) % 64] = 0;
  s = text.Stats();
  EXPECT_EQ(s.iNumColours, 2);
  EXPECT_EQ(s.aucColour[0] - s.aucColour[1], 255);
  EXPECT_EQ(s.aucCount[0], 40);
  EXPECT_EQ(s.aucColourByCount[0], 0);
  EXPECT_EQ(ClassifyColourBlockQ3(s, 0, &sub), kClassText);
  EXPECT_EQ(ClassifyColourBlockQ4(text.Counts(100)), kClassText);

  Block gradient;
  for (int32_t i = 0; i < 64; ++i) gradient.px[i] = static_cast<uint8_t>(60 + i);
  s = gradient.Stats();
  EXPECT_EQ(s.iNumColours, 64);
  EXPECT_EQ(s.bFewColours, 0);
  EXPECT_EQ(s.iEdgeCount, 0);
  EXPECT_EQ(ClassifyColourBlockQ3(s, 0, &sub), kClassMixed);
  EXPECT_EQ(ClassifyColourBlockQ4(gradient.Counts(100)), kClassNatural);
  EXPECT_GE(s.bMidGrey, 0);

  for (auto [gap, q3] : {std::pair{3, kClassMixed}, std::pair{10, kClassText}}) {
    s = TwelveColours(gap).Stats();
    ASSERT_EQ(s.iNumColours, 12);
    EXPECT_EQ(s.aucColour[0] - s.aucColour[11], 70);
    EXPECT_EQ(s.iNumMajor, 2);
    EXPECT_EQ(s.iMajorMax - s.iMajorMin, gap);
    EXPECT_LT(s.iEdgeCount, 6);
    EXPECT_EQ(ClassifyColourBlockQ3(s, kClassNatural, &sub), q3) << gap;
  }

  // The count kernel needs activity before it calls a block few-coloured.
  EXPECT_EQ(text.Counts(24).bFewColours, 0);
  EXPECT_EQ(text.Counts(25).bFewColours, 1);
}

// The SSE3 kernels give the plain kernels' records, byte for byte: blocks of 1 to 64 colours with tied counts,
// edges, bright and mid-grey samples, read at a stride from an exact-size buffer.
TEST(ContentClassTest, VectorStatisticsMatchPlain) {
  if (!ovx_engine::DetectCpu().sse3) {
    std::printf("SSE3 not on this machine: skipped\n");
    return;
  }
  H265E_Primitives simd{};
  FillPrimitives(simd, kFlagMmx2 | kFlagSse2 | kFlagSse3);
  ASSERT_NE(simd.BlockColourStats, &BlockColourStats8x8_C);
  std::mt19937 rng(3);
  constexpr ptrdiff_t stride = 13;
  for (int32_t trial = 0; trial < 3000; ++trial) {
    const int32_t colours = 1 + trial % 64;
    std::vector<uint8_t> palette(static_cast<size_t>(colours));
    const int32_t spread = trial % 3 == 0 ? 256 : 90;
    const int32_t base = static_cast<int32_t>(rng() % 160);
    for (uint8_t& p : palette) p = static_cast<uint8_t>((base + static_cast<int32_t>(rng() % spread)) & 255);
    std::vector<uint8_t> buffer(static_cast<size_t>(7 * stride + 8));
    for (int32_t y = 0; y < 8; ++y) {
      for (int32_t x = 0; x < 8; ++x) {
        // Runs along the rows make equal neighbours and ties among the counts.
        const size_t pick =
            (trial & 1) ? rng() % palette.size() : static_cast<size_t>((y * 8 + x) / 3) % palette.size();
        buffer[static_cast<size_t>(y * stride + x)] = palette[pick];
      }
    }
    const uint16_t activity = static_cast<uint16_t>(rng() % 50);
    H265E_BLOCK_DESC d{buffer.data(), stride, activity};
    H265E_COLOUR_STATS want{}, got{};
    BlockColourStats8x8_C(&d, &want);
    simd.BlockColourStats(&d, &got);
    ASSERT_EQ(std::memcmp(&want, &got, sizeof(want)), 0) << "stats, trial " << trial;
    want = {};
    got = {};
    BlockColourCount8x8_C(&d, &want);
    simd.BlockColourCount(&d, &got);
    ASSERT_EQ(std::memcmp(&want, &got, sizeof(want)), 0) << "counts, trial " << trial;
  }
  // One-colour blocks take a short road: a block of one colour, then one other sample at each position.
  for (int32_t odd = -1; odd < 64; ++odd) {
    std::vector<uint8_t> buffer(static_cast<size_t>(7 * stride + 8), 200);
    if (odd >= 0) buffer[static_cast<size_t>(odd / 8 * stride + odd % 8)] = 201;
    H265E_BLOCK_DESC d{buffer.data(), stride, 30};
    H265E_COLOUR_STATS want{}, got{};
    BlockColourStats8x8_C(&d, &want);
    simd.BlockColourStats(&d, &got);
    ASSERT_EQ(std::memcmp(&want, &got, sizeof(want)), 0) << "stats, odd sample " << odd;
    want = {};
    got = {};
    BlockColourCount8x8_C(&d, &want);
    simd.BlockColourCount(&d, &got);
    ASSERT_EQ(std::memcmp(&want, &got, sizeof(want)), 0) << "counts, odd sample " << odd;
  }
}

// The range and bright counts drive the Q3 fallback: a bright busy block is text.
TEST(ContentClassTest, StatisticsCounts) {
  Block b;
  for (int32_t i = 0; i < 64; ++i) b.px[i] = (i % 2) ? 240 : 160;
  const H265E_COLOUR_STATS s = b.Stats();
  EXPECT_EQ(s.iBrightCount, 32);
  // Columns alternate, rows repeat: every sample with a left neighbour steps by 80 from it, and the first
  // sample of each lower row equals the one above.
  EXPECT_EQ(s.iEdgeCount, 56);
  EXPECT_EQ(s.iSameCount, 7);
  Block grey = Filled(60);
  EXPECT_EQ(grey.Stats().bMidGrey, 1);
  EXPECT_EQ(grey.Stats().iSameCount, 63);
}

// The top left w x h of a desktop page.
bool LoadPage(const char* page, int32_t w, int32_t h, Picture* pic) {
  const std::filesystem::path out = ovx_test::TempPath(std::string(page) + ".y4m");
  const std::string request =
      std::string(page) + " --size " + std::to_string(w) + "x" + std::to_string(h) + " --frames 1";
  if (!ovx_test::CutContentClip(request, out)) return false;
  std::ifstream in(out, std::ios::binary);
  std::string header;
  std::getline(in, header);
  std::string frame;
  std::getline(in, frame);
  for (auto& plane : pic->planes)
    in.read(reinterpret_cast<char*>(plane.data()), static_cast<std::streamsize>(plane.size()));
  const bool ok = static_cast<bool>(in);
  in.close();  // Windows does not remove an open file
  std::filesystem::remove(out);
  return ok;
}

// A natural picture: smooth random texture with noise, no flat or few-coloured areas.
void NaturalPicture(Picture* pic, int32_t w, int32_t h) {
  std::mt19937 rng(5);
  std::uniform_int_distribution<int> noise(-12, 12);
  for (int32_t p = 0; p < 3; ++p) {
    const int32_t pw = w >> (p ? 1 : 0);
    for (size_t i = 0; i < pic->planes[p].size(); ++i) {
      const int32_t x = static_cast<int32_t>(i % pw);
      const int32_t y = static_cast<int32_t>(i / pw);
      const int32_t v = 128 + static_cast<int32_t>(50 * std::sin(x * 0.05) * std::cos(y * 0.07)) + noise(rng);
      pic->planes[p][i] = static_cast<uint8_t>(std::clamp(v, 0, 255));
    }
  }
}

TEST_F(EncoderTest, PicturePassesTellScreenFromNatural) {
  constexpr int32_t w = 640, h = 480;
  for (int32_t level : {3, 4}) {
    SCOPED_TRACE(level);
    H265E_CREATE_PARAM p = CreateParams(w, h);
    H265E_CONTROL_PARAM c = ControlParams(w, h);
    c.eQualityLevel = level;
    p.eQualityLevel = level;
    ASSERT_NE(Open(p, c), nullptr);
    ASSERT_EQ(ctx_->eQualityLevel, level);
    for (const char* page : {"document", "code", "sheet"}) {
      Picture pic(w, h);
      ASSERT_TRUE(LoadPage(page, w, h, &pic)) << page;
      H265E_FRAME* f = GetUnusedFrame(ctx_, kFrameKindInput);
      ASSERT_EQ(CopyInputPicture(ctx_, f, pic.input.stYuv), 0);
      LowresInit(ctx_, f);
      std::fill(f->pusLowresIntraCost, f->pusLowresIntraCost + f->iBlockCount, 1000);
      std::fill(f->pusActivity, f->pusActivity + f->iBlockCount, 100);
      level == 3 ? ClassifyPictureQ3(ctx_, f) : ClassifyPictureQ4(ctx_, f);
      EXPECT_EQ(ctx_->iContentClass, 2) << page;
      ReleaseFrame(ctx_, f);
    }
    Picture natural(w, h);
    NaturalPicture(&natural, w, h);
    H265E_FRAME* f = GetUnusedFrame(ctx_, kFrameKindInput);
    ASSERT_EQ(CopyInputPicture(ctx_, f, natural.input.stYuv), 0);
    LowresInit(ctx_, f);
    std::fill(f->pusLowresIntraCost, f->pusLowresIntraCost + f->iBlockCount, 1000);
    std::fill(f->pusActivity, f->pusActivity + f->iBlockCount, 100);
    level == 3 ? ClassifyPictureQ3(ctx_, f) : ClassifyPictureQ4(ctx_, f);
    EXPECT_EQ(ctx_->iContentClass, 1);
    if (level == 3) {
      // Every LCU of the natural picture is summarised as natural or mixed, none as text.
      for (int32_t i = 0; i < (w / 64) * (h / 64); ++i) EXPECT_NE(ctx_->pstLcuClass[i].ucLcuClass, kClassText) << i;
    }
    ReleaseFrame(ctx_, f);
    EXPECT_EQ(H265E_Delete(ctx_), 0);
    ctx_ = nullptr;
  }
}

// An 8x8 block whose class the 16x16 pass takes from the block before it (found by a seeded search).
Block InheritingBlock() {
  std::mt19937 rng(5);
  for (;;) {
    Block b;
    const int32_t colours = 31 + static_cast<int32_t>(rng() % 30);
    uint8_t palette[64];
    for (int32_t k = 0; k < colours; ++k) palette[k] = static_cast<uint8_t>(rng() % 200 + 20);
    for (int32_t i = 0; i < 64; ++i) b.px[i] = palette[i < colours ? i : rng() % 4];
    uint8_t sub = 4;
    if (ClassifyColourBlockQ3(b.Stats(), 0xee, &sub) == 0xee) return b;
  }
}

// The region passes run in bands of LCU rows on the row workers; what they leave must be what one thread leaves,
// whatever the region and wherever a block takes its class from the one before it.
TEST_F(EncoderTest, RegionPassesOnTheRowWorkersGiveWhatOneThreadGives) {
  constexpr int32_t w = 640, h = 480;
  const H265E_RECT regions[] = {{0, 0, 39, 29}, {3, 2, 30, 27}, {5, 5, 6, 25}, {0, 9, 39, 10}, {12, 4, 39, 29}};
  for (int32_t level : {3, 4}) {
    H265E_CREATE_PARAM p = CreateParams(w, h);
    H265E_CONTROL_PARAM c = ControlParams(w, h);
    c.eQualityLevel = level;
    p.eQualityLevel = level;
    ASSERT_NE(Open(p, c), nullptr);
    H265E_THREAD_POOL* pool = nullptr;
    ASSERT_EQ(H265E_ThreadPoolInit(&pool, 3, nullptr, nullptr), 0);
    const size_t map16 = static_cast<size_t>(ctx_->iMbStride) * ctx_->iMbRows;
    const size_t lcus = sizeof(H265E_LCU_CLASS_INFO) * static_cast<size_t>(ctx_->iLcuCount);
    for (const char* page : std::initializer_list<const char*>{"document", "code", "sheet", nullptr}) {
      Picture pic(w, h);
      if (page == nullptr) {
        NaturalPicture(&pic, w, h);
      } else {
        ASSERT_TRUE(LoadPage(page, w, h, &pic)) << page;
      }
      H265E_FRAME* f = GetUnusedFrame(ctx_, kFrameKindInput);
      ASSERT_EQ(CopyInputPicture(ctx_, f, pic.input.stYuv), 0);
      LowresInit(ctx_, f);
      for (int32_t i = 0; i < f->iBlockCount; ++i) {
        f->pusLowresIntraCost[i] = static_cast<uint16_t>(i % 7 == 0 ? 10 : 1000);  // some flat blocks
        f->pusActivity[i] = static_cast<uint16_t>(i % 5 == 0 ? 10 : 100);
      }
      f->bIntraCostDone = 1;
      // Blocks that take the class of the one before them, also at the first block of an LCU row and after a
      // flat block.
      const Block inherit = InheritingBlock();
      const int32_t at[][2] = {{3, 4}, {12, 8}, {0, 12}, {5, 13}, {7, 1}};
      for (const auto& xy : at) {
        for (int32_t r = 0; r < 8; ++r) {
          std::memcpy(f->apucLowres[0] + (8 * xy[1] + r) * f->iLowresStride + 8 * xy[0], inherit.px + 8 * r, 8);
        }
        f->pusLowresIntraCost[xy[1] * f->iBlockStride + xy[0]] = 1000;
      }
      for (const H265E_RECT& r : regions) {
        SCOPED_TRACE(testing::Message() << "level " << level << " page " << (page ? page : "natural") << " region "
                                        << r.iLeft << "," << r.iTop << "," << r.iRight << "," << r.iBottom);
        struct Outcome {
          std::vector<uint8_t> class16, class8, lcu;
          int32_t iClass, bLarge, bText;
        } out[2];
        for (int32_t k = 0; k < 2; ++k) {
          ctx_->pstPool2Wpp = k == 0 ? nullptr : pool;
          std::memset(ctx_->pucClassMap16, 0x55, map16);
          std::memset(ctx_->pucClassMap8, 0x55, 4 * map16);
          std::memset(ctx_->pstLcuClass, 0x55, lcus);
          ctx_->stVideoRect = r;
          ctx_->iContentClass = 1;
          ctx_->bVideoRegion = 1;
          ctx_->bLargeRegion = 0;
          level == 3 ? ClassifyRegionQ3(ctx_, f) : ClassifyRegionQ4(ctx_, f);
          out[k].class16.assign(ctx_->pucClassMap16, ctx_->pucClassMap16 + map16);
          out[k].class8.assign(ctx_->pucClassMap8, ctx_->pucClassMap8 + 4 * map16);
          const auto* lcu = reinterpret_cast<const uint8_t*>(ctx_->pstLcuClass);
          out[k].lcu.assign(lcu, lcu + lcus);
          out[k].iClass = ctx_->iContentClass;
          out[k].bLarge = ctx_->bLargeRegion;
          out[k].bText = ctx_->bRegionMostlyText;
        }
        ctx_->pstPool2Wpp = pool;
        if (level == 3) {
          for (const auto& xy : at) {
            if (xy[0] < r.iLeft || xy[0] > r.iRight || xy[1] < r.iTop || xy[1] > r.iBottom) continue;
            const int32_t x = xy[0] > r.iLeft ? xy[0] - 1 : r.iRight;
            const int32_t y = xy[0] > r.iLeft ? xy[1] : xy[1] - 1;
            const uint8_t before = y < r.iTop ? kClassMixed : out[1].class16[y * ctx_->iMbStride + x];
            EXPECT_EQ(out[1].class16[xy[1] * ctx_->iMbStride + xy[0]], before) << xy[0] << "," << xy[1];
          }
        }
        EXPECT_EQ(out[0].class16, out[1].class16);
        EXPECT_EQ(out[0].class8, out[1].class8);
        EXPECT_EQ(out[0].lcu, out[1].lcu);
        EXPECT_EQ(out[0].iClass, out[1].iClass);
        EXPECT_EQ(out[0].bLarge, out[1].bLarge);
        EXPECT_EQ(out[0].bText, out[1].bText);
      }
      ReleaseFrame(ctx_, f);
    }
    ctx_->pstPool2Wpp = nullptr;
    ThreadPoolDelete(pool);
    EXPECT_EQ(H265E_Delete(ctx_), 0);
    ctx_ = nullptr;
  }
}

// The intra-cost override of the 16x16 pass reads the lowres costs only once the lookahead has computed them: a
// frame the lookahead never costed keeps its text blocks; costed as flat, every block becomes flat.
TEST_F(EncoderTest, FlatOverrideNeedsComputedIntraCosts) {
  constexpr int32_t w = 640, h = 480;
  H265E_CREATE_PARAM p = CreateParams(w, h);
  H265E_CONTROL_PARAM c = ControlParams(w, h);
  c.eQualityLevel = 3;
  p.eQualityLevel = 3;
  ASSERT_NE(Open(p, c), nullptr);
  Picture pic(w, h);
  ASSERT_TRUE(LoadPage("document", w, h, &pic));
  H265E_FRAME* f = GetUnusedFrame(ctx_, kFrameKindInput);
  ASSERT_EQ(CopyInputPicture(ctx_, f, pic.input.stYuv), 0);
  LowresInit(ctx_, f);
  std::fill(f->pusLowresIntraCost, f->pusLowresIntraCost + f->iBlockCount, 0);
  const int32_t blocks = (w / 16) * (h / 16);
  auto count = [&](uint8_t cls) {
    int32_t n = 0;
    for (int32_t y = 0; y < h / 16; ++y) {
      for (int32_t x = 0; x < w / 16; ++x) n += ctx_->pucClassMap16[y * ctx_->iMbStride + x] == cls;
    }
    return n;
  };
  for (int32_t done : {0, 1}) {
    SCOPED_TRACE(done);
    f->bIntraCostDone = done;
    ClassifyPictureQ3(ctx_, f);
    if (done) {
      EXPECT_EQ(count(kClassFlat), blocks);
    } else {
      EXPECT_GT(count(kClassText), blocks / 10);
      EXPECT_EQ(ctx_->iContentClass, 2);
    }
  }
  ReleaseFrame(ctx_, f);
}

TEST_F(EncoderTest, LcuContentClass) {
  ASSERT_NE(Open(), nullptr);  // 320x240: 5 x 4 LCUs, the last row partial
  H265E_FRAME* f = GetUnusedFrame(ctx_, kFrameKindInput);
  ctx_->pstCurFrame = f;
  ctx_->stVideoRect = {4, 0, 11, 7};  // LCUs 1 and 2 of the first two rows lie wholly inside
  for (int32_t y = 0; y < 8; ++y) {
    for (int32_t x = 4; x < 12; ++x) f->pusMbFlags[y * f->iBlockStride + x] = 0x10;
  }
  ctx_->iContentClass = 1;
  ctx_->bVideoRegion = 1;
  ctx_->dChangedFraction = 0.5;
  ctx_->iPlayerWindowsIdx = 1;
  for (int32_t i = 0; i < ctx_->iLcuCount; ++i) ClassifyLcuContent(ctx_, i);
  const int32_t expected[] = {4, 1, 1, 4, 4, 4, 1, 1, 4, 4};
  for (int32_t i = 0; i < 10; ++i) EXPECT_EQ(ctx_->piLcuClassMap[i], expected[i]) << i;

  // The whole picture as video; a window being dragged keeps its LCUs static only while the screen changes.
  ctx_->iPlayerWindowsIdx = 0;
  ClassifyLcuContent(ctx_, 0);
  EXPECT_EQ(ctx_->piLcuClassMap[0], kLcuNaturalVideo);
  ctx_->iMovingState = 1;
  ClassifyLcuContent(ctx_, 0);
  EXPECT_EQ(ctx_->piLcuClassMap[0], kLcuStatic);
  int last_qp = 0, vbv_clipped = 1;  // the stand-in road has no rate control
  ctx_->stLastRate = {&last_qp, &vbv_clipped};
  ClassifyLcuContent(ctx_, 0);
  EXPECT_EQ(ctx_->piLcuClassMap[0], kLcuStaticClipped);
  vbv_clipped = 0;
  // A still screen: the LCU stays static only at a low QP or once the screen has been still for a while.
  ctx_->dChangedFraction = 0.0;
  last_qp = 22;
  ClassifyLcuContent(ctx_, 0);
  EXPECT_EQ(ctx_->piLcuClassMap[0], kLcuStatic);
  last_qp = 30;
  ClassifyLcuContent(ctx_, 0);
  EXPECT_EQ(ctx_->piLcuClassMap[0], kLcuScreen);
  ctx_->stLastRate = {};
  ctx_->pstCurFrame = nullptr;
  ReleaseFrame(ctx_, f);
}

TEST_F(EncoderTest, PaddingToSixteen) {
  struct Case {
    int32_t w, h, right_luma, bottom_luma;
  };
  for (const Case& c : {Case{1366, 768, 10, 0}, Case{320, 770, 0, 14}}) {
    SCOPED_TRACE(c.w);
    ASSERT_NE(Open(CreateParams(c.w, 784), ControlParams(c.w, c.h)), nullptr);
    Picture pic(c.w, c.h, 3);
    H265E_FRAME* f = GetUnusedFrame(ctx_, kFrameKindInput);
    ASSERT_EQ(CopyInputPicture(ctx_, f, pic.input.stYuv), 0);
    PadPictureToMultiple(ctx_, f, 16);
    for (int32_t p = 0; p < 3; ++p) {
      const int32_t s = p ? 1 : 0;
      const int32_t pw = c.w >> s, ph = c.h >> s;
      const uint8_t* plane = f->apucPlane[p];
      const ptrdiff_t st = f->aiStride[p];
      for (int32_t k = 0; k < (c.right_luma >> s); ++k) EXPECT_EQ(plane[5 * st + pw + k], plane[5 * st + pw - 1]);
      EXPECT_NE(plane[5 * st + pw + (c.right_luma >> s)], plane[5 * st + pw - 1] + 1000);  // inside the border
      for (int32_t r = 0; r < (c.bottom_luma >> s); ++r) {
        EXPECT_EQ(std::memcmp(plane + (ph + r) * st, plane + (ph - 1) * st, static_cast<size_t>(pw)), 0) << r;
      }
    }
    ReleaseFrame(ctx_, f);
    EXPECT_EQ(H265E_Delete(ctx_), 0);
    ctx_ = nullptr;
  }
}

// The vector forms give the plain form's planes, reading no further than it does (exact-size source).
TEST(PlaneHelpersTest, VectorDownscaleMatchesPlain) {
  const ovx_engine::CpuInfo& cpu = ovx_engine::DetectCpu();
  struct Form {
    const char* name;
    bool present;
    uint32_t flags;
  };
  std::mt19937 rng(11);
  for (const Form& f :
       {Form{"sse2", cpu.sse2, kFlagSse2}, Form{"ssse3", cpu.ssse3, kFlagSse2 | kFlagSse3 | kFlagSsse3}}) {
    if (!f.present) {
      std::printf("%s not on this machine: skipped\n", f.name);
      continue;
    }
    H265E_Primitives funcs{};
    FillPrimitives(funcs, f.flags);
    ASSERT_NE(funcs.LowresDownscale, LowresDownscale_C) << f.name;
    for (int32_t w : {1, 15, 16, 17, 33, 64, 70}) {
      for (int32_t h : {1, 3}) {
        const ptrdiff_t ss = 2 * w + 1;
        std::vector<uint8_t> src(static_cast<size_t>(ss * (2 * h + 1)));
        for (uint8_t& v : src) v = static_cast<uint8_t>(rng());
        std::vector<uint8_t> want[4], got[4];
        for (int32_t i = 0; i < 4; ++i) {
          want[i].assign(static_cast<size_t>(w) * static_cast<size_t>(h), 0);
          got[i].assign(static_cast<size_t>(w) * static_cast<size_t>(h), 0);
        }
        LowresDownscale_C(src.data(), want[0].data(), want[1].data(), want[2].data(), want[3].data(), ss, w, w, h);
        funcs.LowresDownscale(src.data(), got[0].data(), got[1].data(), got[2].data(), got[3].data(), ss, w, w, h);
        for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(got[i], want[i]) << f.name << " " << w << "x" << h << " plane " << i;
        std::vector<uint8_t> one(static_cast<size_t>(w * h));
        funcs.LowresDownscalePlane(src.data(), one.data(), ss, w, w, h);
        EXPECT_EQ(one, want[0]) << f.name << " " << w << "x" << h;
      }
    }
  }
}

TEST(PlaneHelpersTest, DownscaleAndReferenceFetch) {
  // A 4x4 source gives a 1x1 half-resolution sample per plane: the four shifted averages.
  const uint8_t src[3 * 8] = {10, 20, 30, 0, 0, 0, 0, 0, 40, 50, 60, 0, 0, 0, 0, 0, 70, 80, 90, 0, 0, 0, 0, 0};
  uint8_t d[4] = {};
  LowresDownscale_C(src, &d[0], &d[1], &d[2], &d[3], 8, 1, 1, 1);
  EXPECT_EQ(d[0], 30);  // ((10+40+1)>>1 + (20+50+1)>>1 + 1) >> 1
  EXPECT_EQ(d[1], 40);
  EXPECT_EQ(d[2], 60);
  EXPECT_EQ(d[3], 70);
  uint8_t one = 0;
  LowresDownscalePlane_C(src, &one, 8, 1, 1, 1);
  EXPECT_EQ(one, d[0]);

  constexpr ptrdiff_t stride = 16;
  std::vector<uint8_t> planes[4];
  uint8_t* ptrs[4];
  for (int32_t i = 0; i < 4; ++i) {
    planes[i].assign(stride * 16, static_cast<uint8_t>(10 * (i + 1)));
    ptrs[i] = planes[i].data() + 2 * stride + 2;
  }
  uint8_t dst[8 * 8];
  ptrdiff_t dst_stride = 8;
  const uint8_t* r = McGetRef_C(dst, &dst_stride, ptrs, stride, 4, 0, 8, 8);
  EXPECT_EQ(r, ptrs[0] + 1);
  EXPECT_EQ(dst_stride, stride);
  dst_stride = 8;
  r = McGetRef_C(dst, &dst_stride, ptrs, stride, 1, 0, 8, 8);
  EXPECT_EQ(r, dst);
  EXPECT_EQ(dst_stride, 8);
  EXPECT_EQ(dst[0], 15);  // (10 + 20 + 1) >> 1
  r = McGetRef_C(dst, &dst_stride, ptrs, stride, 2, 2, 8, 8);
  EXPECT_EQ(r, ptrs[3]);  // the diagonal half-sample plane itself
}

// Every half-resolution plane is surrounded by copies of its edge samples, whatever the width (100 is no
// multiple of 64): the border starts as a marker no sample has, and no marker may survive in any plane.
TEST(PlaneHelpersTest, LowresBorderOfEveryPlane) {
  constexpr int32_t kW = 100, kH = 6;
  constexpr ptrdiff_t kStride = kW + 2 * kLowresPad;
  constexpr uint8_t kMarker = 0xEE;
  const size_t plane_bytes = static_cast<size_t>(kStride) * (kH + 2 * kLowresPad);
  std::vector<uint8_t> buffer(4 * plane_bytes, kMarker);
  auto frame = std::make_unique<H265E_FRAME>();
  frame->iLowresWidth = kW;
  frame->iLowresHeight = kH;
  frame->iLowresStride = kStride;
  for (int32_t i = 0; i < 4; ++i) {
    uint8_t* plane = buffer.data() + i * plane_bytes + kLowresPad * kStride + kLowresPad;
    frame->apucLowres[i] = plane;
    for (int32_t y = 0; y < kH; ++y)
      for (int32_t x = 0; x < kW; ++x) plane[y * kStride + x] = static_cast<uint8_t>(40 * i + 3 * x + y);
  }
  ExpandLowresBorder(frame.get());
  for (int32_t i = 0; i < 4; ++i) {
    const uint8_t* plane = frame->apucLowres[i];
    for (int32_t y = -kLowresPad; y < kH + kLowresPad; ++y) {
      const int32_t sy = std::clamp(y, 0, kH - 1);
      for (int32_t x = -kLowresPad; x < kW + kLowresPad; ++x) {
        const int32_t sx = std::clamp(x, 0, kW - 1);
        if (plane[y * kStride + x] != plane[sy * kStride + sx]) {
          FAIL() << "plane " << i << " (" << x << ", " << y << ")";
        }
      }
    }
  }
}

// Every copy moves exactly its square: strides apart from the width and from each other, exact-size buffers
// under the address checker, the bytes between the rows left alone. The plain forms of the table first, then
// each vector row of the plane table against them (rows of a set the machine lacks are skipped).
void CheckCopy(PlaneCopyFunc copy, int32_t n, const char* name) {
  const ptrdiff_t ss = n + 3, ds = n + 5;
  std::vector<uint8_t> a(static_cast<size_t>((n - 1) * ss + n)), b(static_cast<size_t>((n - 1) * ds + n), 0);
  for (size_t i = 0; i < a.size(); ++i) a[i] = static_cast<uint8_t>(i * 7 + 1);
  for (int32_t rows : {n, 1, 3}) {
    std::fill(b.begin(), b.end(), uint8_t{0});
    copy(b.data(), ds, a.data(), ss, rows);
    for (int32_t y = 0; y < n; ++y) {
      const uint8_t* got = b.data() + y * ds;
      if (y < rows) {
        EXPECT_EQ(std::memcmp(got, a.data() + y * ss, static_cast<size_t>(n)), 0) << name << " row " << y;
      } else {
        EXPECT_EQ(*std::max_element(got, got + n), 0) << name << " wrote row " << y << " of " << rows;
      }
      if (y + 1 < n) {
        EXPECT_EQ(b[static_cast<size_t>(y * ds + n)], 0) << name;
      }
    }
  }
}

TEST(PlaneHelpersTest, CopiesMoveTheirSquare) {
  H265E_PLANE_FUNCS plain{};
  PlaneFuncInit(&plain, 0);
  const std::pair<PlaneCopyFunc, int32_t> copies[] = {{plain.PlaneCopy64Wide, 64},
                                                      {plain.PlaneCopy32Wide, 32},
                                                      {plain.PlaneCopy16Wide, 16},
                                                      {plain.PlaneCopy8Wide, 8},
                                                      {plain.PlaneCopy4Wide, 4}};
  for (auto [copy, n] : copies) CheckCopy(copy, n, "plain");

  const ovx_engine::CpuInfo cpu = ovx_engine::DetectCpu();
  struct Row {
    const char* name;
    uint32_t flag;
    int32_t width;
    PlaneCopyFunc kernel;
  };
#define H265E_TEST_PLANE_ROW(name, flag, width, kernel) Row{#name, flag, width, &kernel},
  const Row rows[] = {H265E_PLANE_COPY_ROWS(H265E_TEST_PLANE_ROW)};
#undef H265E_TEST_PLANE_ROW
  for (const Row& row : rows) {
    const bool present = row.flag == kCpuFlagAvx ? cpu.avx : cpu.sse2;
    if (!present) {
      std::printf("%s: not on this machine, skipped\n", row.name);
      continue;
    }
    CheckCopy(row.kernel, row.width, row.name);
    // The table takes the row where its feature bit is set.
    H265E_PLANE_FUNCS table{};
    PlaneFuncInit(&table, row.flag == kCpuFlagAvx ? kCpuFlagSse2 | kCpuFlagAvx : kCpuFlagSse2);
    EXPECT_EQ(row.width == 64 ? table.PlaneCopy64Wide : table.PlaneCopy32Wide, row.kernel) << row.name;
  }
}

}  // namespace
}  // namespace ovx_h265e::test
