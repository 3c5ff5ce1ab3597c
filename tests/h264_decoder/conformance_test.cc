// Third-party conformance streams, picture by picture against their MD5s, on every kernel tier.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "h264_decoder/create_options.h"
#include "md5.h"
#include "simd/isa.h"
#include "stream_util.h"

namespace ovx_h264d_test {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> Md5Lines(const std::string& path) {
  std::ifstream file(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(file, line);)
    if (!line.empty()) lines.push_back(line.substr(0, 32));
  return lines;
}

std::string PictureMd5(const IH264D_OUTARGS& out) {
  ovx_codec::Md5 md5;
  for (int y = 0; y < out.iHeight; ++y) md5.Update(out.pY + y * out.iStride, static_cast<size_t>(out.iWidth));
  for (const uint8_t* plane : {out.pU, out.pV}) {
    for (int y = 0; y < out.iHeight / 2; ++y)
      md5.Update(plane + y * (out.iStride / 2), static_cast<size_t>(out.iWidth / 2));
  }
  return ovx_codec::Md5::Hex(md5.Finish());
}

void CheckStream(const fs::path& stream, const ovx_engine::CpuInfo& cpu) {
  const auto expected = Md5Lines(fs::path(stream).replace_extension(".md5").string());
  const auto units = SplitUnits(ReadFile(stream.string()));
  IH264D_INIT_PARAM init = DefaultInit();
  IKV264D_HANDLE decoder = nullptr;
  ASSERT_EQ(ovx_h264d::CreateDecoder(&decoder, &init, cpu), 0);
  size_t picture = 0;
  for (size_t i = 0; i < units.size(); ++i) {
    std::vector<uint8_t> work = units[i];
    IH264D_INARGS in{work.data(), static_cast<int32_t>(work.size()), 1};
    IH264D_OUTARGS out{};
    ASSERT_EQ(IKV264D_Decode(decoder, &in, &out), 0) << stream.filename() << " unit " << i;
    if (!out.bPicOut) continue;
    ASSERT_LT(picture, expected.size()) << stream.filename();
    EXPECT_EQ(PictureMd5(out), expected[picture]) << stream.filename() << " picture " << picture;
    ++picture;
  }
  EXPECT_EQ(picture, expected.size()) << stream.filename();
  IKV264D_Delete(decoder);
}

// Every stream of the conformance folder, decoded with the kernels `cpu` selects.
void CheckAllStreams(const ovx_engine::CpuInfo& cpu) {
  const char* dir = std::getenv("OVX_CONFORMANCE_DIR");
  if (dir == nullptr) GTEST_SKIP() << "OVX_CONFORMANCE_DIR is not set";
  const fs::path root = fs::path(dir) / "h264";
  if (!fs::exists(root)) GTEST_SKIP() << root << " is not among the conformance streams (OVX_CONFORMANCE_DIR)";
  std::vector<fs::path> streams;
  for (const auto& entry : fs::directory_iterator(root))
    if (entry.path().extension() == ".264") streams.push_back(entry.path());
  ASSERT_FALSE(streams.empty());
  for (const auto& stream : streams) {
    SCOPED_TRACE(stream.filename().string());
    CheckStream(stream, cpu);
  }
}

class Conformance : public ::testing::TestWithParam<ovx::simd::Isa> {};

TEST_P(Conformance, EveryStreamMatchesItsChecksums) {
  const auto& machine = ovx_engine::DetectCpu();
  if (!ovx::simd::Supports(machine, GetParam()))
    GTEST_SKIP() << "this processor lacks " << ovx::simd::IsaName(GetParam());
  CheckAllStreams(GetParam() == ovx::simd::Isa::kC ? ovx_engine::CpuInfo::Baseline()
                                                   : ovx::simd::CpuUpTo(GetParam(), machine));
}

// The MMX and extended-MMX tiers: a processor that reports no SSE2. Their forms run on the low half of SSE2
// registers, so every machine that runs the library runs them.
TEST(Conformance, EveryStreamMatchesItsChecksumsOnMmxTiers) {
  ovx_engine::CpuInfo mmx;
  mmx.mmx = true;
  {
    SCOPED_TRACE("MMX");
    CheckAllStreams(mmx);
  }
  ovx_engine::CpuInfo mmx2 = mmx;
  mmx2.mmx2 = mmx2.sse = true;
  {
    SCOPED_TRACE("MMX2");
    CheckAllStreams(mmx2);
  }
}

// The decoder has no AVX2 kernels: the last tier checks the widest choice on an AVX2 machine.
INSTANTIATE_TEST_SUITE_P(Tiers, Conformance,
                         ::testing::Values(ovx::simd::Isa::kC, ovx::simd::Isa::kSse2, ovx::simd::Isa::kSsse3,
                                           ovx::simd::Isa::kAvx2),
                         [](const auto& info) { return std::string(ovx::simd::IsaName(info.param)); });

}  // namespace
}  // namespace ovx_h264d_test
