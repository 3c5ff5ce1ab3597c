// The lookahead over clips of the desktop pages and over small synthetic pictures: picture types, static
// drops, the video judgement, the lowres costs and the queue's references.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "lookahead_harness.h"
#include "support/content_clip.h"

namespace ovx_h265e {
namespace {

using test::LaResult;
using test::LaSetup;
using test::LookaheadHarness;
using test::MakeClip;
using test::Picture;

#define REQUIRE_CLIP(clip) ASSERT_FALSE((clip).empty()) << "no desktop clip"

// A picture of random texture, and the same moved right by dx and down by dy luma samples.
Picture Texture(int w, int h, int dx = 0, int dy = 0, uint32_t seed = 7) {
  Picture p;
  p.width = w;
  p.height = h;
  const int big_w = w + 64;
  std::vector<uint8_t> big(static_cast<size_t>(big_w * (h + 64)));
  for (auto& v : big) {
    seed = seed * 1103515245u + 12345u;
    v = static_cast<uint8_t>(seed >> 24);
  }
  // Smooth it a little so that half-resolution blocks keep their structure.
  std::vector<uint8_t> smooth(big.size());
  for (int y = 1; y < h + 63; ++y) {
    for (int x = 1; x < big_w - 1; ++x) {
      const size_t i = static_cast<size_t>(y * big_w + x);
      smooth[i] = static_cast<uint8_t>((big[i - 1] + 2 * big[i] + big[i + 1] + big[i - big_w] + big[i + big_w]) / 6);
    }
  }
  p.y.resize(static_cast<size_t>(w * h));
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x)
      p.y[static_cast<size_t>(y * w + x)] = smooth[static_cast<size_t>((y + 32 - dy) * big_w + x + 32 - dx)];
  }
  p.u.assign(static_cast<size_t>(w * h / 4), 128);
  p.v.assign(static_cast<size_t>(w * h / 4), 128);
  for (int y = 0; y < h / 2; ++y) {
    for (int x = 0; x < w / 2; ++x)
      p.u[static_cast<size_t>(y * w / 2 + x)] = p.y[static_cast<size_t>(2 * y * w + 2 * x)];
  }
  return p;
}

TEST(SliceType, StillScreenCodesItsFirstPicturesThenOneInAFrameRate) {
  const std::vector<Picture> clip = MakeClip("document --size 640x360 --frames 1 --motion still");
  REQUIRE_CLIP(clip);
  struct Case {
    int fps;
    int coded_run;  // coded pictures of the static run before the first drop
  };
  for (const Case c : {Case{30, 14}, Case{10, 9}}) {
    LaSetup s;
    s.width = 640;
    s.height = 360;
    s.fps1000 = 1000 * c.fps;
    s.skip_static = 1;
    LookaheadHarness h(s);
    std::vector<int> coded;
    std::vector<int> run_at;
    const H265E_FRAME* held_before_drop = nullptr;
    for (int n = 0; n < 5 * c.fps; ++n) {
      const H265E_FRAME* held = h.ctx().pstLookahead->pstLastNonB;
      const LaResult r = h.Feed(clip[0]);
      if (r.frame_type == FRAME_TYPE_STATIC_DROPPED) {
        if (held_before_drop == nullptr) held_before_drop = held;
        EXPECT_EQ(h.ctx().pstLookahead->pstLastNonB, held) << n;  // a drop keeps the reference
      } else {
        coded.push_back(n);
        run_at.push_back(r.screen.iStaticRun);
      }
    }
    ASSERT_NE(held_before_drop, nullptr);
    // The static run starts once the coded screen proved stable; its first pictures are all coded.
    size_t first_gap = 0;
    while (first_gap + 1 < coded.size() && coded[first_gap + 1] == coded[first_gap] + 1) ++first_gap;
    EXPECT_EQ(run_at[first_gap], c.coded_run) << c.fps;
    for (int k = 1; k <= c.coded_run; ++k) EXPECT_EQ(run_at[first_gap - static_cast<size_t>(c.coded_run - k)], k);
    // Then one picture in every c.fps.
    ASSERT_GE(coded.size(), first_gap + 3);
    for (size_t i = first_gap + 1; i < coded.size(); ++i)
      EXPECT_EQ(coded[i] - coded[i - 1], c.fps) << c.fps << " " << i;
  }
}

