// Chroma residuals of inter blocks and the quantisation parameters they take: an inter block whose
// transform tree splits once (a block of 16 by its flag, one of 64 because transforms stop at 32) into
// four units, each with its own cbf_cb and cbf_cr under those of the whole block and a chroma block
// per component (4x4 at the 8x8 units); cu_qp_delta in the first unit that has coefficients; chroma
// QP offsets of the picture parameter set and of the slice; scaling lists. The expected samples come
// from the residual model over a flat prediction.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <optional>
#include <random>
#include <vector>

#include "bitstream/emulation_prevention.h"
#include "bitstream/start_code.h"
#include "h265_decoder/decoder/decoder.h"
#include "h265_decoder/residual_writer.h"

namespace ovx_h265d {
namespace {

using ovx_bitstream::BitWriter;
using test::Contexts;
using test::Tb;
namespace ctx = ovx_h265;

void AppendNal(std::vector<uint8_t>& stream, int type, const std::vector<uint8_t>& rbsp) {
  stream.insert(stream.end(), {0, 0, 0, 1, static_cast<uint8_t>(type << 1), 1});
  ovx_bitstream::InsertEmulationPrevention(rbsp, stream);
}

// One unit of the split: its luma block and its two chroma blocks of half the size (without levels:
// not coded).
struct Unit {
  Tb luma;
  std::array<Tb, 2> chroma;
};

Unit EmptyUnit(int log2) {
  const auto empty = [](int l) { return Tb{l, std::vector<int>(static_cast<size_t>(1 << (2 * l)), 0)}; };
  return {empty(log2), {empty(log2 - 1), empty(log2 - 1)}};
}

struct Case {
  const char* name;
  int slice_qp;
  int qp_delta;                   // CuQpDeltaVal; without cu_qp_delta when nullopt
  std::array<int, 2> pps_offset;  // pps_cb_qp_offset, pps_cr_qp_offset
  std::optional<std::array<int, 2>> slice_offset;
  std::array<uint32_t, 4> coded;  // per unit: bit 0 luma, 1 Cb, 2 Cr
  bool lists = false;             // random scaling lists in the SPS
  bool no_delta = false;          // cu_qp_delta disabled
  // The inter block's size: 16 splits by its split flag, 64 by the largest transform size (32),
  // without a flag.
  int log2_cu = 4;
  // In place of the split transform tree, the 16x16 quantization group splits into four 8x8 inter
  // blocks, one unit each: those after the one that codes the delta take its QP.
  bool four_cus = false;
};

Tb Levels(std::mt19937& rng, int log2) {
  const int n = 1 << log2;
  Tb tb{log2, std::vector<int>(static_cast<size_t>(n * n), 0)};
  for (int k = 0; k < 4; ++k) tb.levels[rng() % static_cast<uint32_t>(n * n / 4)] = static_cast<int>(rng() % 9) - 4;
  tb.levels[0] = static_cast<int>(rng() % 10) + 3;
  return tb;
}

void WriteCuQpDelta(test::TestEncoder& enc, Contexts& cx, int delta) {
  const int abs = std::abs(delta);
  const int prefix = std::min(abs, 5);
  for (int i = 0; i < prefix; ++i) enc.Bin(cx[ctx::kCtxCuQpDeltaAbs + (i == 0 ? 0 : 1)], 1);
  if (prefix < 5) enc.Bin(cx[ctx::kCtxCuQpDeltaAbs + (prefix == 0 ? 0 : 1)], 0);
  if (abs >= 5) {  // k-th order Exp-Golomb, k = 0
    uint32_t v = static_cast<uint32_t>(abs - 5);
    int k = 0;
    while (v >= (1u << k)) {
      enc.Bypass(1);
      v -= 1u << k;
      ++k;
    }
    enc.Bypass(0);
    for (int i = k - 1; i >= 0; --i) enc.Bypass((v >> i) & 1);
  }
  if (abs > 0) enc.Bypass(delta < 0);
}

std::vector<uint8_t> H265D_SLICE_HEADER(const Case& c, bool idr) {
  BitWriter h;
  h.PutBit(true);
  if (idr) h.PutBit(false);
  h.PutUe(0);
  h.PutUe(idr ? 2 : 1);
  if (!idr) {
    h.PutBits(1, 8);  // slice_pic_order_cnt_lsb
    h.PutBit(true);   // short_term_ref_pic_set_sps_flag: set 0, the picture before
    h.PutBits(0, 1);
    h.PutBit(false);  // slice_temporal_mvp_enabled_flag
    h.PutBit(false);  // num_ref_idx_active_override_flag
    h.PutUe(4);       // one merge candidate
  }
  h.PutSe(c.slice_qp - 26);
  if (c.slice_offset) {
    h.PutSe((*c.slice_offset)[0]);
    h.PutSe((*c.slice_offset)[1]);
  }
  h.PutBit(true);
  h.ByteAlignZero();
  return {h.bytes().begin(), h.bytes().end()};
}

// An IDR picture of one intra block predicted flat (128) without residual, then a P picture of one
// merged inter block (the zero vector into it) with the units' residuals; the picture is the block.
std::vector<uint8_t> Stream(const Case& c, const std::array<Unit, 4>& units,
                            const std::optional<test::ScalingListData>& lists) {
  test::SpsFields sps;
  const int size = 1 << c.log2_cu;
  const bool implicit_split = c.log2_cu > 5;
  sps.width = static_cast<uint32_t>(size);
  sps.height = static_cast<uint32_t>(size);
  sps.log2_diff_cb = static_cast<uint32_t>(c.log2_cu - 3);               // coding blocks from 8
  sps.log2_diff_tb = static_cast<uint32_t>(std::min(c.log2_cu, 5) - 2);  // transform blocks 4 to 32
  sps.sao = false;
  sps.scaling_lists = lists.has_value();
  sps.scaling_list_data = lists;
  test::PpsFields pps;
  pps.deblocking_disabled = true;
  pps.cb_qp_offset = c.pps_offset[0];
  pps.cr_qp_offset = c.pps_offset[1];
  pps.cu_qp_delta = !c.no_delta;
  pps.slice_chroma_qp_offsets = c.slice_offset.has_value();
  std::vector<uint8_t> stream;
  AppendNal(stream, 32, test::MakeVps());
  AppendNal(stream, 33, test::MakeSps(sps));
  AppendNal(stream, 34, test::MakePps(pps));

  const auto slice = [&](int nal_type, bool idr, test::TestEncoder& enc) {
    std::vector<uint8_t> rbsp = H265D_SLICE_HEADER(c, idr);
    rbsp.insert(rbsp.end(), enc.writer().bytes().begin(), enc.writer().bytes().end());
    AppendNal(stream, nal_type, rbsp);
  };
  Contexts cx{};
  {
    ctx::InitContexts(0, c.slice_qp, cx.data());
    test::TestEncoder enc;
    enc.Bin(cx[ctx::kCtxSplitCuFlag], 0);
    enc.Bin(cx[ctx::kCtxPrevIntraLumaPredFlag], 1);
    enc.Bypass(0);                                 // mpm_idx 0: planar
    enc.Bin(cx[ctx::kCtxIntraChromaPredMode], 0);  // as luma
    if (!implicit_split) enc.Bin(cx[ctx::kCtxSplitTransformFlag + 5 - c.log2_cu], 0);
    enc.Bin(cx[ctx::kCtxCbfChroma], 0);
    enc.Bin(cx[ctx::kCtxCbfChroma], 0);
    if (implicit_split) {
      for (int k = 0; k < 4; ++k) enc.Bin(cx[ctx::kCtxCbfLuma], 0);
    } else {
      enc.Bin(cx[ctx::kCtxCbfLuma + 1], 0);
    }
    enc.Terminate(1);
    enc.writer().ByteAlignZero();
    slice(19, true, enc);
  }
  ctx::InitContexts(ctx::ContextInitType(1, false), c.slice_qp, cx.data());
  test::TestEncoder enc;
  test::ResidualWriter rw(enc, cx);
  bool delta_coded = false;
  const auto residuals = [&](const Unit& u) {
    if (!u.luma.Coded() && !u.chroma[0].Coded() && !u.chroma[1].Coded()) return;
    if (!c.no_delta && !delta_coded) {
      WriteCuQpDelta(enc, cx, c.qp_delta);
      delta_coded = true;
    }
    if (u.luma.Coded()) rw.Write(u.luma, 0, false);
    for (int k = 0; k < 2; ++k)
      if (u.chroma[static_cast<size_t>(k)].Coded()) rw.Write(u.chroma[static_cast<size_t>(k)], k + 1, false);
  };
  const auto merged_2nx2n = [&](int skip_ctx_inc) {
    enc.Bin(cx[ctx::kCtxCuSkipFlag + skip_ctx_inc], 0);
    enc.Bin(cx[ctx::kCtxPredModeFlag], 0);
    enc.Bin(cx[ctx::kCtxPartMode], 1);   // 2Nx2N
    enc.Bin(cx[ctx::kCtxMergeFlag], 1);  // merged, so rqt_root_cbf is 1 without being coded
  };
  if (c.four_cus) {
    enc.Bin(cx[ctx::kCtxSplitCuFlag], 1);
    std::array<bool, 4> skipped{};
    for (size_t t = 0; t < units.size(); ++t) {
      // An 8x8 block without coefficients is skipped; the skip flag's context counts the skipped
      // blocks left and above.
      const Unit& u = units[t];
      const int ctx_inc = ((t & 1) ? skipped[t - 1] : 0) + ((t & 2) ? skipped[t - 2] : 0);
      skipped[t] = !u.luma.Coded() && !u.chroma[0].Coded() && !u.chroma[1].Coded();
      if (skipped[t]) {
        enc.Bin(cx[ctx::kCtxCuSkipFlag + ctx_inc], 1);
        continue;
      }
      // Otherwise its transform does not split; without chroma coefficients cbf_luma is 1 without
      // being coded.
      merged_2nx2n(ctx_inc);
      enc.Bin(cx[ctx::kCtxSplitTransformFlag + 5 - 3], 0);
      for (int k = 0; k < 2; ++k) enc.Bin(cx[ctx::kCtxCbfChroma], u.chroma[static_cast<size_t>(k)].Coded());
      if (u.chroma[0].Coded() || u.chroma[1].Coded()) enc.Bin(cx[ctx::kCtxCbfLuma + 1], u.luma.Coded());
      residuals(u);
    }
  } else {
    enc.Bin(cx[ctx::kCtxSplitCuFlag], 0);
    merged_2nx2n(0);
    if (!implicit_split) enc.Bin(cx[ctx::kCtxSplitTransformFlag + 5 - c.log2_cu], 1);
    std::array<bool, 2> parent{};
    for (int k = 0; k < 2; ++k) {
      for (const Unit& u : units)
        parent[static_cast<size_t>(k)] = parent[static_cast<size_t>(k)] || u.chroma[static_cast<size_t>(k)].Coded();
      enc.Bin(cx[ctx::kCtxCbfChroma], parent[static_cast<size_t>(k)]);
    }
    for (const Unit& u : units) {
      // Depth 1: no split flag (the inter depth is 1), cbf_cb and cbf_cr under set parents, cbf_luma.
      for (int k = 0; k < 2; ++k) {
        if (parent[static_cast<size_t>(k)])
          enc.Bin(cx[ctx::kCtxCbfChroma + 1], u.chroma[static_cast<size_t>(k)].Coded());
      }
      enc.Bin(cx[ctx::kCtxCbfLuma], u.luma.Coded());
      residuals(u);
    }
  }
  enc.Terminate(1);
  enc.writer().ByteAlignZero();
  slice(1, false, enc);
  return stream;
}

// The P picture's samples: QpY from the slice QP and the delta (wrapping), the chroma QPs from it and
// the summed offsets, each block's residual over 128.
std::array<std::vector<int>, 3> Expected(const Case& c, const std::array<Unit, 4>& units, const test::Lists* lists) {
  const int qp_y = (c.slice_qp + (c.no_delta ? 0 : c.qp_delta) + 52) % 52;
  std::array<int, 3> qp{qp_y, 0, 0};
  for (int k = 0; k < 2; ++k) {
    const int offset =
        c.pps_offset[static_cast<size_t>(k)] + (c.slice_offset ? (*c.slice_offset)[static_cast<size_t>(k)] : 0);
    qp[static_cast<size_t>(k) + 1] = test::ChromaQp(std::clamp(qp_y + offset, 0, 57));
  }
  const int size = 1 << c.log2_cu;
  std::array<std::vector<int>, 3> out{std::vector<int>(static_cast<size_t>(size * size), 128),
                                      std::vector<int>(static_cast<size_t>(size * size / 4), 128),
                                      std::vector<int>(static_cast<size_t>(size * size / 4), 128)};
  for (size_t t = 0; t < units.size(); ++t) {
    for (int comp = 0; comp < 3; ++comp) {
      const Tb& tb = comp == 0 ? units[t].luma : units[t].chroma[static_cast<size_t>(comp - 1)];
      if (!tb.Coded()) continue;
      const int n = 1 << tb.log2;
      const int stride = comp ? size / 2 : size;
      const int x0 = static_cast<int>(t & 1) * n;
      const int y0 = static_cast<int>(t >> 1) * n;
      const std::vector<int> r = test::Residual(tb, qp[static_cast<size_t>(comp)], lists, 3 + comp, false);
      for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) {
          int& v = out[static_cast<size_t>(comp)][static_cast<size_t>(y0 + y) * stride + x0 + x];
          v = std::clamp(v + r[static_cast<size_t>(y) * n + x], 0, 255);
        }
      }
    }
  }
  return out;
}

