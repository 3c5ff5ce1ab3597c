// The decoder's C interface: argument checks, ownership of memory, recovery after loss.
#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "h264_decoder/create_options.h"
#include "stream_util.h"
#include "tiny_stream.h"

namespace ovx_h264d_test {
namespace {

// An allocator that can refuse its n-th request and knows which blocks are outstanding.
struct TrackingAllocator {
  static inline std::map<void*, uint32_t> live;
  static inline int calls = 0;
  static inline int fail_at = -1;
  static inline bool bad_free = false;
  static void* Malloc(uint32_t, uint32_t, uint32_t size) {
    if (calls++ == fail_at) return nullptr;
    void* p = std::malloc(size);
    live[p] = size;
    return p;
  }
  static void Free(uint32_t, uint32_t, void* p) {
    if (live.erase(p) != 1) bad_free = true;
    std::free(p);
  }
  static void Reset(int fail) {
    live.clear();
    calls = 0;
    fail_at = fail;
    bad_free = false;
  }
};

std::filesystem::path ConformanceStream(const char* name) {
  const char* dir = std::getenv("OVX_CONFORMANCE_DIR");
  if (dir == nullptr) return {};
  auto path = std::filesystem::path(dir) / "h264" / name;
  return std::filesystem::exists(path) ? path : std::filesystem::path();
}

TEST(DecoderApi, CreateChecksItsArguments) {
  IKV264D_HANDLE h = nullptr;
  IH264D_INIT_PARAM init = DefaultInit();
  EXPECT_EQ(IKV264D_Create(nullptr, &init), IKV264D_ERR_NULL_POINTER);
  EXPECT_EQ(IKV264D_Create(&h, nullptr), IKV264D_ERR_NULL_POINTER);
  struct Case {
    void (*mutate)(IH264D_INIT_PARAM&);
    int32_t result;
  };
  const Case cases[] = {
      {[](IH264D_INIT_PARAM& p) { p.LogFxn = nullptr; }, IKV264D_ERR_NULL_LOG},
      {[](IH264D_INIT_PARAM& p) { p.MallocFxn = nullptr; }, IKV264D_ERR_NULL_MALLOC},
      {[](IH264D_INIT_PARAM& p) { p.FreeFxn = nullptr; }, IKV264D_ERR_NULL_FREE},
      {[](IH264D_INIT_PARAM& p) { p.iRsolutionInterval = 14; }, IKV264D_ERR_BAD_INTERVAL},
  };
  for (const auto& c : cases) {
    IH264D_INIT_PARAM p = DefaultInit();
    c.mutate(p);
    EXPECT_EQ(IKV264D_Create(&h, &p), c.result);
  }
  init.iRsolutionInterval = 15;
  ASSERT_EQ(IKV264D_Create(&h, &init), 0);
  EXPECT_EQ(IKV264D_Delete(h), 0);
}

// Creating an instance on an AMD processor with SSE2 and misaligned SSE leaves the creating thread's SSE
// unit accepting misaligned operands (MXCSR bit 17); on other processors MXCSR stays as it was.
TEST(DecoderApi, CreateSetsTheMisalignedSseModeOnAmd) {
  constexpr uint32_t kMisalignedSse = 0x20000;
  const uint32_t saved = _mm_getcsr();
  auto created_mxcsr = [&](const ovx_engine::CpuInfo& cpu) {
    _mm_setcsr(saved & ~kMisalignedSse);
    IKV264D_HANDLE h = nullptr;
    IH264D_INIT_PARAM init = DefaultInit();
    EXPECT_EQ(ovx_h264d::CreateDecoder(&h, &init, cpu), 0);
    const uint32_t mxcsr = _mm_getcsr();
    _mm_setcsr(saved);
    EXPECT_EQ(IKV264D_Delete(h), 0);
    return mxcsr & kMisalignedSse;
  };
  const ovx_engine::CpuInfo& running = ovx_engine::DetectCpu();
  ovx_engine::CpuInfo other = running;
  other.vendor = running.vendor == "AuthenticAMD" ? "GenuineIntel" : "AuthenticAMD";
  ovx_engine::CpuInfo no_mode = running;
  no_mode.misaligned_sse = false;
  EXPECT_EQ(created_mxcsr(ovx_engine::CpuInfo::Baseline()), 0u);
  EXPECT_EQ(created_mxcsr(no_mode), 0u);
  const ovx_engine::CpuInfo& amd = running.vendor == "AuthenticAMD" ? running : other;
  if (!running.misaligned_sse || !running.sse2) {
    EXPECT_EQ(created_mxcsr(amd), 0u) << "the running processor has no misaligned-SSE mode";
    GTEST_SKIP() << "this machine has no misaligned-SSE mode to set";
  }
  EXPECT_EQ(created_mxcsr(amd), kMisalignedSse);
  EXPECT_EQ(created_mxcsr(running.vendor == "AuthenticAMD" ? other : running), 0u);
}

TEST(DecoderApi, HandlesAndQueries) {
  EXPECT_EQ(IKV264D_Decode(nullptr, nullptr, nullptr), IKV264D_ERR_NULL_HANDLE);
  EXPECT_EQ(IKV264D_Delete(nullptr), IKV264D_ERR_NULL_HANDLE);
  uint32_t not_a_decoder[64] = {};
  EXPECT_EQ(IKV264D_Delete(not_a_decoder), IKV264D_ERR_BAD_HANDLE);
  int32_t index[32];
  int32_t status = 7;
  EXPECT_EQ(IKV264D_GetLongIndex(not_a_decoder, index, &status), IKV264D_ERR_BAD_HANDLE);

  CODEC_VERSION_INFO version;
  EXPECT_EQ(IKV264D_GetVersion(nullptr), IKV264D_ERR_NULL_POINTER);
  ASSERT_EQ(IKV264D_GetVersion(&version), 0);
  EXPECT_EQ(version.uiCompileVersion, 1916u);
  EXPECT_STREQ(version.ReleaseTime, "2019.11.05");

  IKV264D_HANDLE h = nullptr;
  IH264D_INIT_PARAM init = DefaultInit();
  ASSERT_EQ(IKV264D_Create(&h, &init), 0);
  ASSERT_EQ(IKV264D_GetLongIndex(h, index, &status), 0);
  EXPECT_EQ(status, 0);
  for (int v : index) EXPECT_EQ(v, -1);
  EXPECT_EQ(IKV264D_GetLongIndex(h, index, nullptr), IKV264D_ERR_NULL_POINTER);
  EXPECT_EQ(IKV264D_GetLongIndex(h, nullptr, &status), IKV264D_ERR_NULL_POINTER);

  IH264D_OUTARGS out{};
  uint8_t aud[] = {0, 0, 0, 1, 0x09, 0xf0};
  IH264D_INARGS in{aud, 3, 1};
  EXPECT_EQ(IKV264D_Decode(h, &in, &out), IKV264D_ERR_STREAM_TOO_SHORT);
  EXPECT_EQ(out.iBytesUsed, 0);
  in.iStreamSize = sizeof(aud);
  EXPECT_EQ(IKV264D_Decode(h, &in, &out), 0);
  EXPECT_EQ(out.eNalType, 9);
  EXPECT_EQ(out.bPicOut, 0);
  // An end-of-sequence unit is shorter than six bytes and valid.
  uint8_t end_of_seq[] = {0, 0, 0, 1, 0x0a};
  in = IH264D_INARGS{end_of_seq, sizeof(end_of_seq), 1};
  EXPECT_EQ(IKV264D_Decode(h, &in, &out), 0);
  // A slice before any parameter set.
  uint8_t slice[] = {0, 0, 0, 1, 0x41, 0x9a, 0x00, 0x10};
  in = IH264D_INARGS{slice, sizeof(slice), 1};
  EXPECT_EQ(IKV264D_Decode(h, &in, &out), IKV264D_ERR_NO_SPS);
  // A reference unit of an unknown type makes the decoder wait for an IDR picture.
  uint8_t unknown[] = {0, 0, 0, 1, 0x74, 0x11, 0x22};
  in = IH264D_INARGS{unknown, sizeof(unknown), 1};
  EXPECT_EQ(IKV264D_Decode(h, &in, &out), IKV264D_ERR_NAL);
  in = IH264D_INARGS{slice, sizeof(slice), 1};
  EXPECT_EQ(IKV264D_Decode(h, &in, &out), IKV264D_ERR_NAL);
  EXPECT_EQ(IKV264D_Delete(h), 0);
}

TEST(DecoderApi, FailingEachAllocationLeaksNothing) {
  // A High-profile stream with scaling matrices where there is one, else the self-made stream.
  const auto path = ConformanceStream("FRExt1_Panasonic.264");
  const auto units = path.empty() ? TinyStream() : SplitUnits(ReadFile(path.string()));
  for (int fail = 0;; ++fail) {
    TrackingAllocator::Reset(fail);
    IH264D_INIT_PARAM init{0, 0, 30, &TrackingAllocator::Malloc, &TrackingAllocator::Free, &TestLog};
    IKV264D_HANDLE h = nullptr;
    const int32_t created = ovx_h264d::CreateDecoder(&h, &init, ovx_engine::CpuInfo::Baseline());
    if (created == 0) {
      for (const auto& unit : units) {
        std::vector<uint8_t> work = unit;
        IH264D_INARGS in{work.data(), static_cast<int32_t>(work.size()), 1};
        IH264D_OUTARGS out{};
        IKV264D_Decode(h, &in, &out);
      }
      IKV264D_Delete(h);
    } else {
      EXPECT_EQ(created, IKV264D_ERR_NO_MEMORY);
    }
    EXPECT_TRUE(TrackingAllocator::live.empty()) << "failing allocation " << fail;
    EXPECT_FALSE(TrackingAllocator::bad_free);
    if (TrackingAllocator::calls <= fail) break;  // every allocation has been refused once
  }
}

// Once the first picture is out, decoding takes no memory: on the self-made stream three times over and,
// where given, on CAVLC and CABAC streams with several slices, 8x8 transforms and marking commands.
TEST(DecoderApi, AllocatesNothingOnceThePictureBufferIsBuilt) {
  std::vector<std::pair<std::string, std::vector<std::vector<uint8_t>>>> streams;
  std::vector<std::vector<uint8_t>> tiny;
  for (int round = 0; round < 3; ++round)
    for (const auto& unit : TinyStream()) tiny.push_back(unit);
  streams.emplace_back("self-made", tiny);
  for (const char* name : {"HPCV_BRCM_A.264", "HCAFR2_HHI.264", "FRExt_MMCO4_Sony_B.264"}) {
    const auto path = ConformanceStream(name);
    if (!path.empty()) streams.emplace_back(name, SplitUnits(ReadFile(path.string())));
  }
  for (const auto& [name, units] : streams) {
    TrackingAllocator::Reset(-1);
    IH264D_INIT_PARAM init{0, 0, 30, &TrackingAllocator::Malloc, &TrackingAllocator::Free, &TestLog};
    IKV264D_HANDLE h = nullptr;
    ASSERT_EQ(IKV264D_Create(&h, &init), 0);
    int calls_after_first_picture = -1, pictures = 0;
    for (const auto& unit : units) {
      std::vector<uint8_t> work = unit;
      IH264D_INARGS in{work.data(), static_cast<int32_t>(work.size()), 1};
      IH264D_OUTARGS out{};
      ASSERT_EQ(IKV264D_Decode(h, &in, &out), 0) << name;
      pictures += out.bPicOut;
      if (out.bPicOut && calls_after_first_picture < 0) calls_after_first_picture = TrackingAllocator::calls;
    }
    EXPECT_GT(pictures, 1) << name;
    // The handle's record, then one block for the configuration: its macroblock records and picture stores.
    EXPECT_EQ(calls_after_first_picture, 2) << name;
    EXPECT_EQ(TrackingAllocator::calls, calls_after_first_picture) << name;
    IKV264D_Delete(h);
    EXPECT_TRUE(TrackingAllocator::live.empty()) << name;
  }
}

TEST(DecoderApi, LossWaitsForTheNextIdrThenDecodesExactly) {
  const auto path = ConformanceStream("HPCV_BRCM_A.264");
  if (path.empty()) GTEST_SKIP() << "OVX_CONFORMANCE_DIR is not set";
  const auto units = SplitUnits(ReadFile(path.string()));
  ASSERT_EQ(units[2][4] & 31, 5);
  // SPS, PPS, IDR, four P pictures, one lost, the rest; then the IDR and its first P picture again.
  std::vector<size_t> order = {0, 1, 2, 3, 4, 5, 6, 8, 9, 10, 11, 2, 3};
  IH264D_INIT_PARAM init = DefaultInit();
  IKV264D_HANDLE h = nullptr;
  ASSERT_EQ(IKV264D_Create(&h, &init), 0);
  std::vector<int32_t> results;
  std::vector<std::vector<uint8_t>> pictures;
  for (size_t i : order) {
    std::vector<uint8_t> work = units[i];
    IH264D_INARGS in{work.data(), static_cast<int32_t>(work.size()), 1};
    IH264D_OUTARGS out{};
    results.push_back(IKV264D_Decode(h, &in, &out));
    if (out.bPicOut) pictures.emplace_back(out.pY, out.pY + out.iStride * out.iHeight);
  }
  IKV264D_Delete(h);
  for (size_t i = 0; i < 7; ++i) EXPECT_EQ(results[i], 0) << i;
  // The picture after the gap still decodes (no concealment); the units after it wait for an IDR.
  EXPECT_EQ(results[7], 0);
  for (size_t i = 8; i < 11; ++i) EXPECT_EQ(results[i], IKV264D_ERR_NAL) << i;
  EXPECT_EQ(results[11], 0);
  EXPECT_EQ(results[12], 0);
  ASSERT_EQ(pictures.size(), 8u);
  EXPECT_EQ(pictures[6], pictures[0]);  // the IDR again
  EXPECT_EQ(pictures[7], pictures[1]);  // and the picture predicted from it
}

TEST(DecoderApi, LostOrDamagedSliceRefusesTheRestUntilAnIdr) {
  const auto tiny = TinyStream();
  // Operation 6 with a long-term index beyond every frame store, then the end of the list.
  const std::vector<uint32_t> bad_marking = {6, 20, 0};
  struct Case {
    const char* what;
    std::vector<std::vector<uint8_t>> units;
    std::vector<int32_t> results;
    std::vector<int32_t> pictures;  // bPicOut of each call
  };
  const Case cases[] = {
      // Pictures of two slices each (macroblocks 0-1 and 2-3), the second slice of picture 2 lost.
      {"lost second slice",
       {tiny[0], tiny[1], tiny[2], SkipSlice(0, 2, 1), SkipSlice(2, 2, 1), SkipSlice(0, 2, 2), SkipSlice(0, 2, 3),
        SkipSlice(2, 2, 3), tiny[2], SkipSlice(0, 2, 1), SkipSlice(2, 2, 1)},
       {0, 0, 0, 0, 0, 0, IKV264D_ERR_SLICE, IKV264D_ERR_SLICE, 0, 0, 0},
       {0, 0, 1, 0, 1, 0, 0, 0, 1, 0, 1}},
      // One-slice pictures, picture 2 damaged (its skip run passes the end): it never becomes a
      // reference, so picture 3 has nothing right to predict from although its frame_num follows on.
      {"damaged only slice",
       {tiny[0], tiny[1], tiny[2], SkipSlice(0, 4, 1), SkipSlice(0, 5, 2), SkipSlice(0, 4, 3), SkipSlice(0, 4, 4),
        tiny[2], SkipSlice(0, 4, 1)},
       {0, 0, 0, 0, IKV264D_ERR_SLICE, IKV264D_ERR_SLICE, IKV264D_ERR_SLICE, 0, 0},
       {0, 0, 1, 1, 0, 0, 0, 1, 1}},
      // A picture whose marking commands cannot be carried out fails, and nothing decodes until an IDR.
      {"marking refused",
       {tiny[0], tiny[1], tiny[2], SkipSlice(0, 4, 1, nullptr, &bad_marking), SkipSlice(0, 4, 2), tiny[2],
        SkipSlice(0, 4, 1)},
       {0, 0, 0, IKV264D_ERR_SLICE, IKV264D_ERR_SLICE, 0, 0},
       {0, 0, 1, 0, 0, 1, 1}},
      // The second slice's skip run passes the end of the picture.
      {"skip run past the end",
       {tiny[0], tiny[1], tiny[2], SkipSlice(0, 2, 1), SkipSlice(2, 3, 1)},
       {0, 0, 0, 0, IKV264D_ERR_SLICE},
       {0, 0, 1, 0, 0}},
      // Two-slice IDR pictures: the second slice of one is lost, and so is the first of the next. The
      // slice left over must not complete the earlier picture.
      {"same IDR picture", {tiny[0], tiny[1], IdrSlice(0, 2, 7, 0), IdrSlice(2, 2, 7, 0)}, {0, 0, 0, 0}, {0, 0, 0, 1}},
      {"next IDR picture",
       {tiny[0], tiny[1], IdrSlice(0, 2, 7, 0), IdrSlice(2, 2, 8, 0), IdrSlice(0, 2, 9, 0), IdrSlice(2, 2, 9, 0)},
       {0, 0, 0, IKV264D_ERR_SLICE, 0, 0},
       {0, 0, 0, 0, 0, 1}},
      {"other order count",
       {tiny[0], tiny[1], IdrSlice(0, 2, 7, 0), IdrSlice(2, 2, 7, 2)},
       {0, 0, 0, IKV264D_ERR_SLICE},
       {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    IH264D_INIT_PARAM init = DefaultInit();
    IKV264D_HANDLE h = nullptr;
    ASSERT_EQ(IKV264D_Create(&h, &init), 0);
    std::vector<int32_t> results;
    std::vector<int32_t> out_flags;
    for (const auto& unit : c.units) {
      std::vector<uint8_t> work = unit;
      IH264D_INARGS in{work.data(), static_cast<int32_t>(work.size()), 1};
      IH264D_OUTARGS out{};
      results.push_back(IKV264D_Decode(h, &in, &out));
      out_flags.push_back(out.bPicOut);
    }
    IKV264D_Delete(h);
    EXPECT_EQ(results, c.results) << c.what;
    // A picture is returned by the call that completes it, and an incomplete one never.
    EXPECT_EQ(out_flags, c.pictures) << c.what;
  }
}

TEST(DecoderApi, RefusesMalformedReordering) {
  const auto tiny = TinyStream();
  struct Case {
    std::vector<uint32_t> reordering;
    int32_t result;
  };
  // One active entry; command 0 with difference 0 names the IDR picture.
  const Case cases[] = {
      {{0, 0, 3}, 0},
      {{3}, IKV264D_ERR_SLICE},              // a set flag with no command
      {{0, 0}, IKV264D_ERR_SLICE},           // cut off before its closing 3
      {{0, 0, 0, 0, 3}, IKV264D_ERR_SLICE},  // more commands than entries
      {{4}, IKV264D_ERR_SLICE},
  };
  for (const Case& c : cases) {
    IH264D_INIT_PARAM init = DefaultInit();
    IKV264D_HANDLE h = nullptr;
    ASSERT_EQ(IKV264D_Create(&h, &init), 0);
    int32_t r = 0;
    for (const auto& unit : {tiny[0], tiny[1], tiny[2], SkipSlice(0, 4, 1, &c.reordering)}) {
      std::vector<uint8_t> work = unit;
      IH264D_INARGS in{work.data(), static_cast<int32_t>(work.size()), 1};
      IH264D_OUTARGS out{};
      r = IKV264D_Decode(h, &in, &out);
    }
    EXPECT_EQ(r, c.result) << ::testing::PrintToString(c.reordering);
    IKV264D_Delete(h);
  }
}

TEST(DecoderApi, RefusesIntraModesWithoutTheirNeighbours) {
  struct Case {
    int luma_mode, chroma_mode;
    int32_t result;  // of the IDR picture's slice, whose first macroblock has no neighbours
  };
  const Case cases[] = {
      {2, 0, 0},                  // DC needs nothing
      {0, 0, IKV264D_ERR_SLICE},  // vertical
      {1, 0, IKV264D_ERR_SLICE},  // horizontal
      {3, 0, IKV264D_ERR_SLICE},  // plane
      {2, 1, IKV264D_ERR_SLICE},  // chroma horizontal
      {2, 2, IKV264D_ERR_SLICE},  // chroma vertical
  };
  for (const Case& c : cases) {
    IH264D_INIT_PARAM init = DefaultInit();
    IKV264D_HANDLE h = nullptr;
    ASSERT_EQ(IKV264D_Create(&h, &init), 0);
    std::vector<int32_t> results, pictures;
    for (auto unit : FlatIdrStream(2, 2, 0, c.luma_mode, c.chroma_mode)) {
      IH264D_INARGS in{unit.data(), static_cast<int32_t>(unit.size()), 1};
      IH264D_OUTARGS out{};
      results.push_back(IKV264D_Decode(h, &in, &out));
      pictures.push_back(out.bPicOut);
    }
    EXPECT_EQ(results, (std::vector<int32_t>{0, 0, c.result})) << c.luma_mode << " " << c.chroma_mode;
    EXPECT_EQ(pictures, (std::vector<int32_t>{0, 0, c.result == 0})) << c.luma_mode << " " << c.chroma_mode;
    IKV264D_Delete(h);
  }
}

TEST(DecoderApi, AcceptsUnitsOfFewBytes) {
  IH264D_INIT_PARAM init = DefaultInit();
  IKV264D_HANDLE h = nullptr;
  ASSERT_EQ(IKV264D_Create(&h, &init), 0);
  // End of sequence and end of stream, after a four- and a three-byte start code.
  for (std::vector<uint8_t> unit : {std::vector<uint8_t>{0, 0, 0, 1, 0x0A}, std::vector<uint8_t>{0, 0, 1, 0x0B}}) {
    IH264D_INARGS in{unit.data(), static_cast<int32_t>(unit.size()), 1};
    IH264D_OUTARGS out{};
    EXPECT_EQ(IKV264D_Decode(h, &in, &out), 0) << unit.size();
  }
  IKV264D_Delete(h);
}

TEST(DecoderApi, DecodesPcmSkipAndMotionExactly) {
  const auto units = TinyStream();
  for (const bool c_only : {true, false}) {
    IH264D_INIT_PARAM init = DefaultInit();
    IKV264D_HANDLE h = nullptr;
    ASSERT_EQ(ovx_h264d::CreateDecoder(&h, &init, c_only ? ovx_engine::CpuInfo::Baseline() : ovx_engine::DetectCpu()),
              0);
    std::vector<IH264D_OUTARGS> pictures;
    std::vector<std::vector<uint8_t>> lumas;
    for (const auto& unit : units) {
      std::vector<uint8_t> work = unit;
      IH264D_INARGS in{work.data(), static_cast<int32_t>(work.size()), 1};
      IH264D_OUTARGS out{};
      ASSERT_EQ(IKV264D_Decode(h, &in, &out), 0);
      if (!out.bPicOut) continue;
      pictures.push_back(out);
      std::vector<uint8_t> luma;
      for (int y = 0; y < 32; ++y) luma.insert(luma.end(), out.pY + y * out.iStride, out.pY + y * out.iStride + 32);
      lumas.push_back(luma);
      if (pictures.size() == 1) {  // the I_PCM samples come out as they were sent
        for (int mb = 0; mb < 4; ++mb) {
          for (int y = 0; y < 8; ++y) {
            for (int x = 0; x < 8; ++x)
              ASSERT_EQ(out.pU[((mb / 2) * 8 + y) * (out.iStride / 2) + (mb % 2) * 8 + x], PcmSample(mb, 1, x, y));
          }
        }
      }
    }
    ASSERT_EQ(pictures.size(), 3u);
    EXPECT_EQ(pictures[0].iWidth, 32);
    EXPECT_EQ(pictures[0].eFrameType, 3);
    EXPECT_EQ(pictures[1].iSkipMbs, 4);
    EXPECT_EQ(pictures[2].iInter16x16Parts, 1);
    EXPECT_EQ(pictures[2].iPoc, 4);
    for (int y = 0; y < 16; ++y) {
      for (int x = 0; x < 16; ++x) {
        const int mb = ((y / 16) * 2) + (x / 16);
        ASSERT_EQ(lumas[0][y * 32 + x], PcmSample(mb, 0, x % 16, y % 16));
        ASSERT_EQ(lumas[1][y * 32 + x], lumas[0][y * 32 + x]);  // skipped: a copy
        // Moved by (1, 2): the sample one right and two down in the reference.
        ASSERT_EQ(lumas[2][y * 32 + x], lumas[0][(y + 2) * 32 + x + 1]);
      }
    }
    IKV264D_Delete(h);
  }
}

// An I_16x16 macroblock of a P picture below a skipped one: with constrained_intra_pred_flag the inter
// neighbour above does not count, so vertical prediction is refused and DC falls back to 128.
TEST(DecoderApi, ConstrainedIntraPredictionIgnoresInterNeighbours) {
  struct Case {
    bool constrained;
    int luma_mode;  // Intra16x16PredMode: 0 vertical, 2 DC
    int32_t result;
  };
  const Case cases[] = {{false, 0, 0}, {true, 0, IKV264D_ERR_SLICE}, {false, 2, 0}, {true, 2, 0}};
  const auto tiny = TinyStream();
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "constrained " << c.constrained << ", mode " << c.luma_mode);
    ovx_bitstream::BitWriter w;
    // The tiny stream's PPS with constrained_intra_pred_flag as the case says.
    w.PutUe(0);
    w.PutUe(0);
    w.PutBit(false);
    w.PutBit(false);
    w.PutUe(0);
    w.PutUe(0);
    w.PutUe(0);
    w.PutBit(false);
    w.PutBits(0, 2);
    w.PutSe(0);
    w.PutSe(0);
    w.PutSe(0);
    w.PutBit(true);
    w.PutBit(c.constrained);
    w.PutBit(false);
    const auto pps = Unit(0x68, w);
    // P picture: macroblocks 0 and 1 skipped, 2 intra without residual, 3 skipped.
    w.PutUe(0);
    w.PutUe(5);
    w.PutUe(0);
    w.PutBits(1, 4);
    w.PutBits(2, 4);
    w.PutBit(false);
    w.PutBit(false);
    w.PutBit(false);
    w.PutSe(0);
    w.PutUe(1);
    w.PutUe(2);                                           // mb_skip_run
    w.PutUe(static_cast<uint32_t>(5 + 1 + c.luma_mode));  // I_16x16, no coded blocks
    w.PutUe(0);                                           // intra_chroma_pred_mode DC
    w.PutSe(0);                                           // mb_qp_delta
    w.PutBit(true);                                       // luma DC coeff_token: no coefficients
    w.PutUe(1);                                           // mb_skip_run
    const auto p_slice = Unit(0x41, w);
    for (const bool c_only : {true, false}) {
      IH264D_INIT_PARAM init = DefaultInit();
      IKV264D_HANDLE h = nullptr;
      ASSERT_EQ(ovx_h264d::CreateDecoder(&h, &init, c_only ? ovx_engine::CpuInfo::Baseline() : ovx_engine::DetectCpu()),
                0);
      IH264D_OUTARGS out{};
      int32_t r = 0;
      for (auto unit : {tiny[0], pps, tiny[2], p_slice}) {
        IH264D_INARGS in{unit.data(), static_cast<int32_t>(unit.size()), 1};
        out = IH264D_OUTARGS{};
        r = IKV264D_Decode(h, &in, &out);
      }
      EXPECT_EQ(r, c.result);
      if (r == 0) {
        ASSERT_EQ(out.bPicOut, 1);
        int top_sum = 0;
        for (int x = 0; x < 16; ++x) top_sum += PcmSample(0, 0, x, 15);
        for (int y = 16; y < 32; ++y) {
          for (int x = 0; x < 16; ++x) {
            const int expected = c.luma_mode == 0 ? PcmSample(0, 0, x, 15) : c.constrained ? 128 : (top_sum + 8) >> 4;
            ASSERT_EQ(out.pY[y * out.iStride + x], expected) << x << ", " << y;
          }
        }
      }
      IKV264D_Delete(h);
    }
  }
}

// Pictures up to the largest frame of level 5.1 decode; larger ones, or a side longer than that level
// allows, are refused by the SPS.
TEST(DecoderApi, PictureSizeLimits) {
  struct Case {
    int width_mbs, height_mbs;
    int32_t sps_result;
  };
  const Case cases[] = {
      {160, 90, 0},                      // 2560x1440
      {256, 144, 0},                     // 4096x2304: exactly the largest frame
      {543, 2, 0},                       // the longest side
      {544, 2, IKV264D_ERR_SPS_SIZE},    // a side too long
      {2, 544, IKV264D_ERR_SPS_SIZE},    //
      {192, 193, IKV264D_ERR_SPS_SIZE},  // 37056 macroblocks
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width_mbs << "x" << c.height_mbs);
    IH264D_INIT_PARAM init = DefaultInit();
    IKV264D_HANDLE h = nullptr;
    ASSERT_EQ(IKV264D_Create(&h, &init), 0);
    auto units = FlatIdrStream(c.width_mbs, c.height_mbs);
    std::vector<int32_t> results;
    IH264D_OUTARGS out{};
    for (auto& unit : units) {
      IH264D_INARGS in{unit.data(), static_cast<int32_t>(unit.size()), 1};
      out = IH264D_OUTARGS{};
      results.push_back(IKV264D_Decode(h, &in, &out));
    }
    EXPECT_EQ(results[0], c.sps_result);
    if (c.sps_result == 0) {
      EXPECT_EQ(results[2], 0);
      ASSERT_EQ(out.bPicOut, 1);
      EXPECT_EQ(out.iWidth, c.width_mbs * 16);
      EXPECT_EQ(out.iHeight, c.height_mbs * 16);
      for (int y = 0; y < out.iHeight; y += 7)
        for (int x = 0; x < out.iWidth; x += 5) ASSERT_EQ(out.pY[y * out.iStride + x], 128) << x << "," << y;
      EXPECT_EQ(out.pV[(out.iHeight / 2 - 1) * (out.iStride / 2) + out.iWidth / 2 - 1], 128);
    } else {
      EXPECT_NE(results[2], 0);
      EXPECT_EQ(out.bPicOut, 0);
    }
    IKV264D_Delete(h);
  }
}

// DC prediction of an n x n block at (x0, y0) of a plane from the samples left of and above it, as H.264
// 8.3.1.2.3 / 8.3.4.3 with `use_left` / `use_top` deciding which neighbours count.
int DcOf(const uint8_t* plane, int stride, int x0, int y0, int n, bool use_left, bool use_top) {
  int left = 0, top = 0;
  for (int i = 0; i < n; ++i) {
    if (use_left) left += plane[(y0 + i) * stride + x0 - 1];
    if (use_top) top += plane[(y0 - 1) * stride + x0 + i];
  }
  const int shift = n == 4 ? 2 : 3;
  if (use_left && use_top) return (left + top + n) >> (shift + 1);
  if (use_left) return (left + n / 2) >> shift;
  if (use_top) return (top + n / 2) >> shift;
  return 128;
}

TEST(DecoderApi, DecodesCabacPcmAndItsNeighboursExactly) {
  for (const bool c_only : {true, false}) {
    IH264D_INIT_PARAM init = DefaultInit();
    IKV264D_HANDLE h = nullptr;
    ASSERT_EQ(ovx_h264d::CreateDecoder(&h, &init, c_only ? ovx_engine::CpuInfo::Baseline() : ovx_engine::DetectCpu()),
              0);
    IH264D_OUTARGS out{};
    for (auto& unit : CabacPcmStream()) {
      IH264D_INARGS in{unit.data(), static_cast<int32_t>(unit.size()), 1};
      out = IH264D_OUTARGS{};
      ASSERT_EQ(IKV264D_Decode(h, &in, &out), 0);
    }
    ASSERT_EQ(out.bPicOut, 1);
    EXPECT_EQ(out.iIntra4x4Blocks, 32);
    const int cs = out.iStride / 2;
    const uint8_t* chroma[2] = {out.pU, out.pV};
    for (int mb = 0; mb < 4; ++mb) {
      const int mx = (mb & 1) * 16, my = (mb >> 1) * 16;
      SCOPED_TRACE(testing::Message() << "macroblock " << mb);
      if (mb == 0 || mb == 2) {  // I_PCM: the samples as sent
        for (int y = 0; y < 16; ++y)
          for (int x = 0; x < 16; ++x) ASSERT_EQ(out.pY[(my + y) * out.iStride + mx + x], PcmSample(mb, 0, x, y));
        for (int comp = 0; comp < 2; ++comp) {
          for (int y = 0; y < 8; ++y) {
            for (int x = 0; x < 8; ++x)
              ASSERT_EQ(chroma[comp][(my / 2 + y) * cs + mx / 2 + x], PcmSample(mb, comp + 1, x, y));
          }
        }
        continue;
      }
      // Intra 4x4 DC blocks in decoding order, then DC chroma: flat blocks of the neighbours' mean.
      for (int blk = 0; blk < 16; ++blk) {
        const int bx = ((blk >> 2) & 1) * 8 + (blk & 1) * 4, by = (blk >> 3) * 8 + ((blk >> 1) & 1) * 4;
        const int dc = DcOf(out.pY, out.iStride, mx + bx, my + by, 4, true, my + by > 0);
        for (int y = 0; y < 4; ++y)
          for (int x = 0; x < 4; ++x) ASSERT_EQ(out.pY[(my + by + y) * out.iStride + mx + bx + x], dc) << blk;
      }
      for (int comp = 0; comp < 2; ++comp) {
        for (int b = 0; b < 4; ++b) {
          const int bx = (b & 1) * 4, by = (b >> 1) * 4;
          const bool top = my > 0, left = true;
          // Chroma DC: the corner blocks use both sides, the top-right one prefers the top, the
          // bottom-left one the left.
          const bool use_top = top && (b != 2 || !left), use_left = left && (b != 1 || !top);
          const int dc = DcOf(chroma[comp], cs, mx / 2 + bx, my / 2 + by, 4, use_left, use_top);
          for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) ASSERT_EQ(chroma[comp][(my / 2 + by + y) * cs + mx / 2 + bx + x], dc) << b;
        }
      }
    }
    IKV264D_Delete(h);
  }
}

