#include "h265_encoder/bitstream/ctu_syntax.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdlib>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "h265_encoder/bitstream/ctu_symbols.h"
#include "h265_encoder/bitstream/decoder_check.h"
#include "h265_encoder/threads/slice_encoder.h"
#include "ovx/h265_decoder.h"

namespace ovx_h265e {
namespace {

// Random LCU decisions that the syntax can carry: a CU tree, modes, transform trees with coded-block flags
// that agree with their coefficients, QP deltas and SAO parameters.
// One palette CU with its arrays.
struct PaletteStore {
  H265E_PALETTE_CU cu;
  uint8_t entries[3][64] = {};
  uint8_t reuse[128] = {};
  int16_t index[1024] = {};
  uint8_t run_type[1024] = {};
  int16_t run_value[1024] = {};
  uint8_t escape[3][1024] = {};
};

struct LcuDecisions {
  LcuAnalysis maps;
  std::vector<int16_t> coeff[3];
  CuData data;
  SaoLcuDecision sao;
  std::vector<PaletteStore> palettes;
  std::array<const H265E_PALETTE_CU*, kLcuUnits> palette_at{};
};

struct Options {
  bool intra = true;
  bool residual = true;
  bool transform_skip = false;
  bool sao = false;
  // Random QP deltas; without them the same decisions decode alike with and without wavefronts (whose
  // rows predict their first QP from the slice's).
  bool qp_deltas = false;
  bool palette = true;
  // Palettes that reuse predictor entries (whose colours then depend on the wavefront's predictor hand-over).
  bool palette_reuse = false;
  bool wpp = false;  // how the predictor carries from row to row
  int columns = 0;
};

class DecisionMaker {
 public:
  DecisionMaker(uint32_t seed, const Options& o) : rng_(seed), o_(o) {}

  void Make(LcuDecisions& d, int lcu_x, int lcu_y, int width, int height) {
    d.maps = LcuAnalysis{};
    for (int c = 0; c < 3; ++c) d.coeff[c].assign(c == 0 ? 4096 : 1024, 0);
    px_ = lcu_x * 64;
    py_ = lcu_y * 64;
    w_ = width;
    h_ = height;
    if (modes_.empty()) modes_.assign(static_cast<size_t>((width / 4) * (height / 4)), 1);
    d_ = &d;
    d.palettes.clear();
    d.palettes.reserve(64);  // no more palette CUs than 8x8 CUs: the pointers stay valid
    d.palette_at.fill(nullptr);
    // The decoder's predictor size: with wavefronts a row starts from the size after the second LCU above.
    if (lcu_x == 0) predictor_ = lcu_y > 0 && o_.wpp ? saved_[lcu_y - 1] : (lcu_y == 0 ? 0 : predictor_);
    Node(0, 0);
    if (lcu_x == 1) saved_[lcu_y] = predictor_;
    d.data = CuData{};
    d.data.depth = d.maps.depth.data();
    d.data.skip = d.maps.skip.data();
    d.data.part_mode = d.maps.part_mode.data();
    d.data.palette_flag = d.maps.palette_flag.data();
    d.data.merge_flag = d.maps.merge_flag.data();
    d.data.merge_idx = d.maps.merge_idx.data();
    d.data.mvp_idx = d.maps.mvp_idx.data();
    d.data.mvd = d.maps.mvd.data();
    d.data.tu_split = d.maps.tu_split.data();
    for (int c = 0; c < 3; ++c) {
      d.data.cbf[c] = d.maps.cbf[c].data();
      d.data.ts_flag[c] = d.maps.ts_flag[c].data();
      d.data.coeff[c] = d.coeff[c].data();
    }
    d.data.luma_dir = d.maps.luma_dir.data();
    d.data.chroma_mode = d.maps.chroma_mode.data();
    d.data.mpm = d.maps.mpm.data();
    for (int z = 0; z < kLcuUnits; ++z) {
      d.data.pred_mode[z] = d.maps.pred_mode[z];
      d.data.ref_idx[0][z] = d.maps.motion[z].refIdx[0];
      d.data.ref_idx[1][z] = -1;
      d.data.dqp[z] = d.maps.qp[z];
    }
    d.sao = SaoLcuDecision{};
    if (o_.sao) {
      d.sao.bMergeLeft = lcu_x > 0 && Chance(0.3);
      d.sao.bMergeUp = !d.sao.bMergeLeft && lcu_y > 0 && Chance(0.3);
      const int luma = Pick(-1, 4), chroma = Pick(-1, 4);
      const int types[3] = {luma, chroma, chroma};
      for (int c = 0; c < 3; ++c) {
        d.sao.param.iTypeIdx[c] = types[c];
        d.sao.param.iBandPos[c] = Pick(0, 28);
        for (int k = 0; k < 4; ++k)
          d.sao.param.iOffset[c][k] = types[c] == kSaoBand ? Pick(-7, 7) : (k < 2 ? Pick(0, 7) : -Pick(0, 7));
      }
    }
  }

 private:
  bool Chance(double p) { return std::bernoulli_distribution(p)(rng_); }
  int Pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

  void Fill(LcuAnalysis::UnitMap& map, int z, int units, uint8_t v) {
    for (int u = z; u < z + units; ++u) map[u] = v;
  }

