#include <gtest/gtest.h>

#include <array>
#include <numeric>
#include <random>
#include <vector>

#include "bitstream/emulation_prevention.h"
#include "bitstream/start_code.h"
#include "h265_common/cabac_contexts.h"
#include "h265_decoder/cabac_writer.h"
#include "h265_decoder/decoder/decoder.h"
#include "h265_decoder/param_writer.h"

namespace ovx_h265d {
namespace {

using ovx_bitstream::BitWriter;
using ovx_h265::ContextState;

constexpr int kSize = 128;  // 2 x 2 CTBs of 64, each four PCM coding units of 32

// How the picture is cut: one substream; a tile per CTB; a wavefront row per CTB row; or a slice segment
// per CTB row, the second dependent or independent.
enum class Layout { kOneSubstream, kTiles, kWavefronts, kDependentSegment, kTwoSlices };

struct Picture {
  std::array<std::vector<uint8_t>, 3> planes;  // exact-size rows
};

void AppendNal(std::vector<uint8_t>& stream, int type, const std::vector<uint8_t>& rbsp) {
  stream.insert(stream.end(), {0, 0, 0, 1, static_cast<uint8_t>(type << 1), 1});
  ovx_bitstream::InsertEmulationPrevention(rbsp, stream);
}

// Writes an IDR picture whose every coding unit is PCM, so that the expected picture is the samples
// themselves. The coding tree still takes context-coded split flags, whose contexts follow the layout's
// initialisation and wavefront synchronisation, and every CTB ends its substream where the layout says.
// Random SAO parameters for one CTB: PCM samples with pcm_loop_filter_disabled_flag keep their values,
// but the varying number of bins moves the PCM data to every bit position of a byte.
void WriteSao(test::TestEncoder& enc, std::array<ContextState, ovx_h265::kNumContexts>& ctx, bool left, bool up,
              std::mt19937& rng) {
  const auto bypass_bits = [&](uint32_t v, int n) {
    for (int i = n - 1; i >= 0; --i) enc.Bypass((v >> i) & 1);
  };
  if (left) {
    const int merge = rng() % 4 == 0;
    enc.Bin(ctx[ovx_h265::kCtxSaoMergeFlag], merge);
    if (merge) return;
  }
  if (up) {
    const int merge = rng() % 4 == 0;
    enc.Bin(ctx[ovx_h265::kCtxSaoMergeFlag], merge);
    if (merge) return;
  }
  int type = 0;
  for (int c = 0; c < 3; ++c) {
    if (c < 2) {
      type = static_cast<int>(rng() % 3);
      enc.Bin(ctx[ovx_h265::kCtxSaoTypeIdx], type != 0);
      if (type) enc.Bypass(type == 2);
    }
    if (!type) continue;
    int abs_values[4];
    for (int& v : abs_values) {
      v = static_cast<int>(rng() % 8);
      for (int i = 0; i < v; ++i) enc.Bypass(1);
      if (v < 7) enc.Bypass(0);
    }
    if (type == 1) {
      for (int v : abs_values)
        if (v) enc.Bypass(static_cast<int>(rng() & 1));
      bypass_bits(rng() % 32, 5);
    } else if (c < 2) {
      bypass_bits(rng() % 4, 2);
    }
  }
}

std::vector<uint8_t> PcmStream(Layout layout, const Picture& pic, std::mt19937& rng) {
  test::SpsFields sps;
  sps.width = kSize;
  sps.height = kSize;
  sps.pcm = true;
  sps.log2_min_pcm_minus3 = 2;  // PCM at 32 x 32 only
  sps.log2_diff_pcm = 0;
  sps.pcm_loop_filter_disabled = true;
  test::PpsFields pps;
  pps.tiles = layout == Layout::kTiles;
  pps.wpp = layout == Layout::kWavefronts;
  pps.dependent_slices = layout == Layout::kDependentSegment;
  const bool two_segments = layout == Layout::kDependentSegment || layout == Layout::kTwoSlices;
  std::vector<uint8_t> stream;
  AppendNal(stream, 32, test::MakeVps());
  AppendNal(stream, 33, test::MakeSps(sps));
  AppendNal(stream, 34, test::MakePps(pps));

  std::array<ContextState, ovx_h265::kNumContexts> ctx{};
  std::array<ContextState, ovx_h265::kNumContexts> wpp_ctx{};
  ovx_h265::InitContexts(0, 26, ctx.data());
  test::TestEncoder enc;
  BitWriter& w = enc.writer();
  std::vector<size_t> substream_starts = {0};
  for (int rs = 0; rs < 4; ++rs) {
    const int cx = rs % 2;
    const int cy = rs / 2;
    // split_cu_flag of the CTB: its neighbours inside the same tile are split once (depth 1 > 0).
    const bool left = cx > 0 && layout != Layout::kTiles;
    const bool above = cy > 0 && layout != Layout::kTiles && layout != Layout::kTwoSlices;
    WriteSao(enc, ctx, left, above, rng);
    enc.Bin(ctx[ovx_h265::kCtxSplitCuFlag + left + above], 1);
    for (int cu = 0; cu < 4; ++cu) {
      enc.Bin(ctx[ovx_h265::kCtxSplitCuFlag], 0);  // 32 x 32: neighbours at depth 1 are not deeper
      enc.Terminate(1);                            // pcm_flag
      w.ByteAlignZero();
      const int x0 = cx * 64 + (cu & 1) * 32;
      const int y0 = cy * 64 + (cu >> 1) * 32;
      for (int c = 0; c < 3; ++c) {
        const int s = c ? 1 : 0;
        const int stride = kSize >> s;
        for (int y = 0; y < (32 >> s); ++y)
          for (int x = 0; x < (32 >> s); ++x)
            w.PutBits(pic.planes[static_cast<size_t>(c)][static_cast<size_t>(((y0 >> s) + y) * stride + (x0 >> s) + x)],
                      8);
      }
      enc.Restart();
    }
    if (layout == Layout::kWavefronts && cx == 1) wpp_ctx = ctx;
    const bool last = rs == 3;
    const bool segment_end = last || (two_segments && rs == 1);
    enc.Terminate(segment_end ? 1 : 0);  // end_of_slice_segment_flag
    if (segment_end) {
      w.ByteAlignZero();
      if (last) break;
      // The second segment: a new NAL unit, contexts carried on (dependent) or fresh (independent).
      enc.Restart();
      substream_starts.push_back(w.bytes().size());
      if (layout == Layout::kTwoSlices) ovx_h265::InitContexts(0, 26, ctx.data());
      continue;
    }
    const bool new_substream = layout == Layout::kTiles || (layout == Layout::kWavefronts && (rs + 1) % 2 == 0);
    if (new_substream) {
      enc.Terminate(1);  // end_of_subset_one_bit
      w.ByteAlignZero();
      enc.Restart();
      substream_starts.push_back(w.bytes().size());
      if (layout == Layout::kTiles)
        ovx_h265::InitContexts(0, 26, ctx.data());
      else
        ctx = wpp_ctx;  // the CTB above and to the right is in the slice
    }
  }
  const std::vector<uint8_t> data(w.bytes().begin(), w.bytes().end());

  const auto header = [&](bool first, bool dependent, uint32_t address, bool entry_points) {
    BitWriter h;
    h.PutBit(first);  // first_slice_segment_in_pic_flag
    h.PutBit(false);  // no_output_of_prior_pics_flag
    h.PutUe(0);
    if (!first) {
      if (layout == Layout::kDependentSegment) h.PutBit(dependent);
      h.PutBits(address, 2);  // slice_segment_address of 4 CTBs
    }
    if (!dependent) {
      h.PutUe(2);  // I slice
      h.PutBit(true);
      h.PutBit(true);  // SAO on, for luma and chroma
      h.PutSe(0);
      h.PutBit(true);  // slice_loop_filter_across_slices_enabled_flag
    }
    if (entry_points) {
      h.PutUe(static_cast<uint32_t>(substream_starts.size() - 1));
      h.PutUe(15);
      for (size_t i = 1; i < substream_starts.size(); ++i)
        h.PutBits(static_cast<uint32_t>(substream_starts[i] - substream_starts[i - 1] - 1), 16);
    }
    h.PutBit(true);
    h.ByteAlignZero();
    return std::vector<uint8_t>(h.bytes().begin(), h.bytes().end());
  };
  if (two_segments) {
    std::vector<uint8_t> first = header(true, false, 0, false);
    first.insert(first.end(), data.begin(), data.begin() + static_cast<ptrdiff_t>(substream_starts[1]));
    AppendNal(stream, 19, first);
    std::vector<uint8_t> second = header(false, layout == Layout::kDependentSegment, 2, false);
    second.insert(second.end(), data.begin() + static_cast<ptrdiff_t>(substream_starts[1]), data.end());
    AppendNal(stream, 19, second);
  } else {
    std::vector<uint8_t> slice = header(true, false, 0, layout != Layout::kOneSubstream);
    slice.insert(slice.end(), data.begin(), data.end());
    AppendNal(stream, 19, slice);
  }
  return stream;
}

class PcmStreamTest : public ::testing::TestWithParam<Layout> {};

TEST_P(PcmStreamTest, DecodesEverySampleAsSent) {
  std::mt19937 rng(static_cast<uint32_t>(GetParam()) + 3);
  for (int round = 0; round < 24; ++round) {
    Picture pic;
    for (int c = 0; c < 3; ++c) {
      auto& plane = pic.planes[static_cast<size_t>(c)];
      plane.resize(static_cast<size_t>(kSize * kSize) >> (c ? 2 : 0));
      // Random samples, and in later rounds long runs of zeros that need emulation prevention.
      for (uint8_t& v : plane)
        v = round % 2 ? static_cast<uint8_t>(rng()) : static_cast<uint8_t>(rng() % 3 == 0 ? rng() : 0);
    }
    // Odd rounds decode with worker threads: PCM samples are written as they are parsed.
    Decoder decoder({}, {}, ovx_engine::DetectCpu(), round % 2 ? 4 : 0);
    int pictures = 0;
    decoder.on_decoded = [&](const DecodedPicture& p) {
      ++pictures;
      EXPECT_TRUE(p.complete);
      EXPECT_EQ(p.cu_count[kCuCountPcm + 2], 16u);  // sixteen PCM units of 32x32, nothing else
      EXPECT_EQ(std::accumulate(p.cu_count.begin(), p.cu_count.end(), 0u), 16u);
      for (size_t c = 0; c < 3; ++c) {
        const Plane& plane = p.frame->planes[c];
        ASSERT_EQ(plane.width * plane.height, static_cast<int>(pic.planes[c].size()));
        for (int y = 0; y < plane.height; ++y)
          for (int x = 0; x < plane.width; ++x)
            ASSERT_EQ(plane.Row(y)[x], pic.planes[c][static_cast<size_t>(y * plane.width + x)])
                << "plane " << c << " at " << x << "," << y;
      }
    };
    const std::vector<uint8_t> stream = PcmStream(GetParam(), pic, rng);
    ovx_bitstream::NalUnitSplitter splitter(stream);
    while (auto nal = splitter.Next()) EXPECT_EQ(decoder.DecodeNal(nal->bytes), NalStatus::kOk);
    decoder.Flush();
    EXPECT_EQ(pictures, 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, PcmStreamTest,
                         ::testing::Values(Layout::kOneSubstream, Layout::kTiles, Layout::kWavefronts,
                                           Layout::kDependentSegment, Layout::kTwoSlices));

}  // namespace
}  // namespace ovx_h265d