TEST(SliceType, IdrAtTheIntervalOnACutAndOnRequest) {
  const std::vector<Picture> a = MakeClip("document --size 320x240 --frames 1 --motion still");
  const std::vector<Picture> b = MakeClip("code --size 320x240 --frames 1 --motion still");
  REQUIRE_CLIP(a);
  REQUIRE_CLIP(b);
  struct Case {
    const char* name;
    int scenecut;
    int force_at;
    std::vector<int> idrs;
  };
  const Case cases[] = {
      {"cut", 40, -1, {0, 30, 110}},
      {"interval only", 0, -1, {0, 80}},
      {"forced", 0, 50, {0, 50, 130}},
  };
  for (const Case& c : cases) {
    LaSetup s;
    s.keyint = 80;
    s.scenecut = c.scenecut;
    s.method = kRcVbr;
    LookaheadHarness h(s);
    std::vector<int> idrs;
    for (int n = 0; n < 140; ++n) {
      const LaResult r = h.Feed(n < 30 ? a[0] : b[0], n == c.force_at);
      if (r.frame_type == FRAME_TYPE_IDR) idrs.push_back(n);
      EXPECT_EQ(r.scene_cut, c.scenecut != 0 && n == 30) << c.name << " " << n;
      EXPECT_TRUE(r.frame_type == FRAME_TYPE_IDR || r.frame_type == FRAME_TYPE_P) << n;
    }
    EXPECT_EQ(idrs, c.idrs) << c.name;
  }
}

TEST(SliceType, ASuddenPartialChangeIsACutOnlyWhenTheIntraCostMoves) {
  constexpr int kW = 320;
  constexpr int kH = 240;
  struct Case {
    double contrast;  // of the new content covering 60% of the screen
    int cut;
  };
  // With the intra cost where it was, 60% new blocks are below the usual threshold (0.85 of the intra cost);
  // with it moved by more than a tenth, the threshold drops to 0.3.
  for (const Case c : {Case{1.0, 0}, Case{1.8, 1}}) {
    LaSetup s;
    s.width = kW;
    s.height = kH;
    s.scenecut = 40;
    s.method = kRcVbr;
    LookaheadHarness h(s);
    const Picture still = Texture(kW, kH);
    for (int n = 0; n < 4; ++n) EXPECT_EQ(h.Feed(still).scene_cut, 0);
    Picture changed = still;
    const Picture fresh = Texture(kW, kH, 0, 0, 4242);
    for (int y = 0; y < kH * 6 / 10; ++y) {
      for (int x = 0; x < kW; ++x) {
        const double v = 128 + c.contrast * (fresh.y[static_cast<size_t>(y * kW + x)] - 128);
        changed.y[static_cast<size_t>(y * kW + x)] = static_cast<uint8_t>(std::clamp(v, 0.0, 255.0));
      }
    }
    const LaResult r = h.Feed(changed);
    EXPECT_GT(r.screen.dChangedFraction, 0.3);
    EXPECT_EQ(r.scene_cut, c.cut) << c.contrast;
  }
}

TEST(SliceType, ACutBetweenTwoClipsIsFoundAndTheirOwnMotionIsNot) {
  const std::vector<Picture> scroll = MakeClip("document --size 640x360 --frames 20 --motion scroll:8");
  const std::vector<Picture> slides = MakeClip("slides --size 640x360 --frames 20 --motion still --cursor");
  REQUIRE_CLIP(scroll);
  REQUIRE_CLIP(slides);
  LaSetup s;
  s.width = 640;
  s.height = 360;
  s.scenecut = 40;
  s.method = kRcVbr;
  LookaheadHarness h(s);
  std::vector<int> cuts;
  for (int n = 0; n < 40; ++n) {
    const LaResult r = h.Feed(n < 20 ? scroll[static_cast<size_t>(n)] : slides[static_cast<size_t>(n - 20)]);
    if (r.scene_cut) cuts.push_back(n);
  }
  EXPECT_EQ(cuts, std::vector<int>{20});
}