  void Node(int z, int depth) {
    const int size = 64 >> depth;
    const int x = px_ + ZscanToPelX[z], y = py_ + ZscanToPelY[z];
    if (x >= w_ || y >= h_) return;
    const bool inside = x + size <= w_ && y + size <= h_;
    if (depth < 3 && (!inside || Chance(depth == 0 ? 0.7 : 0.45))) {
      const int quarter = 64 >> (2 * depth);
      for (int k = 0; k < 4; ++k) Node(z + k * quarter, depth + 1);
      return;
    }
    Leaf(z, depth);
  }

  // The three most probable modes of the PU whose first unit is z (H.265 8.4.2): from the PUs left of and
  // above it, the one above only inside the same LCU row; anything not intra counts as DC.
  std::array<uint8_t, 3> MostProbable(int z) const {
    const int x4 = (px_ + ZscanToPelX[z]) / 4, y4 = (py_ + ZscanToPelY[z]) / 4;
    const int a = x4 > 0 ? Mode(x4 - 1, y4) : 1;
    const int b = (y4 > 0 && (y4 * 4) % 64 != 0) ? Mode(x4, y4 - 1) : 1;
    if (a == b) {
      if (a < 2) return {0, 1, 26};
      return {static_cast<uint8_t>(a), static_cast<uint8_t>(2 + ((a + 29) % 32)),
              static_cast<uint8_t>(2 + ((a - 2 + 1) % 32))};
    }
    const int c = (a != 0 && b != 0) ? 0 : ((a != 1 && b != 1) ? 1 : 26);
    return {static_cast<uint8_t>(a), static_cast<uint8_t>(b), static_cast<uint8_t>(c)};
  }
  int Mode(int x4, int y4) const { return modes_[static_cast<size_t>(y4 * (w_ / 4) + x4)]; }
  void SetModes(int z, int units, int mode) {
    const int side = units == 1 ? 1 : (units == 4 ? 2 : (units == 16 ? 4 : (units == 64 ? 8 : 16)));
    const int x4 = (px_ + ZscanToPelX[z]) / 4, y4 = (py_ + ZscanToPelY[z]) / 4;
    for (int y = y4; y < y4 + side && y < h_ / 4; ++y)
      for (int x = x4; x < x4 + side && x < w_ / 4; ++x) modes_[static_cast<size_t>(y * (w_ / 4) + x)] = mode;
  }

  // A palette CU: a few colours (some reused from the predictor), an index map with runs along the
  // rows, copy-above runs where the row above agrees, and escape samples.
  void Palette(int z, int log2) {
    LcuAnalysis& m = d_->maps;
    const int units = 1 << (2 * (log2 - 2));
    Fill(m.palette_flag, z, units, 1);
    Fill(m.part_mode, z, units, 0);
    SetModes(z, units, 1);  // a palette CU counts as DC for the modes after it
    d_->palettes.emplace_back();
    PaletteStore& st = d_->palettes.back();
    H265E_PALETTE_CU& p = st.cu;
    p.iPredictorSize = predictor_;
    int reused = 0;
    if (o_.palette_reuse)
      for (int j = 0; j < predictor_ && reused < 4; ++j)
        if (Chance(0.3)) st.reuse[j] = 1, ++reused;
    p.iSize = reused + Pick(reused == 0 ? 0 : 0, 5);
    for (int c = 0; c < 3; ++c)
      for (int i = 0; i < p.iSize; ++i) st.entries[c][i] = static_cast<uint8_t>(Pick(0, 255));
    p.bEscape = p.iSize == 0 || Chance(0.4);
    p.bTranspose = Chance(0.5);
    const int n = 1 << log2, total = n * n;
    for (int q = 0; q < total; ++q) {
      const bool above = q >= n && Chance(0.5);
      const int fresh = p.iSize == 0 ? -1 : (p.bEscape && Chance(0.15) ? -1 : Pick(0, p.iSize - 1));
      st.index[q] =
          static_cast<int16_t>(above ? st.index[q - n] : (q % n > 0 && Chance(0.5) ? st.index[q - 1] : fresh));
    }
    if (!p.bEscape)
      for (int q = 0; q < total; ++q)
        if (st.index[q] < 0) st.index[q] = 0;
    auto pos = [n](int s) {
      const int y = s / n;
      return y * n + ((y & 1) ? n - 1 - s % n : s % n);
    };
    // Maximal runs: an index run while the index repeats, a copy-above run while the row above agrees.
    bool prev_copy = false;
    for (int s = 0; s < total;) {
      const int q = pos(s);
      const bool copy = s >= n && !prev_copy && st.index[q] == st.index[q - n] && Chance(0.7);
      int length = 1;
      while (s + length < total) {
        const int r = pos(s + length);
        if (copy ? (st.index[r] != st.index[r - n]) : (st.index[r] != st.index[q])) break;
        ++length;
      }
      st.run_type[q] = copy;
      st.run_value[q] = static_cast<int16_t>(length - 1);
      prev_copy = copy;
      s += length;
    }
    for (int c = 0; c < 3; ++c)
      for (int k = 0; k < total; ++k) st.escape[c][k] = static_cast<uint8_t>(Pick(0, 255));
    p.pucReuse = st.reuse;
    for (int c = 0; c < 3; ++c) {
      p.apucEntries[c] = st.entries[c];
      p.apucEscape[c] = st.escape[c];
    }
    p.psIndex = st.index;
    p.pucRunType = st.run_type;
    p.psRunValue = st.run_value;
    d_->palette_at[static_cast<size_t>(z)] = &p;
    predictor_ = std::min(128, p.iSize + (predictor_ - reused));
  }

