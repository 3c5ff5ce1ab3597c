// The entry points: argument and record checks, handle states, control get, the parameter sets on
// request, allocation failures and the behaviours a caller relies on between pictures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "h264_encoder/encoder_harness.h"
#include "h264_encoder/stream_checker.h"

// Allocations of the whole process through the global operator new (global_new_count.cc).
long GlobalNewCount();

namespace ovx_h264e_test {
namespace {

// An accepted Create is not enough to encode: until a control record has been taken, Encode
// returns IKV264E_ERR_NOT_CONFIGURED and hands nothing to the stream callback.
TEST(EncoderApi, EncodeNeedsAControlRecordFirst) {
  Harness h;
  ASSERT_EQ(h.Create(h.DefaultInit(176, 144)), 0);
  ovx_test::TestScene scene(176, 144);
  EXPECT_EQ(h.Encode(scene.Picture(0), nullptr), IKV264E_ERR_NOT_CONFIGURED);
  EXPECT_TRUE(h.delivered().bytes.empty());
  // All three arguments are null here, and the expected code is the one for the handle, so the
  // handle has to be checked ahead of the two records.
  EXPECT_EQ(IKV264E_Encode(nullptr, nullptr, nullptr), IKV264E_ERR_NULL_HANDLE);
}

// Each case starts from a valid 176x144 record and breaks one rule, so the returned code can be
// tied to that rule. The size limit works on macroblocks as well as on each side: 4096x4096 is 256
// x 256 = 65536 macroblocks and is reported as a height error. Short-term and long-term pictures
// share one limit, and 9 + 8 = 17 is over it.
TEST(EncoderApi, InitRecordChecks) {
  struct Case {
    const char* what;
    void (*change)(IH264E_INIT_PARAM&);
    int32_t code;
  } cases[] = {
      {"odd width", [](IH264E_INIT_PARAM& p) { p.iMaxWidth = 177; }, IKV264E_ERR_MAX_WIDTH},
      {"small height", [](IH264E_INIT_PARAM& p) { p.iMaxHeight = 62; }, IKV264E_ERR_MAX_HEIGHT},
      {"too many macroblocks", [](IH264E_INIT_PARAM& p) { p.iMaxWidth = 4096, p.iMaxHeight = 4096; },
       IKV264E_ERR_MAX_HEIGHT},
      {"three references", [](IH264E_INIT_PARAM& p) { p.iRefNum = 3; }, IKV264E_ERR_REF_COUNT},
      {"five threads", [](IH264E_INIT_PARAM& p) { p.iThreadNum = 5; }, IKV264E_ERR_THREADS},
      {"17 pictures", [](IH264E_INIT_PARAM& p) { p.iShortTermRefFrmCnt = 9, p.iLongTermRefFrmCnt = 8; },
       IKV264E_ERR_REF_COUNT},
      {"long-term without interval", [](IH264E_INIT_PARAM& p) { p.iLongTermRefFrmCnt = 2; }, IKV264E_ERR_REF_COUNT},
      {"no stream callback", [](IH264E_INIT_PARAM& p) { p.StreamFxn = nullptr; }, IKV264E_ERR_STREAM_FXN},
      {"no log callback", [](IH264E_INIT_PARAM& p) { p.LogFxn = nullptr; }, IKV264E_ERR_LOG_FXN},
  };
  // A new harness for each case keeps its block count separate, so a block left behind by one
  // refused record cannot be hidden or blamed on another.
  for (const Case& c : cases) {
    Harness h;
    IH264E_INIT_PARAM p = h.DefaultInit(176, 144);
    c.change(p);
    EXPECT_EQ(h.Create(p), c.code) << c.what;
    // A refused Create must have returned whatever it took through the allocation callback, since
    // the caller has no handle to delete afterwards.
    EXPECT_EQ(h.live_blocks(), 0) << c.what;
  }
  IKV264E_HANDLE handle = nullptr;
  EXPECT_EQ(IKV264E_Create(&handle, nullptr), IKV264E_ERR_NULL_ARG);
}

// The handle is made for 1280x720, which is 80 x 45 = 3600 macroblocks. The 3840x224 case is only
// 240 x 14 = 3360, so a macroblock count alone would let it through; it is refused because its
// rows are longer than the handle was created for.
TEST(EncoderApi, ControlChecksLeaveTheHandleUsable) {
  Harness h;
  ASSERT_EQ(h.Create(h.DefaultInit(1280, 720)), 0);
  // The other cases lean on these values: a peak of 999 is wrong because the rate is 1000, and a
  // stride of 1278 because the width is 1280.
  const IH264E_CTRL_PARAM good = Harness::DefaultControl(1280, 720, 1000);
  struct Case {
    const char* what;
    void (*change)(IH264E_CTRL_PARAM&);
    int32_t code;
  } cases[] = {
      {"quality", [](IH264E_CTRL_PARAM& c) { c.iQualityLevel = 3; }, IKV264E_ERR_QUALITY},
      {"wide and flat: same macroblocks, larger rows",
       [](IH264E_CTRL_PARAM& c) { c.iImgWidth = 3840, c.iImgHeight = 224, c.iImgStride = 3840; },
       IKV264E_ERR_IMG_HEIGHT},
      {"stride", [](IH264E_CTRL_PARAM& c) { c.iImgStride = 1278; }, IKV264E_ERR_IMG_STRIDE},
      {"cabac in baseline", [](IH264E_CTRL_PARAM& c) { c.bCabac = 1; }, IKV264E_ERR_CABAC},
      {"8x8 in main", [](IH264E_CTRL_PARAM& c) { c.eProfile = 77, c.bDct8x8 = 1; }, IKV264E_ERR_DCT8X8},
      {"bit rate", [](IH264E_CTRL_PARAM& c) { c.iBitRate = 9; }, IKV264E_ERR_BIT_RATE},
      {"peak below rate", [](IH264E_CTRL_PARAM& c) { c.iMaxBitRate = 999; }, IKV264E_ERR_MAX_BIT_RATE},
      {"NaN frame rate", [](IH264E_CTRL_PARAM& c) { c.fFrameRate = std::numeric_limits<float>::quiet_NaN(); },
       IKV264E_ERR_FRAME_RATE},
      {"NaN peak ratio", [](IH264E_CTRL_PARAM& c) { c.fPeakRatio = std::numeric_limits<float>::quiet_NaN(); },
       IKV264E_ERR_PEAK_RATIO},
      {"infinite peak ratio", [](IH264E_CTRL_PARAM& c) { c.fPeakRatio = std::numeric_limits<float>::infinity(); },
       IKV264E_ERR_PEAK_RATIO},
      {"negative rc type", [](IH264E_CTRL_PARAM& c) { c.eRcType = -1; }, IKV264E_ERR_RC_TYPE},
      {"slice bytes", [](IH264E_CTRL_PARAM& c) { c.iSliceBytes = 99; }, IKV264E_ERR_SLICE_BYTES},
      {"qp range", [](IH264E_CTRL_PARAM& c) { c.iMinQP = 40, c.iMaxQP = 30; }, IKV264E_ERR_QP_RANGE},
      {"desktop share outside VBR", [](IH264E_CTRL_PARAM& c) { c.iDesktopShare = 1; }, IKV264E_ERR_DESKTOP_SHARE},
  };
  // Each case changes a fresh copy of the good record. All the refused records go to the same
  // handle, which is what lets the calls after the loop show that a refusal leaves no trace.
  for (const Case& c : cases) {
    IH264E_CTRL_PARAM ctrl = good;
    c.change(ctrl);
    EXPECT_EQ(h.Control(ctrl), c.code) << c.what;
  }
  // Turned on its side the picture has the same macroblocks and fits the planes.
  IH264E_CTRL_PARAM portrait = good;
  // 720x1280 is 45 x 80 macroblocks, again 3600. Width, height and stride are changed together
  // because the stride must cover the new width.
  portrait.iImgWidth = 720;
  portrait.iImgHeight = 1280;
  portrait.iImgStride = 720;
  EXPECT_EQ(h.Control(portrait), 0);
  // Going back to landscape must also work, as the scene encoded next is 1280x720.
  EXPECT_EQ(h.Control(good), 0);
  ovx_test::TestScene scene(1280, 720);
  EXPECT_EQ(h.Encode(scene.Picture(0), nullptr), 0);
  // Unknown command and null record.
  IH264E_CTRL_PARAM get{};
  // Command 7 comes with a valid record and the get command with none. Both give the same code, so
  // a caller cannot tell the two mistakes apart by it.
  EXPECT_EQ(IKV264E_Control(h.handle(), 7, &get), IKV264E_ERR_NULL_ARG);
  EXPECT_EQ(IKV264E_Control(h.handle(), IKV264E_CTRL_GET, nullptr), IKV264E_ERR_NULL_ARG);
}

// A peak ratio has no upper limit: one whose I-picture target at the highest rate would not fit in the rate
// control's arithmetic is taken, and the target saturates.
TEST(EncoderApi, LargePeakRatiosAtTheHighestRateEncode) {
  // At 30000 kbit/s and one picture a second, a picture has 30 million bits on average. Fifty
  // times that is 1.5e9, which still fits in an int32_t; 1e30 times that is beyond any 64-bit
  // integer, and the largest float times that is beyond float itself.
  for (const float ratio : {50.0f, 1e30f, std::numeric_limits<float>::max()}) {
    Harness h;
    ASSERT_EQ(h.Create(h.DefaultInit(176, 144)), 0);
    IH264E_CTRL_PARAM ctrl = Harness::DefaultControl(176, 144, 30000);
    ctrl.fFrameRate = 1;
    ctrl.fPeakRatio = ratio;
    ASSERT_EQ(h.Control(ctrl), 0) << ratio;
    ovx_test::TestScene scene(176, 144);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(h.Encode(scene.Picture(i), nullptr), 0) << ratio;
    EXPECT_TRUE(CheckStream(h.delivered().bytes).ok) << ratio;
  }
}

// The handle is created 720 wide and 1280 high and then given 1280x720 pictures, the opposite turn
// to the one in ControlChecksLeaveTheHandleUsable. Two pictures are coded so that one of them
// predicts from a stored reference in the turned layout.
TEST(EncoderApi, PortraitPictureOnALandscapeHandleEncodes) {
  Harness h;
  ASSERT_EQ(h.Create(h.DefaultInit(720, 1280)), 0);
  ASSERT_EQ(h.Control(Harness::DefaultControl(1280, 720, 2000)), 0);
  ovx_test::TestScene scene(1280, 720);
  for (int i = 0; i < 2; ++i) ASSERT_EQ(h.Encode(scene.Picture(i), nullptr), 0);
  EXPECT_TRUE(CheckStream(h.delivered().bytes).ok);
}

// Reading the control record works before one has been set and then gives zeros. Rates go in as
// kbit/s and come out as bit/s.
TEST(EncoderApi, ControlGetReportsBitsPerSecondAndTwentyFields) {
  Harness h;
  ASSERT_EQ(h.Create(h.DefaultInit(176, 144)), 0);
  IH264E_CTRL_PARAM get;
  // The fill pattern shows which fields the call writes: an untouched 32-bit field still reads
  // 0x5A5A5A5A, while a written one reads as the handle's value.
  std::memset(&get, 0x5A, sizeof get);
  ASSERT_EQ(IKV264E_Control(h.handle(), IKV264E_CTRL_GET, &get), 0);
  EXPECT_EQ(get.iImgWidth, 0);
  EXPECT_EQ(get.temporallayer_num, 0);
  EXPECT_EQ(get.iSmallPFrame_num, 0x5A5A5A5A) << "fields 21 to 30 stay as the caller left them";
  IH264E_CTRL_PARAM ctrl = Harness::DefaultControl(176, 144, 500);
  // A peak of 100000 kbit/s is accepted and then limited: ten times 500 kbit/s is 5000 kbit/s, so
  // 5000000 is read back below.
  ctrl.iMaxBitRate = 100000;
  ASSERT_EQ(h.Control(ctrl), 0);
  ovx_test::TestScene scene(176, 144);
  ASSERT_EQ(h.Encode(scene.Picture(0), nullptr), 0);
  ASSERT_EQ(IKV264E_Control(h.handle(), IKV264E_CTRL_GET, &get), 0);
  EXPECT_EQ(get.iBitRate, 500000);
  EXPECT_EQ(get.iMaxBitRate, 5000000) << "the peak is capped at ten times the rate";
  EXPECT_EQ(get.fSkipThresh, 3.0f);
}

// A first Create that succeeds tells how many allocations a set-up makes. Create is then repeated
// once for each of them with that one failing, so each clean-up path inside it is taken. This
// needs the number and order of allocations to be the same on each run.
TEST(EncoderApi, FailingEachAllocationInTurnLeaksNothing) {
  // Slice threads, and long-term references beside the most short-term ones, at a size that is no whole number of
  // macroblocks.
  auto configure = [](Harness& h, int which) {
    // The second set-up is 200x120, or 12.5 by 7.5 macroblocks, so both sides have to be rounded
    // up.
    IH264E_INIT_PARAM p = h.DefaultInit(which == 0 ? 176 : 200, which == 0 ? 144 : 120);
    p.iThreadNum = which == 0 ? 2 : 4;
    if (which == 1) {
      p.iRefNum = 2;
      // 15 short-term pictures and 1 long-term one make 16, the most the record check lets
      // through; InitRecordChecks shows 17 being refused.
      p.iShortTermRefFrmCnt = 15;
      p.iLongTermRefFrmCnt = 1;
      p.iLongTermRefFrmInterval = 10;
    }
    return p;
  };
  for (int which = 0; which < 2; ++which) {
    Harness probe;
    ASSERT_EQ(probe.Create(configure(probe, which)), 0);
    // The total is taken before Destroy and covers Create alone, the only call repeated in the
    // loop below.
    const int total = probe.allocations();
    EXPECT_GT(total, 1);
    probe.Destroy();
    EXPECT_EQ(probe.live_blocks(), 0);
    for (int n = 1; n <= total; ++n) {
      Harness h;
      // The failure has to be armed before Create, because that is where the allocations are made.
      // Counting starts at 1, so n equal to the total fails the last one.
      h.FailAllocation(n);
      EXPECT_EQ(h.Create(configure(h, which)), IKV264E_ERR_NO_MEMORY) << which << " " << n;
      EXPECT_EQ(h.live_blocks(), 0) << which << " " << n;
    }
  }
}

// A handle's tables and buffers come as a few large blocks: small ones, made on the thread that creates the
// encoder and freed on whichever deletes it, would stay behind in the C library's arenas.
TEST(EncoderApi, CreateTakesAFewLargeBlocks) {
  // The limit on blocks grows with picture size, threads and short-term references, as each of
  // them may need storage of its own.
  struct Case {
    int width, height, threads, short_term;
    size_t max_blocks;  // the planes of the reference store have blocks of their own
  };
  for (const Case& c : {Case{176, 144, 1, 1, 8}, Case{640, 360, 2, 2, 30}, Case{1280, 720, 4, 4, 54}}) {
    Harness h;
    IH264E_INIT_PARAM p = h.DefaultInit(c.width, c.height);
    p.iThreadNum = c.threads;
    p.iShortTermRefFrmCnt = c.short_term;
    ASSERT_EQ(h.Create(p), 0);
    const std::vector<uint32_t>& sizes = h.allocation_sizes();
    EXPECT_LE(sizes.size(), c.max_blocks) << c.width;
    // The smallest block allowed is 65536 bytes. The check is made block by block, since a good
    // average could hide a small one.
    for (size_t i = 0; i < sizes.size(); ++i) EXPECT_GE(sizes[i], 64u * 1024) << c.width << " block " << i;
    h.Destroy();
    EXPECT_EQ(h.live_blocks(), 0);
  }
}

// Everything is allocated at create: neither Control nor Encode allocates, whatever the set-up asks for.
TEST(EncoderApi, EncodeAllocatesNothing) {
  // Each row turns on features that need working storage: CABAC with several threads, slices
  // limited in bytes together with iMIR, and temporal layers with long-term references. Storage
  // put off until first use would show up in one of the counts.
  struct Case {
    int threads;
    bool cabac;
    int slice_bytes;
    int mir;
    bool layers;
    bool long_term;
  };
  const Case cases[] = {{1, false, 0, 0, false, false},
                        {3, true, 0, 0, false, false},
                        {1, false, 1000, 3, false, false},
                        {1, true, 0, 0, true, true}};
  for (const Case& c : cases) {
    Harness h;
    IH264E_INIT_PARAM init = h.DefaultInit(352, 288);
    init.iThreadNum = c.threads;
    init.iShortTermRefFrmCnt = c.layers ? 2 : 1;
    init.iLongTermRefFrmCnt = c.long_term ? 1 : 0;
    init.iLongTermRefFrmInterval = c.long_term ? 10 : 0;
    ASSERT_EQ(h.Create(init), 0);
    // Taken right after Create, so the calls to Control are held to the same rule as the calls to
    // Encode.
    const int after_create = h.allocations();
    IH264E_CTRL_PARAM ctrl = Harness::DefaultControl(352, 288, 1500);
    ctrl.eProfile = c.cabac ? 77 : 66;
    ctrl.bCabac = c.cabac;
    ctrl.iSliceBytes = c.slice_bytes;
    ctrl.iMIR = c.mir;
    if (c.layers) {
      ctrl.svc_extension_flag = 1;
      ctrl.temporallayer_num = 3;
      ctrl.iSmallPFrame_num = 1;
    }
    ovx_test::TestScene scene(352, 288);
    std::vector<ovx_test::I420Picture> pictures;
    pictures.reserve(10);
    // Making a picture fills vectors, which goes through operator new. All ten are made before the
    // count starts.
    for (int i = 0; i < 10; ++i) pictures.push_back(scene.Picture(i));
    // The collector's own growth is not the library's.
    Delivered& d = h.delivered();
    // The stream callback appends to these vectors during Encode. Without the room reserved here
    // their growth would be counted against the library.
    d.bytes.reserve(1 << 20);
    d.units.reserve(4096);
    d.context_index.reserve(4096);
    d.unit_sizes.reserve(4096);
    // This is the second of two counts: the harness sees what is asked for through the allocation
    // callback, and this one sees C++ allocations anywhere in the process, which would bypass that
    // callback.
    const long news_before = GlobalNewCount();
    for (int i = 0; i < 10; ++i) {
      // The rate falls from 1500 to 600 at picture 4, so a real change of control is covered as
      // well as the repeated identical record.
      ctrl.iBitRate = i < 4 ? 1500 : 600;
      ASSERT_EQ(h.Control(ctrl), 0);
      const ovx_test::I420Picture& pic = pictures[static_cast<size_t>(i)];
      IH264E_INARGS in{};
      in.pucY = pic.y.data();
      in.pucU = pic.u.data();
      in.pucV = pic.v.data();
      // Events are spread over the run: a forced IDR picture at 5, a marking request at 6 and a
      // request to predict from a long-term picture at 8. An index of -1 asks for nothing.
      in.bForceIdr = i == 5 ? 1 : 0;
      in.bCurFrmMarkLTR = c.long_term && i == 6 ? 1 : 0;
      in.bRefBaseLTRF = c.long_term && i == 8 ? 1 : 0;
      in.iLTRFIdxArray[0] = c.long_term && i == 8 ? 12 : -1;
      IH264E_OUTARGS out{};
      ASSERT_EQ(IKV264E_Encode(h.handle(), &in, &out), 0) << i;
      if (c.long_term && i == 9) {
        // This proves that the long-term path was really taken. Without it the allocation counts
        // could hold simply because the feature never came into play.
        EXPECT_EQ(out.bUsedLTR, 1);
      }
    }
    EXPECT_EQ(h.allocations(), after_create) << c.threads << " threads";
    EXPECT_EQ(GlobalNewCount(), news_before) << c.threads << " threads";
  }
}

// Type 3 is an IDR picture and 0 a predicted one. The interval of 4 gives IDR pictures at 0 and 4,
// and the forced one at 6 restarts the count: the next would be due at 10, so picture 8 is
// predicted.
TEST(EncoderApi, KeyIntervalAndForcedIdr) {
  Harness h;
  ASSERT_EQ(h.Create(h.DefaultInit(176, 144)), 0);
  IH264E_CTRL_PARAM ctrl = Harness::DefaultControl(176, 144, 300);
  ctrl.iKeyInterval = 4;
  ASSERT_EQ(h.Control(ctrl), 0);
  ovx_test::TestScene scene(176, 144);
  std::vector<int> types;
  for (int i = 0; i < 10; ++i) {
    // The rate changes at picture 8, which would have been an IDR picture if the forced one had
    // not restarted the interval, so an IDR picture here would point to either mistake.
    if (i == 8) {
      // A rate change is applied without a new IDR picture.
      ctrl.iBitRate = 200;
      ASSERT_EQ(h.Control(ctrl), 0);
    }
    IH264E_OUTARGS out{};
    ASSERT_EQ(h.Encode(scene.Picture(i), &out, i == 6), 0);
    types.push_back(out.eFrmType);
  }
  const std::vector<int> expect = {3, 0, 0, 0, 3, 0, 3, 0, 0, 0};
  EXPECT_EQ(types, expect);
  const StreamInfo info = CheckStream(h.delivered().bytes);
  ASSERT_TRUE(info.ok) << info.error;
  // One sequence parameter set goes with each IDR picture: those at 0, 4 and 6.
  EXPECT_EQ(info.sps_count, 3);
}

// A picture that nothing predicts from is filtered only for a caller that keeps the reconstruction;
// for the others it has none. The stream is the same either way.
TEST(EncoderApi, ReconstructionOfPicturesNothingPredictsFrom) {
  // The reference column says which pictures later ones may predict from. With three layers these
  // are the even pictures; with a key interval of 1 there are none, since each picture starts
  // afresh.
  struct Case {
    const char* what;
    int layers, key_interval;
    bool reference[8];
  } cases[] = {
      {"three layers", 3, 0, {true, false, true, false, true, false, true, false}},
      {"every picture an IDR picture", 1, 1, {false, false, false, false, false, false, false, false}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> streams[2];
    // Each set-up is coded twice, without and with bGetRecFrame, and the two streams are compared
    // at the end.
    for (int keep = 0; keep < 2; ++keep) {
      Harness h;
      IH264E_INIT_PARAM init = h.DefaultInit(176, 144);
      init.iShortTermRefFrmCnt = 2;
      init.bGetRecFrame = keep;
      ASSERT_EQ(h.Create(init), 0);
      IH264E_CTRL_PARAM ctrl = Harness::DefaultControl(176, 144, 300);
      ctrl.iKeyInterval = c.key_interval;
      if (c.layers > 1) {
        ctrl.svc_extension_flag = 1;
        ctrl.temporallayer_num = c.layers;
        ctrl.iSmallPFrame_num = 1;
      }
      ASSERT_EQ(h.Control(ctrl), 0);
      ovx_test::TestScene scene(176, 144);
      for (int i = 0; i < 8; ++i) {
        IH264E_OUTARGS out{};
        ASSERT_EQ(h.Encode(scene.Picture(i), &out), 0);
        // A caller that asked for reconstructions gets one for each picture. Otherwise the
        // pointers are set only for reference pictures, so such a caller has to test them for
        // null.
        const bool shown = keep || c.reference[i];
        EXPECT_EQ(out.pucRecY != nullptr, shown) << c.what << " keep " << keep << " picture " << i;
        EXPECT_EQ(out.pucRecUV != nullptr, shown) << c.what << " keep " << keep << " picture " << i;
      }
      streams[keep] = h.delivered().bytes;
    }
    EXPECT_TRUE(streams[0] == streams[1]) << c.what;
  }
}

// Ten pictures let the quality settle and six more are measured. The figures for the six are the
// difference between the whole stream and its first part.
TEST(EncoderApi, StillPictureIsAlmostAllSkip) {
  Harness h;
  ASSERT_EQ(h.Create(h.DefaultInit(352, 288)), 0);
  ASSERT_EQ(h.Control(Harness::DefaultControl(352, 288, 500)), 0);
  const ovx_test::I420Picture still = ovx_test::TestScene(352, 288).Picture(3);
  // The rate control first spends the spare rate refining the picture down to its lowest QP.
  for (int i = 0; i < 10; ++i) ASSERT_EQ(h.Encode(still, nullptr), 0);
  // This size falls between two pictures, so the bytes before it form a stream that can be parsed
  // by itself.
  const size_t settled = h.delivered().bytes.size();
  for (int i = 0; i < 6; ++i) ASSERT_EQ(h.Encode(still, nullptr), 0);
  const StreamInfo all = CheckStream(h.delivered().bytes);
  ASSERT_TRUE(all.ok) << all.error;
  // Once the reconstruction has settled, the pictures are skipped nearly whole.
  int skipped_late = 0, mbs_late = 0;
  // With one slice to a picture, the last six slices are the six measured pictures. The check on
  // mbs_late confirms this: 352x288 is 22 x 18 = 396 macroblocks, and six times that is 2376.
  for (size_t i = all.slices.size() - 6; i < all.slices.size(); ++i) mbs_late += all.slices[i].mbs;
  const StreamInfo early = CheckStream(std::span<const uint8_t>(h.delivered().bytes.data(), settled));
  skipped_late = all.skip - early.skip;
  EXPECT_EQ(mbs_late, 6 * 22 * 18);
  // 2376 * 95 / 100 is 2257 in integers, so at least 2258 of the macroblocks must be skipped.
  EXPECT_GT(skipped_late, mbs_late * 95 / 100);
  // The limit is on the sum, 600 bytes for six pictures, headers included.
  EXPECT_LT(h.delivered().bytes.size() - settled, 6 * 100u);
}

TEST(EncoderApi, VersionAndLongTermIndices) {
  CODEC_VERSION_INFO v;
  // The fill has no zero byte, so the string comparison passes only if the call writes the
  // terminator too.
  std::memset(&v, 0x7F, sizeof v);
  ASSERT_EQ(IKV264E_GetVersion(&v), 0);
  EXPECT_STREQ(v.CodecVersion, "LOG-Tarsio Zorav 2.2.0_KV264Enc");
  EXPECT_EQ(v.uiCompileVersion, 1916u);
  EXPECT_EQ(IKV264E_GetVersion(nullptr), IKV264E_ERR_NULL_ARG);
  Harness h;
  ASSERT_EQ(h.Create(h.DefaultInit(176, 144)), 0);
  int32_t idx[IKV264E_LTR_INDICES];
  // Like Encode, this call needs a control record first.
  EXPECT_EQ(IKV264E_GetLongIndex(h.handle(), idx), IKV264E_ERR_NOT_CONFIGURED);
  ASSERT_EQ(h.Control(Harness::DefaultControl(176, 144, 300)), 0);
  ASSERT_EQ(h.Encode(ovx_test::TestScene(176, 144).Picture(0), nullptr), 0);
  ASSERT_EQ(IKV264E_GetLongIndex(h.handle(), idx), 0);
  // Long-term references are off here, so even after an IDR picture each entry reads -1, meaning
  // unused.
  for (int32_t i : idx) EXPECT_EQ(i, -1);
}

// The parameter set request takes its callbacks from its own record instead of a harness, so its
// blocks are counted here. The count must be back at 0 once the calls are done.
int g_live_blocks = 0;
void* TestMalloc(uintptr_t, uintptr_t, uint32_t n) {
  ++g_live_blocks;
  return std::malloc(n);
}
void TestFree(uintptr_t, uintptr_t, void* p) {
  --g_live_blocks;
  std::free(p);
}
void TestLog(uintptr_t, uintptr_t, int32_t, const char*, ...) {}

// Parameter sets can be had without an encoder handle. One record is changed from call to call, so
// each call keeps what the earlier ones set.
TEST(EncoderApi, ParameterSetsOnRequest) {
  IH264E_SPSPPS_PARAM r{};
  r.eProfile = 100;
  r.iLevel = 14;
  r.iMaxWidth = 1280;
  r.iMaxHeight = 720;
  r.iRefNum = 16;
  r.MallocFxn = TestMalloc;
  r.FreeFxn = TestFree;
  r.LogFxn = TestLog;
  uint8_t buf[IKV264E_SPSPPS_BYTES];
  uint32_t bytes = 0;
  // An iLevel of 14 is refused with the general argument code, while 9 is accepted two lines down.
  EXPECT_EQ(IKV264E_GetSpsPps(&r, buf, &bytes), IKV264E_ERR_NULL_ARG);
  r.iLevel = 9;
  ASSERT_EQ(IKV264E_GetSpsPps(&r, buf, &bytes), 0);
  const StreamInfo info = CheckStream(std::span<const uint8_t>(buf, bytes));
  ASSERT_TRUE(info.ok) << info.error;
  EXPECT_EQ(info.sps_count, 1);
  EXPECT_EQ(info.pps_count, 1);
  // The requested reference count appears unchanged in the stream. The 720 rows make 45 rows of
  // macroblocks, with none left over to crop.
  EXPECT_EQ(info.max_num_ref_frames, 16);
  EXPECT_EQ(info.mb_height, 45);
  // The request goes through the control check: a picture wider than any input stride, or CABAC in
  // Baseline, is refused, and the temporary context is given back each time.
  r.iMaxWidth = 3842;
  r.iMaxHeight = 64;
  EXPECT_EQ(IKV264E_GetSpsPps(&r, buf, &bytes), IKV264E_ERR_IMG_STRIDE);
  // Only the width is put back and the height stays 64. That is still a valid size, so the next
  // refusal comes from CABAC alone.
  r.iMaxWidth = 1280;
  r.eProfile = 66;
  r.bCabac = 1;
  EXPECT_EQ(IKV264E_GetSpsPps(&r, buf, &bytes), IKV264E_ERR_CABAC);
  // Checked once, after both refusals and successes, so it covers the clean-up on either path.
  EXPECT_EQ(g_live_blocks, 0);
}

// Kept at file level because the log callback is a plain function; the test empties it before each
// picture.
std::vector<std::string> g_debug_lines;

// Formats the message as the library would print it and keeps those that begin with the nine
// characters "Debug log". Other messages are dropped, so the line counts in the test depend only
// on the debug steps. Text past 255 characters is cut off.
void KeepDebugLines(uintptr_t, uintptr_t, int32_t, const char* fmt, ...) {
  char line[256];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(line, sizeof line, fmt, args);
  va_end(args);
  if (std::strncmp(line, "Debug log", 9) == 0) g_debug_lines.emplace_back(line);
}

// Each picture's steps in the debug log: with two slice threads the running size after each band's units
// ends at the picture's size; a size of whole macroblocks is not copied.
TEST(EncoderThreads, DebugLogFollowsThePicture) {
  // 180 is 11.25 macroblocks, so the picture is copied to fill up the last column and that step is
  // logged; 176 is exactly 11 and is read in place. The height of 144 is 9 macroblocks in both
  // cases.
  for (const int width : {180, 176}) {
    Harness h;
    IH264E_INIT_PARAM init = h.DefaultInit(width, 144);
    init.iThreadNum = 2;
    init.LogFxn = KeepDebugLines;
    ASSERT_EQ(h.Create(init), 0);
    ASSERT_EQ(h.Control(Harness::DefaultControl(width, 144, 300)), 0);
    ovx_test::TestScene scene(width, 144);
    for (int i = 0; i < 2; ++i) {
      // Lines from Create, Control or the picture before would shift the positions checked below.
      g_debug_lines.clear();
      IH264E_OUTARGS out{};
      ASSERT_EQ(h.Encode(scene.Picture(i), &out), 0);
      ASSERT_EQ(g_debug_lines.size(), width == 180 ? 8u : 7u);
      // The copy line comes first when present, so the other seven are found one place further on.
      const size_t at = width == 180 ? 1 : 0;
      if (at) {
        EXPECT_EQ(g_debug_lines[0], "Debug log : copy frame\n");
      }
      EXPECT_EQ(g_debug_lines[at], "Debug log : get list buffer and update frame\n");
      EXPECT_EQ(g_debug_lines[at + 1], "Debug log : frame RC starting!\n");
      EXPECT_EQ(g_debug_lines[at + 2], "Debug log : slices encoding!\n");
      EXPECT_EQ(g_debug_lines[at + 3], "Debug log : slices encoding!\n");
      int first = 0, second = 0;
      EXPECT_EQ(std::sscanf(g_debug_lines[at + 4].c_str(), "Debug log : frame size %d", &first), 1);
      EXPECT_EQ(std::sscanf(g_debug_lines[at + 5].c_str(), "Debug log : frame size %d", &second), 1);
      EXPECT_GT(first, 0);
      // The sizes are running totals, not the size of each band: the second includes the first and
      // must equal the byte count reported to the caller.
      EXPECT_GT(second, first);
      EXPECT_EQ(static_cast<uint32_t>(second), out.uiFrameBytes);
      EXPECT_EQ(g_debug_lines[at + 6], "Debug log : frame RC end!\n");
    }
  }
}

// Several slice threads give the same bytes on every run.
TEST(EncoderThreads, SameBytesOnEveryRun) {
  // The first run sets the expected bytes and the other two must match them, whatever order the
  // threads happen to finish in.
  std::vector<uint8_t> first;
  for (int run = 0; run < 3; ++run) {
    Harness h;
    IH264E_INIT_PARAM init = h.DefaultInit(320, 240);
    init.iThreadNum = 3;
    ASSERT_EQ(h.Create(init), 0);
    ASSERT_EQ(h.Control(Harness::DefaultControl(320, 240, 600)), 0);
    ovx_test::TestScene scene(320, 240);
    for (int i = 0; i < 6; ++i) ASSERT_EQ(h.Encode(scene.Picture(i), nullptr), 0);
    // Units arrive in context order after the bands have joined.
    const auto& ctx = h.delivered().context_index;
    for (size_t i = 1; i < ctx.size(); ++i) {
      // NAL type 1 is a slice of a picture that is not IDR. Parameter sets and IDR slices are
      // passed over, as the rule is checked on these units alone. With three threads the indices
      // run 0, 1, 2 and then start again at 0 for the next picture.
      if (h.delivered().units[i].eNalType == 1) {
        EXPECT_TRUE(ctx[i] == 0 || ctx[i] == ctx[i - 1] + 1);
      }
    }
    if (run == 0) {
      first = h.delivered().bytes;
    } else {
      EXPECT_EQ(h.delivered().bytes, first);
    }
  }
}

}  // namespace
}  // namespace ovx_h264e_test

namespace ovx_h264e_test {
namespace {

// Follows one long-term picture through eight steps, one picture each. POC advances by 2 a
// picture, so picture 3, marked on request, reports 6, and picture 6 asks for it by that number. A
// POC of 40 would belong to picture 20, which has not been coded.
TEST(LongTermReferences, MarkUseAndReport) {
  Harness h;
  IH264E_INIT_PARAM init = h.DefaultInit(176, 144);
  init.iShortTermRefFrmCnt = 2;
  init.iLongTermRefFrmCnt = 1;
  init.iLongTermRefFrmInterval = 10;
  ASSERT_EQ(h.Create(init), 0);
  ASSERT_EQ(h.Control(Harness::DefaultControl(176, 144, 300)), 0);
  ovx_test::TestScene scene(176, 144);
  struct Step {
    int mark, use, poc;
    int marked, used, marked_poc;
  } steps[] = {
      {0, 0, -1, 1, 0, 0},   // an IDR picture is marked
      {0, 0, -1, 0, 1, -1},  // the next one predicts from it unasked
      {0, 0, -1, 0, 0, -1}, {1, 0, -1, 1, 0, 6}, {0, 0, -1, 0, 1, -1},
      {0, 0, -1, 0, 0, -1}, {0, 1, 6, 0, 1, -1},  // asked by POC
      {0, 1, 40, 0, 0, -1},                       // no such picture: the short-term list
  };
  for (const Step& s : steps) {
    // The step number is worked out from the address of s, so the loop must go over the array by
    // reference; a copy would give a meaningless difference.
    const ovx_test::I420Picture pic = scene.Picture(static_cast<int>(&s - steps));
    IH264E_INARGS in{};
    in.pucY = pic.y.data();
    in.pucU = pic.u.data();
    in.pucV = pic.v.data();
    in.bCurFrmMarkLTR = s.mark;
    in.bRefBaseLTRF = s.use;
    in.iLTRFIdxArray[0] = s.poc;
    IH264E_OUTARGS out{};
    ASSERT_EQ(IKV264E_Encode(h.handle(), &in, &out), 0);
    EXPECT_EQ(out.bMarkedLTR, s.marked) << (&s - steps);
    EXPECT_EQ(out.bUsedLTR, s.used) << (&s - steps);
    EXPECT_EQ(out.iMarkedLtrPoc, s.marked_poc) << (&s - steps);
  }
  int32_t idx[IKV264E_LTR_INDICES];
  ASSERT_EQ(IKV264E_GetLongIndex(h.handle(), idx), 0);
  // The list holds long-term indices, not POCs: the picture kept has POC 6 but index 0, the only
  // index when one long-term picture is allowed.
  EXPECT_EQ(idx[0], 0);
  EXPECT_EQ(idx[1], -1);
  const StreamInfo info = CheckStream(h.delivered().bytes);
  ASSERT_TRUE(info.ok) << info.error;
  // Marking without a request is refused while long-term references are off.
  Harness off;
  ASSERT_EQ(off.Create(off.DefaultInit(176, 144)), 0);
  ASSERT_EQ(off.Control(Harness::DefaultControl(176, 144, 300)), 0);
  const ovx_test::I420Picture pic = scene.Picture(0);
  IH264E_INARGS in{};
  in.pucY = pic.y.data();
  in.pucU = pic.u.data();
  in.pucV = pic.v.data();
  in.bCurFrmMarkLTR = 1;
  IH264E_OUTARGS out{};
  EXPECT_EQ(IKV264E_Encode(off.handle(), &in, &out), IKV264E_ERR_NULL_ARG);
  in.bCurFrmMarkLTR = 0;
  // The marking request is withdrawn first, so this refusal is due to the -2 alone. The lowest
  // value accepted is -1.
  in.iLTRFIdxArray[0] = -2;
  EXPECT_EQ(IKV264E_Encode(off.handle(), &in, &out), IKV264E_ERR_NULL_ARG);
  in.iLTRFIdxArray[0] = -1;
  EXPECT_EQ(IKV264E_Encode(off.handle(), &in, &out), 0) << "the handle stays usable";
}

// Three layers (nal_ref_idc 2, 0, 1, 0): requests on pictures above the base layer wait for the next
// base picture, and pictures next to the newest long-term picture in the pattern predict from it.
TEST(LongTermReferences, RequestsWaitForTheBaseLayer) {
  // Base pictures are 0, 4, 8, 12 and 16. After a marked base picture n, pictures n+1, n+2 and n+4
  // predict from it and n+3 does not, as the steps show for n = 0 and n = 8.
  Harness h;
  IH264E_INIT_PARAM init = h.DefaultInit(176, 144);
  init.iShortTermRefFrmCnt = 2;
  init.iLongTermRefFrmCnt = 1;
  init.iLongTermRefFrmInterval = 10;
  ASSERT_EQ(h.Create(init), 0);
  IH264E_CTRL_PARAM ctrl = Harness::DefaultControl(176, 144, 300);
  ctrl.svc_extension_flag = 1;
  ctrl.temporallayer_num = 3;
  ctrl.iSmallPFrame_num = 1;
  ASSERT_EQ(h.Control(ctrl), 0);
  ovx_test::TestScene scene(176, 144);
  struct Step {
    int mark, use, poc;
    int marked, used;
  };
  // Picture 16 is the proof of the delayed request. It lies eight pictures after the marked
  // picture 8, just as picture 8 lies after picture 0, and picture 8 reports no long-term use
  // because nothing had asked for it.
  const Step steps[17] = {{0, 0, -1, 1, 0},
                          {0, 0, -1, 0, 1},
                          {0, 0, -1, 0, 1},
                          {0, 0, -1, 0, 0},
                          {0, 0, -1, 0, 1},
                          {1, 0, -1, 0, 0},  // picture 5 (top layer) asks for marking: carried out by picture 8
                          {0, 0, -1, 0, 0},
                          {0, 0, -1, 0, 0},
                          {0, 0, -1, 1, 0},
                          {0, 0, -1, 0, 1},
                          {0, 0, -1, 0, 1},
                          {0, 0, -1, 0, 0},
                          {0, 0, -1, 0, 1},
                          {0, 1, 16, 0, 0},  // picture 13 asks for POC 16: picture
                                             // 16, not adjacent, predicts from it
                          {0, 0, -1, 0, 0},
                          {0, 0, -1, 0, 0},
                          {0, 0, -1, 0, 1}};
  for (int i = 0; i < 17; ++i) {
    const ovx_test::I420Picture pic = scene.Picture(i);
    IH264E_INARGS in{};
    in.pucY = pic.y.data();
    in.pucU = pic.u.data();
    in.pucV = pic.v.data();
    in.bCurFrmMarkLTR = steps[i].mark;
    in.bRefBaseLTRF = steps[i].use;
    in.iLTRFIdxArray[0] = steps[i].poc;
    IH264E_OUTARGS out{};
    ASSERT_EQ(IKV264E_Encode(h.handle(), &in, &out), 0);
    EXPECT_EQ(out.bMarkedLTR, steps[i].marked) << i;
    EXPECT_EQ(out.bUsedLTR, steps[i].used) << i;
    // A marked picture reports its own POC, not that of the picture that made the request: the
    // request from picture 5 is reported by picture 8 as POC 16. That is the number picture 13
    // then asks for.
    EXPECT_EQ(out.iMarkedLtrPoc, steps[i].marked ? 2 * i : -1) << i;
  }
  const StreamInfo info = CheckStream(h.delivered().bytes);
  ASSERT_TRUE(info.ok) << info.error;
}

}  // namespace
}  // namespace ovx_h264e_test

namespace ovx_h264e_test {
namespace {

void* PaMalloc(uintptr_t, uintptr_t, uint32_t n) { return std::malloc(n); }
void PaFree(uintptr_t, uintptr_t, void* p) { std::free(p); }
void PaLog(uintptr_t, uintptr_t, int32_t, const char*, ...) {}

// The handle remembers the picture of the call before, so the results depend on the order of the
// calls: first a picture alone, then the same again, then a different one, then an IDR picture.
TEST(PreAnalyser, StillPicturesHaveNoMotionAndChangesShowUp) {
  IH264PREA_INIT_PARAM p{};
  p.iMaxWidth = 176;
  p.iMaxHeight = 144;
  p.MallocFxn = PaMalloc;
  p.FreeFxn = PaFree;
  p.LogFxn = PaLog;
  IKV264PREA_HANDLE h = nullptr;
  // One below the smallest width. The right width is put back before the Create that has to
  // succeed.
  p.iMaxWidth = 63;
  EXPECT_EQ(IKV264PreA_Create(&h, &p), IKV264E_ERR_MAX_WIDTH);
  p.iMaxWidth = 176;
  ASSERT_EQ(IKV264PreA_Create(&h, &p), 0);
  ovx_test::TestScene scene(176, 144);
  const ovx_test::I420Picture a = scene.Picture(0), b = scene.Picture(5);
  // The first call has nothing to compare with, whatever isIdr says.
  IH264PREA_INARGS in{a.y.data(), a.u.data(), a.v.data(), 0};
  IH264PREA_OUTARGS out{};
  ASSERT_EQ(IKV264_PreAnalyse(h, &in, &out), 0);
  EXPECT_EQ(out.dIntraRatio, 1.0);
  EXPECT_EQ(out.dMotionLevel, 0.0);
  ASSERT_EQ(IKV264_PreAnalyse(h, &in, &out), 0);
  EXPECT_EQ(out.dMotionLevel, 0.0);
  // The same picture again matches completely, so no block counts as intra. This also shows that
  // the first call stored its picture even though it had nothing to compare with.
  EXPECT_EQ(out.dIntraRatio, 0.0);
  // Only the luma pointer moves to the other picture and the chroma stays, so the motion found
  // here comes from luma.
  in.pucY = b.y.data();
  ASSERT_EQ(IKV264_PreAnalyse(h, &in, &out), 0);
  EXPECT_GT(out.dMotionLevel, 0.5);
  // An IDR picture is not searched: every block counts as intra and the motion level stays.
  const double motion = out.dMotionLevel;
  in.pucY = a.y.data();
  in.isIdr = 1;
  ASSERT_EQ(IKV264_PreAnalyse(h, &in, &out), 0);
  EXPECT_EQ(out.dIntraRatio, 1.0);
  EXPECT_EQ(out.dMotionLevel, motion);
  // isIdr is a strict flag: values other than 0 and 1 are refused, not taken as true.
  in.isIdr = 2;
  EXPECT_EQ(IKV264_PreAnalyse(h, &in, &out), IKV264E_ERR_NULL_ARG);
  in.isIdr = 0;
  in.pucU = nullptr;
  EXPECT_EQ(IKV264_PreAnalyse(h, &in, &out), IKV264E_ERR_NULL_PLANE);
  EXPECT_EQ(IKV264PreA_Delete(h), 0);
  EXPECT_EQ(IKV264PreA_Delete(nullptr), IKV264E_ERR_NULL_HANDLE);
}

// Sizes near the top of int32_t are refused by the macroblock count, without wrapping on the way (the
// sanitized build stops at a signed overflow).
TEST(PreAnalyser, SizesNearTheTopOfTheRangeAreRefused) {
  // An odd value would risk being refused for its parity, before the macroblock count is reached.
  constexpr int32_t kTop = std::numeric_limits<int32_t>::max() - 1;  // even
  // The maximum less 15 is 2147483632, a multiple of 16 and the largest width to which 15 can be
  // added without overflow. The two full-size sides are about 2^27 macroblocks each, so their
  // product, 2^54, needs 64 bits.
  const struct { int32_t width, height; } cases[] = {{kTop, 64}, {64, kTop}, {kTop, kTop}, {kTop - 14, 144}};
  for (const auto& c : cases) {
    IH264PREA_INIT_PARAM p{};
    p.iMaxWidth = c.width;
    p.iMaxHeight = c.height;
    p.MallocFxn = PaMalloc;
    p.FreeFxn = PaFree;
    p.LogFxn = PaLog;
    IKV264PREA_HANDLE h = nullptr;
    // The height code is returned even when the width is the huge side, because the macroblock
    // count is reported that way.
    EXPECT_EQ(IKV264PreA_Create(&h, &p), IKV264E_ERR_MAX_HEIGHT) << c.width << " x " << c.height;
    EXPECT_EQ(h, nullptr);
  }
}

}  // namespace
}  // namespace ovx_h264e_test

namespace ovx_h264e_test {
namespace {

// The same picture with a wider row distance, at an odd or an aligned address, must code to the same
// bytes: whole aligned macroblocks are read in place with the caller's stride, the rest row by row.
TEST(EncoderInput, StrideAndAlignmentDoNotChangeTheStream) {
  // The tightly packed, aligned layout comes first and gives the expected bytes. The others change
  // one thing or both: 200 is not a multiple of 16, 208 is, and an offset of 8 breaks the
  // alignment while the stride stays the same.
  constexpr int kW = 176, kH = 144;
  struct Layout {
    int stride;
    int offset;  // bytes past a 16-byte boundary
  };
  constexpr Layout kLayouts[] = {{kW, 0}, {200, 1}, {208, 0}, {208, 8}};
  std::vector<uint8_t> reference;
  for (const Layout& layout : kLayouts) {
    SCOPED_TRACE(testing::Message() << "stride " << layout.stride << " offset " << layout.offset);
    Harness h;
    ASSERT_EQ(h.Create(h.DefaultInit(kW, kH)), 0);
    IH264E_CTRL_PARAM ctrl = Harness::DefaultControl(kW, kH, 300);
    ctrl.iImgStride = layout.stride;
    ASSERT_EQ(h.Control(ctrl), 0);
    ovx_test::TestScene scene(kW, kH);
    // Chroma rows are half as far apart as luma rows, for instance 100 bytes for a luma stride of
    // 200, because the control record holds a single stride.
    const int cs = layout.stride / 2;
    // Each plane exactly as large as its rows need, after the offset: reading past it is a fault.
    auto plane = [&](std::vector<uint8_t>& store, int rows, int row_bytes, int stride) {
      // The last row gets only its own bytes, not a full stride. For luma with stride 200 and
      // offset 1 that is 16 + 1 + 200 * 143 + 176 = 28793 bytes. The 16 spare bytes leave room for
      // the shift to a boundary, which is at most 15.
      store.assign(16 + static_cast<size_t>(layout.offset) + static_cast<size_t>(stride) * (rows - 1) + row_bytes, 0);
      const uintptr_t base = reinterpret_cast<uintptr_t>(store.data());
      // Moves up to the next 16-byte boundary and then by the offset, so the alignment is the one
      // wanted wherever the vector was placed. The pointer is good only while the vector lives and
      // is not resized.
      return store.data() + ((16 - base % 16) % 16) + layout.offset;
    };
    for (int i = 0; i < 3; ++i) {
      const ovx_test::I420Picture pic = scene.Picture(i);
      // Declared outside the helper because the pointers passed to Encode point into them.
      std::vector<uint8_t> ys, us, vs;
      uint8_t* y = plane(ys, kH, kW, layout.stride);
      uint8_t* u = plane(us, kH / 2, kW / 2, cs);
      uint8_t* v = plane(vs, kH / 2, kW / 2, cs);
      for (int r = 0; r < kH; ++r) std::copy_n(&pic.y[static_cast<size_t>(r) * kW], kW, y + r * layout.stride);
      for (int r = 0; r < kH / 2; ++r) {
        std::copy_n(&pic.u[static_cast<size_t>(r) * (kW / 2)], kW / 2, u + r * cs);
        std::copy_n(&pic.v[static_cast<size_t>(r) * (kW / 2)], kW / 2, v + r * cs);
      }
      IH264E_INARGS in{};
      in.pucY = y;
      in.pucU = u;
      in.pucV = v;
      in.iLTRFIdxArray[0] = -1;
      IH264E_OUTARGS out{};
      ASSERT_EQ(IKV264E_Encode(h.handle(), &in, &out), 0);
    }
    if (reference.empty()) {
      reference = h.delivered().bytes;
      // An empty first stream has to stop the test: the next layout would otherwise be taken as
      // the reference too, and nothing would be compared.
      ASSERT_FALSE(reference.empty());
    } else {
      EXPECT_EQ(h.delivered().bytes, reference);
    }
  }
}

}  // namespace
}  // namespace ovx_h264e_test
