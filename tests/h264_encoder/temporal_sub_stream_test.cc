// The temporal sub-streams of layered encodes, as a middle box forwarding fewer layers makes them: each must
// stand as a stream of its own. Where key frames come closer than the layer pattern, or a forced IDR picture
// or a layer switch lands inside it, dropping the upper layers leaves IDR pictures in a row that the full
// stream had P pictures between; H.264 7.4.3 wants each to differ in idr_pic_id from the one before. The
// system's decoder must rebuild every picture of each sub-stream exactly as the encoder reconstructed it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "bitstream/bit_reader.h"
#include "bitstream/bit_writer.h"
#include "bitstream/emulation_prevention.h"
#include "bitstream/start_code.h"
#include "h264_decoder/h264_decoder_api.h"
#include "h264_encoder/encoder_harness.h"
#include "h264_encoder/stream_checker.h"

namespace ovx_h264e_test {
namespace {

void* DecMalloc(uint32_t, uint32_t, uint32_t n) { return std::malloc(n); }
void DecFree(uint32_t, uint32_t, void* p) { std::free(p); }
void DecLog(uint32_t, uint32_t, int32_t, const char*, ...) {}

constexpr int kWidth = 176, kHeight = 144, kPictures = 24;

enum class Event {
  kNone,
  kForcedIdr,     // forced IDR pictures inside the pattern, one of them twice in a row
  kLayerSwitch,   // layers off and on again: each switch sends a new SPS, so an IDR picture
  kPatternChange  // the other layer count within the sequence
};

struct Case {
  int layers, small_p, key_interval;
  Event event;
};

std::string Name(const Case& c) {
  static const char* const kEvents[] = {"plain", "forced", "switch", "change"};
  return std::to_string(c.layers) + "layers_small" + std::to_string(c.small_p) + "_key" +
         std::to_string(c.key_interval) + "_" + kEvents[static_cast<int>(c.event)];
}

struct Encoded {
  std::vector<uint8_t> stream;
  std::vector<std::vector<uint8_t>> recon;  // I420, rows of the picture width, one per picture
};

void SetLayers(IH264E_CTRL_PARAM& ctrl, int layers, int small_p) {
  ctrl.svc_extension_flag = layers > 1 ? 1 : 0;
  ctrl.temporallayer_num = layers;
  ctrl.iSmallPFrame_num = small_p;
}

void Encode(const Case& c, Encoded& e) {
  Harness h;
  IH264E_INIT_PARAM init = h.DefaultInit(kWidth, kHeight);
  init.iShortTermRefFrmCnt = 2;
  init.bGetRecFrame = 1;
  ASSERT_EQ(h.Create(init), 0);
  IH264E_CTRL_PARAM ctrl = Harness::DefaultControl(kWidth, kHeight, 300);
  ctrl.iKeyInterval = c.key_interval;
  SetLayers(ctrl, c.layers, c.small_p);
  ASSERT_EQ(h.Control(ctrl), 0);
  ovx_test::TestScene scene(kWidth, kHeight);
  for (int i = 0; i < kPictures; ++i) {
    bool force = false;
    switch (c.event) {
      case Event::kNone:
        break;
      case Event::kForcedIdr:
        force = i == 6 || i == 13 || i == 14;
        break;
      case Event::kLayerSwitch:
        if (i == 7 || i == 13) {
          SetLayers(ctrl, i == 7 ? 1 : c.layers, c.small_p);
          ASSERT_EQ(h.Control(ctrl), 0);
        }
        break;
      case Event::kPatternChange:
        if (i == 7) {
          SetLayers(ctrl, c.layers == 3 ? 2 : 3, 1);
          ASSERT_EQ(h.Control(ctrl), 0);
        }
        break;
    }
    IH264E_OUTARGS out{};
    ASSERT_EQ(h.Encode(scene.Picture(i), &out, force), 0) << i;
    std::vector<uint8_t> r;
    for (int y = 0; y < kHeight; ++y)
      r.insert(r.end(), out.pucRecY + y * out.iRecStrideY, out.pucRecY + y * out.iRecStrideY + kWidth);
    for (int plane = 0; plane < 2; ++plane)
      for (int y = 0; y < kHeight / 2; ++y)
        for (int x = 0; x < kWidth / 2; ++x) r.push_back(out.pucRecUV[y * out.iRecStrideUV + 2 * x + plane]);
    e.recon.push_back(std::move(r));
  }
  e.stream = h.delivered().bytes;
}

// Decodes the stream one NAL unit per call and compares each picture that comes out with the reconstruction
// it must equal.
void DecodeAndCompare(const std::vector<uint8_t>& stream, const std::vector<const std::vector<uint8_t>*>& expected) {
  IH264D_INIT_PARAM ip{};
  ip.iRsolutionInterval = 15;
  ip.MallocFxn = DecMalloc;
  ip.FreeFxn = DecFree;
  ip.LogFxn = DecLog;
  IKV264D_HANDLE d = nullptr;
  ASSERT_EQ(IKV264D_Create(&d, &ip), 0);
  // The transport's header-only analysis reads the same units and must agree on each picture's order count.
  IH264DRef_INIT_PARAM rp{0, 0, DecMalloc, DecFree, DecLog};
  IKV264DRef_HANDLE ref = nullptr;
  ASSERT_EQ(IKV264DRef_Create(&ref, &rp), 0);
  ovx_bitstream::NalUnitSplitter splitter(stream);
  size_t pictures = 0;
  while (auto unit = splitter.Next()) {
    std::vector<uint8_t> bytes = {0, 0, 0, 1};
    bytes.insert(bytes.end(), unit->bytes.begin(), unit->bytes.end());
    std::vector<uint8_t> ref_bytes = bytes;
    IH264D_INARGS ref_in{ref_bytes.data(), static_cast<int32_t>(ref_bytes.size()), 1};
    IH264DRef_OUTARGS ref_out{};
    EXPECT_EQ(IKV264DRef_Decode(ref, &ref_in, &ref_out), 0) << "picture " << pictures;
    IH264D_INARGS in{};
    in.pStream = bytes.data();
    in.iStreamSize = static_cast<int32_t>(bytes.size());
    in.bSingleNal = 1;
    IH264D_OUTARGS out{};
    const int32_t rc = IKV264D_Decode(d, &in, &out);
    EXPECT_FALSE(rc != 0 && (static_cast<uint32_t>(rc) >> 28) == 0xF)
        << "picture " << pictures << std::hex << " 0x" << rc;
    if (!out.bPicOut) continue;
    EXPECT_EQ(ref_out.iPoc, out.iPoc) << "picture " << pictures;
    if (pictures == expected.size()) {
      ADD_FAILURE() << "more pictures than the sub-stream holds";
      break;
    }
    const std::vector<uint8_t>& rec = *expected[pictures];
    int differ = 0;
    const size_t chroma = static_cast<size_t>(kWidth / 2) * (kHeight / 2), luma = 4 * chroma;
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x)
        differ += out.pY[y * out.iStride + x] != rec[static_cast<size_t>(y) * kWidth + x];
    for (int y = 0; y < kHeight / 2; ++y) {
      for (int x = 0; x < kWidth / 2; ++x) {
        const size_t at = static_cast<size_t>(y) * (kWidth / 2) + x;
        differ += out.pU[y * (out.iStride / 2) + x] != rec[luma + at];
        differ += out.pV[y * (out.iStride / 2) + x] != rec[luma + chroma + at];
      }
    }
    EXPECT_EQ(differ, 0) << "picture " << pictures;
    ++pictures;
  }
  EXPECT_EQ(pictures, expected.size());
  IKV264D_Delete(d);
  IKV264DRef_Delete(ref);
}

// The stream as builds before the counter ran on across upper-layer pictures wrote it: idr_pic_id 0 after
// any P picture, one more than the previous one after an IDR picture. Their sub-streams hold IDR pictures
// in a row with one idr_pic_id, which receivers of those builds' streams must still decode. CAVLC slices
// only: the rest of the slice moves by the change in the code's length.
std::vector<uint8_t> AsOlderBuildsWroteIt(const std::vector<uint8_t>& stream, int log2_max_frame_num) {
  std::vector<uint8_t> out;
  int id = -1;
  ovx_bitstream::NalUnitSplitter splitter(stream);
  while (auto unit = splitter.Next()) {
    const auto bytes = unit->bytes;
    out.insert(out.end(), {0, 0, 0, 1});
    const int type = bytes[0] & 31;
    if (type == 1) id = -1;
    if (type != 5) {
      out.insert(out.end(), bytes.begin(), bytes.end());
      continue;
    }
    std::vector<uint8_t> rbsp;
    ovx_bitstream::RemoveEmulationPrevention(bytes.subspan(1), rbsp);
    ovx_bitstream::BitReader br(rbsp);
    ovx_bitstream::BitWriter bw;
    const uint32_t first_mb = br.ReadUe();
    bw.PutUe(first_mb);
    bw.PutUe(br.ReadUe());  // slice_type
    bw.PutUe(br.ReadUe());  // pic_parameter_set_id
    bw.PutBits(br.ReadBits(log2_max_frame_num), log2_max_frame_num);
    br.ReadUe();
    if (first_mb == 0) id = (id + 1) & 0xFFFF;
    bw.PutUe(static_cast<uint32_t>(id));
    // Everything up to the stop bit as it stands, then the stop bit and the alignment again.
    size_t last = rbsp.size() - 1;
    while (rbsp[last] == 0) --last;
    const size_t stop = last * 8 + 7 - static_cast<size_t>(__builtin_ctz(rbsp[last]));
    for (size_t left = stop - br.BitPosition(); left > 0;) {
      const int n = static_cast<int>(std::min<size_t>(left, 24));
      bw.PutBits(br.ReadBits(n), n);
      left -= static_cast<size_t>(n);
    }
    bw.PutTrailingBits();
    const std::vector<uint8_t> body = bw.Take();
    out.push_back(bytes[0]);
    ovx_bitstream::InsertEmulationPrevention(body, out);
  }
  return out;
}

std::vector<Case> Cases() {
  std::vector<Case> out;
  for (const auto& [layers, small_p] : {std::pair{2, 1}, std::pair{2, 2}, std::pair{3, 1}})
    for (int key = 1; key <= 6; ++key)
      for (Event event : {Event::kNone, Event::kForcedIdr, Event::kLayerSwitch, Event::kPatternChange})
        out.push_back({layers, small_p, key, event});
  return out;
}

class TemporalSubStreams : public ::testing::TestWithParam<Case> {};

TEST_P(TemporalSubStreams, StandAndDecodeAlone) {
  const Case& c = GetParam();
  Encoded e;
  ASSERT_NO_FATAL_FAILURE(Encode(c, e));
  const StreamInfo full = CheckStream(e.stream);
  ASSERT_TRUE(full.ok) << full.error;
  // The temporal_id of each picture, from the prefix unit before its first slice (-1 without one: every
  // sub-stream keeps it).
  std::vector<int> picture_tid;
  for (const SliceInfo& s : full.slices)
    if (s.first_mb == 0) picture_tid.push_back(s.temporal_id);
  ASSERT_EQ(picture_tid.size(), e.recon.size());
  for (int tid = 0; tid < 3; ++tid) {
    SCOPED_TRACE("temporal_id up to " + std::to_string(tid));
    const std::vector<uint8_t> stream = TemporalSubStream(e.stream, tid);
    // Among what the checker refuses: IDR pictures in a row with one idr_pic_id.
    const StreamInfo sub = CheckStream(stream);
    EXPECT_TRUE(sub.ok) << sub.error;
    std::vector<const std::vector<uint8_t>*> expected;
    for (size_t i = 0; i < picture_tid.size(); ++i)
      if (picture_tid[i] <= tid) expected.push_back(&e.recon[i]);
    DecodeAndCompare(stream, expected);
  }
}

// Streams of older builds, and their sub-streams, still decode exactly in the system's decoder and pass the
// transport's analysis: neither tells pictures apart by idr_pic_id.
TEST_P(TemporalSubStreams, OlderBuildsStillDecode) {
  const Case& c = GetParam();
  Encoded e;
  ASSERT_NO_FATAL_FAILURE(Encode(c, e));
  const StreamInfo full = CheckStream(e.stream);
  ASSERT_TRUE(full.ok) << full.error;
  const std::vector<uint8_t> older = AsOlderBuildsWroteIt(e.stream, full.log2_max_frame_num);
  const StreamInfo older_full = CheckStream(older);
  ASSERT_TRUE(older_full.ok) << older_full.error;
  std::vector<int> picture_tid;
  for (const SliceInfo& s : full.slices)
    if (s.first_mb == 0) picture_tid.push_back(s.temporal_id);
  for (int tid = 0; tid < 3; ++tid) {
    SCOPED_TRACE("temporal_id up to " + std::to_string(tid));
    std::vector<const std::vector<uint8_t>*> expected;
    for (size_t i = 0; i < picture_tid.size(); ++i)
      if (picture_tid[i] <= tid) expected.push_back(&e.recon[i]);
    DecodeAndCompare(TemporalSubStream(older, tid), expected);
  }
}

// Where the older builds' base layer repeated idr_pic_id: the rewrite above does make such streams.
TEST(IdrPicId, OlderBuildsRepeatedItInTheBaseLayer) {
  Encoded e;
  ASSERT_NO_FATAL_FAILURE(Encode({3, 1, 4, Event::kNone}, e));
  const std::vector<uint8_t> older = AsOlderBuildsWroteIt(e.stream, CheckStream(e.stream).log2_max_frame_num);
  const StreamInfo base = CheckStream(TemporalSubStream(older, 0));
  EXPECT_FALSE(base.ok);
  EXPECT_NE(base.error.find("idr_pic_id"), std::string::npos) << base.error;
  EXPECT_TRUE(CheckStream(TemporalSubStream(e.stream, 0)).ok);
}

INSTANTIATE_TEST_SUITE_P(Cases, TemporalSubStreams, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& info) { return Name(info.param); });