  void Leaf(int z, int depth) {
    LcuAnalysis& m = d_->maps;
    const int units = 256 >> (2 * depth);
    Fill(m.depth, z, units, static_cast<uint8_t>(depth));
    const bool intra = o_.intra || Chance(0.2);
    Fill(m.pred_mode, z, units, intra ? 1 : 0);
    const int qp_delta = o_.qp_deltas ? Pick(-4, 4) : 0;
    for (int u = z; u < z + units; ++u) m.qp[u] = static_cast<int8_t>(qp_delta);
    if (intra && o_.palette && depth > 0 && Chance(0.2)) {
      Palette(z, 6 - depth);
      return;
    }
    int part = 0;
    if (intra) {
      part = depth == 3 && Chance(0.4) ? 3 : 0;
      const int parts = part == 3 ? 4 : 1;
      for (int p = 0; p < parts; ++p) {
        const int zp = z + p * units / 4, pu_units = units / parts;
        const int mode = Pick(0, 34);
        const std::array<uint8_t, 3> mpm = MostProbable(zp);
        for (int u = zp; u < zp + pu_units; ++u) {
          m.luma_dir[u] = static_cast<uint8_t>(mode);
          m.mpm[u] = mpm;
        }
        SetModes(zp, pu_units, mode);
      }
      const int list[4] = {0, 26, 10, 1};
      int chroma = Chance(0.5) ? 36 : list[Pick(0, 3)];
      if (chroma == m.luma_dir[z]) chroma = 34;
      Fill(m.chroma_mode, z, units, static_cast<uint8_t>(chroma));
    } else {
      SetModes(z, units, 1);
      const bool skip = Chance(0.3);
      Fill(m.skip, z, units, skip);
      part = skip ? 0 : Pick(0, 2);
      const int count = part == 0 ? 1 : 2;
      for (int p = 0; p < count; ++p) {
        const int zp = part == 1 ? z + p * units / 2 : z + p * units / 4;
        // Regions of the PU: 2NxN halves, Nx2N quarters 0 and 2 for PU 0, 1 and 3 for PU 1.
        const bool merge = skip || Chance(0.3);
        PuMotion motion;
        motion.refIdx = {0, -1};
        std::array<MvDifference, 2> mvd{};
        mvd[0] = {Pick(-40, 40), Pick(-300, 300)};
        const std::array<int8_t, 2> mvp = {static_cast<int8_t>(Pick(0, 1)), 0};
        for (int u = z; u < z + units; ++u) {
          const int q = (u - z) / (units / 4);
          const bool mine = part == 0 || (part == 1 ? (q / 2 == p) : (q % 2 == p));
          if (!mine) continue;
          m.merge_flag[u] = merge;
          m.merge_idx[u] = 0;
          m.motion[u] = motion;
          m.mvd[u] = mvd;
          m.mvp_idx[u] = mvp;
        }
        (void)zp;
      }
      // A merged 2Nx2N CU without a residual is a skip CU.
      if (!skip && part == 0 && m.merge_flag[z] && !o_.residual) {
        Fill(m.skip, z, units, 1);
        Fill(m.part_mode, z, units, 0);
        return;
      }
      if (skip) {
        Fill(m.part_mode, z, units, 0);
        return;
      }
      merged_root_ = part == 0 && m.merge_flag[z];
    }
    Fill(m.part_mode, z, units, static_cast<uint8_t>(part));
    if (!o_.residual) return;
    // The transform tree: 64x64 CUs split once; NxN intra CUs split once; inter CUs may split once more.
    const int log2 = 6 - depth;
    int tu_depth = log2 == 6 || part == 3 ? 1 : 0;
    if (!intra && tu_depth == 0 && log2 > 3 && Chance(0.3)) tu_depth = 1;
    const bool root_cbf = intra || merged_root_ || Chance(0.8);
    merged_root_ = false;
    Transform(z, log2, 0, tu_depth, 3, intra, root_cbf);
  }

  // Chroma cbfs at depth `depth` as bits of the node's units; luma at the leaf.
  void Transform(int z, int log2, int depth, int leaf_depth, int parent_chroma, bool intra, bool root_cbf) {
    LcuAnalysis& m = d_->maps;
    const int units = 1 << (2 * (log2 - 2));
    int chroma = 0;
    if (log2 > 2) {
      for (int c = 1; c <= 2; ++c)
        if (((parent_chroma >> (c - 1)) & 1) && root_cbf && Chance(0.5)) chroma |= 1 << (c - 1);
      for (int c = 1; c <= 2; ++c)
        if ((chroma >> (c - 1)) & 1)
          for (int u = z; u < z + units; ++u) m.cbf[c][u] |= static_cast<uint8_t>(1 << depth);
    } else {
      chroma = parent_chroma;
    }
    if (depth < leaf_depth) {
      for (int k = 0; k < 4; ++k)
        Transform(z + k * units / 4, log2 - 1, depth + 1, leaf_depth, chroma, intra, root_cbf);
      return;
    }
    Fill(m.tu_split, z, units, static_cast<uint8_t>(depth));
    // An inter CU's only transform block with no chroma carries luma (rqt_root_cbf says something is coded).
    bool luma = root_cbf && Chance(0.6);
    if (!intra && depth == 0 && chroma == 0) luma = root_cbf;
    if (luma) {
      for (int u = z; u < z + units; ++u) m.cbf[0][u] |= static_cast<uint8_t>(1 << depth);
      Coefficients(0, z, log2);
    }
    if (o_.transform_skip && log2 == 2) Fill(m.ts_flag[0], z, units, Chance(0.5));
    if (log2 > 2) {
      for (int c = 1; c <= 2; ++c)
        if ((chroma >> (c - 1)) & 1) Coefficients(c, z, log2 - 1);
    } else if ((z & 3) == 3) {
      for (int c = 1; c <= 2; ++c)
        if ((chroma >> (c - 1)) & 1) Coefficients(c, z - 3, 2);
    }
  }

