#include <gtest/gtest.h>
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "bitstream/emulation_prevention.h"
#include "bitstream/start_code.h"
#include "h265_decoder/decoder/decoder.h"
#include "h265_decoder/kernels/dsp.h"
#include "md5.h"

namespace ovx_h265d {
namespace {

namespace fs = std::filesystem;

using Digest = std::array<uint8_t, 16>;
using PictureHash = std::array<Digest, 3>;

std::vector<uint8_t> ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The MD5 picture hashes (SEI payload type 132, hash_type 0) that a suffix SEI unit carries.
void CollectHashes(std::span<const uint8_t> unit, std::vector<PictureHash>& out) {
  std::vector<uint8_t> rbsp;
  ovx_bitstream::RemoveEmulationPrevention(unit.subspan(2), rbsp);
  size_t pos = 0;
  while (pos + 2 <= rbsp.size() && rbsp[pos] != 0x80) {
    uint32_t type = 0;
    while (pos < rbsp.size() && rbsp[pos] == 0xFF) type += rbsp[pos++];
    if (pos >= rbsp.size()) return;
    type += rbsp[pos++];
    uint32_t size = 0;
    while (pos < rbsp.size() && rbsp[pos] == 0xFF) size += rbsp[pos++];
    if (pos >= rbsp.size()) return;
    size += rbsp[pos++];
    if (pos + size > rbsp.size()) return;
    if (type == 132 && size >= 49 && rbsp[pos] == 0) {
      PictureHash hash;
      for (size_t c = 0; c < 3; ++c)
        std::copy_n(rbsp.begin() + static_cast<ptrdiff_t>(pos + 1 + 16 * c), 16, hash[c].begin());
      out.push_back(hash);
    }
    pos += size;
  }
}

PictureHash HashOf(const Frame& frame) {
  PictureHash hash;
  for (size_t c = 0; c < 3; ++c) {
    const Plane& plane = frame.planes[c];
    ovx_codec::Md5 md5;
    for (int y = 0; y < plane.height; ++y) md5.Update(plane.Row(y), static_cast<size_t>(plane.width));
    hash[c] = md5.Finish();
  }
  return hash;
}

struct StreamResult {
  std::vector<PictureHash> expected;
  std::vector<PictureHash> decoded;
  std::vector<int32_t> output_pocs;
  int incomplete = 0;
};

// The kernel tiers of the flag word: C only, SSE2, SSE4.1 and AVX (each with the rows of the tiers below it
// that no row of its own replaces), and everything the machine has.
enum class Tier { kC, kSse2, kSse41, kAvx, kBest };

ovx_engine::CpuInfo CpuOf(Tier tier) {
  if (tier == Tier::kBest) return ovx_engine::DetectCpu();
  ovx_engine::CpuInfo cpu;
  cpu.mmx = cpu.cmov = tier != Tier::kC;
  cpu.sse2 = tier >= Tier::kSse2;
  cpu.sse3 = cpu.ssse3 = cpu.sse41 = tier >= Tier::kSse41;
  cpu.avx = tier >= Tier::kAvx;
  return cpu;
}

StreamResult DecodeStream(const std::vector<uint8_t>& stream, int workers, const ovx_engine::CpuInfo& cpu) {
  StreamResult r;
  H265D_DEC_OBJ decoder({}, {}, cpu, workers);
  decoder.on_decoded = [&](const DecodedPicture& p) {
    r.decoded.push_back(HashOf(*p.frame));
    r.incomplete += !p.complete;
  };
  decoder.on_output = [&](const DecodedPicture& p) { r.output_pocs.push_back(p.poc); };
  ovx_bitstream::NalUnitSplitter splitter(stream);
  while (auto nal = splitter.Next()) {
    if (nal->bytes.size() < 2) continue;
    const auto header = ovx_h265::ParseNalHeader(nal->bytes[0], nal->bytes[1]);
    if (header.nuh_layer_id == 0 && header.nal_unit_type == static_cast<uint8_t>(ovx_h265::NalType::kSuffixSei))
      CollectHashes(nal->bytes, r.expected);
    decoder.DecodeNalUnit(nal->bytes);
  }
  decoder.Flush();
  return r;
}

// Stream name, worker threads and kernel tier.
class ConformanceTest : public ::testing::TestWithParam<std::tuple<const char*, int, Tier>> {};

// Every picture of the third-party streams must match the MD5 of its picture-hash SEI, with and without
// worker threads.
TEST_P(ConformanceTest, MatchesPictureHashes) {
  const char* dir = std::getenv("OVX_CONFORMANCE_DIR");
  if (dir == nullptr) GTEST_SKIP() << "OVX_CONFORMANCE_DIR is not set";
  const auto [name, workers, tier] = GetParam();
  if ((HevcdCpuDetect(CpuOf(tier)) & ~HevcdCpuDetect(ovx_engine::DetectCpu())) != 0)
    GTEST_SKIP() << "this processor lacks an instruction set of the tier";
  const fs::path path = fs::path(dir) / "h265" / (std::string(name) + ".265");
  if (!fs::exists(path)) GTEST_SKIP() << path << " is not among the conformance streams (OVX_CONFORMANCE_DIR)";
  const StreamResult r = DecodeStream(ReadFile(path), workers, CpuOf(tier));
  ASSERT_FALSE(r.expected.empty());
  EXPECT_EQ(r.incomplete, 0);
  ASSERT_EQ(r.decoded.size(), r.expected.size());
  for (size_t i = 0; i < r.expected.size(); ++i) {
    for (size_t c = 0; c < 3; ++c) {
      EXPECT_EQ(ovx_codec::Md5::Hex(r.decoded[i][c]), ovx_codec::Md5::Hex(r.expected[i][c]))
          << "picture " << i << " plane " << c;
    }
  }
  // Output is in display order and complete.
  EXPECT_EQ(r.output_pocs.size(), r.expected.size());
  EXPECT_TRUE(std::is_sorted(r.output_pocs.begin(), r.output_pocs.end()));
}

const auto kStreams = ::testing::Values("B001", "B008", "B014", "B015", "B007", "B012", "B021", "B010");
const auto kTiers = ::testing::Values(Tier::kC, Tier::kSse2, Tier::kSse41, Tier::kAvx, Tier::kBest);
INSTANTIATE_TEST_SUITE_P(Streams, ConformanceTest, ::testing::Combine(kStreams, ::testing::Values(0), kTiers));
// With workers the margins are filled band by band, through the same kernels: every tier again.
INSTANTIATE_TEST_SUITE_P(Threaded, ConformanceTest, ::testing::Combine(kStreams, ::testing::Values(4), kTiers));

// Sequences of other sizes one after the other in one stream: the working state grows for the larger ones
// and serves the smaller ones from what it holds, and every picture still matches its hash, so nothing is
// read at a size other than its own. 128x72, then 640x360, 128x72 again and 1024x576.
TEST(SequenceSizeTest, EachSequenceMatchesItsHashesAfterTheSizeChanges) {
  const char* dir = std::getenv("OVX_CONFORMANCE_DIR");
  if (dir == nullptr) GTEST_SKIP() << "OVX_CONFORMANCE_DIR is not set";
  std::vector<uint8_t> stream;
  for (const char* name : {"B007", "B008", "B012", "B014"}) {
    const fs::path path = fs::path(dir) / "h265" / (std::string(name) + ".265");
    if (!fs::exists(path)) GTEST_SKIP() << path << " is not among the conformance streams (OVX_CONFORMANCE_DIR)";
    const std::vector<uint8_t> part = ReadFile(path);
    stream.insert(stream.end(), part.begin(), part.end());
  }
  for (const int workers : {0, 4}) {
    SCOPED_TRACE(testing::Message() << workers << " workers");
    const StreamResult r = DecodeStream(stream, workers, ovx_engine::DetectCpu());
    EXPECT_EQ(r.incomplete, 0);
    ASSERT_EQ(r.decoded.size(), r.expected.size());
    ASSERT_EQ(r.decoded.size(), 20u);
    for (size_t i = 0; i < r.expected.size(); ++i) {
      for (size_t c = 0; c < 3; ++c) EXPECT_EQ(r.decoded[i][c], r.expected[i][c]) << "picture " << i << " plane " << c;
    }
  }
}

// The first three pictures of a stream when the first one's slice is cut to `keep` of its bytes and the
// first slice is sent again, whole, as the third: whether the first decoded completely, the upper `rows`
// luma rows (and the chroma rows beside them) of each as decoded, which of them came out, what each
// slice gave and the messages logged.
struct FirstPictures {
  bool complete = false;
  std::vector<std::array<std::vector<uint8_t>, 3>> samples;
  std::vector<int32_t> output_pocs;
  std::vector<NalStatus> slices;
  std::vector<std::string> log;
  int64_t dropped = 0;
};

void Collect(void* context, int /*level*/, const char* format, va_list args) {
  char text[512];
  std::vsnprintf(text, sizeof(text), format, args);
  static_cast<std::vector<std::string>*>(context)->push_back(text);
}

FirstPictures DecodeFirstPictures(const std::vector<uint8_t>& stream, double keep, int rows, int workers) {
  FirstPictures r;
  H265D_DEC_OBJ decoder({}, ParamLog{&r.log, Collect}, ovx_engine::DetectCpu(), workers);
  decoder.on_decoded = [&](const DecodedPicture& p) {
    if (r.samples.empty()) r.complete = p.complete;
    auto& samples = r.samples.emplace_back();
    for (size_t c = 0; c < 3; ++c) {
      const Plane& plane = p.frame->planes[c];
      for (int y = 0; y < (c ? rows / 2 : rows); ++y)
        samples[c].insert(samples[c].end(), plane.Row(y), plane.Row(y) + plane.width);
    }
  };
  decoder.on_output = [&](const DecodedPicture& p) { r.output_pocs.push_back(p.poc); };
  ovx_bitstream::NalUnitSplitter splitter(stream);
  std::span<const uint8_t> first;
  while (auto nal = splitter.Next()) {
    if (nal->bytes.size() < 2) continue;
    const auto header = ovx_h265::ParseNalHeader(nal->bytes[0], nal->bytes[1]);
    if (!ovx_h265::IsSliceSegment(header.nal_unit_type)) {
      decoder.DecodeNalUnit(nal->bytes);
      continue;
    }
    const double part = r.slices.empty() ? keep : 1.0;
    if (r.slices.empty()) first = nal->bytes;
    r.slices.push_back(
        decoder.DecodeNalUnit(nal->bytes.first(static_cast<size_t>(static_cast<double>(nal->bytes.size()) * part))));
    if (r.slices.size() == 2) break;
  }
  r.slices.push_back(decoder.DecodeNalUnit(first));
  decoder.Flush();
  r.dropped = decoder.dropped_pictures();
  return r;
}

// A picture abandoned part way through is dropped at output, but keeps the in-loop filtering of what
// was decoded of it: its upper rows, whose neighbours all decoded, equal those of the intact picture.
// The next picture, which predicts from it, is refused at its slice header and dropped in turn; the
// intra picture after it decodes again. On one thread and on four.
TEST(AbandonedPictureTest, IsNotPredictedFromAndAnIntraPictureDecodesAgain) {
  const char* dir = std::getenv("OVX_CONFORMANCE_DIR");
  if (dir == nullptr) GTEST_SKIP() << "OVX_CONFORMANCE_DIR is not set";
  // An intra picture of one slice, deblocked, 720 lines, then a picture that predicts from it.
  const fs::path path = fs::path(dir) / "h265" / "B010.265";
  if (!fs::exists(path)) GTEST_SKIP() << path << " is not among the conformance streams (OVX_CONFORMANCE_DIR)";
  const std::vector<uint8_t> stream = ReadFile(path);
  // Half of the slice's bytes make roughly half of the picture; the upper 160 lines are far from the cut.
  constexpr int kRows = 160;
  const FirstPictures intact = DecodeFirstPictures(stream, 1.0, kRows, 0);
  ASSERT_TRUE(intact.complete);
  ASSERT_EQ(intact.slices, (std::vector<NalStatus>{NalStatus::kOk, NalStatus::kOk, NalStatus::kOk}));
  ASSERT_EQ(intact.output_pocs.size(), 3u);
  ASSERT_EQ(intact.samples.size(), 3u);
  EXPECT_EQ(intact.dropped, 0);
  for (const int workers : {0, 4}) {
    SCOPED_TRACE(testing::Message() << workers << " workers");
    const FirstPictures cut = DecodeFirstPictures(stream, 0.5, kRows, workers);
    EXPECT_FALSE(cut.complete);
    EXPECT_EQ(cut.slices, (std::vector<NalStatus>{NalStatus::kBadSliceData, NalStatus::kBadSlice, NalStatus::kOk}));
    EXPECT_NE(std::find(cut.log.begin(), cut.log.end(), "IKV265D_Decode : some of the refrence frames is not exist!"),
              cut.log.end());
    EXPECT_EQ(cut.output_pocs, std::vector<int32_t>{intact.output_pocs[2]});
    EXPECT_EQ(cut.dropped, 2);
    // The abandoned picture, the refused one (nothing decoded) and the intra picture again.
    ASSERT_EQ(cut.samples.size(), 3u);
    for (size_t c = 0; c < 3; ++c) {
      EXPECT_TRUE(cut.samples[0][c] == intact.samples[0][c]) << "plane " << c;
      EXPECT_TRUE(cut.samples[2][c] == intact.samples[2][c]) << "plane " << c;
    }
  }
}

}  // namespace
}  // namespace ovx_h265d
