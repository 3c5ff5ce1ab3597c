#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <vector>

#include "bitstream/emulation_prevention.h"
#include "bitstream/start_code.h"
#include "h265_common/cabac_contexts.h"
#include "h265_common/filter_tables.h"
#include "h265_decoder/cabac_writer.h"
#include "h265_decoder/decoder/decoder.h"
#include "h265_decoder/param_writer.h"

// The loop filters of pictures cut into tiles. Coding units are PCM blocks that the filters do not
// spare, so a picture is its samples plus what deblocking and SAO make of them. With filtering across
// tiles, the cut must not matter: a tiled picture equals the same picture in one tile. Without it, every
// tile is filtered as if it were a picture of its own. Both hold with and without worker threads, and
// the margins of every filtered picture repeat its edges.

namespace ovx_h265d {
namespace {

using ovx_bitstream::BitWriter;
using ovx_h265::ContextState;

constexpr int kCtb = 64;
constexpr int kPcm = 32;

struct Picture {
  int width = 0;
  int height = 0;
  std::array<std::vector<uint8_t>, 3> planes;  // exact-size rows
  bool operator==(const Picture&) const = default;
};

// The SAO parameters of one CTB (chroma shares its type and class between Cb and Cr).
struct SaoCtb {
  std::array<int, 2> type{};  // 0 off, 1 band, 2 edge; luma, chroma
  std::array<std::array<int, 4>, 3> offsets{};
  std::array<std::array<int, 4>, 3> signs{};
  std::array<int, 3> band{};
  std::array<int, 2> eo_class{};
};

struct Layout {
  int columns = 1;  // CTBs
  int rows = 1;
  int tile_columns = 1;
  int tile_rows = 1;
  bool across_tiles = true;
  bool sao = true;  // in the SPS; CTBs then carry their parameters
  int qp = 37;
  int cb_qp_offset = 0;
  int cr_qp_offset = 0;
  int tc_div2 = 0;
  // Where the picture's slices begin, in CTBs of tile scan, and one of them that is not sent (-1: none).
  std::vector<int> slice_starts = {0};
  int dropped_slice = -1;
  bool across_slices = true;  // every slice's slice_loop_filter_across_slices_enabled_flag
  // With n > 0, the PCM units (of 32 x 32, counted in luma) for which (7 ux + 3 uy) % n == 0 are lossless:
  // the filters leave them alone.
  int lossless_every = 0;
};

bool Lossless(const Layout& layout, int ux, int uy) {
  return layout.lossless_every > 0 && (7 * ux + 3 * uy) % layout.lossless_every == 0;
}

// Uniform tile boundaries (6.5.1) over n CTBs in `tiles` tiles.
std::vector<int> Boundaries(int n, int tiles) {
  std::vector<int> bd(static_cast<size_t>(tiles) + 1);
  for (int i = 0; i <= tiles; ++i) bd[static_cast<size_t>(i)] = i * n / tiles;
  return bd;
}

int TileOf(const std::vector<int>& bd, int v) {
  int t = 0;
  while (v >= bd[static_cast<size_t>(t) + 1]) ++t;
  return t;
}

void AppendNal(std::vector<uint8_t>& stream, int type, const std::vector<uint8_t>& rbsp) {
  stream.insert(stream.end(), {0, 0, 0, 1, static_cast<uint8_t>(type << 1), 1});
  ovx_bitstream::InsertEmulationPrevention(rbsp, stream);
}

void WriteSao(test::TestEncoder& enc, std::array<ContextState, ovx_h265::kNumContexts>& ctx, bool left, bool up,
              const SaoCtb& s) {
  const auto bypass_bits = [&](uint32_t v, int n) {
    for (int i = n - 1; i >= 0; --i) enc.Bypass((v >> i) & 1);
  };
  if (left) enc.Bin(ctx[ovx_h265::kCtxSaoMergeFlag], 0);
  if (up) enc.Bin(ctx[ovx_h265::kCtxSaoMergeFlag], 0);
  for (size_t c = 0; c < 3; ++c) {
    const int type = s.type[c ? 1 : 0];
    if (c < 2) {
      enc.Bin(ctx[ovx_h265::kCtxSaoTypeIdx], type != 0);
      if (type) enc.Bypass(type == 2);
    }
    if (!type) continue;
    for (int v : s.offsets[c]) {
      for (int i = 0; i < v; ++i) enc.Bypass(1);
      if (v < 7) enc.Bypass(0);
    }
    if (type == 1) {
      for (size_t i = 0; i < 4; ++i)
        if (s.offsets[c][i]) enc.Bypass(s.signs[c][i]);
      bypass_bits(static_cast<uint32_t>(s.band[c]), 5);
    } else if (c < 2) {
      bypass_bits(static_cast<uint32_t>(s.eo_class[c]), 2);
    }
  }
}

// An IDR picture of PCM coding units in the slices `layout` asks for, cut into uniform tiles, with a QP at which the
// blocks' edges are deblocked. `sao` holds the parameters of each CTB in raster order.
std::vector<uint8_t> WriteStream(const Layout& layout, const Picture& pic, const std::vector<SaoCtb>& sao) {
  test::SpsFields sps;
  sps.width = static_cast<uint32_t>(pic.width);
  sps.height = static_cast<uint32_t>(pic.height);
  sps.pcm = true;
  sps.log2_min_pcm_minus3 = 2;  // PCM at 32 x 32 only
  sps.log2_diff_pcm = 0;
  sps.pcm_loop_filter_disabled = false;
  sps.sao = layout.sao;
  test::PpsFields pps;
  pps.tiles = layout.tile_columns * layout.tile_rows > 1;
  pps.columns_minus1 = static_cast<uint32_t>(layout.tile_columns - 1);
  pps.rows_minus1 = static_cast<uint32_t>(layout.tile_rows - 1);
  pps.loop_filter_across_tiles = layout.across_tiles;
  pps.cb_qp_offset = layout.cb_qp_offset;
  pps.cr_qp_offset = layout.cr_qp_offset;
  pps.tc_div2 = layout.tc_div2;
  pps.transquant_bypass = layout.lossless_every > 0;
  std::vector<uint8_t> stream;
  AppendNal(stream, 32, test::MakeVps());
  AppendNal(stream, 33, test::MakeSps(sps));
  AppendNal(stream, 34, test::MakePps(pps));

  const std::vector<int> col_bd = Boundaries(layout.columns, layout.tile_columns);
  const std::vector<int> row_bd = Boundaries(layout.rows, layout.tile_rows);
  const auto tile = [&](int rx, int ry) { return TileOf(row_bd, ry) * layout.tile_columns + TileOf(col_bd, rx); };
  // The CTBs in tile scan (6.5.1).
  std::vector<int> scan;
  for (int ty = 0; ty < layout.tile_rows; ++ty) {
    for (int tx = 0; tx < layout.tile_columns; ++tx) {
      for (int ry = row_bd[static_cast<size_t>(ty)]; ry < row_bd[static_cast<size_t>(ty) + 1]; ++ry) {
        for (int rx = col_bd[static_cast<size_t>(tx)]; rx < col_bd[static_cast<size_t>(tx) + 1]; ++rx)
          scan.push_back(ry * layout.columns + rx);
      }
    }
  }

  std::vector<int> ts_of(scan.size());
  for (size_t i = 0; i < scan.size(); ++i) ts_of[static_cast<size_t>(scan[i])] = static_cast<int>(i);
  int address_bits = 0;
  while ((1 << address_bits) < static_cast<int>(scan.size())) ++address_bits;
  const int kQp = layout.qp;
  for (size_t s = 0; s < layout.slice_starts.size(); ++s) {
    const int begin = layout.slice_starts[s];
    const int end = s + 1 < layout.slice_starts.size() ? layout.slice_starts[s + 1] : static_cast<int>(scan.size());
    // A neighbour is available when it lies in the same slice and tile (6.4.1).
    const auto available = [&](int rx, int ry, int nx, int ny) {
      return nx >= 0 && ny >= 0 && tile(nx, ny) == tile(rx, ry) &&
             ts_of[static_cast<size_t>(ny) * layout.columns + nx] >= begin;
    };
    std::array<ContextState, ovx_h265::kNumContexts> ctx{};
    ovx_h265::InitContexts(0, kQp, ctx.data());
    test::TestEncoder enc;
    BitWriter& w = enc.writer();
    std::vector<size_t> substream_starts = {0};
    for (int i = begin; i < end; ++i) {
      const int rx = scan[static_cast<size_t>(i)] % layout.columns;
      const int ry = scan[static_cast<size_t>(i)] / layout.columns;
      const bool left = available(rx, ry, rx - 1, ry);
      const bool above = available(rx, ry, rx, ry - 1);
      if (layout.sao) WriteSao(enc, ctx, left, above, sao[static_cast<size_t>(scan[static_cast<size_t>(i)])]);
      // A CTB that reaches past the picture is split without a flag, and its units outside are not sent.
      const bool inside = (rx + 1) * kCtb <= pic.width && (ry + 1) * kCtb <= pic.height;
      if (inside) enc.Bin(ctx[ovx_h265::kCtxSplitCuFlag + left + above], 1);  // available neighbours are split too
      for (int cu = 0; cu < 4; ++cu) {
        const int x0 = rx * kCtb + (cu & 1) * kPcm;
        const int y0 = ry * kCtb + (cu >> 1) * kPcm;
        if (x0 >= pic.width || y0 >= pic.height) continue;
        enc.Bin(ctx[ovx_h265::kCtxSplitCuFlag], 0);
        if (pps.transquant_bypass)
          enc.Bin(ctx[ovx_h265::kCtxCuTransquantBypassFlag], Lossless(layout, x0 / kPcm, y0 / kPcm));
        enc.Terminate(1);  // pcm_flag
        w.ByteAlignZero();
        for (size_t c = 0; c < 3; ++c) {
          const int sh = c ? 1 : 0;
          const int stride = pic.width >> sh;
          for (int y = 0; y < (kPcm >> sh); ++y) {
            for (int x = 0; x < (kPcm >> sh); ++x)
              w.PutBits(pic.planes[c][static_cast<size_t>((y0 >> sh) + y) * stride + (x0 >> sh) + x], 8);
          }
        }
        enc.Restart();
      }
      const bool last = i + 1 == end;
      enc.Terminate(last ? 1 : 0);  // end_of_slice_segment_flag
      if (last) {
        w.ByteAlignZero();
        break;
      }
      const int next = scan[static_cast<size_t>(i) + 1];
      if (tile(next % layout.columns, next / layout.columns) != tile(rx, ry)) {
        enc.Terminate(1);  // end_of_subset_one_bit
        w.ByteAlignZero();
        enc.Restart();
        substream_starts.push_back(w.bytes().size());
        ovx_h265::InitContexts(0, kQp, ctx.data());
      }
    }

    BitWriter h;
    h.PutBit(s == 0);  // first_slice_segment_in_pic_flag
    h.PutBit(false);   // no_output_of_prior_pics_flag
    h.PutUe(0);
    if (s > 0)
      h.PutBits(static_cast<uint32_t>(scan[static_cast<size_t>(begin)]), address_bits);  // slice_segment_address
    h.PutUe(2);                                                                          // I slice
    if (layout.sao) {
      h.PutBit(true);  // slice_sao_luma_flag
      h.PutBit(true);  // slice_sao_chroma_flag
    }
    h.PutSe(kQp - 26);               // slice_qp_delta
    h.PutBit(layout.across_slices);  // slice_loop_filter_across_slices_enabled_flag
    if (pps.tiles) {
      h.PutUe(static_cast<uint32_t>(substream_starts.size() - 1));
      h.PutUe(15);
      for (size_t i = 1; i < substream_starts.size(); ++i)
        h.PutBits(static_cast<uint32_t>(substream_starts[i] - substream_starts[i - 1] - 1), 16);
    }
    h.PutBit(true);
    h.ByteAlignZero();
    std::vector<uint8_t> slice(h.bytes().begin(), h.bytes().end());
    slice.insert(slice.end(), w.bytes().begin(), w.bytes().end());
    if (static_cast<int>(s) != layout.dropped_slice) AppendNal(stream, 19, slice);
  }
  return stream;
}

Picture Decode(const std::vector<uint8_t>& stream, int workers) {
  H265D_DEC_OBJ decoder({}, {}, ovx_engine::DetectCpu(), workers);
  Picture out;
  int pictures = 0;
  decoder.on_decoded = [&](const DecodedPicture& p) {
    ++pictures;
    EXPECT_TRUE(p.complete);
    out.width = p.frame->width();
    out.height = p.frame->height();
    for (size_t c = 0; c < 3; ++c) {
      const Plane& plane = p.frame->planes[c];
      // The margins of the finished picture repeat its nearest samples, for motion compensation to read.
      ASSERT_TRUE(plane.extended);
      for (int y = -plane.margin_y; y < plane.height + plane.margin_y; ++y) {
        for (int x = -plane.margin_x; x < plane.width + plane.margin_x; ++x) {
          ASSERT_EQ(*plane.At(x, y), *plane.At(std::clamp(x, 0, plane.width - 1), std::clamp(y, 0, plane.height - 1)))
              << "plane " << c << " at " << x << "," << y;
        }
      }
      for (int y = 0; y < plane.height; ++y)
        out.planes[c].insert(out.planes[c].end(), plane.Row(y), plane.Row(y) + plane.width);
    }
  };
  ovx_bitstream::NalUnitSplitter splitter(stream);
  while (auto nal = splitter.Next()) EXPECT_EQ(decoder.DecodeNalUnit(nal->bytes), NalStatus::kOk);
  decoder.Flush();
  EXPECT_EQ(pictures, 1);
  return out;
}

// The part of a picture that starts at CTB (cx, cy) and spans w x h CTBs.
template <typename T>
std::vector<T> Crop(const std::vector<T>& v, int stride, int x0, int y0, int w, int h) {
  std::vector<T> out;
  for (int y = y0; y < y0 + h; ++y) out.insert(out.end(), v.begin() + y * stride + x0, v.begin() + y * stride + x0 + w);
  return out;
}

Picture CropPicture(const Picture& p, int cx, int cy, int w, int h) {
  Picture out;
  out.width = w * kCtb;
  out.height = h * kCtb;
  for (size_t c = 0; c < 3; ++c) {
    const int s = c ? 1 : 0;
    out.planes[c] =
        Crop(p.planes[c], p.width >> s, (cx * kCtb) >> s, (cy * kCtb) >> s, out.width >> s, out.height >> s);
  }
  return out;
}

// Blocky content that deblocking smooths: each PCM block a level with a gentle slope and a little noise.
Picture MakeContent(int columns, int rows, std::mt19937& rng) {
  Picture p;
  p.width = columns * kCtb;
  p.height = rows * kCtb;
  for (size_t c = 0; c < 3; ++c) {
    const int s = c ? 1 : 0;
    const int w = p.width >> s;
    const int h = p.height >> s;
    std::vector<int> level(static_cast<size_t>((p.width / kPcm) * (p.height / kPcm)));
    for (int& l : level) l = 70 + static_cast<int>(rng() % 110);
    p.planes[c].resize(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const int block = ((y << s) / kPcm) * (p.width / kPcm) + (x << s) / kPcm;
        p.planes[c][static_cast<size_t>(y) * w + x] =
            static_cast<uint8_t>(level[static_cast<size_t>(block)] + (x + y) / 8 + static_cast<int>(rng() % 3));
      }
    }
  }
  return p;
}

std::vector<SaoCtb> MakeSao(int count, std::mt19937& rng) {
  std::vector<SaoCtb> sao(static_cast<size_t>(count));
  for (SaoCtb& s : sao) {
    for (int& t : s.type) t = static_cast<int>(rng() % 3);
    for (auto& o : s.offsets)
      for (int& v : o) v = static_cast<int>(rng() % 8);
    for (auto& g : s.signs)
      for (int& v : g) v = static_cast<int>(rng() & 1);
    for (int& b : s.band) b = static_cast<int>(rng() % 32);
    for (int& e : s.eo_class) e = static_cast<int>(rng() % 4);
  }
  return sao;
}

class TileFilterTest : public ::testing::TestWithParam<int> {};

// A picture of 4 x 6 CTBs in 2 x 2 tiles of 2 x 3 CTBs, so that tile rows start in the middle of the
// filter's wavefront and tile columns split every CTB row; and one of a single CTB row in two tiles.
// Round 4 deblocks only, where a row's margins follow the row's own horizontal edges directly. The
// last round cuts the picture into tiles one CTB wide and two high, so that a CTB's left, upper and
// right neighbours are filtered in three different tiles.
TEST_P(TileFilterTest, FilteringAcrossTilesIgnoresTheCut) {
  const int workers = GetParam();
  std::mt19937 rng(61);
  for (int round = 0; round < 6; ++round) {
    const int rows = round == 3 ? 1 : 6;
    const bool sao_on = round != 4;
    const int tile_columns = round == 5 ? 4 : 2;
    const int tile_rows = round == 5 ? 3 : (rows > 1 ? 2 : 1);
    const Picture content = MakeContent(4, rows, rng);
    const std::vector<SaoCtb> sao = MakeSao(4 * rows, rng);
    const Picture whole = Decode(WriteStream({4, rows, 1, 1, true, sao_on}, content, sao), workers);
    const Picture tiled = Decode(WriteStream({4, rows, tile_columns, tile_rows, true, sao_on}, content, sao), workers);
    ASSERT_EQ(whole.planes[0].size(), content.planes[0].size());
    EXPECT_NE(whole, content);  // the filters did change the picture
    EXPECT_TRUE(tiled == whole) << "round " << round;
  }
}

TEST_P(TileFilterTest, TilesFilterAsPicturesOfTheirOwnWithoutFilteringAcross) {
  const int workers = GetParam();
  std::mt19937 rng(67);
  for (int round = 0; round < 3; ++round) {
    const Picture content = MakeContent(4, 6, rng);
    const std::vector<SaoCtb> sao = MakeSao(24, rng);
    const Picture tiled = Decode(WriteStream({4, 6, 2, 2, false}, content, sao), workers);
    const Picture across = Decode(WriteStream({4, 6, 2, 2, true}, content, sao), workers);
    EXPECT_NE(tiled, across);  // the tile boundaries were left alone
    for (int ty = 0; ty < 2; ++ty) {
      for (int tx = 0; tx < 2; ++tx) {
        std::vector<SaoCtb> own;
        for (int ry = 0; ry < 3; ++ry)
          for (int rx = 0; rx < 2; ++rx) own.push_back(sao[static_cast<size_t>(ty * 3 + ry) * 4 + tx * 2 + rx]);
        const Picture alone =
            Decode(WriteStream({2, 3, 1, 1, true}, CropPicture(content, tx * 2, ty * 3, 2, 3), own), 0);
        EXPECT_TRUE(CropPicture(tiled, tx * 2, ty * 3, 2, 3) == alone)
            << "round " << round << " tile " << tx << "," << ty;
      }
    }
  }
}

// Slices that begin in the middle of CTB rows, filtered across their boundaries, make the picture
// that one slice makes.
TEST_P(TileFilterTest, SlicesFilterAcrossTheirBoundariesLikeOneSlice) {
  const int workers = GetParam();
  std::mt19937 rng(73);
  for (int round = 0; round < 2; ++round) {
    const Picture content = MakeContent(4, 6, rng);
    const std::vector<SaoCtb> sao = MakeSao(24, rng);
    const Picture whole = Decode(WriteStream({4, 6}, content, sao), workers);
    Layout sliced{4, 6};
    sliced.slice_starts = round == 0 ? std::vector<int>{0, 5, 14} : std::vector<int>{0, 1, 2, 7, 8, 23};
    EXPECT_TRUE(Decode(WriteStream(sliced, content, sao), workers) == whole) << "round " << round;
  }
}

// Slices of whole CTB rows that close their boundaries to the filters make the pictures that each slice
// makes alone: no sample is deblocked or offset from one of another slice, above, above-left or above-right.
TEST_P(TileFilterTest, SlicesClosedToFilteringFilterAsPicturesOfTheirOwn) {
  const int workers = GetParam();
  std::mt19937 rng(83);
  for (int round = 0; round < 3; ++round) {
    const Picture content = MakeContent(4, 6, rng);
    const std::vector<SaoCtb> sao = MakeSao(24, rng);
    Layout closed{4, 6};
    closed.slice_starts = {0, 8, 16};
    closed.across_slices = false;
    const Picture sliced = Decode(WriteStream(closed, content, sao), workers);
    for (int s = 0; s < 3; ++s) {
      const std::vector<SaoCtb> own(sao.begin() + 8 * s, sao.begin() + 8 * (s + 1));
      const Picture alone = Decode(WriteStream({4, 2}, CropPicture(content, 0, 2 * s, 4, 2), own), 0);
      EXPECT_TRUE(CropPicture(sliced, 0, 2 * s, 4, 2) == alone) << "round " << round << " slice " << s;
    }
  }
}

// A slice that does not go on where the previous one ended, as after a lost slice, is refused and the
// picture stays incomplete: the filters of its CTBs would lack the CTBs to their left and above.
TEST_P(TileFilterTest, SliceAfterAGapIsRefused) {
  std::mt19937 rng(79);
  Layout layout{4, 6};
  layout.slice_starts = {0, 5, 14, 20};
  layout.dropped_slice = 1;
  const std::vector<uint8_t> stream = WriteStream(layout, MakeContent(4, 6, rng), MakeSao(24, rng));
  H265D_DEC_OBJ decoder({}, {}, ovx_engine::DetectCpu(), GetParam());
  int pictures = 0;
  decoder.on_decoded = [&](const DecodedPicture& p) {
    ++pictures;
    EXPECT_FALSE(p.complete);
  };
  std::vector<NalStatus> slices;
  ovx_bitstream::NalUnitSplitter splitter(stream);
  while (auto nal = splitter.Next()) {
    const NalStatus status = decoder.DecodeNalUnit(nal->bytes);
    if (((nal->bytes[0] >> 1) & 63) == 19) slices.push_back(status);
  }
  decoder.Flush();
  // Every later slice segment of the picture is refused as well, with a slice data error.
  EXPECT_EQ(slices, (std::vector<NalStatus>{NalStatus::kOk, NalStatus::kBadSliceData, NalStatus::kBadSliceData}));
  EXPECT_EQ(pictures, 1);
}

// SAO (H.265 8.7.3) worked out from the deblocked picture, which the same stream makes without SAO.
// A neighbour outside the picture, or across a boundary closed to filtering, leaves the sample as it is,
// and so does a lossless unit.
// `region` numbers each CTB's slice and tile in raster order.
Picture ReferenceSao(const Picture& deblocked, const std::vector<SaoCtb>& sao, const std::vector<int>& region,
                     const Layout& layout) {
  const int columns = layout.columns;
  const bool across = layout.across_tiles;
  constexpr int kHPos[4][2] = {{-1, 1}, {0, 0}, {-1, 1}, {1, -1}};
  constexpr int kVPos[4][2] = {{0, 0}, {-1, 1}, {-1, 1}, {-1, 1}};
  Picture out = deblocked;
  for (size_t c = 0; c < 3; ++c) {
    const int s = c ? 1 : 0;
    const int w = deblocked.width >> s;
    const int h = deblocked.height >> s;
    const auto at = [&](int x, int y) { return static_cast<int>(deblocked.planes[c][static_cast<size_t>(y * w + x)]); };
    const auto ctb = [&](int x, int y) { return static_cast<size_t>(((y << s) / kCtb) * columns + (x << s) / kCtb); };
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const SaoCtb& p = sao[ctb(x, y)];
        const int type = p.type[c ? 1 : 0];
        if (type == 0 || Lossless(layout, (x << s) / kPcm, (y << s) / kPcm)) continue;
        const int v = at(x, y);
        std::array<int, 5> offset_val{};
        for (size_t i = 0; i < 4; ++i) {
          const bool negative = type == 1 ? p.signs[c][i] != 0 : i >= 2;
          offset_val[i + 1] = negative ? -p.offsets[c][i] : p.offsets[c][i];
        }
        int idx = 0;
        if (type == 1) {
          const int k = ((v >> 3) - p.band[c]) & 31;
          idx = k < 4 ? k + 1 : 0;
        } else {
          const int cls = p.eo_class[c ? 1 : 0];
          int edge = 2;
          bool kept = false;
          for (int k = 0; k < 2; ++k) {
            const int nx = x + kHPos[cls][k];
            const int ny = y + kVPos[cls][k];
            if (nx < 0 || ny < 0 || nx >= w || ny >= h || (!across && region[ctb(nx, ny)] != region[ctb(x, y)])) {
              kept = true;
              break;
            }
            edge += (v > at(nx, ny)) - (v < at(nx, ny));
          }
          if (kept) continue;
          idx = edge == 2 ? 0 : (edge < 2 ? edge + 1 : edge);
        }
        out.planes[c][static_cast<size_t>(y * w + x)] = static_cast<uint8_t>(std::clamp(v + offset_val[idx], 0, 255));
      }
    }
  }
  return out;
}

