// The set-up of the primitive tables: the portable kernels first, then the rows of the kernel list whose
// flags the word has, in list order, step by step (the records and global entries, the aliases, then each
// family of arrays and the variance entries). The process-wide part runs once per process; each instance's
// own tables follow its own flag word.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <mutex>
#include <string_view>
#include <type_traits>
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
#include "h265_encoder/primitives/intra_split_ref.h"
#include "h265_encoder/primitives/kernel_rows.h"
#include "h265_encoder/primitives/kernels_c.h"
#include "h265_encoder/primitives/mode_kernels.h"
#include "h265_encoder/primitives/simd_kernels.h"
#include "h265_encoder/residual/residual_ops.h"
#include "h265_encoder/search/block_hash.h"
#include "system_wrappers/timed_mutex.h"

namespace ovx_h265e {

H265E_Primitives g_H265E_Primitives{};

namespace {

// A table indexed by transform size (4x4 first) takes its kernels in that order.
template <class Fn, size_t N>
void FillByTransformSize(Fn (&slots)[N], const std::type_identity_t<Fn[N]>& kernels) {
  std::copy(std::begin(kernels), std::end(kernels), slots);
}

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
  // Every record converts, the 2x2 block of a 4x4 PU included: the entry is called unchecked.
  p.PixelToShort = &PixelToShortC<W, H>;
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
  // The lookahead's full-sample search reads the 8x8 SATD x3/x4 elements when it ranks by SATD, so the
  // arrays hold portable forms too (an empty element would be called on a processor without SIMD).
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
// The chroma CU copies of 16-bit samples have SIMD kernels only; their portable forms, the half-size
// blocks of CU records 1 to 4, serve as the reference the vector kernels are compared with.
template <int N>
void FillChromaCu(ChromaCuPrimitives& p) {
  if constexpr (N >= 4) p.CopySs = &CopySsC<N, N>;
}
template <size_t... I>
void FillCuRecords(H265E_Primitives& p, std::index_sequence<I...>) {
  (FillLumaCu<4 << I>(p.LumaCu[I]), ...);
}
template <size_t... I>
void FillChromaCuReferences(H265E_Primitives& p, std::index_sequence<I...>) {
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
  p.LumaPu[kPu16x12].Copy = Copy16x12_C;
  p.LumaPu[kPu64x48].Copy = Copy64x48_C;

  FillCuRecords(p, std::make_index_sequence<kNumCuSizes>{});

  // The kernels of the other jobs, in their own folders.
  p.DeblockLumaHorEdge = &DeblockLumaEdge_C;
  p.DeblockLumaVerEdge = &DeblockLumaEdge_C;
  LowresFuncInit(p);
  CoeffCostFuncInit(p);
  p.LcuEdgeAnalyse64x64 = &LcuEdgeAnalyse64x64_C;
  p.GradientActivity8x8 = &GradientActivity8x8_C;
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
  FillByTransformSize(p.CalcResidual, {CalcResidual4x4_C, CalcResidual8x8_C, CalcResidual16x16_C, CalcResidual32x32_C,
                                       CalcResidual64x64_C});
  FillByTransformSize(p.AddResidual,
                      {AddResidual4x4_C, AddResidual8x8_C, AddResidual16x16_C, AddResidual32x32_C, AddResidual64x64_C});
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
  p.Quant = &Quant_C;
  p.Idst4x4 = &Idst4x4_C;
  p.Dst4x4 = &Dst4x4_C;
  FillByTransformSize(p.Dct, {Dct4x4_C, Dct8x8_C, Dct16x16_C, Dct32x32_C});
  FillByTransformSize(p.Idct, {Idct4x4_C, Idct8x8_C, Idct16x16_C, Idct32x32_C});
  FillByTransformSize(p.CountNonzero, {&CountNonzeroC<4>, &CountNonzeroC<8>, &CountNonzeroC<16>, &CountNonzeroC<32>});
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
void PixelFuncFill(PixelFuncRecord& pixel, const H265E_Primitives& table, const EncoderPrimitives& encoder);
}  // namespace

void AddReferenceForms(KernelTables& t) {
  t.prim.QuantAbs = &QuantAbs_C;
  FillChromaCuReferences(t.prim, std::make_index_sequence<kNumCuSizes>{});
}

namespace {
// What an instance needs of the families of the 13 sizes and the depths for its own flag word: their
// portable kernels and rows. The per-encoder copies and the pixel record's groups come from it.
void FillSizeFamilies(KernelTables& t, uint32_t kernel_flags) {
  FillSizes(t.prim, std::make_index_sequence<kNumSizes>{});
  FillDepths(t.prim, std::make_index_sequence<kNumDepths>{});
  PrimitivesInitSatd(t, kernel_flags);
  PrimitivesInitSad(t, kernel_flags);
  PrimitivesInitSsd(t, kernel_flags);
  PrimitivesInitSadX(t, kernel_flags);
  PrimitivesInitSatdX(t, kernel_flags);
}
}  // namespace

void PrimitivesInit(EncoderPrimitives& encoder, const ovx_engine::CpuInfo& cpu, bool use_simd) {
  uint32_t flags = 0;
  if (use_simd) {
    flags = CpuDetect(cpu);
    if ((flags & kSimdFlagMask) == 0) flags = 0;
  }
  // The first creation fills the process-wide table; a concurrent one waits here until it is done, and
  // later ones skip it, so a running encoder never sees an entry change.
  static ovx_engine::OnceFlag once;
  ovx_engine::CallOnce(once, [flags] { FillPrimitives(g_H265E_Primitives, flags); });
  // The instance's own tables follow its own flag word.
  KernelTables own{};
  FillSizeFamilies(own, flags);
  PrimitivesInitVar(own.var, flags);
  FillEncoderPrimitives(encoder, own.prim, own.var, flags);
  IntraSplitRefInit(encoder.split_ref, flags);
  PixelFuncFill(encoder.pixel, own.prim, encoder);
}

namespace {
constexpr int kSizeOfSmall[kNumSmallSizes] = {kS16x16, kS16x8, kS8x16, kS8x8, kS8x4, kS4x8, kS4x4};
}  // namespace

// Every SIMD kernel of these groups gives its portable kernel's value, so the groups take the kernels the
// family arrays of the same flag word hold at the same sizes.
void PixelFuncInitSad(PixelFuncs& pixel, const H265E_Primitives& table) {
  for (int i = 0; i < kNumSmallSizes; ++i) {
    const int s = kSizeOfSmall[i];
    pixel.Sad[i] = pixel.SadFpel[i] = table.Sad[s];
    pixel.SadX3[i] = table.SadX3[s];
    pixel.SadX4[i] = table.SadX4[s];
  }
}

// The SATD groups have no AVX step: they take the kernels of the flag word without AVX and AVX2. The
// MMX2 three-candidate 4x4 wrapper goes to this record alone.
void PixelFuncInitSatd(PixelFuncs& pixel, uint32_t kernel_flags) {
  KernelTables below_avx{};
  FillSizeFamilies(below_avx, kernel_flags & ~(kFlagAvx | kFlagAvx2));
  const H265E_Primitives& table = below_avx.prim;
  for (int i = 0; i < kNumSmallSizes; ++i) {
    const int s = kSizeOfSmall[i];
    pixel.Satd[i] = table.Satd[s];
    pixel.SatdX3[i] = table.SatdX3[s];
    pixel.SatdX4[i] = table.SatdX4[s];
  }
  constexpr uint32_t kMmx2Forms = kFlagMmx2 | kFlagSse2;
  if ((kernel_flags & kMmx2Forms) == kMmx2Forms && (kernel_flags & kFlagSsse3) == 0)
    pixel.SatdX3[kP4x4] = sse2::SatdX3<4, 4>;
}

namespace {
// `table` is the one filled for the instance's flag word.
void PixelFuncFill(PixelFuncRecord& pixel, const H265E_Primitives& table, const EncoderPrimitives& encoder) {
  pixel = PixelFuncRecord{};
  PixelFuncInitSad(pixel, table);
  // Two SAD forms of this record alone: the SSE2 16x8 full-sample SAD for rows on 16-byte boundaries
  // (the unaligned-load body serves it), which the SSSE3 step replaces by the table's, and the SSSE3
  // four-candidate 8x16 SAD.
  if ((encoder.kernel_flags & kFlagSse2) != 0 && (encoder.kernel_flags & kFlagSsse3) == 0)
    pixel.SadFpel[kP16x8] = SadFpel16x8_Sse2;
  if ((encoder.kernel_flags & kFlagSsse3) != 0) pixel.SadX4[kP8x16] = SadX48x16_Ssse3;
  PixelFuncInitSatd(pixel, encoder.kernel_flags);
  pixel.IntraSatdX3 = &IntraSatdX38x8_C;
  pixel.IntraSadX3 = &IntraSadX38x8_C;
  // The MMX2 forms run in the low half of an SSE2 register.
  constexpr uint32_t kMmx2Forms = kFlagMmx2 | kFlagSse2;
  if ((encoder.kernel_flags & kMmx2Forms) == kMmx2Forms) {
    pixel.IntraSatdX3 = IntraSatdX38x8_Mmx2;
    pixel.IntraSadX3 = IntraSadX38x8_Mmx2;
  }
  if ((encoder.kernel_flags & kFlagSsse3) != 0) {
    pixel.IntraSatdX3 = IntraSatdX38x8_Ssse3;
    pixel.IntraSadX3 = IntraSadX38x8_Ssse3;
  }
  std::memcpy(pixel.SatdCopyA, pixel.Satd, sizeof pixel.Satd);
  std::memcpy(pixel.SatdCopyB, pixel.Satd, sizeof pixel.Satd);
  pixel.IntraSatdX3Copy = pixel.IntraSatdX3;
  std::memcpy(pixel.SearchCost, pixel.Sad, sizeof pixel.Sad);
  std::memcpy(pixel.SearchCostX3, pixel.SadX3, sizeof pixel.SadX3);
  std::memcpy(pixel.SearchCostX4, pixel.SadX4, sizeof pixel.SadX4);
}
}  // namespace

void PixelFuncInit(PixelFuncRecord& pixel, const EncoderPrimitives& encoder) {
  KernelTables own{};
  FillSizeFamilies(own, encoder.kernel_flags);
  PixelFuncFill(pixel, own.prim, encoder);
}

}  // namespace ovx_h265e
