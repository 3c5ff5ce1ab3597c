// Intra pictures through the whole road of a slice: the coding core analyses every LCU, the CTU writer
// codes it on the row workers, and our decoder must give back exactly the encoder's reconstruction.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "h265_encoder/analysis/coding_core.h"
#include "h265_encoder/analysis/core_stages.h"
#include "h265_encoder/bitstream/decoder_check.h"
#include "h265_encoder/picture/coding_tables.h"
#include "h265_encoder/primitives/primitives.h"
#include "h265_encoder/residual/residual_ops.h"
#include "h265_encoder/threads/slice_encoder.h"
#include "ovx/h265_decoder.h"
#include "support/content_clip.h"
#include "system_wrappers/cpu_info.h"

namespace ovx_h265e {
namespace {

struct Plane {
  std::vector<uint8_t> data;
  int width = 0, height = 0;
  uint8_t& at(int x, int y) { return data[static_cast<size_t>(y * width + x)]; }
};
struct Yuv {
  Plane p[3];
  Yuv(int w, int h) {
    for (int c = 0; c < 3; ++c) {
      p[c].width = c ? w / 2 : w;
      p[c].height = c ? h / 2 : h;
      p[c].data.assign(static_cast<size_t>(p[c].width * p[c].height), 0);
    }
  }
};

// Screen-like content: a gradient background, text-like strokes, a flat window and a noisy photo area.
Yuv MakeScreen(int w, int h, uint32_t seed) {
  Yuv pic(w, h);
  std::mt19937 rng(seed);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      int v = 40 + (x + y) / 3;
      if (y % 16 < 10 && x % 7 < 2 && (x / 40 + y / 16) % 3 != 0) v = 20;  // glyph stems
      if (y % 16 == 4 && x % 40 < 30) v = 230;                             // a stroke across
      if (x > w / 2 && y > h / 2) v = 60 + static_cast<int>(rng() % 120);  // photo
      if (x > w / 8 && x < w / 3 && y > h / 2) v = 200;                    // flat window
      pic.p[0].at(x, y) = static_cast<uint8_t>(std::clamp(v, 0, 255));
    }
  for (int c = 1; c < 3; ++c)
    for (int y = 0; y < h / 2; ++y)
      for (int x = 0; x < w / 2; ++x)
        pic.p[c].at(x, y) = static_cast<uint8_t>(c == 1 ? 128 + (x % 32) - 16 : 90 + y % 50);
  return pic;
}

void AppendLog(void* user, int32_t, const char* format, ...) {
  char line[512];
  va_list args;
  va_start(args, format);
  vsnprintf(line, sizeof(line), format, args);
  va_end(args);
  static_cast<std::string*>(user)->append(line);
}

// Decodes one access unit into `out`; false on any refusal.
bool Decode(std::span<const uint8_t> au, Yuv& out) {
  IH265D_INIT_PARAM p{};
  p.iMaxWidth = 1920;
  p.iMaxHeight = 1088;
  p.iMaxRefNum = 4;
  p.iMaxVPSNum = 1;
  p.iMaxSPSNum = 1;
  p.iMaxPPSNum = 1;
  p.iBitDepth = 8;
  p.eThreadType = IH265D_SINGLE_THREAD;
  p.eOutputOrder = IH265D_DECODE_ORDER;
  p.MallocFxn = [](void*, uint32_t size) { return std::malloc(size); };
  p.FreeFxn = [](void*, void* block) { std::free(block); };
  std::string log;
  p.LogFxn = &AppendLog;
  p.pUserContext = &log;
  IH265DEC_HANDLE handle = nullptr;
  if (IKV265D_Create(&handle, &p) != IH265D_OK) return false;
  std::vector<uint8_t> copy(au.begin(), au.end());
  IH265D_INARGS in{copy.data(), static_cast<uint32_t>(copy.size()), 0, 0};
  IH265D_OUTARGS o{};
  const int32_t result = IKV265D_DecodeAU(handle, &in, &o);
  bool ok = result == IH265D_OK && o.eDecodeStatus == IH265D_PIC_OUTPUT && !o.bErrorBefore && log.empty();
  if (!ok) ADD_FAILURE() << "decoder: " << std::hex << result << " status " << o.eDecodeStatus << " " << log;
  if (ok) {
    const uint8_t* planes[3] = {o.pucOutY, o.pucOutU, o.pucOutV};
    for (int c = 0; c < 3; ++c) {
      const uint32_t stride = c ? o.uiUVStride : o.uiYStride;
      for (int y = 0; y < out.p[c].height; ++y)
        std::memcpy(&out.p[c].at(0, y), planes[c] + y * stride, static_cast<size_t>(out.p[c].width));
    }
  }
  IKV265D_Delete(handle);
  return ok;
}

double Psnr(const Plane& a, const Plane& b) {
  double sse = 0;
  for (size_t i = 0; i < a.data.size(); ++i) sse += (a.data[i] - b.data[i]) * (a.data[i] - b.data[i]);
  return sse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * static_cast<double>(a.data.size()) / sse);
}