// The small stream's SPS with other cropping offsets (in chroma samples) or reference count.
std::vector<uint8_t> TinySps(int left, int right, int top, int bottom, int num_ref_frames = 1) {
  ovx_bitstream::BitWriter w;
  w.PutBits(66, 8);
  w.PutBits(0, 8);
  w.PutBits(30, 8);
  for (int v : {0, 0, 0, 0}) w.PutUe(v);  // id, log2_max_frame_num, POC type 0, log2_max_poc_lsb
  w.PutUe(num_ref_frames);
  w.PutBit(false);
  w.PutUe(1);
  w.PutUe(1);
  w.PutBit(true);
  w.PutBit(true);
  const bool crop = left || right || top || bottom;
  w.PutBit(crop);
  if (crop)
    for (int v : {left, right, top, bottom}) w.PutUe(v);
  w.PutBit(false);
  return Unit(0x67, w);
}

int32_t DecodeUnit(IKV264D_HANDLE h, std::vector<uint8_t> unit, IH264D_OUTARGS& out) {
  IH264D_INARGS in{unit.data(), static_cast<int32_t>(unit.size()), 1};
  out = IH264D_OUTARGS{};
  return IKV264D_Decode(h, &in, &out);
}

TEST(DecoderApi, CroppedPicturesStartAtTheirFirstVisibleSample) {
  const auto tiny = TinyStream();
  IH264D_INIT_PARAM init = DefaultInit();
  IKV264D_HANDLE h = nullptr;
  ASSERT_EQ(IKV264D_Create(&h, &init), 0);
  IH264D_OUTARGS out{};
  ASSERT_EQ(DecodeUnit(h, TinySps(1, 2, 3, 1), out), 0);
  ASSERT_EQ(DecodeUnit(h, tiny[1], out), 0);
  ASSERT_EQ(DecodeUnit(h, tiny[2], out), 0);
  ASSERT_EQ(out.bPicOut, 1);
  EXPECT_EQ(out.iWidth, 32 - 6);
  EXPECT_EQ(out.iHeight, 32 - 8);
  // Two luma and one chroma sample cut off on the left, six and three at the top.
  EXPECT_EQ(out.pY[0], PcmSample(0, 0, 2, 6));
  EXPECT_EQ(out.pU[0], PcmSample(0, 1, 1, 3));
  EXPECT_EQ(out.pV[0], PcmSample(0, 2, 1, 3));
  EXPECT_EQ(out.pY[out.iStride + 14], PcmSample(1, 0, 0, 7));  // the next macroblock
  IKV264D_Delete(h);
}