TEST(ScreenChange, APointerAndSlidesAreNotVideoButAVideoWindowIs) {
  if (!ovx_test::ContentClipsTakeFiles()) {
    GTEST_SKIP() << "no clip maker at hand for a clip of the test's video";
  }
  const std::string raw = test::WriteNaturalVideo(320, 192, 30);
  const std::vector<Picture> video =
      MakeClip("document --size 640x480 --frames 40 --motion still --video " + raw + ":320x192:192,128");
  std::filesystem::remove(raw);
  const std::vector<Picture> pointer = MakeClip("document --size 640x480 --frames 40 --motion still --cursor");
  const std::vector<Picture> slides = MakeClip("slides --size 640x480 --frames 40 --motion jump:10");
  REQUIRE_CLIP(video);
  REQUIRE_CLIP(pointer);
  REQUIRE_CLIP(slides);
  struct Case {
    const char* name;
    const std::vector<Picture>* clip;
    int player;
    int video_content;
  };
  const BlockRect window{192, 128, 192 + 320, 128 + 192};
  const Case cases[] = {
      {"pointer", &pointer, -1, 0},
      {"slides", &slides, -1, 0},
      {"video window", &video, 1, 1},
  };
  for (const Case& c : cases) {
    LaSetup s;
    s.width = 640;
    s.height = 480;
    LookaheadHarness h(s);
    LaResult r;
    int video_pictures = 0;
    for (int n = 0; n < 40; ++n) {
      r = h.Feed((*c.clip)[static_cast<size_t>(n)], 0, c.player, window, 2);
      video_pictures += r.screen.bVideoContent;
    }
    // Ten pictures fill the vote ring: from then on a playing video is judged video in every picture.
    EXPECT_EQ(video_pictures, c.video_content ? 40 - 8 : 0) << c.name;
    if (c.video_content) {
      EXPECT_EQ(r.screen.bVideoRegion, 1);
      // The video rectangle is the window in 16x16 blocks.
      EXPECT_EQ(r.screen.stVideoRect.iLeft, 12);
      EXPECT_EQ(r.screen.stVideoRect.iTop, 8);
      EXPECT_EQ(r.screen.stVideoRect.iRight, 31);
      EXPECT_EQ(r.screen.stVideoRect.iBottom, 19);
      EXPECT_DOUBLE_EQ(r.screen.dRegionRatio, 1.0);
    }
  }
}

TEST(ScreenChange, TheVideoRectangleShrinksToWhereChangesAreDense) {
  constexpr int kW = 384;
  constexpr int kH = 256;
  LaSetup s;
  s.width = kW;
  s.height = kH;
  LookaheadHarness h(s);
  const Picture base = Texture(kW, kH);
  LaResult r;
  for (int n = 0; n < 14; ++n) {
    // A playing area of blocks 4..15 x 2..13, and two stray changes in opposite corners (a pointer, a clock).
    Picture p = Texture(kW, kH, 0, 0, 1000 + static_cast<uint32_t>(n));
    Picture pic = base;
    auto paste = [&](int bx0, int by0, int bx1, int by1) {
      for (int y = 16 * by0; y < 16 * (by1 + 1); ++y) {
        for (int x = 16 * bx0; x < 16 * (bx1 + 1); ++x)
          pic.y[static_cast<size_t>(y * kW + x)] = p.y[static_cast<size_t>(y * kW + x)];
      }
    };
    paste(4, 2, 15, 13);
    paste(0, 0, 0, 0);
    paste(kW / 16 - 1, kH / 16 - 1, kW / 16 - 1, kH / 16 - 1);
    r = h.Feed(pic);
    if (n == 0) continue;
    EXPECT_EQ(r.screen.stVideoRect.iLeft, 4) << n;
    EXPECT_EQ(r.screen.stVideoRect.iTop, 2) << n;
    EXPECT_EQ(r.screen.stVideoRect.iRight, 15) << n;
    EXPECT_EQ(r.screen.stVideoRect.iBottom, 13) << n;
    EXPECT_DOUBLE_EQ(r.screen.dChangedFraction, (12.0 * 12 + 2) / (24 * 16)) << n;
    EXPECT_DOUBLE_EQ(r.screen.dRegionRatio, 1.0) << n;
    EXPECT_EQ(r.screen.bVideoRegion, n >= 2 ? 1 : 0) << n;  // once the rectangle stayed where it was
  }
  // Seven votes of ten make the screen natural video.
  EXPECT_EQ(r.screen.bVideoContent, 1);
  const H265E_FRAME& f = *h.last_coded();
  EXPECT_EQ(f.pusMbFlags[3 * 24 + 4] & 0x12, 0x12);  // changed and in the video rectangle
  EXPECT_EQ(f.pusMbFlags[1 * 24 + 1] & 0x11, 0x01);  // unchanged, outside it
}