struct IntraCase {
  int width, height;
  uint32_t workers;
  int level;
  int qp;
  bool deblocking = false;
  bool sao = false;
};

struct Coded {
  std::vector<uint8_t> stream;
  Yuv recon;
  int cus[5] = {};
  double seconds = 0;  // intra 2Nx2N CUs at depths 0..3, then NxN CUs
};

Coded CodeIntraPicture(const IntraCase& c, const Yuv& src) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  static EncoderPrimitives primitives;
  PrimitivesInit(primitives, ovx_engine::DetectCpu());
  test::Config config;
  config.width = c.width;
  config.height = c.height;
  config.wpp = c.workers > 1;
  config.deblocking_off = !c.deblocking;
  config.sao = c.sao;
  const test::Records rec = test::MakeRecords(config);
  auto header = std::make_unique<H265E_HEADER_RECORD>();
  EXPECT_EQ(BuildParamSets(&rec.vps, &rec.sps, &rec.pps, header.get()), 0);

  Coded out{{}, Yuv((c.width + 7) & ~7, (c.height + 7) & ~7)};
  auto slice = CreateSliceCtx(c.width, c.height, c.workers);
  auto core = CreateCodingCore(c.width, c.height, 1 + kMaxRowWorkers);
  EXPECT_TRUE(slice && core);
  if (!slice || !core) return out;
  static H265E_LAMBDA_TABLES lambdas;
  InitLambdaTables(&lambdas);
  CorePicture& pic = core->picture;
  std::vector<uint8_t> bordered[3];
  for (int k = 0; k < 3; ++k) {
    pic.src[k] = src.p[k].data.data();
    pic.src_stride[k] = src.p[k].width;
    // The reconstructed picture has borders, as the encoder's frames do: SAO reads past the edges.
    const int margin = k ? kChromaMargin : kLumaMargin;
    const ptrdiff_t stride = out.recon.p[k].width + 2 * margin;
    bordered[k].assign(static_cast<size_t>(stride * (out.recon.p[k].height + 2 * margin)), 0);
    pic.recon[k] = {bordered[k].data() + margin * stride + margin, stride};
  }
  pic.src_width = c.width;
  pic.src_height = c.height;
  pic.slice_qp = c.qp;
  pic.eQualityLevel = c.level;
  pic.rd_lambda = lambdas.aullLambdaFixed[0][c.qp];
  pic.lambda2 = lambdas.auiLambdaRoot[0][c.qp];
  pic.deblocking = c.deblocking;
  pic.rate_control = false;
  pic.syntax.ucSliceType = H265E_SLICE_I;
  pic.facts.max_tr_depth_intra = pic.syntax.ucMaxTrDepthIntra =
      static_cast<uint8_t>(rec.sps.max_transform_hierarchy_depth_intra);
  pic.syntax.bWpp = rec.pps.entropy_coding_sync_enabled_flag;
  pic.syntax.bCuQpDelta = rec.pps.cu_qp_delta_enabled_flag;
  pic.syntax.ucLog2QgSize = static_cast<uint8_t>(6 - rec.pps.diff_cu_qp_delta_depth);
  pic.syntax.bPalette = rec.sps.palette_mode_enabled_flag;
  EXPECT_EQ(SetCorePicture(core.get(), slice.get()), 0);

  slice->bPadRows = 0;
  slice->bSAOLuma = slice->bSAOChroma = c.sao ? 1 : 0;
  H265E_SLICE_HEADER& h = slice->stSliceHeader;
  h.nal_unit_type = 19;
  h.slice_type = H265E_SLICE_I;
  h.iSliceQp = c.qp;
  h.slice_pic_order_cnt_lsb = 0;
  h.slice_deblocking_filter_disabled_flag = c.deblocking ? 0 : 1;
  test::Stream stream(StreamBufferBytes(c.width, c.height));
  header->bSlice = 0;
  EXPECT_EQ(WriteHeaderNals(header.get(), nullptr, stream.output.get()), 0);
  EXPECT_EQ(EncodeSlice(slice.get(), header.get(), &rec.sps, &rec.pps, stream.output.get()), 0);
  EXPECT_EQ(slice->stSliceHeader.slice_sao_luma_flag, c.sao ? 1 : 0);
  DeleteSliceCtx(std::move(slice));
  for (int k = 0; k < 3; ++k)
    for (int y = 0; y < out.recon.p[k].height; ++y)
      std::memcpy(&out.recon.p[k].at(0, y), pic.recon[k].data + y * pic.recon[k].stride,
                  static_cast<size_t>(out.recon.p[k].width));
  for (const auto& row : core->rows)
    for (size_t k = 0; k < 5; ++k) out.cus[k] += static_cast<int>(row->intra_cu_counts[k]);
  const auto bytes = stream.bytes();
  out.stream.assign(bytes.begin(), bytes.end());
  out.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return out;
}