TEST(DecoderApi, RefusedSpsLeavesItsIdUnusableUntilAGoodOne) {
  const auto tiny = TinyStream();
  IH264D_INIT_PARAM init = DefaultInit();
  IKV264D_HANDLE h = nullptr;
  ASSERT_EQ(IKV264D_Create(&h, &init), 0);
  IH264D_OUTARGS out{};
  for (int i = 0; i < 4; ++i) ASSERT_EQ(DecodeUnit(h, tiny[i], out), 0) << i;
  // More reference frames than the picture buffer holds: refused, and the set of id 0 is gone.
  EXPECT_EQ(DecodeUnit(h, TinySps(0, 0, 0, 0, 17), out), IKV264D_ERR_SPS_REF_FRAMES);
  EXPECT_EQ(DecodeUnit(h, tiny[4], out), IKV264D_ERR_NO_SPS);
  EXPECT_EQ(DecodeUnit(h, tiny[2], out), IKV264D_ERR_NO_SPS);
  ASSERT_EQ(DecodeUnit(h, tiny[0], out), 0);
  ASSERT_EQ(DecodeUnit(h, tiny[2], out), 0);
  EXPECT_EQ(out.bPicOut, 1);
  IKV264D_Delete(h);
}

TEST(DecoderApi, FrameNumGapWaitsForAnIdrUnlessTheSliceReordersItsList) {
  const auto tiny = TinyStream();
  const std::vector<uint32_t> to_idr = {0, 2, 3};  // picture number 3 - 3: the IDR picture
  struct Case {
    const char* what;
    std::vector<std::vector<uint8_t>> units;
    std::vector<int32_t> results;
  };
  const Case cases[] = {
      // The slice after the gap still decodes; what follows waits for an IDR picture.
      {"gap", {SkipSlice(0, 4, 3), SkipSlice(0, 4, 4), tiny[2]}, {0, IKV264D_ERR_NAL, 0}},
      {"gap onto a reordered list", {SkipSlice(0, 4, 3, &to_idr), SkipSlice(0, 4, 4)}, {0, 0}},
      // frame_num equal to the previous reference picture's is no gap (our encoder's non-reference
      // pictures repeat it).
      {"repeated frame_num", {SkipSlice(0, 4, 1), SkipSlice(0, 4, 1), SkipSlice(0, 4, 2)}, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    IH264D_INIT_PARAM init = DefaultInit();
    IKV264D_HANDLE h = nullptr;
    ASSERT_EQ(IKV264D_Create(&h, &init), 0);
    IH264D_OUTARGS out{};
    for (int i = 0; i < 3; ++i) ASSERT_EQ(DecodeUnit(h, tiny[i], out), 0);
    std::vector<int32_t> results;
    for (const auto& unit : c.units) results.push_back(DecodeUnit(h, unit, out));
    EXPECT_EQ(results, c.results) << c.what;
    IKV264D_Delete(h);
  }
}

// A sequence parameter set between two slices of one picture: a repeat of the active one changes nothing,
// one with other content cannot apply to the rest of the picture, so that slice is refused.
TEST(DecoderApi, SequenceParameterSetBetweenSlicesOfOnePicture) {
  const auto tiny = TinyStream();
  struct Case {
    const char* what;
    std::vector<uint8_t> sps;
    int32_t second_slice;
  };
  const Case cases[] = {
      {"repeated", tiny[0], 0},
      {"more reference frames", TinySps(0, 0, 0, 0, 2), IKV264D_ERR_SLICE},
      {"other cropping", TinySps(0, 2, 0, 0), IKV264D_ERR_SLICE},
  };
  for (const Case& c : cases) {
    IH264D_INIT_PARAM init = DefaultInit();
    IKV264D_HANDLE h = nullptr;
    ASSERT_EQ(IKV264D_Create(&h, &init), 0);
    IH264D_OUTARGS out{};
    for (int i = 0; i < 3; ++i) ASSERT_EQ(DecodeUnit(h, tiny[i], out), 0);
    ASSERT_EQ(DecodeUnit(h, SkipSlice(0, 2, 1), out), 0) << c.what;
    ASSERT_EQ(DecodeUnit(h, c.sps, out), 0) << c.what;
    EXPECT_EQ(DecodeUnit(h, SkipSlice(2, 2, 1), out), c.second_slice) << c.what;
    EXPECT_EQ(out.bPicOut, c.second_slice == 0 ? 1 : 0) << c.what;
    IKV264D_Delete(h);
  }
}

// A 32x32 IDR picture whose first macroblock is Intra 16x16 (prediction `mode`) with one coefficient in
// its first AC block, at `zeros` zeros after the first AC position; the others DC-predicted and empty.
std::vector<uint8_t> IdrWithOneCoefficient(int mode, int zeros) {
  ovx_bitstream::BitWriter w;
  w.PutUe(0);
  w.PutUe(7);
  w.PutUe(0);
  w.PutBits(0, 4);
  w.PutUe(0);
  w.PutBits(0, 4);
  w.PutBit(false);
  w.PutBit(false);
  w.PutSe(0);
  w.PutUe(1);
  w.PutUe(static_cast<uint32_t>(1 + mode + 12));  // I_16x16 with luma AC blocks, no chroma
  w.PutUe(0);
  w.PutSe(0);
  w.PutBit(true);   // luma DC: no coefficients
  w.PutBits(1, 2);  // AC block 0: one trailing one (coeff_token 01)
  w.PutBit(false);  // positive
  if (zeros == 0) {
    w.PutBit(true);  // total_zeros 0
  } else {
    w.PutBits(3, 3);  // total_zeros 1
  }
  for (int blk = 1; blk < 16; ++blk) w.PutBit(true);  // no coefficients
  for (int mb = 1; mb < 4; ++mb) {
    w.PutUe(3);
    w.PutUe(0);
    w.PutSe(0);
    w.PutBit(true);
  }
  return Unit(0x65, w);
}

// A macroblock that fails after its coefficients were read (here: vertical prediction without the row
// above) must leave nothing behind: the next IDR picture decodes exactly as in a fresh decoder.
TEST(DecoderApi, FailedMacroblockLeavesNoCoefficientsForTheNextPicture) {
  const auto tiny = TinyStream();
  const auto good = IdrWithOneCoefficient(2, 1);
  std::vector<uint8_t> expected, got;
  for (const bool fail_first : {false, true}) {
    IH264D_INIT_PARAM init = DefaultInit();
    IKV264D_HANDLE h = nullptr;
    ASSERT_EQ(IKV264D_Create(&h, &init), 0);
    IH264D_OUTARGS out{};
    for (int i = 0; i < 2; ++i) ASSERT_EQ(DecodeUnit(h, tiny[i], out), 0);
    if (fail_first) {
      EXPECT_EQ(DecodeUnit(h, IdrWithOneCoefficient(0, 0), out), IKV264D_ERR_SLICE);
    }
    ASSERT_EQ(DecodeUnit(h, good, out), 0);
    ASSERT_EQ(out.bPicOut, 1);
    auto& picture = fail_first ? got : expected;
    for (int y = 0; y < 32; ++y) picture.insert(picture.end(), out.pY + y * out.iStride, out.pY + y * out.iStride + 32);
    IKV264D_Delete(h);
  }
  EXPECT_EQ(got, expected);
}

// Deblocking compares the pictures that blocks refer to, not their indices: with the IDR picture in both
// entries of the list (by reordering), macroblocks that use index 0 and index 1 with the same motion and
// no coefficients share an edge of strength 0, and the picture stays an exact copy of its reference
// although the slice's QP would filter any edge of strength 1.
TEST(DecoderApi, DeblockingComparesPicturesNotListIndices) {
  const auto tiny = TinyStream();
  ovx_bitstream::BitWriter w;
  w.PutUe(0);
  w.PutUe(5);
  w.PutUe(0);
  w.PutBits(1, 4);  // frame_num
  w.PutBits(2, 4);
  w.PutBit(true);  // num_ref_idx_active_override: two entries
  w.PutUe(1);
  w.PutBit(true);  // reordering: picture number 0 at index 0, then again at index 1 (0 + 16 - MaxPicNum)
  for (uint32_t v : {0u, 0u, 1u, 15u, 3u}) w.PutUe(v);
  w.PutBit(false);
  w.PutSe(25);  // QP 51
  w.PutUe(0);   // deblocking on
  w.PutSe(0);
  w.PutSe(0);
  for (const bool index_one : {false, true}) {
    w.PutUe(0);            // mb_skip_run
    w.PutUe(0);            // P_L0_16x16
    w.PutBit(!index_one);  // ref_idx, te(v) over 0..1
    w.PutSe(0);
    w.PutSe(0);
    w.PutUe(0);  // coded_block_pattern 0
  }
  w.PutUe(2);  // the lower two macroblocks skipped: index 0, no motion
  const auto slice = Unit(0x41, w);
  IH264D_INIT_PARAM init = DefaultInit();
  IKV264D_HANDLE h = nullptr;
  ASSERT_EQ(IKV264D_Create(&h, &init), 0);
  IH264D_OUTARGS out{};
  for (int i = 0; i < 3; ++i) ASSERT_EQ(DecodeUnit(h, tiny[i], out), 0);
  ASSERT_EQ(DecodeUnit(h, slice, out), 0);
  ASSERT_EQ(out.bPicOut, 1);
  int differing = 0;
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x)
      differing += out.pY[y * out.iStride + x] != PcmSample(2 * (y / 16) + x / 16, 0, x % 16, y % 16);
  }
  EXPECT_EQ(differing, 0);
  IKV264D_Delete(h);
}