  void Coefficients(int c, int z, int log2) {
    const int n = 1 << log2;
    int16_t* block = d_->coeff[c].data() + (c == 0 ? z * 16 : z * 4);
    const int density = Pick(1, 4);
    bool any = false;
    for (int i = 0; i < n * n; ++i) {
      const int r = Pick(0, 99);
      if (r < density * (i < 16 ? 12 : 3)) {
        int v = Pick(1, r < 2 ? 3000 : 6);
        if (r == 0) v = 32767;
        block[i] = static_cast<int16_t>(Chance(0.5) ? -v : v);
        any = true;
      }
    }
    if (!any) block[Pick(0, n * n - 1)] = static_cast<int16_t>(Pick(1, 9));
  }

  std::mt19937 rng_;
  Options o_;
  LcuDecisions* d_ = nullptr;
  int px_ = 0, py_ = 0, w_ = 0, h_ = 0;
  int predictor_ = 0;  // entries of the decoder's palette predictor at this point
  std::array<int, 272> saved_{};
  bool merged_root_ = false;  // the CU being made is a merged 2Nx2N one, which must have a residual
  std::vector<int> modes_;    // the luma mode of every 4x4 unit coded so far, DC where not intra
};

// The coding core for the slice encoder: decisions made in advance, written by the CTU syntax writer with
// a syntax state per row, a neighbour line of its own and the facts EncodeSlice derived.
struct SyntaxCore {
  std::vector<LcuDecisions> lcus;
  int columns = 0;
  std::vector<H265E_CTU_SYNTAX_STATE> syntax;  // one per LCU row, each written by the worker of that row
  std::vector<H265E_CTU_LINE_STATE> line;      // one per LCU column
};

int32_t WriteLcu(void* core_arg, H265E_ROW_CTX* row, int32_t addr) {
  auto* core = static_cast<SyntaxCore*>(core_arg);
  const int x = addr % core->columns, y = addr / core->columns;
  H265E_LCU_MAP_VIEW view;
  const LcuDecisions& d = core->lcus[static_cast<size_t>(addr)];
  // Some LCUs come without SAO parameters: they code SAO off.
  BindLcuMapView(&view, &d.data, addr % 3 == 2 ? nullptr : &d.sao, d.palette_at.data());
  return EncodeLcuSyntax(&row->pstSlice->stCtuFacts, &view, x, y, &core->syntax[static_cast<size_t>(y)],
                         core->line.data(), row->pstCoder, row->pstSubstream);
}

struct Picture {
  std::vector<uint8_t> y, u, v;
  int width = 0, height = 0;
};

void AppendLog(void* user, int32_t, const char* format, ...) {
  char line[512];
  va_list args;
  va_start(args, format);
  vsnprintf(line, sizeof(line), format, args);
  va_end(args);
  static_cast<std::string*>(user)->append(line);
}

class Decoder {
 public:
  Decoder() {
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
    p.LogFxn = &AppendLog;
    p.pUserContext = &log_;
    EXPECT_EQ(IKV265D_Create(&handle_, &p), IH265D_OK);
  }
  ~Decoder() { IKV265D_Delete(handle_); }

  // One access unit in, its picture out; false when the decoder refused anything.
  bool Decode(std::span<const uint8_t> au, Picture& picture) {
    std::vector<uint8_t> copy(au.begin(), au.end());
    IH265D_INARGS in{copy.data(), static_cast<uint32_t>(copy.size()), 0, 0};
    IH265D_OUTARGS out{};
    const int32_t result = IKV265D_DecodeAU(handle_, &in, &out);
    if (result != IH265D_OK || out.eDecodeStatus != IH265D_PIC_OUTPUT || out.bErrorBefore) {
      ADD_FAILURE() << "decoder: " << std::hex << result << " status " << out.eDecodeStatus << " " << log_;
      return false;
    }
    picture.width = static_cast<int>(out.uiDecWidth);
    picture.height = static_cast<int>(out.uiDecHeight);
    picture.y.clear();
    picture.u.clear();
    picture.v.clear();
    for (int r = 0; r < picture.height; ++r)
      picture.y.insert(picture.y.end(), out.pucOutY + r * out.uiYStride,
                       out.pucOutY + r * out.uiYStride + picture.width);
    for (int r = 0; r < picture.height / 2; ++r) {
      picture.u.insert(picture.u.end(), out.pucOutU + r * out.uiUVStride,
                       out.pucOutU + r * out.uiUVStride + picture.width / 2);
      picture.v.insert(picture.v.end(), out.pucOutV + r * out.uiUVStride,
                       out.pucOutV + r * out.uiUVStride + picture.width / 2);
    }
    return log_.empty();
  }