struct SaoCase {
  const char* name;
  int width;  // samples
  int height;
  int tile_columns;
  int tile_rows;
  std::vector<int> slice_starts;  // CTBs in raster order; with tiles, one slice only
  bool across;                    // filtering across slices and tiles
  int lossless_every = 0;         // as in Layout
};

// The offsets of every CTB against the formulas: in pictures whose last CTB column and row are cut
// short, beside slices that begin in the middle of CTB rows and tiles, filtered across and not, and
// around lossless units.
TEST_P(TileFilterTest, SaoFollowsTheFormulasAtEveryBoundary) {
  const int workers = GetParam();
  const std::vector<SaoCase> cases = {
      {"whole", 256, 192, 1, 1, {0}, true},
      {"cut short", 224, 160, 1, 1, {0}, true},
      {"cut short in closed tiles", 224, 160, 2, 2, {0}, false},
      {"open tiles", 256, 192, 2, 2, {0}, true},
      {"closed tiles one CTB wide", 256, 192, 4, 3, {0}, false},
      {"closed slices", 256, 192, 1, 1, {0, 5, 6}, false},
      {"open slices", 224, 160, 1, 1, {0, 5, 6}, true},
      {"lossless units among filtered ones", 224, 160, 1, 1, {0}, true, 3},
      {"lossless units in closed tiles", 256, 192, 2, 2, {0}, false, 2},
  };
  std::mt19937 rng(89);
  for (const SaoCase& t : cases) {
    const int columns = (t.width + kCtb - 1) / kCtb;
    const int rows = (t.height + kCtb - 1) / kCtb;
    const Picture full = MakeContent(columns, rows, rng);
    Picture content;
    content.width = t.width;
    content.height = t.height;
    for (size_t c = 0; c < 3; ++c) {
      const int s = c ? 1 : 0;
      content.planes[c] = Crop(full.planes[c], full.width >> s, 0, 0, t.width >> s, t.height >> s);
    }
    const std::vector<SaoCtb> sao = MakeSao(columns * rows, rng);
    Layout layout{columns, rows, t.tile_columns, t.tile_rows, t.across, false};
    layout.slice_starts = t.slice_starts;
    layout.across_slices = t.across;
    layout.lossless_every = t.lossless_every;
    const Picture deblocked = Decode(WriteStream(layout, content, sao), workers);
    layout.sao = true;
    const Picture got = Decode(WriteStream(layout, content, sao), workers);
    const std::vector<int> col_bd = Boundaries(columns, t.tile_columns);
    const std::vector<int> row_bd = Boundaries(rows, t.tile_rows);
    std::vector<int> region;
    for (int rs = 0; rs < columns * rows; ++rs) {
      const int slice =
          static_cast<int>(std::upper_bound(t.slice_starts.begin(), t.slice_starts.end(), rs) - t.slice_starts.begin());
      region.push_back((TileOf(row_bd, rs / columns) * t.tile_columns + TileOf(col_bd, rs % columns)) * 64 + slice);
    }
    EXPECT_NE(got, deblocked) << t.name;
    EXPECT_TRUE(got == ReferenceSao(deblocked, sao, region, layout)) << t.name;
  }
}

