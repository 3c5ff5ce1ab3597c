/*
 * Feeds pictures one at a time through the encoder's lookahead and rate control without coding
 * them, and reports frame type, QP and screen state for each. The constructor fills an encoder
 * context by hand, with the plain 8x8 kernels, variance functions and motion cost tables defined
 * here. Feed then plays the rest of the encoder: it takes a frame, pushes it, pulls the
 * lookahead's decision, runs rate control on a made-up bit count and updates the layer state that
 * the next call starts from. Results therefore depend on the order of the Feed calls. Helpers read
 * or synthesise the clips that serve as input.
 */
#include "lookahead_harness.h"

#include "h265_encoder/primitives/primitives.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "h265_encoder/content/plane_helpers.h"
#include "support/content_clip.h"
#include "support/temp_path.h"

namespace ovx_h265e::test {
namespace {

constexpr int kBorder = 80;

// Plain kernels of the test, written from the H.265 intra rules for an 8x8 block.
void Copy8x8(uint8_t* d, ptrdiff_t ds, const uint8_t* s, ptrdiff_t ss) {
  for (int y = 0; y < 8; ++y) std::memcpy(d + y * ds, s + y * ss, 8);
}
// The samples promote to int before the subtraction, so a negative difference survives until abs.
// The largest sum is 64 * 255 = 16320.
uint32_t Sad8x8(const uint8_t* a, ptrdiff_t as, const uint8_t* b, ptrdiff_t bs) {
  uint32_t sum = 0;
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) sum += static_cast<uint32_t>(std::abs(a[y * as + x] - b[y * bs + x]));
  }
  return sum;
}
// The source block is read with a fixed stride of 64, while the candidates share the stride st.
// Costs land in c in the order of the reference arguments.
void SadX3(const uint8_t* s, const uint8_t* r0, const uint8_t* r1, const uint8_t* r2, ptrdiff_t st, int* c) {
  c[0] = Sad8x8(s, 64, r0, st);
  c[1] = Sad8x8(s, 64, r1, st);
  c[2] = Sad8x8(s, 64, r2, st);
}
void SadX4(const uint8_t* s, const uint8_t* r0, const uint8_t* r1, const uint8_t* r2, const uint8_t* r3, ptrdiff_t st,
           int* c) {
  SadX3(s, r0, r1, r2, st, c);
  c[3] = Sad8x8(s, 64, r3, st);
}
// Reference array: [0] corner, [1..16] above, [17..32] left.
void IntraFilter8x8(const uint8_t* ref, uint8_t* out) {
  // The corner's neighbours are the first left sample at 17 and the first above sample at 1, not
  // adjacent entries. With left 100, corner 120 and above 130 it becomes (100 + 240 + 130 + 2) >>
  // 2 = 118. The output must not overlap ref, because later steps still read unfiltered entries.
  out[0] = static_cast<uint8_t>((ref[17] + 2 * ref[0] + ref[1] + 2) >> 2);
  for (int k = 1; k < 16; ++k) out[k] = static_cast<uint8_t>((ref[k - 1] + 2 * ref[k] + ref[k + 1] + 2) >> 2);
  // The last above sample has no further neighbour and is copied; entry 17 already belongs to the
  // left column. Entry 32 ends the left column in the same way.
  out[16] = ref[16];
  // The first left sample borders on the corner, so it uses ref[0] where the general formula would
  // wrongly take ref[16].
  out[17] = static_cast<uint8_t>((ref[0] + 2 * ref[17] + ref[18] + 2) >> 2);
  for (int k = 18; k < 32; ++k) out[k] = static_cast<uint8_t>((ref[k - 1] + 2 * ref[k] + ref[k + 1] + 2) >> 2);
  out[32] = ref[32];
}
// The four weights add up to 16 at every position, hence the 8 for rounding and the shift by 4.
// top[8] and left[8] are the samples just past the block's above row and left column. With all
// left samples 0 and all above samples 160, position (0, 0) gives (160 + 7 * 160 + 8) >> 4 = 80.
void IntraPlanar8x8(uint8_t* d, ptrdiff_t ds, const uint8_t* ref, int, int) {
  const uint8_t* top = ref + 1;
  const uint8_t* left = ref + 17;
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) {
      d[y * ds + x] =
          static_cast<uint8_t>(((7 - x) * left[y] + (x + 1) * top[8] + (7 - y) * top[x] + (y + 1) * left[8] + 8) >> 4);
    }
  }
}
// The sum starts at 8 to round the mean of the 16 neighbours. When filter is set, the first row
// and column are blended towards the reference afterwards.
void IntraDc8x8(uint8_t* d, ptrdiff_t ds, const uint8_t* ref, int, int filter) {
  int sum = 8;
  for (int k = 0; k < 8; ++k) sum += ref[1 + k] + ref[17 + k];
  const int dc = sum >> 4;
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) d[y * ds + x] = static_cast<uint8_t>(dc);
  }
  if (!filter) return;
  // The corner sample touches both borders and weighs them 1:2:1, while the other edge samples use
  // 1:3. With dc 100 and both neighbours 120 it becomes (120 + 200 + 120 + 2) >> 2 = 110.
  d[0] = static_cast<uint8_t>((ref[17] + 2 * dc + ref[1] + 2) >> 2);
  for (int x = 1; x < 8; ++x) d[x] = static_cast<uint8_t>((ref[1 + x] + 3 * dc + 2) >> 2);
  for (int y = 1; y < 8; ++y) d[y * ds] = static_cast<uint8_t>((ref[17 + y] + 3 * dc + 2) >> 2);
}
// Needed by the angular edge step, which can leave the sample range: 250 + ((200 - 100) >> 1) is
// 300 and becomes 255.
uint8_t Clip(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }
// Handles the two pure directions only: mode 10 copies the left column across, and any other value
// copies the above row down.
void IntraAngular8x8(uint8_t* d, ptrdiff_t ds, const uint8_t* ref, int mode, int filter) {
  const bool horizontal = mode == 10;
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) d[y * ds + x] = horizontal ? ref[17 + y] : ref[1 + x];
  }
  if (!filter) return;
  if (horizontal) {
    // The edge along the prediction direction follows half the change of the other border relative
    // to the corner, so the block joins its neighbour more smoothly. Only the first row is touched
    // here, and only the first column in the vertical case.
    for (int x = 0; x < 8; ++x) d[x] = Clip(ref[17] + ((ref[1 + x] - ref[0]) >> 1));
  } else {
    for (int y = 0; y < 8; ++y) d[y * ds] = Clip(ref[1] + ((ref[17 + y] - ref[0]) >> 1));
  }
}
// Packs the sample sum into the low 32 bits and the sum of squares into the high 32. For n = 16
// the limits are 65280 and 16646400, so neither half can spill into the other. An 8x8 block of
// value 2 gives 128 and 256.
uint64_t Var(const uint8_t* p, ptrdiff_t stride, int n) {
  uint64_t sum = 0;
  uint64_t sq = 0;
  for (int y = 0; y < n; ++y) {
    for (int x = 0; x < n; ++x) {
      sum += p[y * stride + x];
      sq += p[y * stride + x] * p[y * stride + x];
    }
  }
  return sum | (sq << 32);
}
uint64_t Var16(const uint8_t* p, ptrdiff_t s) { return Var(p, s, 16); }
uint64_t Var8(const uint8_t* p, ptrdiff_t s) { return Var(p, s, 8); }

}  // namespace