// Without layers every P picture reaches every receiver: an IDR picture after one carries 0, as in older
// builds, so these streams are unchanged. IDR pictures in a row count up, also across a new configuration,
// and so does an IDR picture after pictures of the upper layers only.
TEST(IdrPicId, CountsOnWhereIdrPicturesComeInARow) {
  Harness h;
  IH264E_INIT_PARAM init = h.DefaultInit(320, 240);
  init.iShortTermRefFrmCnt = 2;
  ASSERT_EQ(h.Create(init), 0);
  IH264E_CTRL_PARAM ctrl = Harness::DefaultControl(kWidth, kHeight, 300);
  ctrl.iKeyInterval = 3;
  ASSERT_EQ(h.Control(ctrl), 0);
  const auto encode = [&](int i, bool force) {
    IH264E_OUTARGS out{};
    ASSERT_EQ(h.Encode(ovx_test::TestScene(ctrl.iImgWidth, ctrl.iImgHeight).Picture(i), &out, force), 0) << i;
  };
  for (int i = 0; i < 10; ++i) {
    if (i == 5) {
      ctrl.iImgWidth = ctrl.iImgStride = 320;
      ctrl.iImgHeight = 240;
      ASSERT_EQ(h.Control(ctrl), 0);
    }
    ASSERT_NO_FATAL_FAILURE(encode(i, i == 1));
  }
  // Three layers, IDR pictures forced on the third picture of each pattern: a base-layer picture, then
  // an IDR picture after layer-2 and layer-1 pictures.
  SetLayers(ctrl, 3, 1);
  ctrl.iKeyInterval = 0;
  ASSERT_EQ(h.Control(ctrl), 0);
  for (int i = 10; i < 18; ++i) ASSERT_NO_FATAL_FAILURE(encode(i, i == 14 || i == 17));
  const StreamInfo info = CheckStream(h.delivered().bytes);
  ASSERT_TRUE(info.ok) << info.error;
  std::vector<int> ids;
  for (const SliceInfo& s : info.slices)
    if (s.nal_type == 5) ids.push_back(s.idr_pic_id);
  // IDR pictures 0, 1 (forced), 4 (key interval, after P), 5 (new size), 8 (after P); 10 (new layer
  // settings, after P), 14 (after picture 13, layer 2), 17 (after layers 1 and 2).
  EXPECT_EQ(ids, (std::vector<int>{0, 1, 0, 1, 0, 0, 1, 2}));
}

}  // namespace
}  // namespace ovx_h264e_test