TEST(LowresCost, StillBlocksCostFourAndAShiftIsFoundBySearch) {
  constexpr int kW = 256;
  constexpr int kH = 192;
  constexpr int kCols = kW / 16;
  constexpr int kRows = kH / 16;
  LaSetup s;
  s.width = kW;
  s.height = kH;
  s.method = kRcVbr;
  LookaheadHarness h(s);
  const Picture base = Texture(kW, kH);
  h.Feed(base);
  h.Feed(base);
  const H265E_FRAME& still = *h.last_coded();
  const int score_blocks = (kCols - 2) * (kRows - 2);
  EXPECT_EQ(still.aiLowresCost[1][0], 4 * score_blocks);
  const int lambda = h.ctx().stAnalysis.iLambda;
  for (int i = 0; i < kCols * kRows; ++i) {
    EXPECT_GE(still.pusLowresIntraCost[i], 5 * lambda + 4);
    EXPECT_EQ(still.apLowresMv[0][0][i].x, 0);
    EXPECT_EQ(still.apLowresMv[0][0][i].y, 0);
    EXPECT_EQ(still.pucIntraBlockFlags[i], 0);
  }
  EXPECT_DOUBLE_EQ(h.screen().dChangedFraction, 0.0);

  // Moved by (8, 4) luma samples: (4, 2) at half resolution, (-16, -8) quarter samples back to the reference.
  h.Feed(Texture(kW, kH, 8, 4));
  const H265E_FRAME& moved = *h.last_coded();
  int found = 0;
  for (int y = 1; y < kRows - 1; ++y) {
    for (int x = 1; x < kCols - 1; ++x) {
      const H265E_LOWRES_MV mv = moved.apLowresMv[0][0][y * kCols + x];
      found += mv.x == -16 && mv.y == -8;
    }
  }
  EXPECT_GE(found, score_blocks * 9 / 10);
  EXPECT_LT(moved.aiLowresCost[1][0], moved.aiLowresCost[0][0] / 4);
  EXPECT_DOUBLE_EQ(h.screen().dChangedFraction, 1.0);
}

TEST(LowresCost, VbvClampsBlockCostsAndCrfWithFewChangesSkipsTheSearch) {
  constexpr int kW = 256;
  constexpr int kH = 192;
  LaSetup s;
  s.width = kW;
  s.height = kH;
  s.method = kRcCrf;
  LookaheadHarness h(s);
  Picture noise = Texture(kW, kH);
  for (size_t i = 0; i < noise.y.size(); ++i) noise.y[i] = (i / kW + i) % 2 ? 255 : 0;  // maximal intra cost
  h.Feed(noise);
  const H265E_FRAME& first = *h.last_coded();
  for (int i = 0; i < (kW / 16) * (kH / 16); ++i) EXPECT_LE(first.pusLowresIntraCost[i], 16383);
  // A tiny change in CRF: the pair's cost is four per block (the search is skipped), and no cut follows.
  Picture touched = noise;
  touched.y[static_cast<size_t>(100 * kW + 100)] ^= 0x80;
  h.Feed(touched);
  const H265E_FRAME& next = *h.last_coded();
  EXPECT_LT(h.screen().dChangedFraction, 0.1);
  EXPECT_EQ(next.aiLowresCost[1][0], 4 * (kW / 16 - 2) * (kH / 16 - 2));
}