// The entries are positional and must follow the member order of LowresPrimitives. The table is a
// function-local static, so the pointer the constructor stores in the context stays valid for the
// whole run.
const LowresPrimitives& TestLowresPrimitives() {
  static const LowresPrimitives prim{Copy8x8,        Sad8x8,         Sad8x8,     SadX3,           SadX4,
                                     IntraFilter8x8, IntraPlanar8x8, IntraDc8x8, IntraAngular8x8, McGetRef_C};
  return prim;
}

// lambda x (2 log2(i + 1) + 1.718), entry 0 at 0.718.
void BuildMvCostTables(std::vector<std::vector<uint16_t>>& tables, std::vector<const uint16_t*>& centred) {
  // One table per QP from 0 to 51. Each has 32769 entries and is symmetric about index 16384, so
  // the centred pointer can be indexed from -16384 to 16384.
  tables.resize(52);
  centred.resize(52);
  for (int qp = 0; qp < 52; ++qp) {
    auto& t = tables[static_cast<size_t>(qp)];
    t.resize(2 * 16384 + 1);
    const int lambda = LowresLambda(qp);
    for (int i = 0; i <= 16384; ++i) {
      const float f = i == 0 ? 0.718f : 2.0f * std::log2(static_cast<float>(i + 1)) + 1.718f;
      // The limit is applied before the cast because converting a float above 65535 to uint16_t is
      // undefined. With a lambda of 4, entry 0 is floor(2.872 + 0.5) = 3 and entry 1 is
      // floor(14.872 + 0.5) = 15.
      const auto c = static_cast<uint16_t>(std::min(std::floor(static_cast<float>(lambda) * f + 0.5f), 65535.0f));
      t[static_cast<size_t>(16384 + i)] = t[static_cast<size_t>(16384 - i)] = c;
    }
    // The centred pointers refer to the storage of tables, which must outlive them and must not be
    // resized afterwards.
    centred[static_cast<size_t>(qp)] = t.data() + 16384;
  }
}