class IntraRoundTripTest : public testing::TestWithParam<IntraCase> {};

// What the analysis chose, once written, decodes to the encoder's reconstruction; the reconstruction is
// near the source (a decision that codes garbage consistently would pass the first check alone).
TEST_P(IntraRoundTripTest, OurDecoderGivesTheReconstruction) {
  const IntraCase c = GetParam();
  const Yuv src = MakeScreen(c.width, c.height, 7);
  Coded coded = CodeIntraPicture(c, src);
  ASSERT_FALSE(coded.stream.empty());
  Yuv decoded(c.width, c.height);
  ASSERT_TRUE(Decode(coded.stream, decoded));
  // The reconstruction has the coded size; the decoder gives the picture inside the conformance window.
  Yuv recon(c.width, c.height);
  for (int k = 0; k < 3; ++k) {
    for (int y = 0; y < recon.p[k].height; ++y)
      std::memcpy(&recon.p[k].at(0, y), &coded.recon.p[k].at(0, y), static_cast<size_t>(recon.p[k].width));
    ASSERT_EQ(decoded.p[k].data, recon.p[k].data) << "plane " << k;
  }
  const double floor = c.qp <= 22 ? 36.0 : (c.qp <= 37 ? 26.0 : 15.0);
  EXPECT_GT(Psnr(src.p[0], recon.p[0]), floor);
  EXPECT_GT(Psnr(src.p[1], recon.p[1]), floor);
  std::printf("%dx%d level %d qp %d: %zu bytes, PSNR-Y %.2f dB\n", c.width, c.height, c.level, c.qp,
              coded.stream.size(), Psnr(src.p[0], recon.p[0]));
}

INSTANTIATE_TEST_SUITE_P(Intra, IntraRoundTripTest,
                         testing::Values(IntraCase{264, 136, 1, 3, 22}, IntraCase{264, 136, 1, 3, 37},
                                         IntraCase{320, 200, 3, 3, 27}, IntraCase{264, 136, 1, 4, 22},
                                         IntraCase{320, 200, 3, 4, 32}, IntraCase{328, 200, 3, 3, 32, true},
                                         IntraCase{264, 136, 1, 4, 40, true},
                                         IntraCase{1366, 768, 4, 3, 30, true, true},
                                         IntraCase{264, 136, 1, 4, 27, true, true}, IntraCase{264, 64, 1, 3, 1},
                                         IntraCase{328, 56, 1, 3, 51}));