// Pictures whose blocks move in different directions, with a still band and a changed window, so that the
// searches start from neighbours that differ and the change pass finds a rectangle.
std::vector<Picture> MixedMotion(int w, int h) {
  std::vector<Picture> pics;
  // Vertical moves near the limits of the search, which tighten towards the top and bottom rows (the texture
  // allows shifts up to 32).
  const int shifts[][2] = {{0, 0}, {8, 4}, {-6, 10}, {20, -8}, {20, -8}, {3, 3}, {0, 20}, {0, 30}, {2, -28}};
  for (int n = 0; n < 9; ++n) {
    Picture p = Texture(w, h, shifts[n][0], shifts[n][1]);
    const Picture other = Texture(w, h, -shifts[n][1], shifts[n][0], 11);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const size_t i = static_cast<size_t>(y * w + x);
        if (x > w / 2) p.y[i] = other.y[i];  // the right half moves its own way
        if (y >= 160 && y < 208) p.y[i] = static_cast<uint8_t>((x * 7 + y * 3) & 0xff);  // a still band
        if (n >= 3 && n < 6 && x > 64 && x < 200 && y > 100 && y < 220) p.y[i] ^= 0x40;  // a window that changes
      }
    }
    pics.push_back(std::move(p));
  }
  return pics;
}

TEST(LowresCost, RowWorkersGiveWhatOneThreadGives) {
  constexpr int kW = 640;
  constexpr int kH = 368;
  constexpr int kBlocks = (kW / 16) * (kH / 16);
  const std::vector<Picture> pics = MixedMotion(kW, kH);
  for (int method : {kRcVbr, kRcCrf, kRcCqp}) {
    for (int workers : {1, 2, 4}) {
      LaSetup s;
      s.width = kW;
      s.height = kH;
      s.method = method;
      LookaheadHarness one(s);
      s.workers = workers;
      LookaheadHarness many(s);
      for (size_t n = 0; n < pics.size(); ++n) {
        SCOPED_TRACE(testing::Message() << "method " << method << " workers " << workers << " picture " << n);
        const LaResult a = one.Feed(pics[n]);
        const LaResult b = many.Feed(pics[n]);
        EXPECT_EQ(a.frame_type, b.frame_type);
        EXPECT_EQ(a.qp, b.qp);
        EXPECT_EQ(a.scene_cut, b.scene_cut);
        const BlockRect ra = a.screen.stVideoRect;
        const BlockRect rb = b.screen.stVideoRect;
        EXPECT_EQ(std::vector<int>({ra.iLeft, ra.iTop, ra.iRight, ra.iBottom}),
                  std::vector<int>({rb.iLeft, rb.iTop, rb.iRight, rb.iBottom}));
        EXPECT_EQ(a.screen.dChangedFraction, b.screen.dChangedFraction);
        EXPECT_EQ(a.screen.fStaticCostAvg, b.screen.fStaticCostAvg);
        EXPECT_EQ(a.screen.iRectInterCost, b.screen.iRectInterCost);
        EXPECT_EQ(a.screen.iRectIntraCost, b.screen.iRectIntraCost);
        EXPECT_EQ(a.screen.iContentFlagD, b.screen.iContentFlagD);
        const H265E_FRAME& fa = *one.last_coded();
        const H265E_FRAME& fb = *many.last_coded();
        EXPECT_EQ(fa.aiLowresCost[0][0], fb.aiLowresCost[0][0]);
        EXPECT_EQ(fa.aiLowresCost[1][0], fb.aiLowresCost[1][0]);
        EXPECT_EQ(fa.aiIntraBlocks[1], fb.aiIntraBlocks[1]);
        int differing = 0;
        const H265E_LOWRES_MV* mva = fa.apLowresMv[0][0];
        const H265E_LOWRES_MV* mvb = fb.apLowresMv[0][0];
        ASSERT_EQ(mva == nullptr, mvb == nullptr);
        const uint16_t* ca = fa.apusBlockCost[1][0];
        const uint16_t* cb = fb.apusBlockCost[1][0];
        ASSERT_EQ(ca == nullptr, cb == nullptr);
        for (int i = 0; i < kBlocks; ++i) {
          differing += fa.pusLowresIntraCost[i] != fb.pusLowresIntraCost[i] ||
                       fa.pucIntraBlockFlags[i] != fb.pucIntraBlockFlags[i] || fa.pusMbFlags[i] != fb.pusMbFlags[i];
          if (mva != nullptr) differing += mva[i].x != mvb[i].x || mva[i].y != mvb[i].y;
          if (ca != nullptr) differing += ca[i] != cb[i];
        }
        EXPECT_EQ(differing, 0);
        // The working state is left as the last block of the pass leaves it.
        EXPECT_EQ(one.ctx().iMvMinY, many.ctx().iMvMinY);
        EXPECT_EQ(one.ctx().iMvMaxY, many.ctx().iMvMaxY);
        EXPECT_EQ(one.ctx().iMbX, many.ctx().iMbX);
        EXPECT_EQ(0, std::memcmp(one.ctx().aucBlock, many.ctx().aucBlock, sizeof(one.ctx().aucBlock)));
      }
    }
  }
}

