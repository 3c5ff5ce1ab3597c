#include "h265_encoder/threads/slice_encoder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "bitstream/emulation_prevention.h"
#include "h265_decoder/entropy/cabac.h"
#include "h265_encoder/bitstream/decoder_check.h"

namespace ovx_h265e {
namespace {

// A stand-in for the coding core: each LCU codes a few bins that depend on its address (context bins on
// the first contexts, bypass bins, and every third LCU a run of zeros that needs emulation prevention),
// then its end flags. It checks the wavefront as it goes: LCU (r, c) may start only once row r - 1 has
// finished LCU c + 1.
struct FakeCore {
  int32_t columns = 0;
  int32_t rows = 0;
  bool wpp = false;
  bool flood_row = false;  // one row writes far more than any LCU can, to overrun its substream
  std::unique_ptr<std::atomic<int32_t>[]> done;
  std::atomic<int32_t> violations{0};

  void Reset(int32_t c, int32_t r, bool w) {
    columns = c;
    rows = r;
    wpp = w;
    done.reset(new std::atomic<int32_t>[static_cast<size_t>(r)]);
    for (int32_t i = 0; i < r; ++i) done[i] = 0;
  }
};

struct Bin {
  int kind;  // 0 context, 1 bypass bits, 2 terminate
  uint32_t value;
  int arg;
};

std::vector<Bin> LcuBins(int32_t addr, int32_t columns, int32_t count, bool wpp) {
  std::vector<Bin> bins;
  for (int k = 0; k < 3 + addr % 7; ++k) bins.push_back({0, static_cast<uint32_t>((addr >> k) & 1), k % 5});
  bins.push_back({1, static_cast<uint32_t>(addr * 2654435761u) >> 16, 16});
  if (addr % 3 == 0) bins.push_back({1, 0, 30});
  const bool last = addr == count - 1;
  const bool row_end = (addr + 1) % columns == 0;
  if (last) {
    bins.push_back({2, 1, 0});
  } else if (wpp && row_end) {
    bins.push_back({2, 0, 0});
    bins.push_back({2, 1, 0});
  } else {
    bins.push_back({2, 0, 0});
  }
  return bins;
}

int32_t FakeEncodeLcu(void* core_arg, H265E_ROW_CTX* row, int32_t addr) {
  auto* core = static_cast<FakeCore*>(core_arg);
  const int32_t r = addr / core->columns;
  const int32_t c = addr % core->columns;
  if (core->wpp && r > 0) {
    const int32_t need = c + 2 < core->columns ? c + 2 : core->columns;
    if (core->done[r - 1].load(std::memory_order_acquire) < need) ++core->violations;
  }
  std::this_thread::yield();
  for (const Bin& b : LcuBins(addr, core->columns, core->columns * core->rows, core->wpp)) {
    if (b.kind == 0) CabacEncodeBin(b.value, row->pstCoder->aucContexts, b.arg, row->pstCoder, row->pstSubstream);
    if (b.kind == 1) CabacEncodeBypassBins(b.value, b.arg, row->pstCoder, row->pstSubstream);
    if (b.kind == 2) CabacEncodeTerminate(b.value, row->pstCoder, row->pstSubstream);
  }
  if (core->flood_row && r == 1)
    for (int k = 0; k < 100000; ++k) CabacEncodeBypassBins(0x5A5A5A5A, 32, row->pstCoder, row->pstSubstream);
  core->done[r].store(c + 1, std::memory_order_release);
  return 0;
}

struct Case {
  int width, height;
  uint32_t workers;
};

class SliceEncoderTest : public testing::TestWithParam<Case> {};

// Codes a picture through EncodeSlice, then parses its slice NAL unit with our decoder and decodes every
// substream from its entry point, with the wavefront's context hand-over, back to the bins coded.
TEST_P(SliceEncoderTest, SubstreamsDecodeFromTheirEntryPoints) {
  const Case p = GetParam();
  const bool wpp = p.workers > 1;
  auto ctx = CreateSliceCtx(p.width, p.height, p.workers);
  ASSERT_TRUE(ctx);
  FakeCore core;
  core.Reset(ctx->iLcuColumns, ctx->iLcuRows, wpp);
  ctx->stHooks.pCore = &core;
  ctx->stHooks.pfnEncodeLcu = FakeEncodeLcu;
  ctx->bPadRows = 0;

  test::Config config;
  config.width = p.width;
  config.height = p.height;
  config.wpp = wpp;
  const test::Records rec = test::MakeRecords(config);
  auto header = std::make_unique<H265E_HEADER_RECORD>();
  ASSERT_EQ(BuildParamSets(&rec.vps, &rec.sps, &rec.pps, header.get()), 0);
  test::Stream stream(StreamBufferBytes(p.width, p.height));
  ASSERT_EQ(WriteHeaderNals(header.get(), nullptr, stream.output.get()), 0);

  for (int picture = 0; picture < 3; ++picture) {
    SCOPED_TRACE(picture);
    NalOutputReset(stream.output.get());
    if (picture == 0) {
      ASSERT_EQ(WriteHeaderNals(header.get(), nullptr, stream.output.get()), 0);
    }
    core.Reset(ctx->iLcuColumns, ctx->iLcuRows, wpp);
    H265E_SLICE_HEADER& h = ctx->stSliceHeader;
    h.nal_unit_type = picture == 0 ? 19 : 1;
    h.slice_type = H265E_SLICE_P;
    h.iSliceQp = 22 + 7 * picture;
    h.slice_pic_order_cnt_lsb = static_cast<uint32_t>(picture);
    ASSERT_EQ(EncodeSlice(ctx.get(), header.get(), &rec.sps, &rec.pps, stream.output.get()), 0);
    EXPECT_EQ(core.violations.load(), 0);

    test::Walker walker;
    if (picture > 0) {
      // The parameter sets of the first picture stay in force.
      test::Stream first(StreamBufferBytes(p.width, p.height));
      header->bSlice = 0;
      ASSERT_EQ(WriteHeaderNals(header.get(), nullptr, first.output.get()), 0);
      walker.Walk(first.bytes());
    }
    const auto units = walker.Walk(stream.bytes());
    ASSERT_FALSE(units.empty());
    const auto& slice = units.back();
    ASSERT_TRUE(slice.slice.has_value());
    const auto& sh = *slice.slice;
    EXPECT_EQ(sh.slice_qp, h.iSliceQp);
    const uint32_t substreams = wpp ? static_cast<uint32_t>(ctx->iLcuRows) : 1;
    ASSERT_EQ(sh.num_entry_point_offsets + 1, substreams);

    // The slice data in the NAL unit's own (escaped) bytes, cut at the entry points.
    const H265E_NAL& nal = stream.output->astNal[stream.output->iNalCount - 1];
    const size_t start_code = nal.uiLength > 0 && nal.pucData[2] == 1 ? 3 : 4;
    std::span<const uint8_t> escaped(nal.pucData + start_code + 2, nal.uiLength - start_code - 2);
    const size_t header_escaped =
        ovx_bitstream::EscapedSize(std::span<const uint8_t>(slice.rbsp.data(), slice.slice_data_offset));
    escaped = escaped.subspan(header_escaped);
    std::vector<std::span<const uint8_t>> pieces;
    size_t at = 0;
    for (uint32_t i = 0; i + 1 < substreams; ++i) {
      const size_t size = sh.entry_point_offset_minus1[i] + 1;
      ASSERT_LE(at + size, escaped.size());
      pieces.push_back(escaped.subspan(at, size));
      at += size;
    }
    pieces.push_back(escaped.subspan(at));

    std::vector<ovx_h265::ContextState> contexts(kCabacContexts), saved(kCabacContexts);
    auto init = [&] {
      uint8_t bytes[kCabacContexts];
      H265E_CABAC coder;
      CabacInitSlice(h.iSliceQp, h.slice_type, bytes, &coder);
      for (int i = 0; i < kCabacContexts; ++i) contexts[i].state = bytes[i];
    };
    const int32_t count = ctx->iLcuCount;
    int32_t addr = 0;
    for (uint32_t s = 0; s < substreams; ++s) {
      std::vector<uint8_t> rbsp;
      ovx_bitstream::RemoveEmulationPrevention(pieces[s], rbsp);
      ovx_h265d::CabacEngine engine;
      ASSERT_TRUE(engine.CabacInitAt(rbsp));
      init();
      if (wpp && s > 0) contexts = saved;
      const int32_t end = wpp ? addr + ctx->iLcuColumns : count;
      for (; addr < end; ++addr) {
        for (const Bin& b : LcuBins(addr, ctx->iLcuColumns, count, wpp)) {
          uint32_t got = 0;
          if (b.kind == 0) got = static_cast<uint32_t>(engine.CabacDecodeBin(contexts[b.arg]));
          if (b.kind == 1) got = engine.CabacDecodeBypassBits(b.arg);
          if (b.kind == 2) got = static_cast<uint32_t>(engine.CabacDecodeTerminate());
          ASSERT_EQ(got, b.value) << "LCU " << addr;
        }
        if (addr % ctx->iLcuColumns == 1) saved = contexts;
      }
      EXPECT_EQ(engine.BytePositionAfterTerminate(), rbsp.size()) << "substream " << s;
    }
  }
  DeleteSliceCtx(std::move(ctx));
}

INSTANTIATE_TEST_SUITE_P(Threaded, SliceEncoderTest,
                         testing::Values(Case{320, 240, 1}, Case{320, 240, 2}, Case{1366, 768, 4},
                                         Case{1920, 1080, 3}));

TEST(SliceEncoderThreaded, ARowThatOverrunsItsSubstreamFailsThePictureWithoutBlockingTheOthers) {
  for (uint32_t workers : {1u, 4u}) {
    auto ctx = CreateSliceCtx(640, 480, workers);
    ASSERT_TRUE(ctx);
    FakeCore core;
    core.Reset(ctx->iLcuColumns, ctx->iLcuRows, workers > 1);
    core.flood_row = true;
    ctx->stHooks.pCore = &core;
    ctx->stHooks.pfnEncodeLcu = FakeEncodeLcu;
    ctx->bPadRows = 0;
    const test::Records rec = test::MakeRecords({640, 480, workers > 1});
    auto header = std::make_unique<H265E_HEADER_RECORD>();
    test::Stream stream(StreamBufferBytes(640, 480));
    ctx->stSliceHeader.nal_unit_type = 19;
    EXPECT_EQ(EncodeSlice(ctx.get(), header.get(), &rec.sps, &rec.pps, stream.output.get()), -1);
    EXPECT_TRUE(stream.output->bFailed);
    EXPECT_EQ(stream.output->iNalCount, 0);
    // The substreams stayed inside the slice buffer.
    for (int32_t i = 0; i < ctx->iLcuRows; ++i)
      EXPECT_LE(ctx->astSubstreams[i].uiBytes, ctx->astSubstreams[i].uiCapacity);
    DeleteSliceCtx(std::move(ctx));
  }
}

// The last LCU of the first row waits until the second row has started: only rows that are in flight side
// by side get past it. The wait has a long limit, so that a picture whose rows run one at a time fails
// instead of hanging.
int32_t OverlapEncodeLcu(void* core_arg, H265E_ROW_CTX* row, int32_t addr) {
  auto* core = static_cast<FakeCore*>(core_arg);
  const int32_t r = addr / core->columns;
  const int32_t c = addr % core->columns;
  if (r == 0 && c == core->columns - 1) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (core->done[1].load(std::memory_order_acquire) == 0 && std::chrono::steady_clock::now() < limit)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (core->done[1].load(std::memory_order_acquire) == 0) ++core->violations;
  }
  return FakeEncodeLcu(core_arg, row, addr);
}

TEST(SliceEncoderThreaded, RowsRunSideBySide) {
  auto ctx = CreateSliceCtx(640, 256, 4);
  ASSERT_TRUE(ctx);
  FakeCore core;
  core.Reset(ctx->iLcuColumns, ctx->iLcuRows, true);
  ctx->stHooks.pCore = &core;
  ctx->stHooks.pfnEncodeLcu = OverlapEncodeLcu;
  ctx->bPadRows = 0;
  const test::Records rec = test::MakeRecords({640, 256, true});
  auto header = std::make_unique<H265E_HEADER_RECORD>();
  test::Stream stream(StreamBufferBytes(640, 256));
  ctx->stSliceHeader.nal_unit_type = 19;
  EXPECT_EQ(EncodeSlice(ctx.get(), header.get(), &rec.sps, &rec.pps, stream.output.get()), 0);
  EXPECT_EQ(core.violations.load(), 0);
  DeleteSliceCtx(std::move(ctx));
}

TEST(SliceEncoderTest, EntryPointSizesCountTheEmulationPreventionBytes) {
  const struct {
    std::vector<uint8_t> bytes;
    uint32_t size;
  } cases[] = {
      {{1, 2, 3}, 3}, {{0, 0, 1, 0, 0, 0, 0x80}, 9}, {{0, 0, 4, 0, 0, 0x80}, 6}, {{0, 0, 0, 0, 0, 0, 0x80}, 9}};
  for (const auto& c : cases) {
    EXPECT_EQ(EscapedSubstreamSize(c.bytes.data(), static_cast<uint32_t>(c.bytes.size())), c.size);
    EXPECT_EQ(ovx_bitstream::EscapedSize(c.bytes), c.size);  // what the NAL writer will really insert
  }
}

TEST(SliceEncoderTest, SaoIsOffForTheSliceWhenMostLcusSwitchedItOff) {
  auto ctx = CreateSliceCtx(320, 240, 1);  // 20 LCUs
  ASSERT_TRUE(ctx);
  ctx->bSAOLuma = 1;
  UpdateSliceSao(ctx.get(), true);
  EXPECT_EQ(ctx->stSliceHeader.slice_sao_luma_flag, 1);
  ctx->stSao.aiOffCount[0] = 13;  // 65% of the LCUs
  UpdateSliceSao(ctx.get(), false);
  EXPECT_EQ(ctx->stSliceHeader.slice_sao_luma_flag, 0);
  ctx->stSao.aiOffCount[0] = 12;  // 60%
  UpdateSliceSao(ctx.get(), false);
  EXPECT_EQ(ctx->stSliceHeader.slice_sao_chroma_flag, 1);
  ctx->stContent.iContentClass = 1;
  ctx->stContent.dChangedFraction = 0.05;
  UpdateSliceSao(ctx.get(), false);
  EXPECT_EQ(ctx->stSliceHeader.slice_sao_luma_flag, 0);
  ctx->bSAOLuma = 0;
  ctx->stContent = {};
  UpdateSliceSao(ctx.get(), true);
  EXPECT_EQ(ctx->stSliceHeader.slice_sao_luma_flag, 0);
}

}  // namespace
}  // namespace ovx_h265e