TEST(InterChromaQp, ChromaResidualsWithQpDeltasAndOffsets) {
  const Case cases[] = {
      {"picture and slice offsets", 30, 5, {3, -4}, std::array<int, 2>{-2, 5}, {7, 3, 5, 6}},
      {"delta in the third unit, chroma only there", 28, -9, {0, 0}, std::nullopt, {0, 0, 6, 1}},
      {"delta wraps below 0, Cr only", 3, -10, {2, 1}, std::nullopt, {1, 5, 0, 4}},
      {"chroma QP index above 57", 40, 11, {12, 10}, std::array<int, 2>{0, 2}, {7, 7, 7, 7}},
      {"large delta (Exp-Golomb suffix)", 10, 24, {-12, 5}, std::array<int, 2>{12, -12}, {3, 4, 1, 6}},
      {"no delta coded", 33, 0, {-5, 6}, std::array<int, 2>{-3, 4}, {6, 1, 7, 0}, false, true},
      {"scaling lists", 31, -4, {4, -6}, std::array<int, 2>{-1, 3}, {7, 5, 3, 6}, true},
      {"scaling lists, no delta", 22, 0, {1, -2}, std::array<int, 2>{6, -7}, {7, 6, 7, 5}, true, true},
      {"block of 64", 27, 6, {-3, 2}, std::array<int, 2>{1, -1}, {3, 5, 6, 1}, false, false, 6},
      {"block of 64, scaling lists", 35, -8, {0, 4}, std::nullopt, {7, 1, 4, 7}, true, false, 6},
      // A merged 8x8 block without chroma coefficients has luma ones; one without any is skipped.
      {"four blocks, delta wraps above 51", 50, 7, {1, -1}, std::nullopt, {1, 6, 3, 7}, false, false, 4, true},
      {"four blocks, delta wraps below 0", 4, -12, {0, 0}, std::nullopt, {7, 1, 5, 3}, false, false, 4, true},
      {"four blocks, the first skipped", 45, 9, {0, 2}, std::nullopt, {0, 7, 0, 6}, false, false, 4, true},
  };
  std::mt19937 rng(2024);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int log2_unit = c.log2_cu - 1;
    std::array<Unit, 4> units;
    for (size_t t = 0; t < units.size(); ++t) {
      units[t] = EmptyUnit(log2_unit);
      if (c.coded[t] & 1) units[t].luma = Levels(rng, log2_unit);
      for (int k = 0; k < 2; ++k)
        if (c.coded[t] & (2u << k)) units[t].chroma[static_cast<size_t>(k)] = Levels(rng, log2_unit - 1);
    }
    std::optional<test::ScalingListData> data;
    std::optional<test::Lists> lists;
    if (c.lists) {
      data = test::RandomLists(rng);
      lists = test::ResolveLists(*data);
    }
    const auto expected = Expected(c, units, lists ? &*lists : nullptr);
    const std::vector<uint8_t> stream = Stream(c, units, data);
    test::Messages messages;
    H265D_DEC_OBJ decoder({}, messages.log());
    int pictures = 0;
    decoder.on_decoded = [&](const DecodedPicture& p) {
      if (++pictures != 2) return;
      EXPECT_TRUE(p.complete);
      for (int comp = 0; comp < 3; ++comp) {
        const Plane& plane = p.frame->planes[static_cast<size_t>(comp)];
        for (int y = 0; y < plane.height; ++y) {
          for (int x = 0; x < plane.width; ++x) {
            ASSERT_EQ(plane.Row(y)[x], expected[static_cast<size_t>(comp)][static_cast<size_t>(y * plane.width + x)])
                << "plane " << comp << " at " << x << "," << y;
          }
        }
      }
    };
    ovx_bitstream::NalUnitSplitter splitter(stream);
    while (auto nal = splitter.Next()) EXPECT_EQ(decoder.DecodeNalUnit(nal->bytes), NalStatus::kOk);
    decoder.Flush();
    EXPECT_EQ(pictures, 2);
    for (const std::string& e : messages.errors) ADD_FAILURE() << e;
  }
}

}  // namespace
}  // namespace ovx_h265d