TEST(Lookahead, QueueMovesOnePictureAndHoldsNoStrayReferences) {
  struct Case {
    int hierarchical;
    int layers;
  };
  for (const Case c : {Case{0, 1}, Case{1, 2}, Case{1, 3}}) {
    LaSetup s;
    s.width = 256;
    s.height = 192;
    s.hierarchical = c.hierarchical;
    s.layers = c.layers;
    s.method = kRcVbr;
    LookaheadHarness h(s);
    std::vector<int> layer_of;
    for (int n = 0; n < 60; ++n) {
      layer_of.push_back(h.Feed(Texture(256, 192, n % 5, n % 3)).screen.iTemporalLayer);
      // Only the lookahead's reference frames stay held between pictures.
      EXPECT_LE(h.outstanding_refs(), 2) << c.layers << " " << n;
    }
    EXPECT_LE(h.frames_made(), 4) << c.layers;
    // Temporal layers after the IDR picture: two layers alternate 3 and 1; three go 3, 2, 3, 1.
    const std::vector<int> pattern = c.layers == 1   ? std::vector<int>{1}
                                     : c.layers == 2 ? std::vector<int>{3, 1}
                                                     : std::vector<int>{3, 2, 3, 1};
    EXPECT_EQ(layer_of[0], 1);
    for (size_t n = 1; n < layer_of.size(); ++n) EXPECT_EQ(layer_of[n], pattern[(n - 1) % pattern.size()]) << n;
  }

  LaSetup s;
  s.width = 256;
  s.height = 192;
  LookaheadHarness h(s);
  h.Feed(Texture(256, 192));
  H265E_FRAME busy{};
  FrameListAppend(h.enc()->pstCurrentList, &busy);
  H265E_FRAME waiting{};
  SynchFrameListTryPush(&h.ctx().pstLookahead->stNextList, &waiting);
  EXPECT_EQ(GetFramesFromLookaheadList(h.ctx()), -1);
  EXPECT_EQ(h.ctx().pstLookahead->stNextList.iCount, 1);
  EXPECT_EQ(LookaheadIsEmpty(h.ctx()), 0);
  FrameListShift(h.enc()->pstCurrentList);
  SynchFrameListShift(&h.ctx().pstLookahead->stNextList);
  EXPECT_EQ(LookaheadIsEmpty(h.ctx()), 1);
}

TEST(Lookahead, InitFailsCleanlyOnAllocationAndSyncDepth) {
  for (int fail = 0; fail < 4; ++fail) {
    test::TestEncoder enc;
    RateCtrlContext rc;
    LookaheadContext ctx;
    ctx.pstEnc = enc.ctx();
    ctx.pstRcSettings = &rc.stSettings;
    test::TestEncoder::FailAllocationsFrom(fail);
    EXPECT_EQ(LookaheadInit(ctx, 0), -1) << fail;
    test::TestEncoder::FailAllocationsFrom(-1);
    EXPECT_EQ(test::TestEncoder::Count("SynchFrameListInit failed!"), fail > 0 ? 1 : 0) << fail;
    LookaheadDelete(ctx);
  }
  test::TestEncoder enc;
  RateCtrlContext rc;
  LookaheadContext ctx;
  ctx.pstEnc = enc.ctx();
  ctx.pstRcSettings = &rc.stSettings;
  enc.ctx()->iSyncLookahead = 1;
  EXPECT_EQ(LookaheadInit(ctx, 0), -1);
  LookaheadDelete(ctx);
}

}  // namespace
}  // namespace ovx_h265e
