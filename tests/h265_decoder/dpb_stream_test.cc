// The decoded picture buffer and reference lists on streams of one-CTB pictures made of PCM samples:
// which pictures may stand in for missing ones, which slot a new picture takes when the buffer is full,
// which waiting pictures an IRAP picture discards, and what leaves in decoding order.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "bitstream/emulation_prevention.h"
#include "bitstream/start_code.h"
#include "h265_common/cabac_contexts.h"
#include "h265_decoder/cabac_writer.h"
#include "h265_decoder/decoder/decoder.h"
#include "h265_decoder/param_writer.h"
#include "ovx/h265_decoder.h"

namespace ovx_h265d {
namespace {

using ovx_bitstream::BitWriter;
using ovx_h265::ContextState;
namespace ctx = ovx_h265;

constexpr int kSize = 32;  // one CTB of 32
constexpr int kIdr = 19;
constexpr int kCra = 21;
constexpr int kTrail = 1;
constexpr int kEos = 36;
constexpr int kEob = 37;

void AppendNal(std::vector<uint8_t>& stream, int type, const std::vector<uint8_t>& rbsp) {
  stream.insert(stream.end(), {0, 0, 0, 1, static_cast<uint8_t>(type << 1), 1});
  ovx_bitstream::InsertEmulationPrevention(rbsp, stream);
}

// The short-term sets of the SPS, each a list of negative POC deltas, all used by the picture but the
// last of set kFollSet, which is only kept for pictures that follow.
const std::vector<std::vector<int>> kSets = {{-1}, {-1, -2}, {-2, -3}, {-2}, {-1, -3}};
constexpr size_t kFollSet = 4;
constexpr int kSetIdxBits = 3;

struct StreamSetup {
  bool curr_pic_ref = false;  // SPS and PPS
  uint32_t num_ref_idx_l0_default_minus1 = 0;
  bool output_flag_present = false;
  int size = kSize;  // the picture's width and height: one CTB of 32, or of 64 split into four CUs
};

std::vector<uint8_t> ParameterSets(const StreamSetup& setup) {
  test::SpsFields sps;
  sps.width = static_cast<uint32_t>(setup.size);
  sps.height = static_cast<uint32_t>(setup.size);
  sps.log2_diff_cb = setup.size == 64 ? 3 : 2;
  sps.pcm = true;
  sps.log2_min_pcm_minus3 = 2;
  sps.log2_diff_pcm = 0;
  sps.sao = false;
  sps.scc = setup.curr_pic_ref;
  sps.curr_pic_ref = setup.curr_pic_ref;
  sps.short_term_sets = [](BitWriter& w) {
    w.PutUe(static_cast<uint32_t>(kSets.size()));
    for (size_t i = 0; i < kSets.size(); ++i) {
      if (i > 0) w.PutBit(false);  // inter_ref_pic_set_prediction_flag
      w.PutUe(static_cast<uint32_t>(kSets[i].size()));
      w.PutUe(0);
      int previous = 0;
      for (const int delta : kSets[i]) {
        w.PutUe(static_cast<uint32_t>(previous - delta - 1));
        w.PutBit(i != kFollSet || delta != kSets[i].back());  // used_by_curr_pic_s0_flag
        previous = delta;
      }
    }
  };
  test::PpsFields pps;
  pps.deblocking_disabled = true;
  pps.scc = setup.curr_pic_ref;
  pps.curr_pic_ref = setup.curr_pic_ref;
  pps.num_ref_idx_l0_default_minus1 = setup.num_ref_idx_l0_default_minus1;
  pps.output_flag_present = setup.output_flag_present;
  std::vector<uint8_t> stream;
  AppendNal(stream, 32, test::MakeVps());
  AppendNal(stream, 33, test::MakeSps(sps));
  AppendNal(stream, 34, test::MakePps(pps));
  return stream;
}

struct Pic {
  int type = kTrail;
  int poc_lsb = 0;
  int set = -1;         // short-term set of the SPS, -1 for none; a P slice when set, else an I slice
  uint8_t value = 128;  // every sample
  bool output = true;   // pic_output_flag, written when the PPS has it
  bool cut = false;     // the slice loses its last bytes, so that the picture does not complete
  int layer = 0;        // nuh_layer_id of an end of sequence or of bitstream
};

// One slice of one PCM CTU.
std::vector<uint8_t> Slice(const StreamSetup& setup, const Pic& pic) {
  const bool p_slice = pic.set >= 0;
  const bool irap = pic.type >= 16 && pic.type <= 23;
  const bool idr = pic.type == 19 || pic.type == 20;
  BitWriter h;
  h.PutBit(true);             // first_slice_segment_in_pic_flag
  if (irap) h.PutBit(false);  // no_output_of_prior_pics_flag
  h.PutUe(0);
  h.PutUe(p_slice ? 1 : 2);
  if (setup.output_flag_present) h.PutBit(pic.output);
  if (!idr) {
    h.PutBits(static_cast<uint32_t>(pic.poc_lsb), 8);
    if (p_slice) {
      h.PutBit(true);  // a set of the SPS
      h.PutBits(static_cast<uint32_t>(pic.set), kSetIdxBits);
    } else {
      h.PutBit(false);  // an empty set of the slice's own
      h.PutBit(false);
      h.PutUe(0);
      h.PutUe(0);
    }
    h.PutBit(false);  // slice_temporal_mvp_enabled_flag
  }
  if (p_slice) {
    h.PutBit(false);  // num_ref_idx_active_override_flag
    h.PutUe(0);       // five_minus_max_num_merge_cand
  }
  h.PutSe(0);
  h.PutBit(true);
  h.ByteAlignZero();

  std::array<ContextState, ctx::kNumContexts> cx{};
  ctx::InitContexts(ctx::ContextInitType(p_slice ? 1 : 2, false), 26, cx.data());
  test::TestEncoder enc;
  // A CTB of 64 splits into four PCM units of 32; no neighbour is deeper or skipped, so every flag
  // takes its first context.
  const int units = setup.size == 64 ? 4 : 1;
  if (units > 1) enc.Bin(cx[ctx::kCtxSplitCuFlag], 1);
  for (int unit = 0; unit < units; ++unit) {
    enc.Bin(cx[ctx::kCtxSplitCuFlag], 0);
    if (p_slice) {
      enc.Bin(cx[ctx::kCtxCuSkipFlag], 0);
      enc.Bin(cx[ctx::kCtxPredModeFlag], 1);  // intra
    }
    enc.Terminate(1);  // pcm_flag
    enc.writer().ByteAlignZero();
    for (int i = 0; i < kSize * kSize * 3 / 2; ++i) enc.writer().PutBits(pic.value, 8);
    enc.Restart();
  }
  enc.Terminate(1);  // end_of_slice_segment_flag
  enc.writer().ByteAlignZero();
  std::vector<uint8_t> rbsp(h.bytes().begin(), h.bytes().end());
  rbsp.insert(rbsp.end(), enc.writer().bytes().begin(), enc.writer().bytes().end());
  if (pic.cut) rbsp.resize(rbsp.size() / 2);
  return rbsp;
}

// Picture buffers for `count` pictures of the stream's size, as the library's handle gives them.
struct Buffers {
  explicit Buffers(size_t count) {
    memory.layout = {64, 64};
    for (size_t i = 0; i < count + 2; ++i) {
      blocks.emplace_back(static_cast<uint8_t*>(::operator new (memory.layout.bytes(), std::align_val_t{64})));
      std::memset(blocks.back().get(), 0, memory.layout.bytes());
    }
    for (size_t i = 0; i < count; ++i) memory.Add(blocks[i].get());
    memory.filtered = blocks[count].get();
    memory.sao_copy = blocks[count + 1].get();
  }
  struct Free {
    void operator()(uint8_t* p) const { ::operator delete (p, std::align_val_t{64}); }
  };
  std::vector<std::unique_ptr<uint8_t, Free>> blocks;
  PictureMemory memory;
};

struct Outcome {
  std::vector<NalStatus> slices;     // of each picture
  std::vector<int32_t> output;       // POCs in output order
  std::vector<uint8_t> output_luma;  // the first sample of each
};

// Decodes the pictures one after another (an end of sequence or of bitstream where a picture's type
// is kEos or kEob) in a
// buffer of `slots` pictures, and flushes.
Outcome Decode(const StreamSetup& setup, const std::vector<Pic>& pics, size_t slots = 16) {
  Buffers buffers(slots);
  H265D_DEC_OBJ decoder({}, {}, ovx_engine::DetectCpu(), 0, &buffers.memory);
  Outcome r;
  decoder.on_output = [&](const DecodedPicture& p) {
    r.output.push_back(p.poc);
    r.output_luma.push_back(p.frame->planes[0].Row(0)[0]);
  };
  const std::vector<uint8_t> sets = ParameterSets(setup);
  ovx_bitstream::NalUnitSplitter splitter(sets);
  while (auto nal = splitter.Next()) EXPECT_EQ(decoder.DecodeNalUnit(nal->bytes), NalStatus::kOk);
  for (const Pic& pic : pics) {
    if (pic.type == kEos || pic.type == kEob) {
      const uint8_t end[] = {static_cast<uint8_t>(pic.type << 1 | pic.layer >> 5),
                             static_cast<uint8_t>((pic.layer & 31) << 3 | 1)};
      EXPECT_EQ(decoder.DecodeNalUnit(end), NalStatus::kSkipped);
      continue;
    }
    std::vector<uint8_t> unit = {static_cast<uint8_t>(pic.type << 1), 1};
    const std::vector<uint8_t> rbsp = Slice(setup, pic);
    ovx_bitstream::InsertEmulationPrevention(rbsp, unit);
    r.slices.push_back(decoder.DecodeNalUnit(unit));
  }
  decoder.Flush();
  return r;
}

using S = NalStatus;

TEST(ReferenceStandIn, IsTheFirstRecordOnlyWhenItHoldsACompletePicture) {
  struct Case {
    const char* name;
    std::vector<Pic> pics;
    std::vector<NalStatus> slices;
    uint32_t num_ref_idx_l0_default_minus1 = 0;
  };
  const Case cases[] = {
      // POC 2 was never sent; the IDR picture in the first record stands in for it.
      {"first record complete",
       {{kIdr, 0, -1, 10}, {kTrail, 1, 0, 20}, {kTrail, 3, 1, 30}},
       {S::kOk, S::kOk, S::kMissingReference}},
      // POC 3 is missing too, and the set of POC 4 drops POC 0, which was output already: the first
      // record stays for the stand-in all the same, and POC 4 takes another.
      {"first record kept as the stand-in",
       {{kIdr, 0, -1, 10}, {kTrail, 1, 0, 20}, {kTrail, 2, 1, 30}, {kTrail, 4, 1, 40}},
       {S::kOk, S::kOk, S::kOk, S::kMissingReference}},
      // POC 2 broke in the first record, which POC 3 then takes: its own record can stand in for
      // nothing, whether or not another reference of the list is complete.
      {"first record is the current picture",
       {{kIdr, 0, -1, 10}, {kTrail, 1, 0, 20}, {kTrail, 2, 0, 30, true, true}, {kTrail, 3, 2, 40}},
       {S::kOk, S::kOk, S::kBadSliceData, S::kBadSlice},
       1},
      // A missing picture that the lists do not name needs no stand-in.
      {"missing picture not in the list",
       {{kIdr, 0, -1, 10}, {kTrail, 1, 0, 20}, {kTrail, 2, 0, 30, true, true}, {kTrail, 3, 2, 40}},
       {S::kOk, S::kOk, S::kBadSliceData, S::kMissingReference}},
      // The broken IDR picture leaves the first record when the CRA picture begins, which takes it and
      // stands in for POC 0.
      {"stand-in took a broken picture's record",
       {{kIdr, 0, -1, 10, true, true}, {kCra, 1, -1, 20}, {kTrail, 2, 3, 30}},
       {S::kBadSliceData, S::kOk, S::kMissingReference}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StreamSetup setup;
    setup.num_ref_idx_l0_default_minus1 = c.num_ref_idx_l0_default_minus1;
    EXPECT_EQ(Decode(setup, c.pics).slices, c.slices);
  }
}

// A missing picture that the set only keeps for later pictures is no loss for the current one: POC 2
// drops POC 0, which the set of POC 3 then names as kept. Named as used, it is a missing reference.
TEST(ReferenceStandIn, AMissingPictureKeptForLaterPicturesIsNoLoss) {
  const Outcome r = Decode({}, {{kIdr, 0, -1, 10}, {kTrail, 1, 0, 20}, {kTrail, 2, 0, 30}, {kTrail, 3, kFollSet, 40}});
  EXPECT_EQ(r.slices, (std::vector<NalStatus>{S::kOk, S::kOk, S::kOk, S::kOk}));
  const Outcome used = Decode({}, {{kIdr, 0, -1, 10}, {kTrail, 1, 0, 20}, {kTrail, 2, 0, 30}, {kTrail, 3, 2, 40}});
  EXPECT_EQ(used.slices, (std::vector<NalStatus>{S::kOk, S::kOk, S::kOk, S::kMissingReference}));
}

// Leading pictures of an IDR picture precede it in output order: their POCs are negative, the LSBs
// taken below the IDR picture's MSB of 0.
TEST(OutputOrder, LeadingPicturesOfAnIdrPictureHaveNegativePocs) {
  constexpr int kRadlR = 7;
  const Outcome r = Decode({}, {{kIdr, 0, -1, 10}, {kRadlR, 254, -1, 20}, {kRadlR, 255, -1, 30}});
  EXPECT_EQ(r.slices, (std::vector<NalStatus>{S::kOk, S::kOk, S::kOk}));
  EXPECT_EQ(r.output, (std::vector<int32_t>{-2, -1, 0}));
  EXPECT_EQ(r.output_luma, (std::vector<uint8_t>{20, 30, 10}));
}

// A picture of another size is no reference: after an SPS of 64x64 replaces the one of 32x32 between
// pictures, a P picture whose set names the picture before is refused (the first record, which would
// stand in, is of the old size too); an intra picture of the new size decodes, and the next P picture
// predicts from it.
TEST(ReferenceStandIn, APictureOfAnotherSizeIsNoReference) {
  Buffers buffers(16);
  H265D_DEC_OBJ decoder({}, {}, ovx_engine::DetectCpu(), 0, &buffers.memory);
  std::vector<int32_t> output;
  decoder.on_output = [&](const DecodedPicture& p) { output.push_back(p.poc); };
  StreamSetup large;
  large.size = 64;
  struct Step {
    const StreamSetup* setup;
    bool sets;  // the parameter sets of `setup` come first
    Pic pic;
    NalStatus status;
  };
  const StreamSetup small;
  const Step steps[] = {{&small, true, {kIdr, 0, -1, 10}, S::kOk},
                        {&small, false, {kTrail, 1, 0, 20}, S::kOk},
                        {&large, true, {kTrail, 2, 0, 30}, S::kBadSlice},
                        {&large, false, {kTrail, 3, -1, 40}, S::kOk},
                        {&large, false, {kTrail, 4, 0, 50}, S::kOk}};
  for (const Step& step : steps) {
    SCOPED_TRACE(step.pic.poc_lsb);
    if (step.sets) {
      const std::vector<uint8_t> sets = ParameterSets(*step.setup);
      ovx_bitstream::NalUnitSplitter splitter(sets);
      while (auto nal = splitter.Next()) ASSERT_EQ(decoder.DecodeNalUnit(nal->bytes), NalStatus::kOk);
    }
    std::vector<uint8_t> unit = {static_cast<uint8_t>(step.pic.type << 1), 1};
    ovx_bitstream::InsertEmulationPrevention(Slice(*step.setup, step.pic), unit);
    EXPECT_EQ(decoder.DecodeNalUnit(unit), step.status);
  }
  decoder.Flush();
  EXPECT_EQ(output, (std::vector<int32_t>{0, 1, 3, 4}));
}

// Three picture slots, all taken: two complete references and a picture that broke. The next picture
// takes the broken one's slot, and both of its references stay.
TEST(FullBuffer, ABrokenPictureGivesUpItsSlotBeforeAReference) {
  const std::vector<Pic> pics = {
      {kIdr, 0, -1, 10}, {kTrail, 1, 0, 20}, {kTrail, 2, 1, 30, true, true}, {kTrail, 3, 2, 40}};
  const Outcome r = Decode({}, pics, 3);
  EXPECT_EQ(r.slices, (std::vector<NalStatus>{S::kOk, S::kOk, S::kBadSliceData, S::kOk}));
  EXPECT_EQ(r.output, (std::vector<int32_t>{0, 1, 3}));
  EXPECT_EQ(r.output_luma, (std::vector<uint8_t>{10, 20, 40}));
  // A picture whose list names the broken one is still refused, though its slot is taken.
  const Outcome refused =
      Decode({}, {{kIdr, 0, -1, 10}, {kTrail, 1, 0, 20}, {kTrail, 2, 1, 30, true, true}, {kTrail, 3, 1, 40}}, 3);
  EXPECT_EQ(refused.slices, (std::vector<NalStatus>{S::kOk, S::kOk, S::kBadSliceData, S::kBadSlice}));
}

// Three slots, all references after POC 2. POC 3 keeps POC 0 and POC 1 and drops POC 2: the slot that
// POC 2 leaves is free before POC 3 takes one, so nothing is evicted and both references stay.
TEST(FullBuffer, APictureTheNewSetDropsGivesUpItsSlot) {
  StreamSetup setup;
  setup.num_ref_idx_l0_default_minus1 = 1;  // both references in list 0
  const std::vector<Pic> pics = {{kIdr, 0, -1, 10}, {kTrail, 1, 0, 20}, {kTrail, 2, 1, 30}, {kTrail, 3, 2, 40}};
  const Outcome r = Decode(setup, pics, 3);
  EXPECT_EQ(r.slices, (std::vector<NalStatus>{S::kOk, S::kOk, S::kOk, S::kOk}));
  EXPECT_EQ(r.output, (std::vector<int32_t>{0, 1, 2, 3}));
}

// Two slots, both holding references of POC 2 after the waiting pictures left: the smaller POC goes.
// Its list entry is then a missing picture whose stand-in, the first record, is POC 2 itself, so the
// slice is refused; it must not be read as the current picture that now has that record.
TEST(FullBuffer, AnEvictedReferenceIsNotTakenForTheCurrentPicture) {
  StreamSetup setup;
  setup.curr_pic_ref = true;
  setup.num_ref_idx_l0_default_minus1 = 2;  // POC 1, POC 0, the current picture
  const Outcome r = Decode(setup, {{kIdr, 0, -1, 10}, {kTrail, 1, 0, 20}, {kTrail, 2, 1, 30}}, 2);
  EXPECT_EQ(r.slices, (std::vector<NalStatus>{S::kOk, S::kOk, S::kBadSlice}));
  EXPECT_EQ(r.output, (std::vector<int32_t>{0, 1}));
}

// H.265 C.5.2.2: a CRA picture after an end of sequence or of bitstream discards the pictures still
// waiting, an IDR picture with no_output_of_prior_pics_flag 0 outputs them first. Three pictures may
// wait here.
TEST(EndOfSequence, ACraPictureDiscardsTheWaitingPictures) {
  for (const int end : {kEos, kEob}) {
    for (const int type : {kCra, kIdr}) {
      SCOPED_TRACE(end == kEos ? "end of sequence" : "end of bitstream");
      SCOPED_TRACE(type == kCra ? "CRA" : "IDR");
      const Outcome r = Decode({}, {{kIdr, 0, -1, 10}, {kTrail, 1, 0, 20}, {end}, {type, 5, -1, 30}});
      EXPECT_EQ(r.slices, (std::vector<NalStatus>{S::kOk, S::kOk, S::kOk}));
      const std::vector<uint8_t> expected = type == kCra ? std::vector<uint8_t>{30} : std::vector<uint8_t>{10, 20, 30};
      EXPECT_EQ(r.output_luma, expected);
    }
  }
}

// An end of sequence or of bitstream of another layer ends nothing of the base layer: the CRA picture
// after it continues the sequence, and the waiting pictures stay.
TEST(EndOfSequence, OneOfAnotherLayerIsIgnored) {
  for (const int end : {kEos, kEob}) {
    SCOPED_TRACE(end == kEos ? "end of sequence" : "end of bitstream");
    Pic other_layer{end};
    other_layer.layer = 1;
    const Outcome r = Decode({}, {{kIdr, 0, -1, 10}, {kTrail, 1, 0, 20}, other_layer, {kCra, 5, -1, 30}});
    EXPECT_EQ(r.slices, (std::vector<NalStatus>{S::kOk, S::kOk, S::kOk}));
    EXPECT_EQ(r.output, (std::vector<int32_t>{0, 1, 5}));
  }
}

// With current picture referencing, list 0 of two entries is the picture before and the current
// picture: it decodes when the picture before is complete, and is refused when it broke.
TEST(CurrentPictureReference, ListsNamingABrokenPictureAreRefused) {
  StreamSetup setup;
  setup.curr_pic_ref = true;
  setup.num_ref_idx_l0_default_minus1 = 1;
  for (const bool broken : {false, true}) {
    SCOPED_TRACE(broken ? "broken" : "complete");
    const Outcome r = Decode(setup, {{kIdr, 0, -1, 10, true, broken}, {kTrail, 1, 0, 20}});
    EXPECT_EQ(r.slices, (std::vector<NalStatus>{broken ? S::kBadSliceData : S::kOk, broken ? S::kBadSlice : S::kOk}));
    EXPECT_EQ(r.output_luma, broken ? std::vector<uint8_t>{} : (std::vector<uint8_t>{10, 20}));
  }
}

void* Allocate(void*, uint32_t size) { return std::malloc(size); }
void Release(void*, void* block) { std::free(block); }
void Log(void*, int32_t, const char*, ...) {}

// In decoding order a picture with pic_output_flag 0 is never handed out, through either call.
TEST(DecodeOrder, APictureNotForOutputIsNotHandedOut) {
  StreamSetup setup;
  setup.output_flag_present = true;
  const std::vector<Pic> pics = {{kIdr, 0, -1, 10}, {kTrail, 1, 0, 20, false}, {kTrail, 2, 0, 30}, {kTrail, 3, 0, 40}};
  std::vector<std::vector<uint8_t>> units;
  for (const Pic& pic : pics) {
    std::vector<uint8_t> unit;
    AppendNal(unit, pic.type, Slice(setup, pic));
    units.push_back(unit);
  }
  const std::vector<uint8_t> sets = ParameterSets(setup);
  for (const bool frames : {false, true}) {
    SCOPED_TRACE(frames ? "DecodeFrame" : "DecodeAU");
    IH265D_INIT_PARAM p{};
    p.iMaxWidth = 64;
    p.iMaxHeight = 64;
    p.iMaxRefNum = 2;
    p.iMaxVPSNum = p.iMaxSPSNum = p.iMaxPPSNum = 1;
    p.iBitDepth = 8;
    p.eThreadType = IH265D_SINGLE_THREAD;
    p.eOutputOrder = IH265D_DECODE_ORDER;
    p.MallocFxn = &Allocate;
    p.FreeFxn = &Release;
    p.LogFxn = &Log;
    IH265DEC_HANDLE h = nullptr;
    ASSERT_EQ(IKV265D_Create(&h, &p), IH265D_OK);
    std::vector<int32_t> pocs;
    const auto call = [&](const std::vector<uint8_t>& bytes, int mode) {
      IH265D_INARGS in{};
      static uint8_t nothing = 0;
      in.pStream = bytes.empty() ? &nothing : const_cast<uint8_t*>(bytes.data());
      in.uiStreamLen = static_cast<uint32_t>(bytes.size());
      in.DecodeMode = mode;
      IH265D_OUTARGS out{};
      const int32_t code = frames ? IKV265D_DecodeFrame(h, &in, &out) : IKV265D_DecodeAU(h, &in, &out);
      EXPECT_GE(code, 0);
      if (out.eDecodeStatus == IH265D_PIC_OUTPUT) pocs.push_back(out.iPoc);
      return out.eDecodeStatus;
    };
    std::vector<uint8_t> first = sets;
    first.insert(first.end(), units[0].begin(), units[0].end());
    call(first, 0);
    for (size_t i = 1; i < units.size(); ++i) call(units[i], 0);
    if (frames) {
      const std::vector<uint8_t> none;
      for (int i = 0; i < 4 && call(none, 1) == IH265D_PIC_OUTPUT; ++i) {
      }
    }
    EXPECT_EQ(pocs, (std::vector<int32_t>{0, 2, 3}));
    EXPECT_EQ(IKV265D_Delete(h), IH265D_OK);
  }
}

// A picture's output record reports the timing of the VPS and the NAL unit errors as they stood when
// the picture began, whatever came between its start and its output.
TEST(OutputRecord, ReportsWhatHeldWhenThePictureBegan) {
  const StreamSetup setup;
  IH265D_INIT_PARAM p{};
  p.iMaxWidth = 64;
  p.iMaxHeight = 64;
  p.iMaxRefNum = 2;
  p.iMaxVPSNum = p.iMaxSPSNum = p.iMaxPPSNum = 1;
  p.iBitDepth = 8;
  p.eThreadType = IH265D_SINGLE_THREAD;
  p.eOutputOrder = IH265D_DECODE_ORDER;
  p.MallocFxn = &Allocate;
  p.FreeFxn = &Release;
  p.LogFxn = &Log;
  IH265DEC_HANDLE h = nullptr;
  ASSERT_EQ(IKV265D_Create(&h, &p), IH265D_OK);
  // The first picture, then a VPS that brings timing and one whose id is out of range.
  std::vector<uint8_t> first = ParameterSets(setup);
  AppendNal(first, kIdr, Slice(setup, {kIdr, 0, -1, 10}));
  AppendNal(first, 32, test::MakeVps(1, 25));
  AppendNal(first, 32, {0x30, 0x00});  // vps_video_parameter_set_id 3
  std::vector<uint8_t> second;
  AppendNal(second, kTrail, Slice(setup, {kTrail, 1, 0, 20}));
  // The failed unit ends the first call before its picture is handed out; a picture comes out in the
  // later call.
  std::vector<IH265D_OUTARGS> outputs;
  const auto call = [&](const std::vector<uint8_t>& bytes, int mode) {
    static uint8_t nothing = 0;
    IH265D_INARGS in{};
    in.pStream = bytes.empty() ? &nothing : const_cast<uint8_t*>(bytes.data());
    in.uiStreamLen = static_cast<uint32_t>(bytes.size());
    in.DecodeMode = mode;
    IH265D_OUTARGS out{};
    const int32_t code = IKV265D_DecodeAU(h, &in, &out);
    if (out.eDecodeStatus == IH265D_PIC_OUTPUT) outputs.push_back(out);
    return code;
  };
  EXPECT_NE(call(first, 0), IH265D_OK);
  EXPECT_EQ(call(second, 0), IH265D_OK);
  std::vector<uint8_t> third;
  AppendNal(third, kTrail, Slice(setup, {kTrail, 2, 0, 30}));
  EXPECT_EQ(call(third, 0), IH265D_OK);
  struct Expected {
    int32_t poc;
    uint32_t error_before;
    uint32_t num_units_in_tick;
    uint32_t time_scale;
  };
  const Expected expected[] = {{0, 0, 1001, 60000}, {1, 1, 1, 25}};
  ASSERT_GE(outputs.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(outputs[i].iPoc, expected[i].poc);
    EXPECT_EQ(outputs[i].bErrorBefore, expected[i].error_before);
    EXPECT_EQ(outputs[i].uiNumUnitsInTick, expected[i].num_units_in_tick);
    EXPECT_EQ(outputs[i].uiTimeScale, expected[i].time_scale);
  }
  EXPECT_EQ(IKV265D_Delete(h), IH265D_OK);
}

// IKV265D_DecodeFrame hands a picture the time stamp of the call two calls before the one that decodes
// its first slice, three calls before with worker threads; at the end of the stream the line stops.
TEST(DecodeFrame, TimeStampsLagTwoCallsOrThreeWithThreads) {
  const StreamSetup setup;
  std::vector<std::vector<uint8_t>> units(6);
  units[0] = ParameterSets(setup);
  AppendNal(units[0], kIdr, Slice(setup, {kIdr, 0, -1, 10}));
  for (int i = 1; i < 6; ++i) AppendNal(units[static_cast<size_t>(i)], kTrail, Slice(setup, {kTrail, i, 0, 20}));
  for (const IH265D_THREAD_TYPE threads : {IH265D_SINGLE_THREAD, IH265D_MULTI_THREAD}) {
    SCOPED_TRACE(threads == IH265D_SINGLE_THREAD ? "one thread" : "worker threads");
    IH265D_INIT_PARAM p{};
    p.iMaxWidth = 64;
    p.iMaxHeight = 64;
    p.iMaxRefNum = 2;
    p.iMaxVPSNum = p.iMaxSPSNum = p.iMaxPPSNum = 1;
    p.iBitDepth = 8;
    p.eThreadType = threads;
    p.eOutputOrder = IH265D_DECODE_ORDER;
    p.MallocFxn = &Allocate;
    p.FreeFxn = &Release;
    p.LogFxn = &Log;
    IH265DEC_HANDLE h = nullptr;
    ASSERT_EQ(IKV265D_Create(&h, &p), IH265D_OK);
    std::vector<uint64_t> stamps;
    uint64_t call = 100;
    const auto decode = [&](const std::vector<uint8_t>& bytes, int mode) {
      IH265D_INARGS in{};
      static uint8_t nothing = 0;
      in.pStream = bytes.empty() ? &nothing : const_cast<uint8_t*>(bytes.data());
      in.uiStreamLen = static_cast<uint32_t>(bytes.size());
      in.ulTimeStamp = call++;
      in.DecodeMode = mode;
      IH265D_OUTARGS out{};
      EXPECT_GE(IKV265D_DecodeFrame(h, &in, &out), 0);
      if (out.eDecodeStatus == IH265D_PIC_OUTPUT) stamps.push_back(out.ulTimeStamp);
      return out.eDecodeStatus;
    };
    for (const auto& unit : units) decode(unit, 0);
    for (int i = 0; i < 8 && decode({}, 1) == IH265D_PIC_OUTPUT; ++i) {
    }
    const std::vector<uint64_t> expected = threads == IH265D_SINGLE_THREAD
                                               ? std::vector<uint64_t>{100, 101, 102, 103, 104, 104}
                                               : std::vector<uint64_t>{100, 100, 101, 102, 103, 104};
    EXPECT_EQ(stamps, expected);
    EXPECT_EQ(IKV265D_Delete(h), IH265D_OK);
  }
}

// A slice may predict from no more pictures than iMaxRefNum: more fail with the reference-count code,
// before any of the slice is decoded, and the picture is not started.
TEST(ReferenceCount, IsBoundedByTheCreationLimit) {
  struct Case {
    int max_refs;
    int sets[2];   // of POC 1 (-1 for an I picture) and POC 2
    int32_t code;  // of POC 2
  };
  const Case cases[] = {{0, {-1, 0}, IH265D_ERR_REF_NUM},
                        {1, {-1, 0}, IH265D_OK},
                        {1, {0, 1}, IH265D_ERR_REF_NUM},
                        {2, {0, 1}, IH265D_OK}};
  const StreamSetup setup;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "iMaxRefNum " << c.max_refs << ", set " << c.sets[1]);
    IH265D_INIT_PARAM p{};
    p.iMaxWidth = 64;
    p.iMaxHeight = 64;
    p.iMaxRefNum = c.max_refs;
    p.iMaxVPSNum = p.iMaxSPSNum = p.iMaxPPSNum = 1;
    p.iBitDepth = 8;
    p.eThreadType = IH265D_SINGLE_THREAD;
    p.eOutputOrder = IH265D_DECODE_ORDER;
    p.MallocFxn = &Allocate;
    p.FreeFxn = &Release;
    p.LogFxn = &Log;
    IH265DEC_HANDLE h = nullptr;
    ASSERT_EQ(IKV265D_Create(&h, &p), IH265D_OK);
    std::vector<uint8_t> stream = ParameterSets(setup);
    AppendNal(stream, kIdr, Slice(setup, {kIdr, 0, -1, 10}));
    std::vector<std::vector<uint8_t>> units(3);
    AppendNal(units[0], kTrail, Slice(setup, {kTrail, 1, c.sets[0], 20}));
    AppendNal(units[1], kTrail, Slice(setup, {kTrail, 2, c.sets[1], 30}));
    AppendNal(units[2], kTrail, Slice(setup, {kTrail, 3, 0, 40}));
    const auto decode = [&](const std::vector<uint8_t>& bytes, IH265D_OUTARGS& out) {
      IH265D_INARGS in{};
      in.pStream = const_cast<uint8_t*>(bytes.data());
      in.uiStreamLen = static_cast<uint32_t>(bytes.size());
      return IKV265D_DecodeAU(h, &in, &out);
    };
    IH265D_OUTARGS out{};
    EXPECT_EQ(decode(stream, out), IH265D_OK);
    EXPECT_EQ(decode(units[0], out), IH265D_OK);
    EXPECT_EQ(decode(units[1], out), c.code);
    const bool refused = c.code != IH265D_OK;
    // The next picture names POC 2, which is missing when it was refused.
    EXPECT_EQ(decode(units[2], out), c.max_refs == 0 ? IH265D_ERR_REF_NUM : refused ? IH265D_WARN_REF_LOST : IH265D_OK);
    EXPECT_EQ(IKV265D_Delete(h), IH265D_OK);
  }
}

}  // namespace
}  // namespace ovx_h265d