// Chroma deblocking at the top of the QP range, where the chroma QP index of an edge (the mean luma
// QP plus the picture's chroma offset) runs past the range of chroma QPs for residuals, against the
// standard's formulas: a picture of 32 x 32 PCM blocks, whose edges all have strength 2 and whose
// chroma the filter changes in the two columns or rows beside each edge.
TEST(ChromaDeblocking, QpIndexIsNotClipped) {
  std::mt19937 rng(71);
  constexpr int kQpY = 51;
  constexpr int kTcDiv2 = -6;
  constexpr std::array<int, 2> kOffsets = {12, -3};
  const Picture content = MakeContent(2, 1, rng);
  Layout layout{2, 1, 1, 1, true, false, kQpY, kOffsets[0], kOffsets[1], kTcDiv2};
  const Picture got = Decode(WriteStream(layout, content, {}), 0);
  for (size_t c = 1; c < 3; ++c) {
    const int qpi = kQpY + kOffsets[c - 1];  // 63 and 48
    const int qpc = qpi - 6;                 // the 4:2:0 table above 43
    const int tc = ovx_h265::kDeblockTc[std::clamp(qpc + 2 + 2 * kTcDiv2, 0, 53)];
    ASSERT_GT(tc, 0);
    const int w = content.width / 2;
    const int h = content.height / 2;
    std::vector<uint8_t> want = content.planes[c];
    const auto filter = [&](int q0, int step) {
      const int p0 = want[static_cast<size_t>(q0 - step)], p1 = want[static_cast<size_t>(q0 - 2 * step)];
      const int q = want[static_cast<size_t>(q0)], q1 = want[static_cast<size_t>(q0) + step];
      const int delta = std::clamp((((q - p0) << 2) + p1 - q1 + 4) >> 3, -tc, tc);
      want[static_cast<size_t>(q0 - step)] = static_cast<uint8_t>(std::clamp(p0 + delta, 0, 255));
      want[static_cast<size_t>(q0)] = static_cast<uint8_t>(std::clamp(q - delta, 0, 255));
    };
    // All vertical edges of the picture first, then the horizontal ones.
    for (int x = kPcm / 2; x < w; x += kPcm / 2)
      for (int y = 0; y < h; ++y) filter(y * w + x, 1);
    for (int y = kPcm / 2; y < h; y += kPcm / 2)
      for (int x = 0; x < w; ++x) filter(y * w + x, w);
    EXPECT_TRUE(got.planes[c] == want) << "plane " << c;
  }
}

INSTANTIATE_TEST_SUITE_P(Workers, TileFilterTest, ::testing::Values(0, 4), [](const auto& info) {
  return info.param ? std::string("Threaded") : std::string("OneThread");
});

}  // namespace
}  // namespace ovx_h265d
