/*
 * Drives the exported H.265 decoder calls twice over: with bad arguments, where the returned codes
 * and the untouched handle matter, and with conformance streams, where the samples matter. The
 * streams carry their own reference, an MD5 per plane in SEI messages, so the fixture collects
 * those first and the tests hash the decoder's planes and compare the two lists in order. One
 * stream test cuts the input into access units, the other into arbitrary chunks followed by a
 * flush, and the latter also compares the reported coded sizes with a count made straight from the
 * NAL units. Without OVX_CONFORMANCE_DIR the stream tests are skipped and the argument tests still
 * run.
 */
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "bitstream/emulation_prevention.h"
#include "bitstream/start_code.h"
#include "md5.h"
#include "ovx/h265_decoder.h"

namespace {

namespace fs = std::filesystem;

void* Allocate(void*, uint32_t size) { return std::malloc(size); }
void Release(void*, void* block) { std::free(block); }
void Log(void*, int32_t, const char*, ...) {}

// A record that creation accepts as it stands, so a test that changes one field knows that this
// field caused the result.
IH265D_INIT_PARAM DefaultParams() {
  IH265D_INIT_PARAM p{};
  p.iMaxWidth = 1920;
  p.iMaxHeight = 1088;
  p.iMaxRefNum = 4;
  p.iMaxVPSNum = 1;
  p.iMaxSPSNum = 1;
  p.iMaxPPSNum = 1;
  p.iBitDepth = 8;
  p.eThreadType = IH265D_SINGLE_THREAD;
  p.eOutputOrder = IH265D_DISPLAY_ORDER;
  p.MallocFxn = &Allocate;
  p.FreeFxn = &Release;
  p.LogFxn = &Log;
  return p;
}

TEST(H265DecoderApiTest, CreateChecksEachLimit) {
  struct Case {
    const char* name;
    // The lambdas in the table capture nothing, which is what lets them convert to this plain
    // function pointer.
    void (*change)(IH265D_INIT_PARAM&);
    int32_t code;
  };
  // Limits are tested on both sides where it counts: width 8 and 16384 pass, 7 and 16385 fail, and
  // 64 PPS pass where 65 fail. A bit depth of 9 has no code of its own here and is expected to
  // answer with the reference count's code.
  const Case cases[] = {
      {"width 8", [](IH265D_INIT_PARAM& p) { p.iMaxWidth = 8; }, IH265D_OK},
      {"width 16384", [](IH265D_INIT_PARAM& p) { p.iMaxWidth = 16384; }, IH265D_OK},
      {"width 7", [](IH265D_INIT_PARAM& p) { p.iMaxWidth = 7; }, IH265D_ERR_WIDTH},
      {"width 16385", [](IH265D_INIT_PARAM& p) { p.iMaxWidth = 16385; }, IH265D_ERR_WIDTH},
      {"height -1", [](IH265D_INIT_PARAM& p) { p.iMaxHeight = -1; }, IH265D_ERR_HEIGHT},
      {"refs -1", [](IH265D_INIT_PARAM& p) { p.iMaxRefNum = -1; }, IH265D_ERR_REF_NUM},
      {"refs 16", [](IH265D_INIT_PARAM& p) { p.iMaxRefNum = 16; }, IH265D_ERR_REF_NUM},
      {"vps 17", [](IH265D_INIT_PARAM& p) { p.iMaxVPSNum = 17; }, IH265D_ERR_VPS_NUM},
      {"sps 0", [](IH265D_INIT_PARAM& p) { p.iMaxSPSNum = 0; }, IH265D_ERR_SPS_NUM},
      {"pps 64", [](IH265D_INIT_PARAM& p) { p.iMaxPPSNum = 64; }, IH265D_OK},
      {"pps 65", [](IH265D_INIT_PARAM& p) { p.iMaxPPSNum = 65; }, IH265D_ERR_PPS_NUM},
      {"bit depth 9", [](IH265D_INIT_PARAM& p) { p.iBitDepth = 9; }, IH265D_ERR_REF_NUM},
      {"thread type 2", [](IH265D_INIT_PARAM& p) { p.eThreadType = static_cast<IH265D_THREAD_TYPE>(2); },
       IH265D_ERR_THREAD_TYPE},
      {"no malloc", [](IH265D_INIT_PARAM& p) { p.MallocFxn = nullptr; }, IH265D_ERR_MALLOC_FXN},
      {"no free", [](IH265D_INIT_PARAM& p) { p.FreeFxn = nullptr; }, IH265D_ERR_FREE_FXN},
      {"no log", [](IH265D_INIT_PARAM& p) { p.LogFxn = nullptr; }, IH265D_ERR_LOG_FXN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IH265D_INIT_PARAM p = DefaultParams();
    c.change(p);
    // A value no real handle has, rather than null, so that a failing create that writes null to
    // the handle is noticed too.
    IH265DEC_HANDLE h = reinterpret_cast<IH265DEC_HANDLE>(0x1);
    EXPECT_EQ(IKV265D_Create(&h, &p), c.code);
    if (c.code == IH265D_OK) {
      EXPECT_EQ(IKV265D_Delete(h), IH265D_OK);
    } else {
      EXPECT_EQ(h, reinterpret_cast<IH265DEC_HANDLE>(0x1));  // untouched on failure
    }
  }
  // An invalid output order falls back to display order in the caller's record.
  IH265D_INIT_PARAM p = DefaultParams();
  p.eOutputOrder = static_cast<IH265D_OUTPUT_ORDER>(5);
  IH265DEC_HANDLE h = nullptr;
  ASSERT_EQ(IKV265D_Create(&h, &p), IH265D_OK);
  EXPECT_EQ(p.eOutputOrder, IH265D_DISPLAY_ORDER);
  // A handle whose tag word was overwritten is refused and nothing is freed.
  uint32_t saved;
  // The tag is the first four bytes behind the handle. It is saved because the refused delete
  // leaves the decoder alive: only with the tag restored can the second delete release it.
  std::memcpy(&saved, h, sizeof(saved));
  const uint32_t bad = 0;
  std::memcpy(h, &bad, sizeof(bad));
  EXPECT_EQ(IKV265D_Delete(h), IH265D_ERR_HANDLE);
  std::memcpy(h, &saved, sizeof(saved));
  EXPECT_EQ(IKV265D_Delete(h), IH265D_OK);
  EXPECT_EQ(IKV265D_Delete(nullptr), IH265D_ERR_NULL_PTR);
  CODEC_VERSION_INFO v{};
  EXPECT_EQ(IKV265D_GetVersion(&v), IH265D_OK);
  EXPECT_GT(std::strlen(v.CodecVersion), 0u);
  EXPECT_EQ(IKV265D_GetVersion(nullptr), IH265D_ERR_NULL_PTR);
}

TEST(H265DecoderApiTest, DecodeCallsCheckTheirArguments) {
  IH265D_INIT_PARAM p = DefaultParams();
  IH265DEC_HANDLE h = nullptr;
  ASSERT_EQ(IKV265D_Create(&h, &p), IH265D_OK);
  uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  IH265D_INARGS in{bytes, sizeof(bytes), 0, 0};
  IH265D_OUTARGS out{};
  // The eight bytes hold no 00 00 01 pattern, and this case shares its code with the null pointers
  // below.
  EXPECT_EQ(IKV265D_DecodeAU(h, &in, &out), IH265D_ERR_NULL_PTR);  // no start code
  EXPECT_EQ(IKV265D_DecodeAU(h, nullptr, &out), IH265D_ERR_NULL_PTR);
  EXPECT_EQ(IKV265D_DecodeAU(h, &in, nullptr), IH265D_ERR_NULL_PTR);
  in.DecodeMode = 2;
  EXPECT_EQ(IKV265D_DecodeFrame(h, &in, &out), IH265D_ERR_NULL_PTR);
  in.pStream = nullptr;
  // Back to a valid mode, so that the null stream pointer is the only thing left to refuse.
  in.DecodeMode = 0;
  EXPECT_EQ(IKV265D_DecodeFrame(h, &in, &out), IH265D_ERR_NULL_PTR);
  EXPECT_EQ(IKV265D_DecodeAU(nullptr, &in, &out), IH265D_ERR_NULL_PTR);
  EXPECT_EQ(IKV265D_Delete(h), IH265D_OK);
}

using Digest = std::array<uint8_t, 16>;
using PictureHash = std::array<Digest, 3>;

// Collects the MD5 digests from the suffix SEI units (type 40) of layer 0, in stream order. The
// layer id straddles the two header bytes, one bit in the first and five in the second, so both
// parts must be zero.
std::vector<PictureHash> ExpectedHashes(const std::vector<uint8_t>& stream) {
  std::vector<PictureHash> out;
  ovx_bitstream::NalUnitSplitter splitter(stream);
  std::vector<uint8_t> rbsp;
  while (auto nal = splitter.Next()) {
    if (nal->bytes.size() < 3 || ((nal->bytes[0] >> 1) & 0x3F) != 40 || (nal->bytes[0] & 1) || (nal->bytes[1] >> 3))
      continue;
    // The digests are arbitrary bytes and may contain sequences that had to be escaped, so the
    // escapes must go before fixed offsets can be used. The two header bytes are left out.
    ovx_bitstream::RemoveEmulationPrevention(nal->bytes.subspan(2), rbsp);
    // One picture hash message (type 132, MD5) per suffix SEI in these streams.
    if (rbsp.size() >= 51 && rbsp[0] == 132 && rbsp[2] == 0) {
      PictureHash hash;
      // After payload type, payload size and hash type come three digests of 16 bytes, at offsets
      // 3, 19 and 35. The last ends at 51, hence the size check above.
      for (size_t c = 0; c < 3; ++c)
        std::copy_n(rbsp.begin() + static_cast<ptrdiff_t>(3 + 16 * c), 16, hash[c].begin());
      out.push_back(hash);
    }
  }
  return out;
}

// Hashes the planes as 8-bit 4:2:0 samples, chroma at half the width and height. Rows go in one at
// a time because the stride may exceed the width, and padding must not enter the digest.
PictureHash HashOf(const IH265D_OUTARGS& out) {
  PictureHash hash;
  const uint8_t* planes[3] = {out.pucOutY, out.pucOutU, out.pucOutV};
  for (size_t c = 0; c < 3; ++c) {
    const uint32_t w = c ? out.uiDecWidth / 2 : out.uiDecWidth;
    const uint32_t h = c ? out.uiDecHeight / 2 : out.uiDecHeight;
    const uint32_t stride = c ? out.uiUVStride : out.uiYStride;
    ovx_codec::Md5 md5;
    for (uint32_t y = 0; y < h; ++y) md5.Update(planes[c] + static_cast<size_t>(y) * stride, w);
    hash[c] = md5.Finish();
  }
  return hash;
}

// Splits a byte stream into access units: a new one starts at a parameter set, prefix SEI or delimiter
// after a slice, or at a slice that begins a picture.
std::vector<std::vector<uint8_t>> AccessUnits(const std::vector<uint8_t>& stream) {
  std::vector<std::vector<uint8_t>> units;
  bool vcl_seen = false;
  ovx_bitstream::NalUnitSplitter splitter(stream);
  while (auto nal = splitter.Next()) {
    const int type = (nal->bytes[0] >> 1) & 0x3F;
    const bool vcl = type < 32;
    // The top bit of the third byte is first_slice_segment_in_pic_flag. Types 32 to 35 are the
    // parameter sets and the delimiter, 39 is the prefix SEI; other non-VCL units, such as the
    // suffix SEI with the hash, stay with the picture before them.
    const bool starts = vcl ? (nal->bytes.size() > 2 && (nal->bytes[2] & 0x80)) : (type <= 35 || type == 39);
    // Requiring a slice before the cut keeps leading units with their picture: VPS, SPS, PPS,
    // slice gives one unit, and the next parameter set or first slice opens another.
    if (units.empty() || (starts && vcl_seen)) {
      units.emplace_back();
      vcl_seen = false;
    }
    vcl_seen |= vcl;
    units.back().insert(units.back().end(), {0, 0, 0, 1});
    units.back().insert(units.back().end(), nal->bytes.begin(), nal->bytes.end());
  }
  return units;
}

// The coded size that each picture reports: the VCL units (of any layer) with their start codes from after
// the first slice segment of the picture before up to its own first slice segment, in decoding order.
std::vector<uint32_t> PictureBytes(const std::vector<uint8_t>& stream) {
  std::vector<uint32_t> sizes;
  uint32_t count = 0;
  ovx_bitstream::NalUnitSplitter splitter(stream);
  while (auto nal = splitter.Next()) {
    if (nal->bytes.size() < 3 || ((nal->bytes[0] >> 1) & 0x3F) >= 32) continue;
    // The real start code length is counted, three or four bytes, since the expected sizes refer
    // to the stream as it was fed in.
    count += static_cast<uint32_t>(nal->bytes.size() + nal->start_code_length);
    const int layer = ((nal->bytes[0] & 1) << 5) | (nal->bytes[1] >> 3);
    if (layer == 0 && (nal->bytes[2] & 0x80)) {  // first_slice_segment_in_pic_flag of a base-layer picture
      // For units of 104 and 54 bytes in the first picture and 204 in the first segment of the
      // second, this gives 104 and then 54 + 204 = 258. What follows the last picture's first
      // segment is in no entry.
      sizes.push_back(count);
      count = 0;
    }
  }
  return sizes;
}

// Stream name and thread type.
class ApiStreamTest : public ::testing::TestWithParam<std::tuple<const char*, IH265D_THREAD_TYPE>> {
 protected:
  void SetUp() override {
    const char* dir = std::getenv("OVX_CONFORMANCE_DIR");
    if (dir == nullptr) GTEST_SKIP() << "OVX_CONFORMANCE_DIR is not set";
    const fs::path path = fs::path(dir) / "h265" / (std::string(std::get<0>(GetParam())) + ".265");
    if (!fs::exists(path)) GTEST_SKIP() << path << " is not among the conformance streams (OVX_CONFORMANCE_DIR)";
    std::ifstream in(path, std::ios::binary);
    stream_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    expected_ = ExpectedHashes(stream_);
    // With no reference hashes, a decoder that returned no pictures would compare equal.
    ASSERT_FALSE(expected_.empty());
  }
  std::vector<uint8_t> stream_;
  std::vector<PictureHash> expected_;
};

// These streams show their pictures in decoding order, so both calls must give the hashes in sequence.
TEST_P(ApiStreamTest, DecodeAuGivesEveryPicture) {
  IH265D_INIT_PARAM p = DefaultParams();
  p.eThreadType = std::get<1>(GetParam());
  IH265DEC_HANDLE h = nullptr;
  ASSERT_EQ(IKV265D_Create(&h, &p), IH265D_OK);
  std::vector<PictureHash> got;
  // Starts away from zero and rises by one per access unit, so a time stamp left unset or taken
  // from a neighbouring picture does not match.
  uint64_t stamp = 100;
  // There is no flush after this loop, so the final count only matches if each picture comes out
  // of a call made here.
  for (auto& au : AccessUnits(stream_)) {
    IH265D_INARGS in{au.data(), static_cast<uint32_t>(au.size()), stamp++, 0};
    IH265D_OUTARGS out{};
    ASSERT_EQ(IKV265D_DecodeAU(h, &in, &out), IH265D_OK);
    if (out.eDecodeStatus == IH265D_PIC_OUTPUT) {
      got.push_back(HashOf(out));
      EXPECT_EQ(out.ulTimeStamp, stamp - 1);  // the access unit's own picture
    }
  }
  EXPECT_EQ(IKV265D_Delete(h), IH265D_OK);
  EXPECT_EQ(got.size(), expected_.size());
  EXPECT_TRUE(got == expected_);
}

TEST_P(ApiStreamTest, DecodeFrameInChunks) {
  // One byte at a time splits start codes and headers everywhere, 997 puts the cuts at shifting
  // places, and the full size hands over the whole stream at once.
  for (size_t chunk : {size_t{1}, size_t{997}, stream_.size()}) {
    if (chunk == 1 && stream_.size() > 40000) continue;  // byte by byte only on the small streams
    SCOPED_TRACE(chunk);
    for (IH265D_OUTPUT_ORDER order : {IH265D_DECODE_ORDER, IH265D_DISPLAY_ORDER}) {
      IH265D_INIT_PARAM p = DefaultParams();
      p.eOutputOrder = order;
      p.eThreadType = std::get<1>(GetParam());
      IH265DEC_HANDLE h = nullptr;
      ASSERT_EQ(IKV265D_Create(&h, &p), IH265D_OK);
      std::vector<PictureHash> got;
      std::vector<uint32_t> bytes;
      size_t pos = 0;
      while (pos < stream_.size()) {
        const size_t n = std::min(chunk, stream_.size() - pos);
        IH265D_INARGS in{stream_.data() + pos, static_cast<uint32_t>(n), pos, 0};
        IH265D_OUTARGS out{};
        const int32_t r = IKV265D_DecodeFrame(h, &in, &out);
        ASSERT_TRUE(r == 0 || r == 1) << r;
        ASSERT_LE(out.uiBytesUsed, n);
        // A call may stop before the end of its chunk, for instance at a picture, so the next one
        // resumes at the first unused byte instead of at the next chunk.
        pos += out.uiBytesUsed;
        if (out.eDecodeStatus == IH265D_PIC_OUTPUT) {
          got.push_back(HashOf(out));
          bytes.push_back(out.uiStreamBytes);
        }
        // Result 1 is accepted only when the decoder has taken the whole chunk; leaving bytes
        // behind with it is an error.
        if (r == 1) {
          ASSERT_EQ(out.uiBytesUsed, n);
        }
      }
      // Empty input with the last field set to 1 drains the pictures still held, one per call,
      // until a call gives none. The bound of 40 keeps a decoder that never runs dry from looping
      // forever.
      for (int calls = 0; calls < 40; ++calls) {
        uint8_t none = 0;
        IH265D_INARGS in{&none, 0, 0, 1};
        IH265D_OUTARGS out{};
        ASSERT_EQ(IKV265D_DecodeFrame(h, &in, &out), 0);
        if (out.eDecodeStatus != IH265D_PIC_OUTPUT) break;
        got.push_back(HashOf(out));
        bytes.push_back(out.uiStreamBytes);
      }
      EXPECT_EQ(IKV265D_Delete(h), IH265D_OK);
      EXPECT_EQ(got.size(), expected_.size()) << "order " << order;
      EXPECT_TRUE(got == expected_) << "order " << order;
      // Each picture reports its own coded bytes, not a running total.
      EXPECT_EQ(bytes, PictureBytes(stream_)) << "order " << order;
    }
  }
}

// A stream added here must carry MD5 picture hashes, show its pictures in decoding order and fit
// the limits in DefaultParams, or the comparisons fail.
const auto kApiStreams = ::testing::Values("B001", "B007", "B010", "B012", "B021");
INSTANTIATE_TEST_SUITE_P(Streams, ApiStreamTest,
                         ::testing::Combine(kApiStreams, ::testing::Values(IH265D_SINGLE_THREAD)));
INSTANTIATE_TEST_SUITE_P(Threaded, ApiStreamTest,
                         ::testing::Combine(kApiStreams, ::testing::Values(IH265D_MULTI_THREAD)));

}  // namespace
