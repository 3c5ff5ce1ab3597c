// The system's decoder must rebuild exactly the encoder's reconstruction of every picture.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "h264_decoder/h264_decoder_api.h"
#include "h264_encoder/encoded_clip.h"

namespace ovx_h264e_test {
namespace {

void* DecMalloc(uint32_t, uint32_t, uint32_t n) { return std::malloc(n); }
void DecFree(uint32_t, uint32_t, void* p) { std::free(p); }
// Slices whose data does not end exactly on the RBSP stop bit, as the decoder's reader finds them.
int g_unterminated_slices = 0;
void DecLog(uint32_t, uint32_t, int32_t, const char* format, ...) {
  if (std::strstr(format, "trailing bits") != nullptr) ++g_unterminated_slices;
}

class DecoderMatch : public ::testing::TestWithParam<ClipConfig> {};

TEST_P(DecoderMatch, DecodedPicturesEqualTheReconstruction) {
  const ClipConfig& c = GetParam();
  EncodedClip clip = EncodeClip(c);
  ASSERT_TRUE(clip.ok);
  // Unless every picture is one, only the first picture is an IDR picture: after a loss the long-term
  // request alone restores the output.
  EXPECT_EQ(clip.idr_pictures, c.key_interval == 1 ? c.frames : 1);
  IH264D_INIT_PARAM ip{};
  ip.iRsolutionInterval = 15;
  ip.MallocFxn = DecMalloc;
  ip.FreeFxn = DecFree;
  ip.LogFxn = DecLog;
  IKV264D_HANDLE d = nullptr;
  ASSERT_EQ(IKV264D_Create(&d, &ip), 0);
  g_unterminated_slices = 0;
  // One NAL unit per call, start code included.
  std::vector<size_t> starts;
  const std::vector<uint8_t>& s = clip.stream;
  for (size_t i = 0; i + 3 <= s.size(); ++i) {
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
      starts.push_back(i >= 1 && s[i - 1] == 0 ? i - 1 : i);
      i += 2;
    }
  }
  starts.push_back(s.size());
  size_t pictures = 0;
  for (size_t k = 0; k + 1 < starts.size(); ++k) {
    std::vector<uint8_t> unit(s.begin() + static_cast<ptrdiff_t>(starts[k]),
                              s.begin() + static_cast<ptrdiff_t>(starts[k + 1]));
    IH264D_INARGS in{};
    in.pStream = unit.data();
    in.iStreamSize = static_cast<int32_t>(unit.size());
    in.bSingleNal = 1;
    IH264D_OUTARGS out{};
    const int32_t rc = IKV264D_Decode(d, &in, &out);
    ASSERT_FALSE(rc != 0 && (static_cast<uint32_t>(rc) >> 28) == 0xF) << "unit " << k << std::hex << " 0x" << rc;
    if (!out.bPicOut) continue;
    ASSERT_LT(pictures, clip.recon.size());
    const std::vector<uint8_t>& rec = clip.recon[pictures];
    const int w = c.width, h = c.height;
    int differ = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) differ += out.pY[y * out.iStride + x] != rec[static_cast<size_t>(y) * w + x];
    for (int y = 0; y < h / 2; ++y) {
      for (int x = 0; x < w / 2; ++x) {
        differ +=
            out.pU[y * (out.iStride / 2) + x] != rec[static_cast<size_t>(w) * h + static_cast<size_t>(y) * (w / 2) + x];
        differ += out.pV[y * (out.iStride / 2) + x] !=
                  rec[static_cast<size_t>(w) * h * 5 / 4 + static_cast<size_t>(y) * (w / 2) + x];
      }
    }
    EXPECT_EQ(differ, 0) << "picture " << pictures;
    ++pictures;
  }
  EXPECT_EQ(pictures, clip.recon.size());
  EXPECT_EQ(g_unterminated_slices, 0);
  IKV264D_Delete(d);
}

TEST(DecoderReadsRequestedParameterSets, SizeProfileAndReferences) {
  const std::vector<uint8_t> sets = RequestedParameterSets(100, 1366, 768, 4, true);
  ASSERT_GT(sets.size(), 8u);
  // The SPS unit runs to the second start code.
  size_t second = 4;
  while (second + 4 <= sets.size() &&
         !(sets[second] == 0 && sets[second + 1] == 0 && sets[second + 2] == 0 && sets[second + 3] == 1))
    ++second;
  ASSERT_LT(second, sets.size());
  IH264D_SPS_PPS_INFO info{};
  ASSERT_EQ(IKV264D_DecodeSpsPps(sets.data(), static_cast<int32_t>(second), sets.data() + second,
                                 static_cast<int32_t>(sets.size() - second), &info, DecLog),
            0);
  EXPECT_EQ(info.iProfile, 100);
  EXPECT_EQ(info.iWidth, 1366);
  EXPECT_EQ(info.iHeight, 768);
  EXPECT_EQ(info.iRefFrames, 4);
  EXPECT_EQ(info.bCabac, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DecoderMatch,
    ::testing::Values(
        ClipConfig{"baseline", 176, 144, 10}, ClipConfig{"main_cabac_two_refs", 176, 144, 10, 77, true, false, 2},
        ClipConfig{"high_8x8_cavlc", 176, 144, 8, 100, false, true},
        ClipConfig{"high_8x8_cabac", 176, 144, 8, 100, true, true},
        ClipConfig{"threads4", 320, 240, 5, 77, true, false, 1, 4},
        ClipConfig{"intra_refresh", 176, 144, 10, 66, false, false, 1, 1, 3},
        ClipConfig{"slices1000_cavlc", 352, 288, 5, 66, false, false, 1, 1, 0, 1000, 1500},
        ClipConfig{"slices1000_cabac", 352, 288, 5, 77, true, false, 1, 1, 0, 1000, 1500},
        ClipConfig{"tiny", 64, 64, 8},
        // The non-reference pictures, which nothing predicts from, as decoders show them too.
        ClipConfig{"three_layers", 176, 144, 12, 77, true, false, 1, 1, 0, 0, 500, 0, -1, -1, -1, -1, -1, 1, 3},
        ClipConfig{"two_layers_cavlc", 176, 144, 12, 66, false, false, 1, 1, 0, 0, 500, 0, -1, -1, -1, -1, -1, 1, 2},
        ClipConfig{
            "three_layers_high_threads4", 320, 240, 12, 100, true, true, 1, 4, 0, 0, 800, 0, -1, -1, -1, -1, -1, 1, 3},
        // A marking asked on a top-layer picture lands on the next base picture (POC 16), and picture 13
        // asks for it: picture 16 predicts from it by list modification.
        ClipConfig{
            "three_layers_long_term", 176, 144, 18, 66, false, false, 1, 1, 0, 0, 500, 1, 5, 13, 16, -1, -1, 1, 3},
        // No picture is a reference: each is filtered only for the reconstruction.
        ClipConfig{"all_idr", 176, 144, 4, 100, true, true, 1, 2, 0, 0, 1500, 0, -1, -1, -1, -1, -1, 1, 1, 1},
        ClipConfig{"wxga", 1366, 768, 2, 77, true, false, 2, 2, 0, 0, 3000},
        ClipConfig{"hd", 1920, 1080, 2, 100, false, true, 1, 3, 0, 0, 4000},
        // Pictures 6 to 9 are lost; picture 10 asks for the long-term picture 4 (POC 8) and the
        // output is exact again without an IDR picture.
        ClipConfig{"long_term_after_loss", 176, 144, 14, 77, true, false, 1, 1, 0, 0, 300, 1, 4, 10, 8, 6, 9}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ovx_h264e_test
