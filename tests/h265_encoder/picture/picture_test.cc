// Frames and frame lists, the per-picture driver's frame types, POCs, reference lists and output record, and
// the derived header values and tables.
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "../api/encoder_fixture.h"
#include "h265_encoder/picture/coding_tables.h"
#include "h265_encoder/picture/encode_process.h"
#include "h265_encoder/picture/ref_lists.h"

namespace ovx_h265e::test {
namespace {

TEST_F(EncoderTest, FrameGeometry) {
  struct Case {
    int32_t width, height;
    int32_t luma_width;
    ptrdiff_t luma_stride, chroma_stride, lowres_stride;
  };
  // Worked for 1366: coded width 1368 plus two borders of 80 is 1528, rounded up to 1536, and
  // chroma takes half. Lowres is 684 + 160 = 844, rounded to 896. For 3712, lowres 1856 + 160 =
  // 2016 would round to 2048, yet one more step of 64 is expected.
  const Case cases[] = {{1366, 768, 1368, 1536, 768, 896}, {3712, 240, 3712, 3904, 1952, 2112}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    ASSERT_NE(Open(CreateParams(c.width, c.height), ControlParams(c.width, c.height)), nullptr);
    H265E_FRAME* f = AllocFrame(ctx_, kFrameKindInput);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->aiWidth[0], c.luma_width);
    EXPECT_EQ(f->aiStride[0], c.luma_stride);
    EXPECT_EQ(f->aiStride[1], c.chroma_stride);
    EXPECT_EQ(f->iLowresStride, c.lowres_stride);
    // The borders hold on every side.
    EXPECT_EQ(f->apucPlane[0] - f->apucAlloc[0], 80 * c.luma_stride + 80);
    // Chroma borders are half the luma ones: the first case has 40 rows of 768 plus 40 samples,
    // 30760 bytes before the first visible sample.
    EXPECT_EQ(f->apucPlane[1] - f->apucAlloc[1], 40 * c.chroma_stride + 40);
    // A fresh frame belongs to no picture, which -1 marks because 0 is a valid number and POC.
    EXPECT_EQ(f->iFrameNum, -1);
    EXPECT_EQ(f->i_disPoc, -1);
    EXPECT_EQ(H265E_Delete(ctx_), 0);
    ctx_ = nullptr;
  }
}

TEST_F(EncoderTest, UnusedFramesComeBackLastReleasedFirst) {
  ASSERT_NE(Open(), nullptr);
  H265E_FRAME* a = GetUnusedFrame(ctx_, kFrameKindInput);
  H265E_FRAME* b = GetUnusedFrame(ctx_, kFrameKindInput);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  EXPECT_EQ(a->iRefCount, 1);
  // From here the pool alone has to serve the requests; a changed call count would mean that a
  // released frame was not reused.
  const int64_t calls = Allocator::calls;
  // The list works as a stack: b goes in first and a lands on top, so a comes out first.
  ReleaseFrame(ctx_, b);
  ReleaseFrame(ctx_, a);
  EXPECT_EQ(GetUnusedFrame(ctx_, kFrameKindInput), a);
  EXPECT_EQ(GetUnusedFrame(ctx_, kFrameKindInput), b);
  EXPECT_EQ(Allocator::calls, calls);
  // A frame with two holders goes back only with the second release.
  b->iRefCount = 2;
  ReleaseFrame(ctx_, b);
  EXPECT_EQ(FrameListCount(ctx_->pstUnused[kFrameKindInput]), 0);
  ReleaseFrame(ctx_, b);
  EXPECT_EQ(FrameListCount(ctx_->pstUnused[kFrameKindInput]), 1);
}

TEST_F(EncoderTest, SynchronisedListBlocksWhenEmptyAndWhenFull) {
  ASSERT_NE(Open(), nullptr);
  SynchFrameList list{};
  // A refused size must leave the structure fit for the proper initialisation that follows.
  ASSERT_EQ(SynchFrameListInit(ctx_, &list, -1), -1);
  EXPECT_TRUE(Log::Has("iMaxSize:-1!"));
  ASSERT_EQ(SynchFrameListInit(ctx_, &list, 2), 0);
  // The list stores bare pointers, so the addresses of these integers serve as entries and their
  // values play no part.
  int entries[3] = {};
  std::atomic<void*> popped{nullptr};
  std::thread consumer([&] { popped = SynchFrameListPop(&list); });
  // The pause lets the consumer reach its wait. A thread that starts late also leaves popped null,
  // so slow scheduling cannot make the next check fail.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(popped.load(), nullptr);
  SynchFrameListPush(&list, &entries[0]);
  consumer.join();
  EXPECT_EQ(popped.load(), &entries[0]);

  // Two entries fill the list to its size of 2, so the producer's third push has to wait for the
  // pop below.
  SynchFrameListPush(&list, &entries[1]);
  SynchFrameListPush(&list, &entries[2]);
  std::atomic<bool> pushed{false};
  std::thread producer([&] {
    SynchFrameListPush(&list, &entries[0]);
    pushed = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(pushed.load());
  EXPECT_EQ(SynchFrameListPop(&list), &entries[2]);  // the most recent entry first
  producer.join();
  EXPECT_TRUE(pushed.load());
  // The count went from 2 to 1 with the pop and back to 2 with the push it let through.
  EXPECT_EQ(list.iCount, 2);
  // Both threads have been joined by now, so none can still be waiting on the list when it is torn
  // down.
  SynchFrameListDelete(&list);
}

// Period 80 with a cut at picture 30: IDR pictures at 0, 30 and 110, each with its parameter sets, an IDR NAL
// type and POC 0; the cut's IDR is not counted as a key frame by the interval.
TEST_F(EncoderTest, IdrPlacementPocAndReferenceLists) {
  ASSERT_NE(Open(), nullptr);
  FakeRoad::cuts = {30};
  Picture pic(320, 240);
  H265E_OUTPUT out{};
  std::vector<int32_t> idrs;
  for (int32_t n = 0; n < 130; ++n) {
    ASSERT_EQ(H265E_Process(ctx_, &pic.input, &out), 0);
    ASSERT_EQ(out.iFrameNum, n);
    const bool idr = out.eFrameType == FRAME_TYPE_IDR;
    if (idr) idrs.push_back(n);
    // Pictures 0 and 110 set the flag and picture 30 does not, although all three are IDR
    // pictures.
    EXPECT_EQ(out.bKeyFrame, idr && n != 30 ? 1 : 0) << n;
    // An IDR record holds VPS, SPS, PPS and slice; other records hold the slice alone.
    ASSERT_EQ(out.iNalNum, idr ? 4 : 1) << n;
    // Type 19 is an IDR picture with possible decodable leading pictures, and type 1 is an
    // ordinary trailing picture that may be referenced.
    EXPECT_EQ(out.stNal[out.iNalNum - 1].eNalType, idr ? 19 : 1) << n;
    if (idr) {
      EXPECT_EQ(out.stNal[0].eNalType, 32);
      EXPECT_EQ(out.stNal[1].eNalType, 33);
      EXPECT_EQ(out.stNal[2].eNalType, 34);
      EXPECT_EQ(out.stNal[0].pucNal, out.pucStream);
      EXPECT_EQ(std::memcmp(out.pucStream, "\0\0\0\1", 4), 0);  // four-byte start code first
    }
    // The last NAL unit must end exactly at the stream length. Together with the first one
    // starting at pucStream, this ties the records to the bounds of the output buffer.
    EXPECT_EQ(out.stNal[out.iNalNum - 1].pucNal + out.stNal[out.iNalNum - 1].iNalSize, out.pucStream + out.iStreamLen);
    EXPECT_EQ(out.ucFrameQp, 30);
  }
  EXPECT_EQ(idrs, (std::vector<int32_t>{0, 30, 110}));
  ASSERT_EQ(FakeRoad::coded.size(), 130u);
  for (const CodedPicture& c : FakeRoad::coded) {
    // POC counts from the latest IDR picture, which is worked out here from the expected
    // placement: picture 45 follows the one at 30, so its POC is 15.
    const int32_t last_idr = c.frame_num >= 110 ? 110 : c.frame_num >= 30 ? 30 : 0;
    EXPECT_EQ(c.poc, c.frame_num - last_idr) << c.frame_num;
    EXPECT_TRUE(c.self_last) << c.frame_num;
    EXPECT_EQ(c.slice_type, 1) << c.frame_num;  // every slice is a P slice over the current picture
    EXPECT_EQ(c.l0_active, static_cast<int32_t>(c.list0.size()));
    if (c.frame_type == FRAME_TYPE_IDR) {
      // An IDR picture may not refer to earlier pictures, so its list holds only the picture
      // itself.
      EXPECT_EQ(c.list0, (std::vector<int32_t>{c.frame_num})) << c.frame_num;
    } else {
      // The previous picture comes first and the current one last, which is also what self_last
      // reports.
      EXPECT_EQ(c.list0, (std::vector<int32_t>{c.frame_num - 1, c.frame_num})) << c.frame_num;
    }
  }
}

TEST_F(EncoderTest, PocWrapsAtTheLsbRange) {
  H265E_CREATE_PARAM p = CreateParams();
  // The period is longer than the 262 pictures coded, so no second IDR picture resets the count
  // before it wraps.
  p.iIntraPeriod = 1000;
  ASSERT_NE(Open(p, ControlParams()), nullptr);
  Picture pic(320, 240);
  H265E_OUTPUT out{};
  for (int32_t n = 0; n < 262; ++n) ASSERT_EQ(H265E_Process(ctx_, &pic.input, &out), 0);
  EXPECT_EQ(FakeRoad::coded[255].poc, 255);
  // POC is kept modulo 256, so 261 becomes 5.
  EXPECT_EQ(FakeRoad::coded[261].poc, 5);
  // The list records frame numbers, which do not wrap, so the neighbour across the wrap is still
  // identified as 260.
  EXPECT_EQ(FakeRoad::coded[261].list0, (std::vector<int32_t>{260, 261}));
  // 300 - 30 = 270, and 270 - 256 = 14.
  EXPECT_EQ(PictureOrderCount(300, 30), 14);
}

TEST_F(EncoderTest, StaticPictureIsDroppedWithoutAFrameNumber) {
  ASSERT_NE(Open(), nullptr);
  FakeRoad::drops = {3};
  Picture pic(320, 240);
  H265E_OUTPUT out{};
  for (int32_t i = 0; i < 3; ++i) ASSERT_EQ(H265E_Process(ctx_, &pic.input, &out), 0);
  // The count before the drop is the yardstick: a dropped picture has to give its input frame
  // back.
  const int32_t unused = FrameListCount(ctx_->pstUnused[kFrameKindInput]);
  FakeRoad::drops = {3};
  // A drop is a success for the caller; only the frame type and the empty record tell it from a
  // coded picture.
  ASSERT_EQ(H265E_Process(ctx_, &pic.input, &out), 0);
  EXPECT_EQ(out.eFrameType, FRAME_TYPE_STATIC_DROPPED);
  EXPECT_EQ(out.iStreamLen, 0);
  EXPECT_EQ(out.iNalNum, 0);
  EXPECT_EQ(FrameListCount(ctx_->pstUnused[kFrameKindInput]), unused);
  // The next picture carries number 3 again, so the entry has to go or that picture would be
  // dropped too.
  FakeRoad::drops.clear();
  ASSERT_EQ(H265E_Process(ctx_, &pic.input, &out), 0);
  EXPECT_EQ(out.eFrameType, FRAME_TYPE_P);
  EXPECT_EQ(out.iFrameNum, 3);  // the dropped picture's number is taken by the next
  // Prediction bridges the drop: the new picture 3 refers to picture 2, the last one coded.
  EXPECT_EQ(FakeRoad::coded.back().list0, (std::vector<int32_t>{2, 3}));
}

TEST_F(EncoderTest, ThreeLayerStateSequence) {
  H265E_CREATE_PARAM p = CreateParams();
  // The create parameter makes the parameter sets declare three sub-layers, while the two input
  // fields below ask for layering on the pictures themselves.
  p.iHierarchical = 1;
  ASSERT_NE(Open(p, ControlParams()), nullptr);
  EXPECT_EQ(ctx_->stVps.vps_max_sub_layers_minus1, 2u);
  EXPECT_EQ(ctx_->stSps.sps_temporal_id_nesting_flag, 0);
  Picture pic(320, 240);
  pic.input.iHierarchical_flag = 1;
  pic.input.iTemporallayer_num = 3;
  H265E_OUTPUT out{};
  std::vector<int32_t> states;
  for (int32_t n = 0; n < 9; ++n) {
    ASSERT_EQ(H265E_Process(ctx_, &pic.input, &out), 0);
    states.push_back(ctx_->iLayerPos);
  }
  // State 1 belongs to the opening IDR picture. After it the pattern repeats every four pictures:
  // odd ones take 5, pictures 2 and 6 take 4, and pictures 4 and 8 take 3.
  EXPECT_EQ(states, (std::vector<int32_t>{1, 5, 4, 5, 3, 5, 4, 5, 3}));
  // Without a flush after these positions, the references stay within the kept number.
  EXPECT_LE(FrameListCount(ctx_->apstRefList), kMaxRefFrames);
}

// With three layers at layer state 4, a flush keeps the reference it takes first, but only when it was alone.
TEST_F(EncoderTest, ThreeLayerFlushSetsTheLastReferenceAside) {
  ASSERT_NE(Open(), nullptr);
  // The layer state is written straight into the context, so the flush can be tested without
  // coding pictures up to that state.
  ctx_->iHierarchical_flag = 1;
  ctx_->iTemporallayer_num = 3;
  ctx_->iLayerPos = 4;
  H265E_FRAME* cur = GetUnusedFrame(ctx_, kFrameKindInput);
  cur->iFrameType = FRAME_TYPE_P;
  // The flush depends on the type of the current picture, so one has to be in place before the
  // call.
  ctx_->pstCurFrame = cur;
  const int32_t unused = FrameListCount(ctx_->pstUnused[kFrameKindRecon]);
  H265E_FRAME* a = GetUnusedFrame(ctx_, kFrameKindRecon);
  FrameListAppend(ctx_->apstRefList, a);
  FlushRefList(ctx_);
  EXPECT_EQ(ctx_->pstSetAside, a);
  // The reference the list held passes to pstSetAside, so the count stays at 1 and the frame does
  // not return to the pool.
  EXPECT_EQ(a->iRefCount, 1);
  EXPECT_EQ(FrameListCount(ctx_->apstRefList), 0);

  H265E_FRAME* b = GetUnusedFrame(ctx_, kFrameKindRecon);
  H265E_FRAME* c = GetUnusedFrame(ctx_, kFrameKindRecon);
  // With two references in the list, neither is kept, and the flush also lets go of the frame set
  // aside earlier.
  FrameListAppend(ctx_->apstRefList, b);
  FrameListAppend(ctx_->apstRefList, c);
  FlushRefList(ctx_);
  EXPECT_EQ(ctx_->pstSetAside, nullptr);
  EXPECT_EQ(a->iRefCount, 0);
  EXPECT_EQ(b->iRefCount, 0);
  EXPECT_EQ(c->iRefCount, 0);
  // All three frames are back. If the pool began with 1, two were allocated and it now holds 3; if
  // it began with 4, all came from it and it holds 4 again.
  EXPECT_EQ(FrameListCount(ctx_->pstUnused[kFrameKindRecon]), std::max(unused, 3));

  // An IDR picture keeps nothing.
  cur->iFrameType = FRAME_TYPE_IDR;
  H265E_FRAME* d = GetUnusedFrame(ctx_, kFrameKindRecon);
  // d is alone in the list at state 4, as a was, so only the IDR type can explain its release.
  FrameListAppend(ctx_->apstRefList, d);
  FlushRefList(ctx_);
  EXPECT_EQ(ctx_->pstSetAside, nullptr);
  EXPECT_EQ(d->iRefCount, 0);
  // The context must not go on pointing at a frame that is about to return to the pool.
  ctx_->pstCurFrame = nullptr;
  ReleaseFrame(ctx_, cur);
}

TEST_F(EncoderTest, ReconstructionCopyAndFailedSlice) {
  H265E_CREATE_PARAM p = CreateParams(1366, 768);
  p.uiGetRecFrameInfoFlag = 1;
  ASSERT_NE(Open(p, ControlParams(1366, 768)), nullptr);
  EXPECT_EQ(ctx_->stSps.pic_width_in_luma_samples, 1368u);
  EXPECT_EQ(ctx_->stSps.conf_win_right_offset, 1u);
  Picture pic(1366, 768, 7);
  H265E_OUTPUT out{};
  ASSERT_EQ(H265E_Process(ctx_, &pic.input, &out), 0);
  ASSERT_EQ(H265E_Process(ctx_, &pic.input, &out), 0);
  // The size uses the visible 1366 columns, not the coded 1368: 1366 * 768 * 3 / 2 is 1,573,632
  // bytes, and twice that is 3,147,264.
  EXPECT_EQ(out.ulRecFrameSize, 2u * 1366 * 768 * 3 / 2);
  ASSERT_NE(out.pucRecY, nullptr);
  // One comparison over a whole plane checks the row layout as well as the samples, so padding
  // columns in the copy would show up.
  EXPECT_EQ(std::memcmp(out.pucRecY, pic.planes[0].data(), pic.planes[0].size()), 0);
  EXPECT_EQ(std::memcmp(out.pucRecV, pic.planes[2].data(), pic.planes[2].size()), 0);
  // A slice failure has to reach the caller as -1 and also be recorded in the context.
  FakeRoad::fail_slice = true;
  EXPECT_EQ(H265E_Process(ctx_, &pic.input, &out), -1);
  EXPECT_EQ(ctx_->bFailed, 1);
}

TEST(CodingTablesTest, LevelChoice) {
  struct Case {
    int32_t w, h, fps1000;
    int64_t peak_kbps;
    int32_t level;
  };
  // Levels are thirty times their number: 93 is 3.1, 123 is 4.1. Picture size, sample rate and
  // peak must all fit. 8192x4352 at 60 is 2,139,095,040 samples a second, exactly the limit of
  // 6.1, so limits are inclusive. When nothing fits, 186, the highest level here, is returned.
  const Case cases[] = {
      {1920, 1080, 30000, 3000, 120},    // 2000 kbit/s with a peak ratio of 1.5
      {1280, 720, 15000, 600, 93},       //
      {8192, 4352, 60000, 1000, 183},    // the sample rate only fits 6.1
      {1920, 1080, 30000, 600000, 186},  // no level carries the peak
      {320, 240, 30000, 100, 60},        //
      {1920, 1080, 60000, 3000, 123},    //
      {1280, 720, 15000, 10000, 93},     // MaxBR itself still fits
      {1280, 720, 15000, 11000, 120},    // above 3.1's 10 Mbit/s
      {1280, 720, 15000, 12700, 123},    // above 4's 12 Mbit/s
      {1920, 1080, 15000, 15100, 123},   //
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ChooseLevel(c.w, c.h, c.fps1000, c.peak_kbps, 2), c.level)
        << c.w << "x" << c.h << "@" << c.fps1000 << " " << c.peak_kbps << " kbit/s";
  }
}

TEST_F(EncoderTest, LevelFromTheConfiguration) {
  H265E_CREATE_PARAM p = CreateParams(1920, 1080);
  p.RcParam.eRCMode = H265E_RC_ABR;
  p.RcParam.iBitRatePAR = 1.5f;
  H265E_CONTROL_PARAM c = ControlParams(1920, 1080);
  c.iBitRate = 2000;
  ASSERT_NE(Open(p, c), nullptr);
  EXPECT_EQ(ctx_->stSps.stPtl.general_level_idc, 120);
  EXPECT_EQ(ctx_->stVps.stPtl.general_level_idc, 120);
  // The peak under ABR is the bit rate times the ratio: 2000 * 1.5 = 3000 kbit/s.
  EXPECT_EQ(ctx_->iVbvMaxBitrate, 3000);
  EXPECT_EQ(ctx_->stPps.diff_cu_qp_delta_depth, 3u);
  EXPECT_EQ(ctx_->stSps.conf_win_bottom_offset, 0u);
  EXPECT_EQ(ctx_->stSps.num_short_term_ref_pic_sets, 4u);
  const H265E_ST_RPS& rps2 = ctx_->stSps.astStRps[2];
  // Two earlier pictures are listed, but the one at distance 3 is marked unused: it stays in the
  // decoder's buffer for later pictures without being referenced by this one.
  EXPECT_EQ(rps2.iNumberOfNegativePictures, 2);
  EXPECT_EQ(rps2.aiDeltaPOC[1], -3);
  EXPECT_EQ(rps2.abUsed[1], 0);
  EXPECT_EQ(ctx_->astGopList[2].bRefPic, 0);
  EXPECT_EQ(H265E_Delete(ctx_), 0);
  ctx_ = nullptr;

  p = CreateParams(1280, 720);
  p.RcParam.eRCMode = H265E_RC_VBR;
  c = ControlParams(1280, 720);
  c.iFrameRateArg = 15000;
  ASSERT_NE(Open(p, c), nullptr);
  EXPECT_EQ(ctx_->stSps.stPtl.general_level_idc, 93);
  // VBR takes nine times the bit rate as its peak. 9 * 600 = 5400 kbit/s is still below level
  // 3.1's 10 Mbit/s, which leaves the level at 93.
  EXPECT_EQ(ctx_->iVbvMaxBitrate, 9 * 600);
  EXPECT_EQ(H265E_Delete(ctx_), 0);
  ctx_ = nullptr;

  // 720p15 at 7500 kbit/s with a peak ratio of 1.5: 11.25 Mbit/s is beyond level 3.1.
  p = CreateParams(1280, 720);
  p.RcParam.eRCMode = H265E_RC_ABR;
  p.RcParam.iBitRatePAR = 1.5f;
  c = ControlParams(1280, 720);
  c.iFrameRateArg = 15000;
  c.iBitRate = 7500;
  ASSERT_NE(Open(p, c), nullptr);
  EXPECT_EQ(ctx_->stSps.stPtl.general_level_idc, 120);
}

// The first level of 720p30 for each method at 20 Mbit/s with a peak ratio of 1.5: the rate methods declare
// the 30 Mbit/s peak (level 5.1), constant QP only what the picture size and rate need (3.1).
TEST_F(EncoderTest, TheFirstLevelOfEachRateMethod) {
  // 30 Mbit/s exceeds level 5's 25 and fits 5.1's 40. 1280 * 720 * 30 is 27,648,000 samples a
  // second, within level 3.1's 33,177,600.
  const std::pair<H265E_RC_MODE, int32_t> cases[] = {
      {H265E_RC_CQP, 93}, {H265E_RC_VBR, 153}, {H265E_RC_ABR, 153}, {H265E_RC_CRF, 153}};
  for (const auto& [mode, level] : cases) {
    H265E_CREATE_PARAM p = CreateParams(1280, 720);
    p.RcParam.eRCMode = mode;
    p.RcParam.iBitRatePAR = 1.5f;
    p.RcParam.iVbvBufSize = 20000;
    H265E_CONTROL_PARAM c = ControlParams(1280, 720);
    // The method appears in both parameter structures, and the two are kept in agreement.
    c.RcParam.eRCMode = mode;
    c.iBitRate = 20000;
    ASSERT_NE(Open(p, c), nullptr);
    EXPECT_EQ(ctx_->stSps.stPtl.general_level_idc, level) << mode;
    EXPECT_EQ(ctx_->stVps.stPtl.general_level_idc, level) << mode;
    EXPECT_EQ(H265E_Delete(ctx_), 0);
    ctx_ = nullptr;
  }
}

// Constant QP bounds no rate: the first parameter sets can only declare what the picture size and rate
// need, but every later IDR picture declares a level that carries the largest second coded so far.
TEST_F(EncoderTest, LaterIdrPicturesDeclareTheLevelOfTheRateCoded) {
  struct Case {
    int32_t slice_bytes;
    std::vector<int32_t> levels;  // of the IDR pictures 0, 20 and 40
  };
  // At 15 pictures a second the rate is bytes * 8 * 15, so 110000 bytes a slice make 13,200,000
  // bit/s.
  const Case cases[] = {
      {20, {93, 93, 93}},        // a still screen
      {75000, {93, 93, 93}},     // 9 Mbit/s: still level 3.1
      {110000, {93, 123, 123}},  // 13.2 Mbit/s: beyond 4's 12 Mbit/s
      {250000, {93, 153, 153}},  // 30 Mbit/s: beyond 5's 25 Mbit/s
  };
  for (const Case& c : cases) {
    FakeRoad::Reset();
    FakeRoad::slice_bytes = c.slice_bytes;
    H265E_CREATE_PARAM p = CreateParams(1280, 720);
    // A period of 20 puts more than one full second, 15 pictures, before the second IDR picture,
    // so a complete measurement exists when its level is chosen.
    p.iIntraPeriod = 20;
    H265E_CONTROL_PARAM ctl = ControlParams(1280, 720);
    ctl.iFrameRateArg = 15000;
    ASSERT_NE(Open(p, ctl), nullptr);
    Picture pic(1280, 720);
    std::vector<int32_t> levels;
    for (int32_t i = 0; i < 41; ++i) {
      H265E_OUTPUT out{};
      ASSERT_EQ(H265E_Process(ctx_, &pic.input, &out), 0);
      // The level is read straight after the IDR picture is coded, before another picture can
      // change it.
      if (out.eFrameType == FRAME_TYPE_IDR) levels.push_back(ctx_->stSps.stPtl.general_level_idc);
      EXPECT_EQ(ctx_->stVps.stPtl.general_level_idc, ctx_->stSps.stPtl.general_level_idc);
    }
    EXPECT_EQ(levels, c.levels) << c.slice_bytes;
    EXPECT_EQ(H265E_Delete(ctx_), 0);
    ctx_ = nullptr;
  }
}

TEST(CodingTablesTest, LambdasAndSmallTables) {
  H265E_LAMBDA_TABLES t{};
  InitLambdaTables(&t);
  // At QP 12 the exponential part is 2^0 = 1, which leaves the bare factor.
  EXPECT_DOUBLE_EQ(t.adLambda[0][12], 0.442);
  // 0.442 * 65536 is 28966.9, cut down to 28966. The root table scales the square root the same
  // way: 0.66483 * 65536 gives 43570.
  EXPECT_EQ(t.aullLambdaFixed[0][12], 28966u);
  EXPECT_EQ(t.auiLambdaRoot[0][12], 43570u);
  EXPECT_DOUBLE_EQ(t.adLambda[1][12], 0.6);
  // Lambda doubles every three QP steps, so QP 51 contributes 2^((51 - 12) / 3) = 2^13 = 8192.
  EXPECT_DOUBLE_EQ(t.adLambda[2][51], 0.4 * 4 * 8192.0);

  const H265E_CODING_TABLES& c = CodingTables();
  // The lengths are those of a third-order Exp-Golomb code, and the values probe both sides of its
  // steps. Twice the bit count of v + 8, less 4, gives them: 23 + 8 = 31 has 5 bits and costs 6,
  // while 24 + 8 = 32 has 6 and costs 8.
  const std::pair<int, int> golomb[] = {{0, 4}, {7, 4}, {8, 6}, {23, 6}, {24, 8}, {56, 10}, {120, 12}, {255, 14}};
  for (auto [v, len] : golomb) EXPECT_EQ(c.ausExpGolombLen[v], len) << v;
  EXPECT_EQ(c.aucBitLength[0], 0);
  EXPECT_EQ(c.aucBitLength[3], 2);
  EXPECT_EQ(c.aucBitLength[128], 8);
  // 2^15 / 26214 / 3 + 0.5 is about 0.92, which truncates to 0.
  EXPECT_EQ(c.auiDeadZone[0], 0u);
  EXPECT_EQ(c.auiDeadZone[4], 1u);    // 2^15 / 16384 / 3 + 0.5
  EXPECT_EQ(c.auiDeadZone[30], 13u);  // 2^20 / 26214 / 3 + 0.5
  // Even rows run left to right and odd rows back again, so entry 8 is the right end of row 1,
  // position 15. Row 31 of the 32-wide table is odd and ends at its left edge, 31 * 32 = 992.
  EXPECT_EQ(c.ausSerpentine8[7], 7);
  EXPECT_EQ(c.ausSerpentine8[8], 15);
  EXPECT_EQ(c.ausSerpentine16[16], 31);
  EXPECT_EQ(c.ausSerpentine32[1023], 992);
  // Repeated calls must return the same object, not a rebuilt copy.
  EXPECT_EQ(&CodingTables(), &c);
}

}  // namespace
}  // namespace ovx_h265e::test