 private:
  IH265DEC_HANDLE handle_ = nullptr;
  std::string log_;
};

struct StreamCase {
  int width, height;
  uint32_t workers;
  Options options;
  bool transform_skip_pps;
  int diff_cu_qp_delta_depth;
};

// Codes a picture of random decisions with the whole road of the slice: EncodeSlice on the row workers,
// the CTU syntax writer for every LCU, the NAL writer.
std::vector<uint8_t> CodePicture(const StreamCase& c, uint32_t seed, bool idr, const test::Records& rec,
                                 H265E_HEADER_RECORD* header) {
  auto ctx = CreateSliceCtx(c.width, c.height, c.workers);
  EXPECT_TRUE(ctx);
  if (!ctx) return {};
  SyntaxCore core;
  core.columns = ctx->iLcuColumns;
  core.lcus.resize(static_cast<size_t>(ctx->iLcuCount));
  core.syntax.resize(static_cast<size_t>(ctx->iLcuRows));
  core.line.resize(static_cast<size_t>(ctx->iLcuColumns));
  Options o = c.options;
  o.intra = o.intra || idr;
  o.wpp = c.workers > 1;
  o.palette_reuse = c.options.qp_deltas;  // only where no wavefront comparison is made
  o.palette = c.options.residual;         // the cases without a residual check that the picture stays flat
  DecisionMaker maker(seed, o);
  for (int a = 0; a < ctx->iLcuCount; ++a)
    maker.Make(core.lcus[static_cast<size_t>(a)], a % ctx->iLcuColumns, a / ctx->iLcuColumns, ctx->iWidth,
               ctx->iHeight);
  // The palettes the picture codes: some with escapes, and where allowed some that reuse the predictor.
  int palettes = 0, escapes = 0, reuses = 0;
  for (const auto& d : core.lcus)
    for (const auto& p : d.palettes) {
      ++palettes;
      escapes += p.cu.bEscape;
      for (int j = 0; j < p.cu.iPredictorSize; ++j) reuses += p.reuse[j];
    }
  if (o.palette && idr) {
    EXPECT_GT(palettes, 0);
    EXPECT_GT(escapes, 0);
    EXPECT_TRUE(!o.palette_reuse || reuses > 0);
  }
  ctx->stHooks.pCore = &core;
  ctx->stHooks.pfnEncodeLcu = WriteLcu;
  ctx->bPadRows = 0;
  ctx->bSAOLuma = ctx->bSAOChroma = c.options.sao;
  H265E_SLICE_HEADER& h = ctx->stSliceHeader;
  h.nal_unit_type = idr ? 19 : 1;
  h.slice_type = H265E_SLICE_P;
  h.iSliceQp = 30;
  h.slice_pic_order_cnt_lsb = idr ? 0 : 1;
  h.uiNumRefIdxL0Active = idr ? 1 : 2;
  test::Stream stream(StreamBufferBytes(c.width, c.height));
  if (idr) {
    header->bSlice = 0;
    EXPECT_EQ(WriteHeaderNals(header, nullptr, stream.output.get()), 0);
  }
  EXPECT_EQ(EncodeSlice(ctx.get(), header, &rec.sps, &rec.pps, stream.output.get()), 0);
  // The SAO switch of the slice follows its controller; the writer must agree with the header.
  EXPECT_EQ(ctx->stSliceHeader.slice_sao_luma_flag, c.options.sao);
  DeleteSliceCtx(std::move(ctx));
  const auto bytes = stream.bytes();
  return {bytes.begin(), bytes.end()};
}

class CtuSyntaxStreamTest : public testing::TestWithParam<StreamCase> {};

// The decoder parses every LCU to the end of each substream; where nothing but prediction from flat
// neighbours is coded, the picture decodes flat; and the same decisions decode to the same picture with
// and without wavefronts.
TEST_P(CtuSyntaxStreamTest, OurDecoderDecodesTheLcus) {
  const StreamCase c = GetParam();
  test::Config config;
  config.width = c.width;
  config.height = c.height;
  config.wpp = c.workers > 1;
  config.transform_skip = c.transform_skip_pps;
  config.sao = c.options.sao;
  config.rate_control = c.diff_cu_qp_delta_depth == 3;
  const test::Records rec = test::MakeRecords(config);
  auto header = std::make_unique<H265E_HEADER_RECORD>();
  ASSERT_EQ(BuildParamSets(&rec.vps, &rec.sps, &rec.pps, header.get()), 0);

  Decoder decoder;
  Picture idr, p;
  ASSERT_TRUE(decoder.Decode(CodePicture(c, 1, true, rec, header.get()), idr));
  ASSERT_TRUE(decoder.Decode(CodePicture(c, 2, false, rec, header.get()), p));
  EXPECT_EQ(idr.width, c.width);
  EXPECT_EQ(idr.height, c.height);
  if (!c.options.residual && !c.options.sao) {
    for (uint8_t s : idr.y) ASSERT_EQ(s, 128);
    for (uint8_t s : p.v) ASSERT_EQ(s, 128);
  }

  // The same decisions without wavefronts: another substream layout, the same pictures.
  if (c.workers > 1) {
    StreamCase single = c;
    single.workers = 1;
    test::Config one = config;
    one.wpp = false;
    const test::Records rec1 = test::MakeRecords(one);
    auto header1 = std::make_unique<H265E_HEADER_RECORD>();
    ASSERT_EQ(BuildParamSets(&rec1.vps, &rec1.sps, &rec1.pps, header1.get()), 0);
    Decoder again;
    Picture idr1, p1;
    ASSERT_TRUE(again.Decode(CodePicture(single, 1, true, rec1, header1.get()), idr1));
    ASSERT_TRUE(again.Decode(CodePicture(single, 2, false, rec1, header1.get()), p1));
    EXPECT_EQ(idr1.y, idr.y);
    EXPECT_EQ(idr1.u, idr.u);
    EXPECT_EQ(p1.y, p.y);
    EXPECT_EQ(p1.v, p.v);
  }
}

INSTANTIATE_TEST_SUITE_P(Threaded, CtuSyntaxStreamTest,
                         testing::Values(StreamCase{320, 240, 1, {true, false, false, false, false}, false, 0},
                                         StreamCase{320, 240, 2, {false, false, false, false, false}, false, 0},
                                         StreamCase{336, 248, 1, {true, true, false, false, true}, false, 0},
                                         StreamCase{1366, 768, 1, {false, true, false, false, true}, false, 3},
                                         StreamCase{1366, 768, 4, {false, true, false, false, false}, false, 3},
                                         StreamCase{416, 256, 3, {false, true, true, false, false}, true, 0},
                                         StreamCase{640, 360, 2, {false, true, false, true, false}, false, 0}));

}  // namespace
}  // namespace ovx_h265e