// A desktop page cut by the clip maker: the top left 1920x1080 of it.
bool LoadPage(const std::string& page, Yuv& out) {
  const std::filesystem::path clip = std::filesystem::temp_directory_path() / ("h265e_intra_" + page + ".y4m");
  if (!ovx_test::CutContentClip(page + " --size 1920x1080 --frames 1 --motion still", clip)) return false;
  std::ifstream in(clip, std::ios::binary);
  std::string line;
  std::getline(in, line);  // stream header
  std::getline(in, line);  // FRAME
  for (Plane& p : out.p) in.read(reinterpret_cast<char*>(p.data.data()), static_cast<std::streamsize>(p.data.size()));
  const bool ok = static_cast<bool>(in);
  in.close();  // Windows does not remove an open file
  std::filesystem::remove(clip);
  return ok;
}

// The four desktop pages at both levels, on four workers with both loop filters: every picture decodes to
// the reconstruction. Prints what each costs and which CUs it chose.
TEST(IntraDesktopPages, DecodeToTheReconstruction) {
  for (const char* page : {"document", "code", "sheet", "slides"}) {
    Yuv src(1920, 1080);
    ASSERT_TRUE(LoadPage(page, src)) << page;
    for (int level : {3, 4}) {
      const IntraCase c{1920, 1080, 4, level, 27, true, true};
      Coded coded = CodeIntraPicture(c, src);
      Yuv decoded(1920, 1080);
      ASSERT_TRUE(Decode(coded.stream, decoded)) << page;
      Yuv recon(1920, 1080);
      for (int k = 0; k < 3; ++k) {
        for (int y = 0; y < recon.p[k].height; ++y)
          std::memcpy(&recon.p[k].at(0, y), &coded.recon.p[k].at(0, y), static_cast<size_t>(recon.p[k].width));
        ASSERT_EQ(decoded.p[k].data, recon.p[k].data) << page << " level " << level << " plane " << k;
      }
      std::printf("%-8s level %d qp 27: %7zu bytes, PSNR-Y %.2f dB, %.2f s; CUs 32x32 %d, 16x16 %d, 8x8 %d, NxN %d\n",
                  page, level, coded.stream.size(), Psnr(src.p[0], recon.p[0]), coded.seconds, coded.cus[1],
                  coded.cus[2], coded.cus[3], coded.cus[4]);
    }
  }
}

// The first LCU of a picture: nothing around it is reconstructed.
TEST(IntraDecisionTest, AFirstLcuPredictsFromMidGreyWithTheDefaultModes) {
  auto core = CreateCodingCore(128, 64, 1);
  ASSERT_TRUE(core);
  std::vector<uint8_t> recon(128 * 64 * 3 / 2, 0);
  core->picture.width = 128;
  core->picture.height = 64;
  core->picture.recon[0] = {recon.data(), 128};
  core->picture.recon[1] = {recon.data() + 128 * 64, 64};
  core->picture.recon[2] = {recon.data() + 128 * 64 * 5 / 4, 64};
  BeginCorePicture(*core);
  CoreRowState& row = *core->rows[0];
  LcuAddrInit(*core, row, 0);
  uint8_t refs[129];
  auto luma_refs = [&](int x, int y, int n, int first_z) {
    RefAvailability flags{};
    const int count = MarkRefAvailability(row.lcu, 0, x, y, n, first_z, flags);
    BuildLumaRefSamples(*core, row, x, y, n, flags, count, refs);
    return count;
  };
  EXPECT_EQ(luma_refs(0, 0, 32, 0), 0);
  for (uint8_t v : refs) ASSERT_EQ(v, 128);
  int count = 0;
  EXPECT_EQ(DeriveMpm(row, 0, &count), (std::array<uint8_t, 3>{0, 1, 26}));
  EXPECT_EQ(count, 1);

  // A reconstructed left neighbour: its samples come through, the rows below it are substituted from
  // the last one available, and its mode leads the most probable modes.
  row.lcu.recon[0][0] = 10;
  for (int y = 0; y < 16; ++y) row.lcu.recon[0][y * 64 + 15] = static_cast<uint8_t>(100 + y);
  for (int z = 0; z < 16; ++z) {
    row.lcu.pred_mode[static_cast<size_t>(z)] = 1;
    row.lcu.luma_dir[static_cast<size_t>(z)] = 18;
  }
  EXPECT_EQ(luma_refs(16, 0, 16, 16), 4);  // the four left units beside the block
  EXPECT_EQ(refs[33], 100);
  EXPECT_EQ(refs[48], 115);
  EXPECT_EQ(refs[49], 115);  // below-left: not reconstructed yet
  EXPECT_EQ(refs[0], 100);   // corner and above, over the picture's top edge: from the top of the left
  EXPECT_EQ(refs[32], 100);
  EXPECT_EQ(DeriveMpm(row, 16, &count), (std::array<uint8_t, 3>{18, 1, 0}));
  EXPECT_EQ(count, 2);
}