const AqPrimitives& TestAqPrimitives() {
  static const AqPrimitives prim{Var16, Var8};
  return prim;
}

// Returns an empty list if the file can't be opened or has no header. Only the W and H tokens of
// the header are used, and planes are read as 4:2:0 with 8-bit samples.
std::vector<Picture> ReadY4m(const std::string& path) {
  std::vector<Picture> out;
  std::ifstream in(path, std::ios::binary);
  std::string header;
  if (!std::getline(in, header)) return out;
  int w = 0;
  int h = 0;
  size_t start = 0;
  while (start < header.size()) {
    size_t end = header.find(' ', start);
    if (end == std::string::npos) end = header.size();
    const std::string token = header.substr(start, end - start);
    if (!token.empty() && token[0] == 'W') w = std::atoi(token.c_str() + 1);
    if (!token.empty() && token[0] == 'H') h = std::atoi(token.c_str() + 1);
    start = end + 1;
  }
  std::string frame_line;
  // A text line precedes the samples of each picture. Reading it up to its newline leaves the
  // stream at the first luma byte; its content isn't checked.
  while (std::getline(in, frame_line)) {
    Picture p;
    p.width = w;
    p.height = h;
    p.y.resize(static_cast<size_t>(w * h));
    p.u.resize(static_cast<size_t>(w * h / 4));
    p.v.resize(static_cast<size_t>(w * h / 4));
    in.read(reinterpret_cast<char*>(p.y.data()), static_cast<std::streamsize>(p.y.size()));
    in.read(reinterpret_cast<char*>(p.u.data()), static_cast<std::streamsize>(p.u.size()));
    in.read(reinterpret_cast<char*>(p.v.data()), static_cast<std::streamsize>(p.v.size()));
    // A picture cut short by the end of the file is discarded, while the complete ones before it
    // are kept.
    if (!in) break;
    out.push_back(std::move(p));
  }
  return out;
}

// An empty result means the clip couldn't be cut or held no complete picture. The temporary file
// is removed only after ReadY4m has returned and closed it.
std::vector<Picture> MakeClip(const std::string& args) {
  const std::filesystem::path out = ovx_test::TempPath("clip.y4m");
  if (!ovx_test::CutContentClip(args, out)) return {};
  std::vector<Picture> pics = ReadY4m(out.string());
  std::filesystem::remove(out);
  return pics;
}

// Writes raw 4:2:0 pictures and returns the path; the file stays on disk for the caller to remove.
// The fixed seed makes the content identical on every run.
std::string WriteNaturalVideo(int width, int height, int frames) {
  const std::filesystem::path out = ovx_test::TempPath("video.yuv");
  std::ofstream f(out, std::ios::binary);
  uint32_t seed = 12345;
  std::vector<uint8_t> y(static_cast<size_t>(width * height));
  std::vector<uint8_t> c(static_cast<size_t>(width * height / 4));
  for (int n = 0; n < frames; ++n) {
    for (int r = 0; r < height; ++r) {
      for (int x = 0; x < width; ++x) {
        seed = seed * 1664525u + 1013904223u;
        // Sine patterns drift with n to give motion, and the top four bits of the seed add noise
        // from -8 to 7.
        const double v = 128 + 50 * std::sin((x + 3.0 * n) * 0.07) * std::cos((r - 2.0 * n) * 0.05) +
                         30 * std::sin((x + r + 5.0 * n) * 0.021) + static_cast<double>(seed >> 28) - 8;
        y[static_cast<size_t>(r * width + x)] = static_cast<uint8_t>(std::clamp(v, 16.0, 235.0));
      }
    }
    f.write(reinterpret_cast<const char*>(y.data()), static_cast<std::streamsize>(y.size()));
    for (int plane = 0; plane < 2; ++plane) {
      for (int r = 0; r < height / 2; ++r) {
        for (int x = 0; x < width / 2; ++x) {
          const double v = 128 + 40 * std::sin((x + plane * 17 + 2.0 * n) * 0.09 + r * 0.03);
          c[static_cast<size_t>(r * width / 2 + x)] = static_cast<uint8_t>(v);
        }
      }
      f.write(reinterpret_cast<const char*>(c.data()), static_cast<std::streamsize>(c.size()));
    }
  }
  return out.string();
}

