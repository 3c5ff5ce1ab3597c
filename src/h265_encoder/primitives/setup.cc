// The set-up of the primitive tables: the portable kernels first, then every row of the kernel list whose
// flags the processor has, in list order, then the aliases. The process-wide part runs once per process.
#include <cstring>
#include <mutex>
#include <string_view>
#include <utility>

#include "h265_encoder/bitstream/coeff_cost.h"
#include "h265_encoder/content/colour_stats_simd.h"
#include "h265_encoder/content/content_class.h"
#include "h265_encoder/content/lowres_simd.h"
#include "h265_encoder/content/plane_helpers.h"
#include "h265_encoder/filter/deblock.h"
#include "h265_encoder/filter/filter_kernels.h"
#include "h265_encoder/filter/sao.h"
#include "h265_encoder/lookahead/lookahead.h"
#include "h265_encoder/primitives/block_kernels.h"
#include "h265_encoder/primitives/kernel_rows.h"
#include "h265_encoder/primitives/kernels_c.h"
#include "h265_encoder/primitives/mode_kernels.h"
#include "h265_encoder/primitives/simd_kernels.h"
#include "h265_encoder/residual/residual_ops.h"
#include "h265_encoder/search/block_hash.h"

namespace ovx_h265e {

H265E_Primitives g_H265E_Primitives{};

namespace {

template <int W, int H>
void FillLumaPu(LumaPuPrimitives& p) {
  p.InterpLumaHorz = &InterpHorzPpC<8, W, H>;
  p.InterpLumaHorzPs = &InterpHorzPsC<8, W, H>;
  p.InterpLumaVert = &InterpVertPpC<8, W, H>;
  p.InterpLumaVertPs = &InterpVertPsC<8, W, H>;
  p.InterpLumaVertSp = &InterpVertSpC<8, W, H>;
  p.InterpLumaVertSs = &InterpVertSsC<8, W, H>;
  p.InterpLumaHv = &InterpLumaHvC<W, H>;
  p.PixelAvg = &PixelAvgC<W, H>;
  p.AddAvg = &AddAvgC<W, H>;
  p.Copy = &CopyC<W, H>;
  p.PixelToShort = &PixelToShortC<W, H>;
}

// The chroma block of a luma PU of W x H.
template <int W, int H>
void FillChromaPu(ChromaPuPrimitives& p) {
  p.InterpChromaVert = &InterpVertPpC<4, W, H>;
  p.InterpChromaVertPs = &InterpVertPsC<4, W, H>;
  p.InterpChromaVertSp = &InterpVertSpC<4, W, H>;
  p.InterpChromaVertSs = &InterpVertSsC<4, W, H>;
  p.InterpChromaHorz = &InterpHorzPpC<4, W, H>;
  p.InterpChromaHorzPs = &InterpHorzPsC<4, W, H>;
  p.AddAvg = &AddAvgC<W, H>;
  p.Copy = &CopyC<W, H>;
  // The 2x2 block of a 4x4 PU has no conversion: bi-prediction never reaches it.
  if constexpr (W * H > 4) p.PixelToShort = &PixelToShortC<W, H>;
}

template <int N>
void FillLumaCu(LumaCuPrimitives& p) {
  p.CountNonzero = &CountNonzeroC<N>;
  p.CopySs = &CopySsC<N, N>;
  if constexpr (N <= 32) {
    p.IntraFilter = &IntraFilterC<N>;
    p.IntraPred[0] = &IntraPlanarC<N>;
    p.IntraPred[1] = &IntraDcC<N>;
    for (int m = 2; m < kNumIntraModes; ++m) p.IntraPred[m] = &IntraAngularC<N>;
  }
}

template <int W, int H>
void FillSize(H265E_Primitives& p, int s) {
  p.Sad[s] = &SadC<W, H>;
  p.SadX3[s] = SadX3C<W, H>;
  p.SadX4[s] = SadX4C<W, H>;
  if constexpr (W == 8 && H == 4) {
    p.Satd[s] = &Satd8x4_C;  // the tile the wider SATD kernels are made of
  } else if constexpr (W == 4 && H == 4) {
    p.Satd[s] = &Satd4x4_C;
  } else {
    p.Satd[s] = &SatdC<W, H>;
  }
  // Nothing reads the SATD x3/x4 arrays; portable forms keep them complete and give their rows a reference.
  p.SatdX3[s] = SatdX3C<W, H>;
  p.SatdX4[s] = SatdX4C<W, H>;
  if constexpr (W != 4 || H != 4) p.Reflect[s] = &ReflectC<W, H>;
  if constexpr (W == H) {
    p.CopySs[s] = &CopySsC<W, W>;
    p.SsdWeighted[s] = &SsdWeightedC<W>;
    p.MeanAbsDev[s] = &MeanAbsDev_C;
  }
}

template <int N>
void FillSquare(H265E_Primitives& p, int depth) {
  p.Ssd[depth] = &SsdC<N, N>;
}

// Every record of each family, from the size tables: the 13 motion-compensation PU records (luma and their
// half-size chroma blocks), the square CU records, the 13 sizes of the family arrays and the depths.
template <size_t... I>
void FillPuRecords(H265E_Primitives& p, std::index_sequence<I...>) {
  (FillLumaPu<kPuSizes[I].width, kPuSizes[I].height>(p.LumaPu[I]), ...);
  (FillChromaPu<kPuSizes[I].width / 2, kPuSizes[I].height / 2>(p.ChromaPu[I]), ...);
}
// Chroma CU copies of 16-bit samples: the half-size blocks of CU records 1 to 4.
template <int N>
void FillChromaCu(ChromaCuPrimitives& p) {
  if constexpr (N >= 4) p.CopySs = &CopySsC<N, N>;
}
template <size_t... I>
void FillCuRecords(H265E_Primitives& p, std::index_sequence<I...>) {
  (FillLumaCu<4 << I>(p.LumaCu[I]), ...);
  (FillChromaCu<2 << I>(p.ChromaCu[I]), ...);
}
template <size_t... I>
void FillSizes(H265E_Primitives& p, std::index_sequence<I...>) {
  (FillSize<kSizes[I].width, kSizes[I].height>(p, static_cast<int>(I)), ...);
}
template <size_t... I>
void FillDepths(H265E_Primitives& p, std::index_sequence<I...>) {
  (FillSquare<(64 >> I)>(p, static_cast<int>(I)), ...);
}

void LowresFuncInit(H265E_Primitives& p) {
  p.LowresDownscale = &LowresDownscale_C;
  p.LowresDownscalePlane = &LowresDownscalePlane_C;
}

}  // namespace

void PrimitivesInitC(H265E_Primitives& p) {
  FillPuRecords(p, std::make_index_sequence<kNumMcPuSizes>{});
  p.LumaPu[kPu16x12].Copy = &CopyC<16, 12>;
  p.LumaPu[kPu64x48].Copy = &CopyC<64, 48>;

  FillCuRecords(p, std::make_index_sequence<kNumCuSizes>{});

  // The kernels of the other jobs, in their own folders.
  p.DeblockLumaHorEdge = &DeblockLumaEdge_C;
  p.DeblockLumaVerEdge = &DeblockLumaEdge_C;
  LowresFuncInit(p);
  CoeffCostFuncInit(p);
  p.LcuPreAnalysis = &LcuEdgeAnalyse64x64_C;
  p.CuActivity8x8 = &GradientActivity8x8_C;
  p.BlockColourCount = &BlockColourCount8x8_C;
  p.BlockColourStats = &BlockColourStats8x8_C;
  p.BlockHashKeyEx8x8 = &BlockHashKeyEx8x8_C;
  p.BlockHashKey8x8 = &BlockHashKey8x8_C;
  p.BlockHashKey4x8 = &BlockHashKey4x8_C;
  p.BlockHashKey8x4 = &BlockHashKey8x4_C;
  p.EdgeDirClass = &EdgeDirClass4x4_C;
  p.SubDct4x4 = &SubDct4x4_C;
  p.SubDct8x8 = &SubDct8x8_C;
  p.DecimateScore4x4 = &DecimateScore4x4_C;
  p.Zigzag4x4 = &Zigzag4x4_C;
  p.ZigzagAc4x4 = &ZigzagAc4x4_C;
  p.QuantMf4x4 = &QuantMf4x4_C;
  p.QuantMf4x4x4 = &QuantMf4x4x4_C;
  p.QuantMf8x8 = &QuantMf8x8_C;
  p.QuantMfDc4x4 = &QuantMfDc4x4_C;
  p.DcZeroCheck2x2 = &DcZeroCheck2x2_C;
  p.SaoDiff = &SaoDiff_C;
  p.SaoDiffW64 = &SaoDiff_C;
  p.SaoSign = &SaoSign_C;
  p.SaoStatsE3 = &SaoStatsE3_C;
  p.SaoStatsE2 = &SaoStatsE2_C;
  p.SaoStatsE1 = &SaoStatsE1_C;
  p.SaoStatsE0 = &SaoStatsE0_C;
  p.SaoStatsBo = &SaoStatsBo_C;
  p.CalcResidual[0] = &CalcResidualC<4>;
  p.CalcResidual[1] = &CalcResidualC<8>;
  p.CalcResidual[2] = &CalcResidualC<16>;
  p.CalcResidual[3] = &CalcResidualC<32>;
  p.CalcResidual[4] = &CalcResidualC<64>;
  p.AddResidual[0] = &AddResidualC<4>;
  p.AddResidual[1] = &AddResidualC<8>;
  p.AddResidual[2] = &AddResidualC<16>;
  p.AddResidual[3] = &AddResidualC<32>;
  p.AddResidual[4] = &AddResidualC<64>;
  p.TransformSkip = &TransformSkip_C;
  p.InvTransformSkip = &InvTransformSkip_C;
  p.MemSetMul8 = &MemSet_C;
  p.MemSet = &MemSet_C;
  p.MemCopyMul8 = &MemCopy_C;
  p.MemCopy = &MemCopy_C;

  FillSizes(p, std::make_index_sequence<kNumSizes>{});
  FillDepths(p, std::make_index_sequence<kNumDepths>{});

  p.Dequant = &Dequant_C;
  p.QuantNoDeltaU = &QuantNoDeltaU_C;
  p.QuantAbs = &QuantAbs_C;  // the reference of its rows; nothing calls the entry
  p.Quant = &Quant_C;
  p.Idst4x4 = &Idst4x4_C;
  p.Dst4x4 = &Dst4x4_C;
  p.Dct[0] = Dct4x4_C;
  p.Dct[1] = Dct8x8_C;
  p.Dct[2] = Dct16x16_C;
  p.Dct[3] = Dct32x32_C;
  p.Idct[0] = Idct4x4_C;
  p.Idct[1] = Idct8x8_C;
  p.Idct[2] = Idct16x16_C;
  p.Idct[3] = Idct32x32_C;
  p.CountNonzero[0] = &CountNonzeroC<4>;
  p.CountNonzero[1] = &CountNonzeroC<8>;
  p.CountNonzero[2] = &CountNonzeroC<16>;
  p.CountNonzero[3] = &CountNonzeroC<32>;
  p.SsimEnd4 = &SsimEnd4_C;
  p.SsimCore4x4x2 = &SsimCore4x4x2_C;
}

namespace {

// The square CU records copy the PU records' block copies, after the SIMD rows have been stored.
void PrimitivesSetAliases(H265E_Primitives& p) {
  constexpr int kSquarePu[kNumCuSizes] = {kPu4x4, kPu8x8, kPu16x16, kPu32x32, kPu64x64};
  for (int c = 0; c < kNumCuSizes; ++c) {
    p.LumaCu[c].Copy = p.LumaPu[kSquarePu[c]].Copy;
    p.ChromaCu[c].Copy = p.ChromaPu[kSquarePu[c]].Copy;
  }
}

}  // namespace

namespace {
// The flag of the instructions each set's sources may use. A row is stored under that flag or a later
// one of the ladder (whose processors have the earlier sets too), never under an earlier one.
constexpr uint32_t kIsaFlag_sse2 = kFlagSse2;
constexpr uint32_t kIsaFlag_sse3 = kFlagSse3;
constexpr uint32_t kIsaFlag_ssse3 = kFlagSsse3;
constexpr uint32_t kIsaFlag_sse41 = kFlagSse4;
constexpr uint32_t kIsaFlag_avx = kFlagAvx;
constexpr uint32_t kIsaFlag_avx2 = kFlagAvx2;
constexpr uint32_t HighestFlag(uint32_t flags) {
  uint32_t top = 0;
  for (uint32_t bit = 1; bit != 0; bit <<= 1)
    if (flags & bit) top = bit;
  return top;
}
#define H265E_CHECK_ROW(name, need, entry, w, h, isa, ...) \
  static_assert(HighestFlag(need) >= kIsaFlag_##isa, #name " is stored under a flag below its instructions");
H265E_SIMD_ROWS(H265E_CHECK_ROW)
#undef H265E_CHECK_ROW
#define H265E_CHECK_JOB_ROW(name, need, entry, isa, ...) \
  static_assert(HighestFlag(need) >= kIsaFlag_##isa, #name " is stored under a flag below its instructions");
H265E_JOB_ROWS(H265E_CHECK_JOB_ROW)
#undef H265E_CHECK_JOB_ROW
}  // namespace

namespace {

// The set-up step that stores a row, by the entry the row fills: the family arrays each have a step of
// their own, the records and the global entries are the process-wide table's SIMD step.
enum class Step { kTable, kSatd, kSad, kSsd, kSadX, kSatdX, kTransform, kSao, kPixel, kMisc, kVar };

constexpr Step StepOf(std::string_view entry) {
  constexpr struct {
    std::string_view prefix;
    Step step;
  } kPrefixes[] = {{"var.", Step::kVar},
                   {"prim.Satd[", Step::kSatd},
                   {"prim.Sad[", Step::kSad},
                   {"prim.Ssd[", Step::kSsd},
                   {"prim.SadX3[", Step::kSadX},
                   {"prim.SadX4[", Step::kSadX},
                   {"prim.SatdX3[", Step::kSatdX},
                   {"prim.SatdX4[", Step::kSatdX},
                   {"prim.Dct[", Step::kTransform},
                   {"prim.Idct[", Step::kTransform},
                   {"prim.Sao", Step::kSao},
                   {"prim.CopySs[", Step::kPixel},
                   {"prim.Copy[", Step::kPixel},
                   {"prim.CountNonzero[", Step::kMisc},
                   {"prim.AddResidual[", Step::kMisc},
                   {"prim.CalcResidual[", Step::kMisc}};
  for (const auto& p : kPrefixes)
    if (entry.substr(0, p.prefix.size()) == p.prefix) return p.step;
  for (std::string_view whole :
       {"prim.Dst4x4", "prim.Idst4x4", "prim.Quant", "prim.Dequant", "prim.QuantNoDeltaU", "prim.QuantAbs"})
    if (entry == whole) return Step::kTransform;
  return Step::kTable;
}

// Stores, in list order, the rows of one step whose flags the word has: where several rows of an entry
// apply, the last one wins.
template <Step kStep>
void StoreRows(KernelTables& t, uint32_t kernel_flags) {
  const auto applies = [kernel_flags](uint32_t need) { return (kernel_flags & need) == need; };
#define H265E_APPLY_ROW(name, need, entry, w, h, isa, ...) \
  if constexpr (StepOf(#entry) == kStep) {                 \
    if (applies(need)) t.entry = isa::__VA_ARGS__;         \
  }
  H265E_SIMD_ROWS(H265E_APPLY_ROW)
#undef H265E_APPLY_ROW
#define H265E_APPLY_JOB_ROW(name, need, entry, isa, ...) \
  if constexpr (StepOf(#entry) == kStep) {               \
    if (applies(need)) t.entry = __VA_ARGS__;            \
  }
  H265E_JOB_ROWS(H265E_APPLY_JOB_ROW)
#undef H265E_APPLY_JOB_ROW
}

}  // namespace

// The portable kernels of every family are already in place (PrimitivesInitC); each step stores its SIMD
// rows over them.
void PrimitivesInitSimd(KernelTables& t, uint32_t kernel_flags) { StoreRows<Step::kTable>(t, kernel_flags); }
void PrimitivesInitSatd(KernelTables& t, uint32_t kernel_flags) { StoreRows<Step::kSatd>(t, kernel_flags); }
void PrimitivesInitSad(KernelTables& t, uint32_t kernel_flags) { StoreRows<Step::kSad>(t, kernel_flags); }
void PrimitivesInitSsd(KernelTables& t, uint32_t kernel_flags) { StoreRows<Step::kSsd>(t, kernel_flags); }
void PrimitivesInitSadX(KernelTables& t, uint32_t kernel_flags) { StoreRows<Step::kSadX>(t, kernel_flags); }
void PrimitivesInitSatdX(KernelTables& t, uint32_t kernel_flags) { StoreRows<Step::kSatdX>(t, kernel_flags); }
void PrimitivesInitTransform(KernelTables& t, uint32_t kernel_flags) { StoreRows<Step::kTransform>(t, kernel_flags); }
void PrimitivesInitSao(KernelTables& t, uint32_t kernel_flags) { StoreRows<Step::kSao>(t, kernel_flags); }
void PrimitivesInitPixel(KernelTables& t, uint32_t kernel_flags) { StoreRows<Step::kPixel>(t, kernel_flags); }
void PrimitivesInitMisc(KernelTables& t, uint32_t kernel_flags) { StoreRows<Step::kMisc>(t, kernel_flags); }

void PrimitivesInitVar(VarFunctions& var, uint32_t kernel_flags) {
  var = VarFunctions{};
  var.Var[kP16x16] = &Var16x16_C;
  var.Var[kP8x8] = &Var8x8_C;
  var.Var[kP4x4] = Var4x4_C;
  KernelTables t{};
  t.var = var;
  StoreRows<Step::kVar>(t, kernel_flags);
  var = t.var;
}

void FillKernelTables(KernelTables& t, uint32_t kernel_flags) {
  t.prim = H265E_Primitives{};
  PrimitivesInitC(t.prim);
  PrimitivesInitSimd(t, kernel_flags);
  PrimitivesSetAliases(t.prim);
  PrimitivesInitSatd(t, kernel_flags);
  PrimitivesInitSad(t, kernel_flags);
  PrimitivesInitSsd(t, kernel_flags);
  PrimitivesInitSadX(t, kernel_flags);
  PrimitivesInitSatdX(t, kernel_flags);
  PrimitivesInitTransform(t, kernel_flags);
  PrimitivesInitSao(t, kernel_flags);
  PrimitivesInitPixel(t, kernel_flags);
  PrimitivesInitMisc(t, kernel_flags);
  PrimitivesInitVar(t.var, kernel_flags);
}

void FillPrimitives(H265E_Primitives& table, uint32_t kernel_flags) {
  KernelTables t;
  FillKernelTables(t, kernel_flags);
  table = t.prim;
}

void FillEncoderPrimitives(EncoderPrimitives& encoder, const H265E_Primitives& table, const VarFunctions& var,
                           uint32_t kernel_flags) {
  encoder.kernel_flags = kernel_flags;
  std::memcpy(encoder.SatdCopy, table.Satd, sizeof encoder.SatdCopy);
  std::memcpy(encoder.SadCopy, table.Sad, sizeof encoder.SadCopy);
  std::memcpy(encoder.SsdCopy, table.Ssd, sizeof encoder.SsdCopy);
  encoder.var = var;
}

namespace {
void PixelFuncFill(PixelFunctions& pixel, const H265E_Primitives& table, const EncoderPrimitives& encoder);
}  // namespace

void PrimitivesInit(EncoderPrimitives& encoder, const ovx_engine::CpuInfo& cpu, bool use_simd) {
  uint32_t flags = 0;
  if (use_simd) {
    flags = CpuDetect(cpu);
    if ((flags & kSimdFlagMask) == 0) flags = 0;
  }
  // The instance's own tables follow its own flag word. The first creation also fills the process-wide
  // table; a concurrent one waits here until it is done, and no later one changes it, so a running encoder
  // never sees an entry change.
  KernelTables own;
  FillKernelTables(own, flags);
  static std::once_flag once;
  std::call_once(once, [&own] { g_H265E_Primitives = own.prim; });
  FillEncoderPrimitives(encoder, own.prim, own.var, flags);
  PixelFuncFill(encoder.pixel, own.prim, encoder);
}

namespace {
constexpr int kSizeOfSmall[kNumSmallSizes] = {kS16x16, kS16x8, kS8x16, kS8x8, kS8x4, kS4x8, kS4x4};
}  // namespace

// Every SIMD kernel of these groups gives its portable kernel's value, so the groups take the kernels the
// family arrays of the same flag word hold at the same sizes.
void PixelFuncInitSad(PixelFunctions& pixel, const H265E_Primitives& table) {
  for (int i = 0; i < kNumSmallSizes; ++i) {
    const int s = kSizeOfSmall[i];
    pixel.Sad[i] = pixel.SadFpel[i] = table.Sad[s];
    pixel.SadX3[i] = table.SadX3[s];
    pixel.SadX4[i] = table.SadX4[s];
  }
}

void PixelFuncInitSatd(PixelFunctions& pixel, const H265E_Primitives& table, const EncoderPrimitives& encoder) {
  for (int i = 0; i < kNumSmallSizes; ++i) {
    const int s = kSizeOfSmall[i];
    pixel.Satd[i] = encoder.SatdCopy[s];
    pixel.SatdX3[i] = table.SatdX3[s];
    pixel.SatdX4[i] = table.SatdX4[s];
  }
}

namespace {
// `table` is the one filled for the instance's flag word.
void PixelFuncFill(PixelFunctions& pixel, const H265E_Primitives& table, const EncoderPrimitives& encoder) {
  pixel = PixelFunctions{};
  PixelFuncInitSad(pixel, table);
  PixelFuncInitSatd(pixel, table, encoder);
  pixel.IntraSatdX3 = &IntraSatdX38x8_C;
  pixel.IntraSadX3 = &IntraSadX38x8_C;
  std::memcpy(pixel.SatdCopyA, pixel.Satd, sizeof pixel.Satd);
  std::memcpy(pixel.SatdCopyB, pixel.Satd, sizeof pixel.Satd);
  pixel.IntraSatdX3Copy = pixel.IntraSatdX3;
  std::memcpy(pixel.SearchCost, pixel.Sad, sizeof pixel.Sad);
  std::memcpy(pixel.SearchCostX3, pixel.SadX3, sizeof pixel.SadX3);
  std::memcpy(pixel.SearchCostX4, pixel.SadX4, sizeof pixel.SadX4);
}
}  // namespace

void PixelFuncInit(PixelFunctions& pixel, const EncoderPrimitives& encoder) {
  KernelTables own;
  FillKernelTables(own, encoder.kernel_flags);
  PixelFuncFill(pixel, own.prim, encoder);
}

}  // namespace ovx_h265e