namespace ovx_h265e {
namespace {

// Decisions the syntax cannot carry fail the LCU instead of writing a stream that our decoder would lose
// its way in.
TEST(CtuSyntaxTest, DecisionsTheSyntaxCannotCarryFailTheLcu) {
  const struct {
    const char* name;
    void (*spoil)(LcuDecisions&);
  } cases[] = {
      {"a merged 2Nx2N CU that is not skipped has no residual",
       [](LcuDecisions& d) {
         std::fill(d.maps.pred_mode.begin(), d.maps.pred_mode.end(), 0);
         std::fill(d.maps.merge_flag.begin(), d.maps.merge_flag.end(), 1);
         std::fill(d.maps.skip.begin(), d.maps.skip.end(), 0);
         std::fill(d.maps.part_mode.begin(), d.maps.part_mode.end(), 0);
         for (int c = 0; c < 3; ++c) std::fill(d.maps.cbf[c].begin(), d.maps.cbf[c].end(), 0);
         for (int z = 0; z < kLcuUnits; ++z) d.data.pred_mode[z] = 0;
       }},
      {"a palette CU without its palette",
       [](LcuDecisions& d) {
         std::fill(d.maps.pred_mode.begin(), d.maps.pred_mode.end(), 1);
         std::fill(d.maps.palette_flag.begin(), d.maps.palette_flag.end(), 1);
         for (int z = 0; z < kLcuUnits; ++z) d.data.pred_mode[z] = 1;
         d.palette_at.fill(nullptr);
       }},
      {"a palette CU whose runs do not tile it",
       [](LcuDecisions& d) {
         std::fill(d.maps.pred_mode.begin(), d.maps.pred_mode.end(), 1);
         std::fill(d.maps.palette_flag.begin(), d.maps.palette_flag.end(), 1);
         for (int z = 0; z < kLcuUnits; ++z) d.data.pred_mode[z] = 1;
         d.palettes.clear();
         d.palettes.emplace_back();
         PaletteStore& st = d.palettes.back();
         st.cu.iSize = 2;
         st.cu.pucReuse = st.reuse;
         for (int c = 0; c < 3; ++c) st.cu.apucEntries[c] = st.entries[c], st.cu.apucEscape[c] = st.escape[c];
         st.cu.psIndex = st.index;
         st.cu.pucRunType = st.run_type;
         st.cu.psRunValue = st.run_value;
         for (auto& r : st.run_value) r = -1;  // runs of no position
         d.palette_at.fill(&st.cu);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LcuDecisions d;
    Options o;
    o.intra = false;
    o.palette = false;
    DecisionMaker maker(3, o);
    maker.Make(d, 0, 0, 64, 64);
    // One 32x32 level: four CUs of depth 1.
    std::fill(d.maps.depth.begin(), d.maps.depth.end(), 1);
    c.spoil(d);
    H265E_CTU_SLICE_FACTS facts;
    facts.iPicWidth = facts.iPicHeight = 64;
    facts.auiNumRefIdx[0] = 2;
    H265E_LCU_MAP_VIEW view;
    BindLcuMapView(&view, &d.data, nullptr, d.palette_at.data());
    auto state = std::make_unique<H265E_CTU_SYNTAX_STATE>();
    ResetCtuSyntaxState(state.get());
    H265E_CTU_LINE_STATE line[1];
    H265E_CABAC coder;
    CabacInitSlice(30, H265E_SLICE_P, coder.aucContexts, &coder);
    std::vector<uint8_t> bytes(1 << 16);
    H265E_SUBSTREAM out{bytes.data(), 0, static_cast<uint32_t>(bytes.size()), 0, 0};
    EXPECT_EQ(EncodeLcuSyntax(&facts, &view, 0, 0, state.get(), line, &coder, &out), -1);
    EXPECT_EQ(out.uiBytes, 0u);  // nothing of the LCU was coded
  }
}

// A block vector into the picture itself is whole-sample valued: its difference is coded in whole samples,
// a difference into another picture in quarter samples. One 64x64 inter CU with the difference (-8, 4).
TEST(CtuSyntaxTest, BlockVectorDifferencesAreCodedInWholeSamples) {
  using namespace ctu_syntax_internal;
  struct Case {
    const char* name;
    uint16_t current_mask;  // list-0 entries that are the current picture
    int8_t ref_idx;
    std::vector<std::pair<uint16_t, uint16_t>> want;  // the difference's symbols: id and value
  };
  const Case cases[] = {
      {"into the current picture: (-2, 1)",
       1,
       0,
       {{kSymMvdGreater0, 1},
        {kSymMvdGreater0, 1},
        {kSymMvdGreater1, 1},
        {kSymMvdGreater1, 0},
        {kSymMvdMinus2, 0},
        {kSymMvdSign, 1},
        {kSymMvdSign, 0}}},
      {"into an earlier picture: (-8, 4)",
       2,
       0,
       {{kSymMvdGreater0, 1},
        {kSymMvdGreater0, 1},
        {kSymMvdGreater1, 1},
        {kSymMvdGreater1, 1},
        {kSymMvdMinus2, 6},
        {kSymMvdSign, 1},
        {kSymMvdMinus2, 2},
        {kSymMvdSign, 0}}},
      {"the current picture as the second entry",
       2,
       1,
       {{kSymMvdGreater0, 1},
        {kSymMvdGreater0, 1},
        {kSymMvdGreater1, 1},
        {kSymMvdGreater1, 0},
        {kSymMvdMinus2, 0},
        {kSymMvdSign, 1},
        {kSymMvdSign, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LcuDecisions d;
    Options o;
    o.intra = false;
    o.palette = false;
    o.residual = false;
    DecisionMaker maker(5, o);
    maker.Make(d, 0, 0, 64, 64);
    std::fill(d.maps.depth.begin(), d.maps.depth.end(), 0);
    std::fill(d.maps.skip.begin(), d.maps.skip.end(), 0);
    std::fill(d.maps.merge_flag.begin(), d.maps.merge_flag.end(), 0);
    std::fill(d.maps.part_mode.begin(), d.maps.part_mode.end(), 0);
    for (int k = 0; k < 3; ++k) std::fill(d.maps.cbf[k].begin(), d.maps.cbf[k].end(), 0);
    for (int z = 0; z < kLcuUnits; ++z) {
      d.data.pred_mode[z] = 0;
      d.data.ref_idx[0][z] = c.ref_idx;
      d.maps.mvd[z] = {MvDifference{-8, 4}, MvDifference{}};
      d.maps.mvp_idx[z] = {0, -1};
    }
    H265E_CTU_SLICE_FACTS facts;
    facts.iPicWidth = facts.iPicHeight = 64;
    facts.auiNumRefIdx[0] = 2;
    facts.ausCurrPicRefMask[0] = c.current_mask;
    H265E_LCU_MAP_VIEW view;
    BindLcuMapView(&view, &d.data, nullptr, d.palette_at.data());
    auto state = std::make_unique<H265E_CTU_SYNTAX_STATE>();
    ResetCtuSyntaxState(state.get());
    H265E_CTU_LINE_STATE line[1];
    H265E_CABAC coder;
    CabacInitSlice(30, H265E_SLICE_P, coder.aucContexts, &coder);
    std::vector<uint8_t> bytes(1 << 16);
    H265E_SUBSTREAM out{bytes.data(), 0, static_cast<uint32_t>(bytes.size()), 0, 0};
    ASSERT_EQ(EncodeLcuSyntax(&facts, &view, 0, 0, state.get(), line, &coder, &out), 0);
    std::vector<std::pair<uint16_t, uint16_t>> got;
    for (int i = 0; i < state->usCuCount; ++i) {
      const H265E_SYMBOL& sym = state->pstCuList[static_cast<size_t>(i)];
      if (sym.usId >= kSymMvdGreater0 && sym.usId <= kSymMvdSign) got.emplace_back(sym.usId, sym.usValue);
    }
    EXPECT_EQ(got, c.want);
  }
}

// Block vectors through the whole road of a slice and our decoder, in an IDR picture whose list 0 holds only
// the picture itself: LCU 0 is intra with a residual (texture to copy), LCU 1 copies it with the vector
// (-64, 0) from the zero predictor, and LCU 2 takes LCU 1's vector as its predictor and differs from it by
// (-2, 0) samples, so that its vector is (-66, 0); the LCUs after them are intra. The decoded LCUs 1 and 2
// must be those copies.
struct BlockCopyCore {
  std::vector<LcuDecisions> lcus;
  H265E_CTU_SLICE_FACTS facts;
  std::unique_ptr<H265E_CTU_SYNTAX_STATE> syntax = std::make_unique<H265E_CTU_SYNTAX_STATE>();
  std::vector<H265E_CTU_LINE_STATE> line;
};

int32_t WriteBlockCopyLcu(void* core_arg, H265E_ROW_CTX* row, int32_t addr) {
  auto* core = static_cast<BlockCopyCore*>(core_arg);
  core->facts = row->pstSlice->stCtuFacts;
  core->facts.ausCurrPicRefMask[0] = 1;  // entry 0 is the picture itself
  H265E_LCU_MAP_VIEW view;
  const LcuDecisions& d = core->lcus[static_cast<size_t>(addr)];
  BindLcuMapView(&view, &d.data, nullptr, d.palette_at.data());
  return EncodeLcuSyntax(&core->facts, &view, addr, 0, core->syntax.get(), core->line.data(), row->pstCoder,
                         row->pstSubstream);
}

TEST(CtuSyntaxStreamTest, BlockVectorsDecodeToTheBlocksTheyCopy) {
  constexpr int kW = 320, kH = 64;  // the decoder takes pictures from 256 wide
  test::Config config;
  config.width = kW;
  config.height = kH;
  config.deblocking_off = true;  // the copies are compared after the in-loop filters
  const test::Records rec = test::MakeRecords(config);
  auto header = std::make_unique<H265E_HEADER_RECORD>();
  ASSERT_EQ(BuildParamSets(&rec.vps, &rec.sps, &rec.pps, header.get()), 0);

  BlockCopyCore core;
  core.lcus.resize(kW / 64);
  core.line.resize(kW / 64);
  Options o;
  o.palette = false;
  DecisionMaker maker(7, o);
  for (int a = 0; a < kW / 64; ++a) maker.Make(core.lcus[static_cast<size_t>(a)], a, 0, kW, kH);
  const int32_t vector_difference[3] = {0, -64, -2};  // whole samples, horizontal
  for (int a = 1; a < 3; ++a) {
    LcuDecisions& d = core.lcus[static_cast<size_t>(a)];
    // One 64x64 CU predicted from the picture itself, without a residual.
    std::fill(d.maps.depth.begin(), d.maps.depth.end(), 0);
    std::fill(d.maps.skip.begin(), d.maps.skip.end(), 0);
    std::fill(d.maps.merge_flag.begin(), d.maps.merge_flag.end(), 0);
    std::fill(d.maps.part_mode.begin(), d.maps.part_mode.end(), 0);
    for (int k = 0; k < 3; ++k) std::fill(d.maps.cbf[k].begin(), d.maps.cbf[k].end(), 0);
    for (int z = 0; z < kLcuUnits; ++z) {
      d.data.pred_mode[z] = 0;
      d.data.ref_idx[0][z] = 0;
      d.maps.mvd[z] = {MvDifference{4 * vector_difference[a], 0}, MvDifference{}};
      d.maps.mvp_idx[z] = {0, -1};
    }
  }

  auto ctx = CreateSliceCtx(kW, kH, 1);
  ASSERT_TRUE(ctx);
  ctx->stHooks.pCore = &core;
  ctx->stHooks.pfnEncodeLcu = WriteBlockCopyLcu;
  ctx->bPadRows = 0;
  H265E_SLICE_HEADER& h = ctx->stSliceHeader;
  h.nal_unit_type = 19;
  h.slice_type = H265E_SLICE_P;
  h.iSliceQp = 30;
  h.uiNumRefIdxL0Active = 1;
  h.slice_deblocking_filter_disabled_flag = 1;
  test::Stream stream(StreamBufferBytes(kW, kH));
  header->bSlice = 0;
  ASSERT_EQ(WriteHeaderNals(header.get(), nullptr, stream.output.get()), 0);
  ASSERT_EQ(EncodeSlice(ctx.get(), header.get(), &rec.sps, &rec.pps, stream.output.get()), 0);
  DeleteSliceCtx(std::move(ctx));

  Decoder decoder;
  Picture pic;
  const auto bytes = stream.bytes();
  ASSERT_TRUE(decoder.Decode({bytes.begin(), bytes.end()}, pic));
  ASSERT_EQ(pic.width, kW);
  // LCU 1 is LCU 0; LCU 2 starts 66 samples to its left (33 in chroma).
  const struct { int x, from; } copies[] = {{64, 0}, {128, 62}};
  for (const auto& c : copies) {
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < 64; ++x)
        ASSERT_EQ(pic.y[static_cast<size_t>(y * kW + c.x + x)], pic.y[static_cast<size_t>(y * kW + c.from + x)])
            << "luma at " << c.x + x << "," << y;
    for (int y = 0; y < kH / 2; ++y)
      for (int x = 0; x < 32; ++x)
        ASSERT_EQ(pic.u[static_cast<size_t>(y * (kW / 2) + c.x / 2 + x)],
                  pic.u[static_cast<size_t>(y * (kW / 2) + c.from / 2 + x)])
            << "chroma at " << c.x / 2 + x << "," << y;
  }
  // The copied area is not flat, so the comparisons say where each copy came from.
  std::set<uint8_t> values;
  for (int y = 0; y < kH; ++y)
    for (int x = 62; x < 128; ++x) values.insert(pic.y[static_cast<size_t>(y * kW + x)]);
  EXPECT_GT(values.size(), 8u);
}

}  // namespace
}  // namespace ovx_h265e