// The order matters: the context fields and options come first, then rate control is created, then
// the per-block arrays are attached, and LookaheadInit runs once the lookahead context is filled.
LookaheadHarness::LookaheadHarness(const LaSetup& s) : setup_(s), enc_(2) {
  H265E_ENC_CTX* enc = enc_.ctx();
  // Partial blocks count as whole ones: a width of 330 gives 21 columns of 16 and, further down, 6
  // LCU columns.
  const int mb_cols = (s.width + 15) / 16;
  const int mb_rows = (s.height + 15) / 16;
  const int blocks = mb_cols * mb_rows;
  // What the instance set-up gives the frames: the picture, its grids and the options they depend on.
  enc->eColorSpace = H265E_YUV_420;
  enc->iPicWidth = s.width;
  enc->iPicHeight = s.height;
  enc->iLcuCols = (s.width + 63) / 64;
  enc->iLcuRows = (s.height + 63) / 64;
  enc->iVbvBufSize = s.method == kRcCqp ? 0 : s.kbps;
  enc->stOptions.iAqMode = s.aq ? 2 : 0;
  // The portable table: the lookahead's decisions must not depend on the processor.
  FillPrimitives(g_H265E_Primitives, 0);
  enc->pstUnused[0] = PoolAlloc<H265E_FRAME*>(enc, 9);
  enc->aiUnusedCapacity[0] = 8;
  enc->pstCurrentList = PoolAlloc<H265E_FRAME*>(enc, 5);
  enc->iCurrentCapacity = 4;

  // Rate control as the first control call builds it.
  rc_.pstEnc = enc;
  enc->stCreateRc.eRCMode = static_cast<H265E_RC_MODE>(s.method);
  enc->stCreateRc.iAQMode = s.aq;
  enc->stCreateRc.iCrf = 26;
  enc->stCreateRc.iMaxQP = 51;
  enc->stCreateRc.iBitRatePAR = 1.5f;
  enc->stOptions.iKeyintMax = s.keyint;
  enc->iBitRate = s.kbps;
  enc->iFrameRateArg = s.fps1000;
  enc->i_rc_method = s.method;
  enc->iMinQP = 1;
  enc->iMaxQP = s.method == kRcCrf ? 32 : 51;
  enc->iCrf = 26;
  enc->iBitRatePAR = 1.5f;
  enc->iVbvMaxBitrate = s.method == kRcCqp ? 0 : 9 * s.kbps;
  enc->iMbCols = mb_cols;
  enc->iMbRows = mb_rows;
  enc->iMbCount = blocks;
  enc->iHierarchical_flag = s.hierarchical;
  enc->iTemporallayer_num = s.layers;
  RateCtrlInit(rc_);
  RateCtrlCreate(rc_);
  // The context receives raw pointers into these vectors, so they get their final size here and
  // must not be resized while the harness lives.
  lcu_.resize(static_cast<size_t>(enc->iLcuCols * enc->iLcuRows));
  mb_qp_.assign(static_cast<size_t>(blocks), 30);
  lcu_class_.assign(lcu_.size(), 4);
  static_map_.assign(static_cast<size_t>(blocks), 0);
  ref_cost_.assign(static_cast<size_t>(blocks), 0.0f);
  rc_.pstLcuQp = lcu_.data();
  enc->pucMbQpMap = mb_qp_.data();
  enc->piLcuClassMap = lcu_class_.data();
  screen().pucStaticMbMap = static_map_.data();
  screen().pfMbRefCost = ref_cost_.data();

  BuildMvCostTables(mv_cost_, mv_cost_ptr_);

  ctx_.pstEnc = enc;
  ctx_.pstPrim = &TestLowresPrimitives();
  ctx_.pstAqPrim = &TestAqPrimitives();
  ctx_.pstRcSettings = &rc_.stSettings;
  enc->stOptions.iScenecutThreshold = s.scenecut;
  enc->stOptions.iSubpelRefine = 7;
  enc->iGopListSize = 4;
  // The lookahead only reads the tables.
  for (size_t q = 0; q < mv_cost_ptr_.size(); ++q) enc->apusMvCost[q] = const_cast<uint16_t*>(mv_cost_ptr_[q]);
  enc->bSkipStaticFrameOn = s.skip_static;
  last_intra_.assign(static_cast<size_t>(blocks), 0);
  last_inter_.assign(static_cast<size_t>(blocks), 0);
  // One buffer holds three areas: inter and intra output of mb_rows + 36 entries each, then
  // mb_rows row counters. For a height of 256 there are 16 rows, so the areas start at 0, 52 and
  // 104 and the total is 120.
  output_.assign(static_cast<size_t>(2 * (mb_rows + 36) + mb_rows), 0);
  enc->piLastIntraCost = last_intra_.data();
  enc->piLastInterCost = last_inter_.data();
  ctx_.piOutputInter = output_.data();
  ctx_.piOutputIntra = output_.data() + mb_rows + 36;
  ctx_.piCostRowsDone = output_.data() + 2 * (mb_rows + 36);
  // Without workers, or if the pool can't be started, pstPool2Wpp is not set here.
  if (s.workers > 0 && H265E_ThreadPoolInit(&pool_, s.workers, nullptr, nullptr) == 0) enc->pstPool2Wpp = pool_;
  LookaheadInit(ctx_, 0);
  screen().iPlayerWindowsIdxPrev = -1;
}

