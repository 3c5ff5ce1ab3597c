#include <gtest/gtest.h>

#include <array>
#include <cstdarg>
#include <cstdlib>
#include <numeric>
#include <random>
#include <string>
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

constexpr int kSize = 128;  // 2 x 2 CTBs of 64, each four PCM coding units of 32 (unless a test says otherwise)

// How the picture is cut: one substream; a tile per CTB; a wavefront row per CTB row; a slice segment
// per CTB row, the second dependent or independent; or wavefront rows with a second slice that starts
// after the second CTB of the first row.
enum class Layout { kOneSubstream, kTiles, kWavefronts, kDependentSegment, kTwoSlices, kWavefrontSlices };

struct Picture {
  std::array<std::vector<uint8_t>, 3> planes;  // exact-size rows
};

// The picture size in CTBs of 64 and its conformance window (left, right, top, bottom in chroma samples).
struct Geometry {
  int columns = 2;
  int rows = 2;
  std::array<uint32_t, 4> conf_win{};
};

Picture RandomPicture(const Geometry& g, std::mt19937& rng) {
  Picture pic;
  for (size_t c = 0; c < 3; ++c) {
    pic.planes[c].resize(static_cast<size_t>(g.columns * g.rows * 64 * 64) >> (c ? 2 : 0));
    for (uint8_t& v : pic.planes[c]) v = static_cast<uint8_t>(rng());
  }
  return pic;
}

// Every sample of a decoded picture is the one written.
void ExpectSamples(const DecodedPicture& p, const Picture& pic) {
  for (size_t c = 0; c < 3; ++c) {
    const Plane& plane = p.frame->planes[c];
    ASSERT_EQ(plane.width * plane.height, static_cast<int>(pic.planes[c].size()));
    for (int y = 0; y < plane.height; ++y) {
      for (int x = 0; x < plane.width; ++x) {
        ASSERT_EQ(plane.Row(y)[x], pic.planes[c][static_cast<size_t>(y * plane.width + x)])
            << "plane " << c << " at " << x << "," << y;
      }
    }
  }
}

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