namespace ovx_h265e {
namespace {

// The reconstruction's borders grow row by row: each row pads the sides of its own lines and those of the
// row above; the first row pads above the picture, the last below it.
TEST(SliceEncoderTest, RowsPadTheReconstructionAroundThemselves) {
  auto ctx = CreateSliceCtx(320, 200, 1);  // four LCU rows, the last of 8 lines
  ASSERT_TRUE(ctx);
  const int w = 320, h = 200, margin = kLumaMargin, cw = w / 2, ch = h / 2, cmargin = kChromaMargin;
  const ptrdiff_t stride = w + 2 * margin, cstride = cw + 2 * cmargin;
  std::vector<uint8_t> y(static_cast<size_t>(stride * (h + 2 * margin)), 0xEE);
  std::vector<uint8_t> u(static_cast<size_t>(cstride * (ch + 2 * cmargin)), 0xEE);
  std::vector<uint8_t> v = u;
  uint8_t* py = y.data() + margin * stride + margin;
  uint8_t* pu = u.data() + cmargin * cstride + cmargin;
  uint8_t* pv = v.data() + cmargin * cstride + cmargin;
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c) py[r * stride + c] = static_cast<uint8_t>(r * 7 + c * 3);
  for (int r = 0; r < ch; ++r)
    for (int c = 0; c < cw; ++c) {
      pu[r * cstride + c] = static_cast<uint8_t>(r * 5 + c);
      pv[r * cstride + c] = static_cast<uint8_t>(r + c * 11);
    }
  ctx->stRecon = {py, pu, pv, stride, cstride};
  ExtendLcuRowBorders(ctx.get(), 0);
  EXPECT_EQ(py[63 * stride - 1], py[63 * stride]);  // line 63 padded on the left
  EXPECT_EQ(py[64 * stride - 1], 0xEE);             // line 64 not yet
  EXPECT_EQ(py[-margin * stride - margin], py[0]);  // the corner above the picture
  for (int row = 1; row < 4; ++row) ExtendLcuRowBorders(ctx.get(), row);
  struct Plane {
    const uint8_t* p;
    ptrdiff_t stride;
    int w, h, margin;
  };
  for (const Plane& pl :
       {Plane{py, stride, w, h, margin}, Plane{pu, cstride, cw, ch, cmargin}, Plane{pv, cstride, cw, ch, cmargin}}) {
    for (int r = -pl.margin; r < pl.h + pl.margin; ++r) {
      const int src = r < 0 ? 0 : (r >= pl.h ? pl.h - 1 : r);
      const uint8_t* line = pl.p + r * pl.stride;
      const uint8_t* from = pl.p + src * pl.stride;
      for (int c = -pl.margin; c < pl.w + pl.margin; ++c) {
        const int sc = c < 0 ? 0 : (c >= pl.w ? pl.w - 1 : c);
        ASSERT_EQ(line[c], from[sc]) << "line " << r << " column " << c;
      }
    }
  }
}

}  // namespace
}  // namespace ovx_h265e