// Three active entries over two reference pictures: the list is completed by reordering ([1, 0, 1]) and
// ref_idx is a ue(v) code whose range comes from the active count.
TEST(DecoderApi, ReorderingFillsAListLongerThanTheReferencesPresent) {
  const auto tiny = TinyStream();
  ovx_bitstream::BitWriter w;
  w.PutUe(0);
  w.PutUe(5);
  w.PutUe(0);
  w.PutBits(2, 4);  // frame_num
  w.PutBits(4, 4);
  w.PutBit(true);  // num_ref_idx_active_override
  w.PutUe(2);
  w.PutBit(true);  // reordering: picture numbers 1, 0, 1
  for (uint32_t v : {0u, 0u, 0u, 0u, 1u, 0u, 3u}) w.PutUe(v);
  w.PutBit(false);
  w.PutSe(0);
  w.PutUe(1);
  w.PutUe(0);  // mb_skip_run
  w.PutUe(0);  // P_L0_16x16
  w.PutUe(2);  // ref_idx 2
  w.PutSe(4);
  w.PutSe(8);
  w.PutUe(0);
  w.PutUe(3);
  const auto reordered = Unit(0x41, w);
  std::vector<uint8_t> expected, got;
  for (const bool use_reordered : {false, true}) {
    IH264D_INIT_PARAM init = DefaultInit();
    IKV264D_HANDLE h = nullptr;
    ASSERT_EQ(IKV264D_Create(&h, &init), 0);
    IH264D_OUTARGS out{};
    for (const auto& unit : {TinySps(0, 0, 0, 0, 2), tiny[1], tiny[2], tiny[3]}) ASSERT_EQ(DecodeUnit(h, unit, out), 0);
    ASSERT_EQ(DecodeUnit(h, use_reordered ? reordered : tiny[4], out), 0);
    ASSERT_EQ(out.bPicOut, 1);
    auto& picture = use_reordered ? got : expected;
    for (int y = 0; y < 32; ++y) picture.insert(picture.end(), out.pY + y * out.iStride, out.pY + y * out.iStride + 32);
    IKV264D_Delete(h);
  }
  EXPECT_EQ(got, expected);
}

}  // namespace
}  // namespace ovx_h264d_test