TEST(IntraDecisionTest, ChromaCandidatesReplaceTheEntryEqualToTheLumaDirection) {
  struct Case {
    uint8_t luma;
    ChromaCandList list;
  };
  for (const Case& c : {Case{0, {34, 26, 10, 1, 0}}, Case{26, {0, 34, 10, 1, 26}}, Case{10, {0, 26, 34, 1, 10}},
                        Case{1, {0, 26, 10, 34, 1}}, Case{18, {0, 26, 10, 1, 18}}})
    EXPECT_EQ(BuildChromaCandList(c.luma), c.list) << int{c.luma};
}

TEST(IntraDecisionTest, ModeSetsFollowTheDominantEdgeClass) {
  LcuAnalysis lcu;
  auto tried = [](const std::array<int8_t, kNumLumaModes>& set) {
    std::vector<int> modes;
    for (int8_t m : set)
      if (m >= 0) modes.push_back(m);
    return modes;
  };
  lcu.edge_class.fill(4);
  EXPECT_EQ(tried(SelectIntraModeSet(lcu, 2, 0, 16)), (std::vector<int>{0, 1, 10, 26}));
  // Equal counts of classes 0 and 1: the lower group (vertical edges) wins.
  for (int z = 0; z < 16; ++z) lcu.edge_class[static_cast<size_t>(z)] = z % 2 ? 1 : 0;
  EXPECT_EQ(tried(SelectIntraModeSet(lcu, 2, 0, 16)), (std::vector<int>{0, 1, 10, 18, 22, 26, 30, 34}));
  for (int z = 0; z < 16; ++z) lcu.edge_class[static_cast<size_t>(z)] = 6;
  EXPECT_EQ(tried(SelectIntraModeSet(lcu, 2, 0, 16)), (std::vector<int>{0, 1, 2, 6, 10, 14, 18, 26}));
}

// NxN PUs give up once their rough sum plus the remaining PUs, each at the smallest increase so far, passes
// the 2Nx2N rough SATD: 300 + 15 * 300 / 10 and 500 + 12 * 200 / 10 stay below 1000, 900 + 7 * 200 / 10 does not.
TEST(CheckNxNEarlyStop, GivesUpWhenTheRemainingPusCannotFit) {
  NxNAccumulators acc;
  acc.rough_2nx2n = 1000;
  acc.rough_sum = acc.rough_prev = 0;
  acc.smallest_increase = 0xFFFFFFFFu;
  const struct {
    uint32_t rough;
    int result;
  } steps[] = {{300, 0}, {200, 0}, {400, -1}};
  for (int p = 0; p < 3; ++p) {
    acc.rough_sum += steps[p].rough;
    EXPECT_EQ(steps[p].result, CheckNxNEarlyStop(acc, p)) << "PU " << p;
  }
  EXPECT_EQ(200u, acc.smallest_increase);
}

}  // namespace
}  // namespace ovx_h265e