namespace ovx_h265e {
namespace {

// Every block of the slice, its rows and its worker pool comes from the environment and goes back to it.
TEST(SliceEncoderTest, EveryBlockComesFromTheEnvironmentAndGoesBack) {
  struct Counter {
    std::atomic<int> live{0};
    std::atomic<int> taken{0};
    std::atomic<int> logged{0};
  } counter;
  H265E_THREAD_ENV env;
  env.pOwner = &counter;
  env.pfnAlloc = [](void* owner, size_t bytes) {
    auto* c = static_cast<Counter*>(owner);
    ++c->live;
    ++c->taken;
    return std::calloc(1, bytes);
  };
  env.pfnFree = [](void* owner, void* block) {
    --static_cast<Counter*>(owner)->live;
    std::free(block);
  };
  env.pfnLog = [](void* owner, int32_t, const char*) { ++static_cast<Counter*>(owner)->logged; };
  for (const uint32_t workers : {1u, 4u}) {
    counter.taken = 0;
    auto ctx = CreateSliceCtx(640, 480, workers, &env);
    ASSERT_TRUE(ctx);
    // The slice and its data, and per row its record, two RD sets and its LCU bytes; with workers also the
    // pool, its threads, jobs and three lists.
    const int rows = 1 + (workers > 1 ? static_cast<int>(workers) : 0);
    EXPECT_EQ(counter.taken.load(), 2 + 4 * rows + (workers > 1 ? 6 : 0)) << workers;
    DeleteSliceCtx(std::move(ctx));
    EXPECT_EQ(counter.live.load(), 0) << workers;
  }
  H265E_THREAD_POOL* pool = nullptr;
  EXPECT_EQ(H265E_ThreadPoolInit(&pool, 0, nullptr, nullptr, 0, &env), -1);
  EXPECT_EQ(counter.logged.load(), 1);  // through the environment's log, not a process-wide trace
}

}  // namespace
}  // namespace ovx_h265e