LookaheadHarness::~LookaheadHarness() {
  ThreadPoolDelete(pool_);
  LookaheadDelete(ctx_);
  // recon_ is a member of the harness and not a frame from the encoder's lists, so the context
  // lets go of it before enc_ is destroyed.
  enc_.ctx()->pstReconFrame = nullptr;
}

// Adds up the references over every allocated frame, idle ones included. Frames with counts 1, 0
// and 1 give 2 here, while frames_made gives 3.
int LookaheadHarness::outstanding_refs() const {
  int n = 0;
  for (const H265E_FRAME* f = enc_.ctx_const()->pstAllFrames; f != nullptr; f = f->pstAllocNext) n += f->iRefCount;
  return n;
}

int LookaheadHarness::frames_made() const {
  int n = 0;
  for (const H265E_FRAME* f = enc_.ctx_const()->pstAllFrames; f != nullptr; f = f->pstAllocNext) ++n;
  return n;
}

// The input road of a picture: an unused frame, the copy, the padding and the half-resolution planes.
H265E_FRAME* LookaheadHarness::Take(const Picture& pic) {
  H265E_ENC_CTX* enc = enc_.ctx();
  H265E_FRAME* f = GetUnusedFrame(enc, kFrameKindInput);
  if (f == nullptr) return nullptr;
  // The descriptor only points into pic, so the samples must stay alive until the copy is done.
  // Chroma strides are half the width.
  const H265E_YUV yuv{{pic.width, pic.width / 2, pic.width / 2}, {pic.y.data(), pic.u.data(), pic.v.data()}};
  CopyInputPicture(enc, f, yuv);
  PadPictureToMultiple(enc, f, 16);
  LowresInit(enc, f);
  // Feed advances the number only after Take succeeds, so a failed call leaves no gap.
  f->iFrameNum = frame_num_;
  f->iFrameType = FRAME_TYPE_INVALID;
  f->bSceneCutMark = 0;
  f->llPts = frame_num_;
  return f;
}