// With `poc` 0 or more the picture is a trailing picture of that POC (its reference picture set names the
// picture before it), otherwise an IDR picture.
std::vector<uint8_t> PcmStream(Layout layout, const Picture& pic, std::mt19937& rng, const Geometry& g = {},
                               int poc = -1) {
  const bool idr = poc < 0;
  const int nal_type = idr ? 19 : 1;
  const int columns = g.columns;
  const int ctbs = g.columns * g.rows;
  const int width = columns * 64;
  test::SpsFields sps;
  sps.width = static_cast<uint32_t>(width);
  sps.height = static_cast<uint32_t>(g.rows * 64);
  sps.conf_win = g.conf_win;
  sps.pcm = true;
  sps.log2_min_pcm_minus3 = 2;  // PCM at 32 x 32 only
  sps.log2_diff_pcm = 0;
  sps.pcm_loop_filter_disabled = true;
  test::PpsFields pps;
  pps.tiles = layout == Layout::kTiles;
  const bool wavefronts = layout == Layout::kWavefronts || layout == Layout::kWavefrontSlices;
  pps.wpp = wavefronts;
  pps.dependent_slices = layout == Layout::kDependentSegment;
  const bool two_segments =
      layout == Layout::kDependentSegment || layout == Layout::kTwoSlices || layout == Layout::kWavefrontSlices;
  // The first segment's last CTB; with two independent slices, which slice a CTB lies in.
  const int first_end = layout == Layout::kWavefrontSlices ? 1 : columns - 1;
  const auto same_slice = [&](int a, int b) {
    return layout == Layout::kDependentSegment || !two_segments || (a > first_end) == (b > first_end);
  };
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
  for (int rs = 0; rs < ctbs; ++rs) {
    const int cx = rs % columns;
    const int cy = rs / columns;
    // split_cu_flag of the CTB: its neighbours inside the same tile are split once (depth 1 > 0).
    const bool left = cx > 0 && layout != Layout::kTiles && same_slice(rs - 1, rs);
    const bool above = cy > 0 && layout != Layout::kTiles && same_slice(rs - columns, rs);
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
        const int stride = width >> s;
        for (int y = 0; y < (32 >> s); ++y) {
          for (int x = 0; x < (32 >> s); ++x) {
            w.PutBits(pic.planes[static_cast<size_t>(c)][static_cast<size_t>((y0 >> s) + y) * stride + (x0 >> s) + x],
                      8);
          }
        }
      }
      enc.Restart();
    }
    if (wavefronts && cx == 1) wpp_ctx = ctx;
    const bool last = rs == ctbs - 1;
    const bool segment_end = last || (two_segments && rs == first_end);
    enc.Terminate(segment_end ? 1 : 0);  // end_of_slice_segment_flag
    if (segment_end) {
      w.ByteAlignZero();
      if (last) break;
      // The second segment: a new NAL unit, contexts carried on (dependent) or fresh (independent).
      enc.Restart();
      substream_starts.push_back(w.bytes().size());
      if (layout != Layout::kDependentSegment) ovx_h265::InitContexts(0, 26, ctx.data());
      continue;
    }
    const bool new_substream = layout == Layout::kTiles || (wavefronts && (rs + 1) % columns == 0);
    if (new_substream) {
      enc.Terminate(1);  // end_of_subset_one_bit
      w.ByteAlignZero();
      enc.Restart();
      substream_starts.push_back(w.bytes().size());
      // A wavefront row takes the contexts after the second CTB of the row above only when that CTB lies
      // in the same slice.
      const int above_right = rs + 2 - columns;
      if (layout == Layout::kTiles || columns == 1 || !same_slice(above_right, rs + 1)) {
        ovx_h265::InitContexts(0, 26, ctx.data());
      } else {
        ctx = wpp_ctx;
      }
    }
  }
  const std::vector<uint8_t> data(w.bytes().begin(), w.bytes().end());

  // Entry points of the substreams from `first_sub` up to (not including) `end_sub`.
  const auto header = [&](bool first, bool dependent, uint32_t address, bool entry_points, size_t first_sub = 0,
                          size_t end_sub = 0) {
    if (end_sub == 0) end_sub = substream_starts.size();
    BitWriter h;
    h.PutBit(first);           // first_slice_segment_in_pic_flag
    if (idr) h.PutBit(false);  // no_output_of_prior_pics_flag
    h.PutUe(0);
    if (!first) {
      if (layout == Layout::kDependentSegment) h.PutBit(dependent);
      int bits = 0;
      while ((1 << bits) < ctbs) ++bits;
      h.PutBits(address, bits);  // slice_segment_address
    }
    if (!dependent) {
      h.PutUe(2);  // I slice
      if (!idr) {
        h.PutBits(static_cast<uint32_t>(poc), 8);  // slice_pic_order_cnt_lsb
        h.PutBit(true);                            // short_term_ref_pic_set_sps_flag: set 0
        h.PutBits(0, 1);
        h.PutBit(true);  // slice_temporal_mvp_enabled_flag
      }
      h.PutBit(true);
      h.PutBit(true);  // SAO on, for luma and chroma
      h.PutSe(0);
      h.PutBit(true);  // slice_loop_filter_across_slices_enabled_flag
    }
    if (entry_points) {
      h.PutUe(static_cast<uint32_t>(end_sub - first_sub - 1));
      if (end_sub - first_sub > 1) h.PutUe(15);
      for (size_t i = first_sub + 1; i < end_sub; ++i)
        h.PutBits(static_cast<uint32_t>(substream_starts[i] - substream_starts[i - 1] - 1), 16);
    }
    h.PutBit(true);
    h.ByteAlignZero();
    return std::vector<uint8_t>(h.bytes().begin(), h.bytes().end());
  };
  if (two_segments) {
    std::vector<uint8_t> first = header(true, false, 0, wavefronts, 0, 1);
    first.insert(first.end(), data.begin(), data.begin() + static_cast<ptrdiff_t>(substream_starts[1]));
    AppendNal(stream, nal_type, first);
    std::vector<uint8_t> second =
        header(false, layout == Layout::kDependentSegment, static_cast<uint32_t>(first_end + 1), wavefronts, 1);
    second.insert(second.end(), data.begin() + static_cast<ptrdiff_t>(substream_starts[1]), data.end());
    AppendNal(stream, nal_type, second);
  } else {
    std::vector<uint8_t> slice = header(true, false, 0, layout != Layout::kOneSubstream);
    slice.insert(slice.end(), data.begin(), data.end());
    AppendNal(stream, nal_type, slice);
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
    H265D_DEC_OBJ decoder({}, {}, ovx_engine::DetectCpu(), round % 2 ? 4 : 0);
    int pictures = 0;
    decoder.on_decoded = [&](const DecodedPicture& p) {
      ++pictures;
      EXPECT_TRUE(p.complete);
      EXPECT_EQ(p.cu_count[kCuCountPcm + 2], 16u);  // sixteen PCM units of 32x32, nothing else
      EXPECT_EQ(std::accumulate(p.cu_count.begin(), p.cu_count.end(), 0u), 16u);
      ExpectSamples(p, pic);
    };
    const std::vector<uint8_t> stream = PcmStream(GetParam(), pic, rng);
    ovx_bitstream::NalUnitSplitter splitter(stream);
    while (auto nal = splitter.Next()) EXPECT_EQ(decoder.DecodeNalUnit(nal->bytes), NalStatus::kOk);
    decoder.Flush();
    EXPECT_EQ(pictures, 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, PcmStreamTest,
                         ::testing::Values(Layout::kOneSubstream, Layout::kTiles, Layout::kWavefronts,
                                           Layout::kDependentSegment, Layout::kTwoSlices));

// Wavefronts with a second slice from the third CTB of the first row on: the second row's first CTB finds
// the CTB above and to the right in the other slice, so it starts from initialised contexts, not from
// those stored after that CTB.
TEST(PcmStreamWavefrontTest, ARowUnderAnotherSliceStartsFromInitialisedContexts) {
  std::mt19937 rng(5);
  const Geometry g{3, 2};
  for (int round = 0; round < 8; ++round) {
    const Picture pic = RandomPicture(g, rng);
    H265D_DEC_OBJ decoder({}, {}, ovx_engine::DetectCpu(), round % 2 ? 4 : 0);
    int pictures = 0;
    decoder.on_decoded = [&](const DecodedPicture& p) {
      ++pictures;
      EXPECT_TRUE(p.complete);
      SCOPED_TRACE(round);
      ExpectSamples(p, pic);
    };
    const std::vector<uint8_t> stream = PcmStream(Layout::kWavefrontSlices, pic, rng, g);
    ovx_bitstream::NalUnitSplitter splitter(stream);
    while (auto nal = splitter.Next()) EXPECT_EQ(decoder.DecodeNalUnit(nal->bytes), NalStatus::kOk);
    decoder.Flush();
    EXPECT_EQ(pictures, 1);
  }
}

// PCM units give DC to the luma mode candidates of the intra units beside them. One CTB of 64: three PCM
// units of 32, then an intra unit of 32 that takes the third candidate. With DC left and above, that is
// the vertical mode, which (at 32, unfiltered) copies the row above; a PCM unit taken for any other mode
// gives other candidates and another prediction.
TEST(PcmStreamIntraTest, PcmNeighboursCountAsDcForTheModeCandidates) {
  std::mt19937 rng(11);
  const Geometry g{1, 1, {}};
  const Picture pic = RandomPicture(g, rng);
  test::SpsFields sps;
  sps.width = 64;
  sps.height = 64;
  sps.pcm = true;
  sps.log2_min_pcm_minus3 = 2;  // PCM at 32 x 32 only
  sps.log2_diff_pcm = 0;
  sps.pcm_loop_filter_disabled = true;
  sps.sao = false;
  test::PpsFields pps;
  pps.deblocking_disabled = true;
  std::vector<uint8_t> stream;
  AppendNal(stream, 32, test::MakeVps());
  AppendNal(stream, 33, test::MakeSps(sps));
  AppendNal(stream, 34, test::MakePps(pps));

  std::array<ContextState, ovx_h265::kNumContexts> ctx{};
  ovx_h265::InitContexts(0, 26, ctx.data());
  test::TestEncoder enc;
  BitWriter& w = enc.writer();
  enc.Bin(ctx[ovx_h265::kCtxSplitCuFlag], 1);
  for (int cu = 0; cu < 3; ++cu) {
    enc.Bin(ctx[ovx_h265::kCtxSplitCuFlag], 0);
    enc.Terminate(1);  // pcm_flag
    w.ByteAlignZero();
    const int x0 = (cu & 1) * 32;
    const int y0 = (cu >> 1) * 32;
    for (size_t c = 0; c < 3; ++c) {
      const int s = c ? 1 : 0;
      for (int y = 0; y < (32 >> s); ++y) {
        const size_t row = static_cast<size_t>((y0 >> s) + y) * static_cast<size_t>(64 >> s);
        for (int x = 0; x < (32 >> s); ++x) w.PutBits(pic.planes[c][row + static_cast<size_t>((x0 >> s) + x)], 8);
      }
    }
    enc.Restart();
  }
  enc.Bin(ctx[ovx_h265::kCtxSplitCuFlag], 0);
  enc.Terminate(0);  // pcm_flag
  enc.Bin(ctx[ovx_h265::kCtxPrevIntraLumaPredFlag], 1);
  enc.Bypass(1);
  enc.Bypass(1);                                       // mpm_idx 2
  enc.Bin(ctx[ovx_h265::kCtxIntraChromaPredMode], 0);  // as luma
  enc.Bin(ctx[ovx_h265::kCtxSplitTransformFlag], 0);
  enc.Bin(ctx[ovx_h265::kCtxCbfChroma], 0);
  enc.Bin(ctx[ovx_h265::kCtxCbfChroma], 0);
  enc.Bin(ctx[ovx_h265::kCtxCbfLuma + 1], 0);
  enc.Terminate(1);  // end_of_slice_segment_flag
  w.ByteAlignZero();
  BitWriter h;
  h.PutBit(true);   // first_slice_segment_in_pic_flag
  h.PutBit(false);  // no_output_of_prior_pics_flag
  h.PutUe(0);
  h.PutUe(2);  // I slice
  h.PutSe(0);
  h.PutBit(true);
  h.ByteAlignZero();
  std::vector<uint8_t> slice(h.bytes().begin(), h.bytes().end());
  slice.insert(slice.end(), w.bytes().begin(), w.bytes().end());
  AppendNal(stream, 19, slice);

  H265D_DEC_OBJ decoder;
  int pictures = 0;
  decoder.on_decoded = [&](const DecodedPicture& p) {
    ++pictures;
    EXPECT_EQ(p.cu_count[kCuCountIntra + 2], 1u);
    for (size_t c = 0; c < 3; ++c) {
      const Plane& plane = p.frame->planes[c];
      const int half = plane.width / 2;
      for (int y = 0; y < plane.height; ++y) {
        for (int x = 0; x < plane.width; ++x) {
          // The intra unit repeats the last row of the PCM unit above it.
          const int ys = x >= half && y >= half ? half - 1 : y;
          ASSERT_EQ(plane.Row(y)[x], pic.planes[c][static_cast<size_t>(ys * plane.width + x)])
              << "plane " << c << " at " << x << "," << y;
        }
      }
    }
  };
  ovx_bitstream::NalUnitSplitter splitter(stream);
  while (auto nal = splitter.Next()) EXPECT_EQ(decoder.DecodeNalUnit(nal->bytes), NalStatus::kOk);
  decoder.Flush();
  EXPECT_EQ(pictures, 1);
}

// A picture that still waits for output when an SPS of another size and window takes over comes out
// with the size and window of its own SPS.
TEST(PcmStreamWindowTest, WaitingPictureKeepsItsOwnWindow) {
  std::mt19937 rng(5);
  const Geometry plain{3, 2, {}};
  const Geometry cropped{4, 2, {4, 2, 1, 3}};
  std::vector<uint8_t> stream = PcmStream(Layout::kOneSubstream, RandomPicture(plain, rng), rng, plain);
  const std::vector<uint8_t> second = PcmStream(Layout::kOneSubstream, RandomPicture(cropped, rng), rng, cropped);
  stream.insert(stream.end(), second.begin(), second.end());
  H265D_DEC_OBJ decoder;
  std::vector<std::array<int, 6>> out;  // width, height, crop left, right, top, bottom
  decoder.on_output = [&](const DecodedPicture& p) {
    out.push_back({p.frame->width(), p.frame->height(), p.crop_left, p.crop_right, p.crop_top, p.crop_bottom});
  };
  ovx_bitstream::NalUnitSplitter splitter(stream);
  while (auto nal = splitter.Next()) EXPECT_EQ(decoder.DecodeNalUnit(nal->bytes), NalStatus::kOk);
  decoder.Flush();
  EXPECT_EQ(out, (std::vector<std::array<int, 6>>{{192, 128, 0, 0, 0, 0}, {256, 128, 8, 4, 2, 6}}));
}

void* Allocate(void*, uint32_t size) { return std::malloc(size); }
void Free(void*, void* block) { std::free(block); }
void CollectLog(void* context, int32_t, const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  static_cast<std::vector<std::string>*>(context)->push_back(text);
}

// The NAL units of a stream with their start codes, the slice segments of each picture apart.
struct Units {
  std::vector<uint8_t> params;  // VPS, SPS, PPS
  std::vector<std::vector<uint8_t>> slices;
};

Units SplitUnits(const std::vector<uint8_t>& stream) {
  Units u;
  ovx_bitstream::NalUnitSplitter splitter(stream);
  while (auto nal = splitter.Next()) {
    std::vector<uint8_t> bytes = {0, 0, 0, 1};
    bytes.insert(bytes.end(), nal->bytes.begin(), nal->bytes.end());
    if (((nal->bytes[0] >> 1) & 0x3F) >= 32) {
      u.params.insert(u.params.end(), bytes.begin(), bytes.end());
    } else {
      u.slices.push_back(bytes);
    }
  }
  return u;
}

// Every slice segment of a picture has the TemporalId of its first: a second slice of another one is
// refused, and the picture does not complete.
TEST(DroppedPictureTest, SliceOfAnotherTemporalIdIsRefused) {
  std::mt19937 rng(41);
  const Geometry g{2, 3, {}};
  for (const int tid : {0, 1}) {
    SCOPED_TRACE(testing::Message() << "TemporalId " << tid);
    Units units = SplitUnits(PcmStream(Layout::kTwoSlices, RandomPicture(g, rng), rng, g, 1));
    ASSERT_EQ(units.slices.size(), 2u);
    units.slices[1][5] = static_cast<uint8_t>(tid + 1);  // nuh_temporal_id_plus1
    H265D_DEC_OBJ decoder;
    std::vector<bool> complete;
    decoder.on_decoded = [&](const DecodedPicture& p) { complete.push_back(p.complete); };
    std::vector<uint8_t> first = PcmStream(Layout::kOneSubstream, RandomPicture(g, rng), rng, g);
    std::vector<NalStatus> status;
    for (const auto* bytes : {&first, &units.slices[0], &units.slices[1]}) {
      ovx_bitstream::NalUnitSplitter splitter(*bytes);
      while (auto nal = splitter.Next()) status.push_back(decoder.DecodeNalUnit(nal->bytes));
    }
    decoder.Flush();
    ASSERT_FALSE(status.empty());
    EXPECT_EQ(status.back(), tid == 0 ? NalStatus::kOk : NalStatus::kBadSlice);
    EXPECT_EQ(complete, (std::vector<bool>{true, tid == 0}));
  }
}

// The parameter sets of a picture stay those of its first slice segment: sets sent between its slice
// segments may repeat them, but a PPS of the same id with other contents refuses the segments after it
// (they would be read with other sets than the picture is decoded with), and the picture does not
// complete.
TEST(DroppedPictureTest, SetsChangedWithinAPictureRefuseItsLaterSlices) {
  std::mt19937 rng(43);
  const Geometry g{2, 3, {}};
  for (const bool changed : {false, true}) {
    SCOPED_TRACE(changed ? "other contents" : "repeated");
    Units units = SplitUnits(PcmStream(Layout::kTwoSlices, RandomPicture(g, rng), rng, g, 1));
    ASSERT_EQ(units.slices.size(), 2u);
    // The same VPS, SPS and PPS again, or a PPS of the same id with another chroma offset.
    std::vector<uint8_t> between = units.params;
    if (changed) {
      test::PpsFields pps;
      pps.cb_qp_offset = 2;
      between.clear();
      AppendNal(between, 34, test::MakePps(pps));
    }
    H265D_DEC_OBJ decoder;
    std::vector<bool> complete;
    decoder.on_decoded = [&](const DecodedPicture& p) { complete.push_back(p.complete); };
    std::vector<uint8_t> first = PcmStream(Layout::kOneSubstream, RandomPicture(g, rng), rng, g);
    std::vector<NalStatus> status;
    for (const auto* bytes : {&first, &units.slices[0], &between, &units.slices[1]}) {
      ovx_bitstream::NalUnitSplitter splitter(*bytes);
      while (auto nal = splitter.Next()) status.push_back(decoder.DecodeNalUnit(nal->bytes));
    }
    decoder.Flush();
    ASSERT_FALSE(status.empty());
    EXPECT_EQ(status.back(), changed ? NalStatus::kBadSlice : NalStatus::kOk);
    EXPECT_EQ(complete, (std::vector<bool>{true, !changed}));
  }
}

// At the end of the stream the waiting pictures leave one per call in display order; a dropped picture
// on the way does not end the flush while a later one still waits.
TEST(DroppedPictureTest, FlushGoesOnPastADroppedPicture) {
  std::mt19937 rng(37);
  const Geometry g{2, 3, {}};
  std::vector<Picture> pictures;
  pictures.reserve(3);
  for (int i = 0; i < 3; ++i) pictures.push_back(RandomPicture(g, rng));
  // POC 0 (IDR), POC 1 without its second slice, POC 2. The SPS lets two pictures wait for reordering:
  // POC 0 leaves once POC 2 is done, and the other two wait for the end of the stream.
  std::vector<uint8_t> stream = PcmStream(Layout::kOneSubstream, pictures[0], rng, g);
  const Units cut = SplitUnits(PcmStream(Layout::kTwoSlices, pictures[1], rng, g, 1));
  stream.insert(stream.end(), cut.params.begin(), cut.params.end());
  stream.insert(stream.end(), cut.slices[0].begin(), cut.slices[0].end());
  const std::vector<uint8_t> last = PcmStream(Layout::kOneSubstream, pictures[2], rng, g, 2);
  stream.insert(stream.end(), last.begin(), last.end());
  IH265D_INIT_PARAM p{};
  std::vector<std::string> log;
  p.pUserContext = &log;
  p.iMaxWidth = 64 * g.columns;
  p.iMaxHeight = 64 * g.rows;
  p.iMaxRefNum = 2;
  p.iMaxVPSNum = p.iMaxSPSNum = p.iMaxPPSNum = 1;
  p.iBitDepth = 8;
  p.eOutputOrder = IH265D_DISPLAY_ORDER;
  p.MallocFxn = &Allocate;
  p.FreeFxn = &Free;
  p.LogFxn = &CollectLog;
  IH265DEC_HANDLE h = nullptr;
  ASSERT_EQ(IKV265D_Create(&h, &p), IH265D_OK);
  std::vector<int32_t> pocs;
  IH265D_INARGS in{stream.data(), static_cast<uint32_t>(stream.size()), 0, 0};
  IH265D_OUTARGS out{};
  for (int call = 0; call < 10; ++call) {
    out = {};
    const int32_t r = IKV265D_DecodeFrame(h, &in, &out);
    ASSERT_TRUE(r == 0 || r == 1) << r;
    if (out.eDecodeStatus == IH265D_PIC_OUTPUT) {
      pocs.push_back(out.iPoc);
      EXPECT_TRUE(std::equal(out.pucOutY, out.pucOutY + 64 * g.columns,
                             pictures[static_cast<size_t>(out.iPoc)].planes[0].begin()));
    }
    in.pStream += out.uiBytesUsed;
    in.uiStreamLen -= out.uiBytesUsed;
    if (in.uiStreamLen == 0) in.DecodeMode = 1;
    if (in.DecodeMode == 1 && out.eDecodeStatus == IH265D_NO_PIC_OUTPUT) break;
  }
  EXPECT_EQ(pocs, (std::vector<int32_t>{0, 2}));
  EXPECT_EQ(IKV265D_Delete(h), IH265D_OK);
}

// A picture whose last slice never arrives is not handed out: with either output order and with or
// without workers, the access unit succeeds without a picture (and says so), and the next picture comes
// out whole with no earlier error to report. The byte-stream call drops it in the same way.
TEST(DroppedPictureTest, IncompletePictureIsNotHandedOut) {
  std::mt19937 rng(31);
  const Geometry g{2, 3, {}};
  const Picture broken = RandomPicture(g, rng);
  const Picture whole = RandomPicture(g, rng);
  const Units cut = SplitUnits(PcmStream(Layout::kTwoSlices, broken, rng, g));
  std::vector<uint8_t> intact = PcmStream(Layout::kOneSubstream, whole, rng, g);
  ASSERT_EQ(cut.slices.size(), 2u);
  std::vector<uint8_t> first_au = cut.params;
  first_au.insert(first_au.end(), cut.slices[0].begin(), cut.slices[0].end());
  const auto same_as_whole = [&](const IH265D_OUTARGS& out) {
    for (int y = 0; y < 64 * g.rows; ++y) {
      if (!std::equal(out.pucOutY + static_cast<ptrdiff_t>(y) * out.uiYStride,
                      out.pucOutY + static_cast<ptrdiff_t>(y) * out.uiYStride + 64 * g.columns,
                      whole.planes[0].begin() + y * 64 * g.columns))
        return false;
    }
    return true;
  };
  for (const IH265D_OUTPUT_ORDER order : {IH265D_DECODE_ORDER, IH265D_DISPLAY_ORDER}) {
    for (const IH265D_THREAD_TYPE threads : {IH265D_SINGLE_THREAD, IH265D_MULTI_THREAD}) {
      SCOPED_TRACE(testing::Message() << "order " << order << ", threads " << threads);
      std::vector<std::string> log;
      IH265D_INIT_PARAM p{};
      p.pUserContext = &log;
      p.iMaxWidth = 64 * g.columns;
      p.iMaxHeight = 64 * g.rows;
      p.iMaxRefNum = 2;
      p.iMaxVPSNum = p.iMaxSPSNum = p.iMaxPPSNum = 1;
      p.iBitDepth = 8;
      p.eThreadType = threads;
      p.eOutputOrder = order;
      p.MallocFxn = &Allocate;
      p.FreeFxn = &Free;
      p.LogFxn = &CollectLog;
      IH265DEC_HANDLE h = nullptr;
      ASSERT_EQ(IKV265D_Create(&h, &p), IH265D_OK);
      IH265D_INARGS in{first_au.data(), static_cast<uint32_t>(first_au.size()), 1, 0};
      IH265D_OUTARGS out{};
      EXPECT_EQ(IKV265D_DecodeAU(h, &in, &out), IH265D_OK);
      EXPECT_EQ(out.eDecodeStatus, IH265D_NO_PIC_OUTPUT);
      ASSERT_FALSE(log.empty());
      EXPECT_NE(log.back().find("NAL_RASL"), std::string::npos) << log.back();
      in = IH265D_INARGS{intact.data(), static_cast<uint32_t>(intact.size()), 2, 0};
      out = {};
      EXPECT_EQ(IKV265D_DecodeAU(h, &in, &out), IH265D_OK);
      ASSERT_EQ(out.eDecodeStatus, IH265D_PIC_OUTPUT);
      EXPECT_EQ(out.ulTimeStamp, 2u);
      EXPECT_EQ(out.bErrorBefore, 0u);
      EXPECT_TRUE(same_as_whole(out));
      EXPECT_EQ(IKV265D_Delete(h), IH265D_OK);

      // The same two pictures and the intact one again as one byte stream, then the end of the stream.
      std::vector<uint8_t> stream = first_au;
      stream.insert(stream.end(), intact.begin(), intact.end());
      stream.insert(stream.end(), intact.begin(), intact.end());
      ASSERT_EQ(IKV265D_Create(&h, &p), IH265D_OK);
      int pictures = 0;
      in = IH265D_INARGS{stream.data(), static_cast<uint32_t>(stream.size()), 0, 0};
      for (int call = 0; call < 10; ++call) {
        out = {};
        const int32_t r = IKV265D_DecodeFrame(h, &in, &out);
        ASSERT_TRUE(r == 0 || r == 1) << r;
        if (out.eDecodeStatus == IH265D_PIC_OUTPUT) {
          ++pictures;
          EXPECT_TRUE(same_as_whole(out));
        }
        in.pStream += out.uiBytesUsed;
        in.uiStreamLen -= out.uiBytesUsed;
        if (in.uiStreamLen == 0) in.DecodeMode = 1;
        if (in.DecodeMode == 1 && out.eDecodeStatus == IH265D_NO_PIC_OUTPUT) break;
      }
      EXPECT_EQ(out.eDecodeStatus, IH265D_NO_PIC_OUTPUT);
      EXPECT_EQ(pictures, 2);
      EXPECT_EQ(IKV265D_Delete(h), IH265D_OK);
    }
  }
}

}  // namespace
}  // namespace ovx_h265d