LaResult LookaheadHarness::Feed(const Picture& pic, int force_idr, int player_idx, BlockRect player,
                                int content_class) {
  H265E_ENC_CTX* enc = enc_.ctx();
  screen().bAnalysisDone = 0;
  screen().iPlayerWindowsIdx = player_idx;
  screen().stPlayerWindow = player;
  enc->bForceIdr = force_idr;
  enc->iContentClass = content_class;
  // The layer position was worked out at the end of the previous coded picture.
  enc->iLayerPos = layer_state_;
  enc->iLayerPosPrev = layer_prev_;

  LaResult result;
  H265E_FRAME* f = Take(pic);
  if (f == nullptr) return result;
  ++frame_num_;
  SynchFrameListTryPush(&ctx_.pstLookahead->stNextList, f);
  // On failure the default result is returned, but the frame number has already moved on.
  if (GetFramesFromLookaheadList(ctx_) != 0) return result;
  H265E_FRAME* cur = FrameListShift(enc->pstCurrentList);
  result.scene_cut = cur->bSceneCutMark;
  // A dropped picture leaves before rate control, the coded count and the layer update, so the
  // next picture starts from the same layer state as this one did.
  if (screen().bDropFrame) {
    result.frame_type = FRAME_TYPE_STATIC_DROPPED;
    result.screen = screen();
    cur->iFrameType = FRAME_TYPE_INVALID;
    ReleaseFrame(enc, cur);
    return result;
  }
  const bool idr = cur->iFrameType == FRAME_TYPE_IDR;
  if (idr) {
    // Must precede the distance computed below, which is then 0 for the IDR picture itself. After
    // an IDR numbered 4, picture 7 gets 3.
    last_idr_ = cur->iFrameNum;
    screen().dChangedFraction = 1.0;
  }
  enc->ucRcSliceType = static_cast<uint8_t>(idr || cur->iFrameType == FRAME_TYPE_I ? kRcSliceI : kRcSliceP);
  // Set before coded_ is incremented, so the first coded picture sees 0.
  enc->iFramesStarted = coded_;
  rc_.pstFrame = cur;
  rc_.iPicsSinceIdr = cur->iFrameNum - last_idr_;
  int qp = 26;
  if (enc->i_rc_method != kRcCqp) {
    RateCtrlStart(rc_, 0, 0);
    qp = rc_.pstCtrl->iQp;
    // Stands in for the coder's real output: bits grow with the SATD and shrink with the quantiser
    // scale. A SATD of 900 at scale 10 gives 2000 bits, and the added 100 keeps a picture with
    // zero SATD from costing nothing.
    const int bits = static_cast<int>(20.0 * (rc_.stRecon.iSatd + 100) / QpToQscale(static_cast<float>(qp)));
    RateCtrlEnd(rc_, bits, nullptr);
  }
  cur->ucQp = static_cast<uint8_t>(qp);
  recon_.ucQp = static_cast<uint8_t>(qp);  // the lowres analysis of the next picture takes its QP
  enc->pstReconFrame = &recon_;
  ++coded_;
  result.frame_type = cur->iFrameType;
  result.qp = qp;
  // Copied before the end-of-picture updates, so the caller sees the state this picture was
  // decided with.
  result.screen = screen();

  // What the end of the picture does: the previous video rectangle, the layer state and, after a base-layer
  // picture, the static map and a reconstruction cost per block (here the luma detail the coder would lose).
  screen().stVideoRectPrev = screen().stVideoRect;
  if (idr || cur->iFrameType == FRAME_TYPE_I) {
    layer_prev_ = layer_state_;
    layer_state_ = 1;
  } else if (setup_.layers < 3) {
    layer_prev_ = layer_state_;
    layer_state_ = 3;
  } else if (layer_state_ == 1 || layer_state_ == 3) {
    layer_prev_ = layer_state_;
    layer_state_ = 5;
  } else if (layer_state_ == 4) {
    layer_prev_ = 4;
    layer_state_ = 5;
  } else if (layer_state_ == 5) {
    // The older position decides between 4 and 3, so it must be read before the next line
    // overwrites it.
    layer_state_ = layer_prev_ != 4 ? 4 : 3;
    layer_prev_ = 5;
  }
  // Tests the position just computed for the next picture, not the one this picture was fed with.
  if (layer_state_ >= 1 && layer_state_ <= 3) {
    for (int by = 0; by < enc->iMbRows; ++by) {
      for (int bx = 0; bx < enc->iMbCols; ++bx) {
        int loss = 0;
        for (int y = 0; y < 16; ++y) {
          // Counts the odd luma samples of the block, so the cost runs from 0 to 16; 128 odd
          // samples give 8. Blocks at the right and bottom can be read in full because Take padded
          // the picture to a multiple of 16.
          for (int x = 0; x < 16; ++x) loss += cur->apucPlane[0][(16 * by + y) * cur->aiStride[0] + 16 * bx + x] & 1;
        }
        ref_cost_[static_cast<size_t>(by * enc->iMbCols + bx)] = static_cast<float>(loss) / 16.0f;
      }
    }
    std::fill(static_map_.begin(), static_map_.end(), uint8_t{1});
  }
  last_coded_ = cur;
  // Comes last because the loss loop above still reads the samples of cur.
  ReleaseFrame(enc, cur);
  return result;
}

}  // namespace ovx_h265e::test
