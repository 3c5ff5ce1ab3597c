/*
 * Declares, once for each of five instruction-set namespaces, the same set of functions that write
 * kernel pointers into a caller's H265D_KERNEL_TABLE, and supplies the macros that kernel sources
 * use to define them. A source compiled for one instruction set defines its functions inside that
 * set's namespace, so equal names from different sets link side by side. Each function receives
 * the table by reference and returns nothing, so choosing a set for a slot means choosing which
 * namespace's function to call. Templates are only declared here, with their bodies left to the
 * kernel sources, which keeps instruction-set-specific code out of every other includer.
 */
#pragma once
#include "h265_decoder/kernels/dsp.h"

namespace ovx_h265d {

// The per-position installers are explicit specializations, each defined by the source that builds its
// kernel: one for every luma position, or for every chroma shape.
#define OVX_H265D_POSITION(installer, i) \
  template <>                            \
  void installer<i>(H265D_KERNEL_TABLE & t);
// The preprocessor cannot loop, so the indices are written out four at a time. With InstallLumaUni
// and 4, 5, 6, 7 this declares InstallLumaUni<4> to InstallLumaUni<7>. No separator is needed
// between the entries, because each expansion ends in its own semicolon. The primary template must
// already be declared in the same namespace, and these declarations must come before any use that
// would instantiate the template implicitly.
#define OVX_H265D_POSITION_RUN(installer, a, b, c, d) \
  OVX_H265D_POSITION(installer, a)                    \
  OVX_H265D_POSITION(installer, b)                    \
  OVX_H265D_POSITION(installer, c)                    \
  OVX_H265D_POSITION(installer, d)
// Covers indices 0 to 3, as the three chroma installers need. A use of index 4 would still compile
// against the primary template, but nothing declared here promises a definition for it, so such a
// mistake tends to surface at link time.
#define OVX_H265D_POSITIONS_4(installer) OVX_H265D_POSITION_RUN(installer, 0, 1, 2, 3)
// Covers indices 0 to 15, each exactly once. With three luma installers of 16 and three chroma
// installers of 4, a namespace gets 3 * 16 + 3 * 4 = 60 specializations. Each one that is
// referenced needs one matching OVX_H265D_DEFINE_POSITION in that namespace: index 5 with a given
// body becomes a function that calls body<5>(t).
#define OVX_H265D_POSITIONS_16(installer)         \
  OVX_H265D_POSITION_RUN(installer, 0, 1, 2, 3)   \
  OVX_H265D_POSITION_RUN(installer, 4, 5, 6, 7)   \
  OVX_H265D_POSITION_RUN(installer, 8, 9, 10, 11) \
  OVX_H265D_POSITION_RUN(installer, 12, 13, 14, 15)
// Defines the installer of one position over a template of the defining source.
#define OVX_H265D_DEFINE_POSITION(installer, body, i) \
  template <>                                         \
  void installer<i>(H265D_KERNEL_TABLE & t) {         \
    body<i>(t);                                       \
  }

// Instantiates the per-size installers of the intra modes with angle 0 or 32.
#define OVX_H265D_INTRA_MODE_SIZES(installer)         \
  template void installer<2>(H265D_KERNEL_TABLE & t); \
  template void installer<3>(H265D_KERNEL_TABLE & t); \
  template void installer<4>(H265D_KERNEL_TABLE & t); \
  template void installer<5>(H265D_KERNEL_TABLE & t);
// The installer of one size of an intra mode kernel, for each size.
#define OVX_H265D_INTRA_MODE_INSTALLER(installer, slot, kernel) \
  template <int kLog2>                                          \
  void installer(H265D_KERNEL_TABLE& t) {                       \
    t.slot[kLog2 - 2] = &kernel<kLog2>;                         \
  }                                                             \
  OVX_H265D_INTRA_MODE_SIZES(installer)
// Expands to five installer templates and 5 * 4 = 20 explicit instantiations. The instantiations
// are required because other sources see only the template declarations and could not generate the
// bodies themselves. Expand it inside the instruction set's namespace, where all five kernel
// templates are visible; a source with only some of them has to use OVX_H265D_INTRA_MODE_INSTALLER
// for each one. The slot index is the log2 size minus 2, so InstallIntraVer<5> stores &IntraVer<5>
// in pfnIntraVer[3], and size 2 goes to slot 0.
#define OVX_H265D_INTRA_MODE_INSTALLERS                                                                \
  OVX_H265D_INTRA_MODE_INSTALLER(InstallIntraVer, pfnIntraVer, IntraVer)                               \
  OVX_H265D_INTRA_MODE_INSTALLER(InstallIntraHor, pfnIntraHor, IntraHor)                               \
  OVX_H265D_INTRA_MODE_INSTALLER(InstallIntraDiagBelowLeft, pfnIntraDiagBelowLeft, IntraDiagBelowLeft) \
  OVX_H265D_INTRA_MODE_INSTALLER(InstallIntraDiagAboveLeft, pfnIntraDiagAboveLeft, IntraDiagAboveLeft) \
  OVX_H265D_INTRA_MODE_INSTALLER(InstallIntraDiagAboveRight, pfnIntraDiagAboveRight, IntraDiagAboveRight)

// The angular installers of every size.
#define OVX_H265D_ANGULAR_INSTALLERS(kernel)                                                  \
  void InstallIntraAngular4x4(H265D_KERNEL_TABLE& t) { t.pfnIntraAngular[0] = &kernel<2>; }   \
  void InstallIntraAngular8x8(H265D_KERNEL_TABLE& t) { t.pfnIntraAngular[1] = &kernel<3>; }   \
  void InstallIntraAngular16x16(H265D_KERNEL_TABLE& t) { t.pfnIntraAngular[2] = &kernel<4>; } \
  void InstallIntraAngular32x32(H265D_KERNEL_TABLE& t) { t.pfnIntraAngular[3] = &kernel<5>; }

// One weighted prediction kernel serves the luma and the chroma slots. Defined in the baseline source: an
// inline definition would be emitted, and could be kept, from a source built for another instruction set.
void SetWeightedUni(H265D_KERNEL_TABLE& t, WeightedPredUniFn fn);
// Kept apart from the uni-directional setter because the kernel signatures differ: passing a
// kernel of the wrong kind is a compile error. Both setters sit outside the instruction-set
// namespaces, so a single definition serves every set, and the kernel to install arrives as an
// argument.
void SetWeightedBi(H265D_KERNEL_TABLE& t, WeightedPredBiFn fn);

// The installers that the rows refer to, one set for each instruction set a kernel source is compiled
// for (each in that set's namespace; a set defines those its sources build).
#define OVX_H265D_DECLARE_ISA(ns)                         \
  namespace ns {                                          \
  template <int kIndex>                                   \
  void InstallLumaUni(H265D_KERNEL_TABLE& t);             \
  template <int kIndex>                                   \
  void InstallLumaFirst(H265D_KERNEL_TABLE& t);           \
  template <int kIndex>                                   \
  void InstallLumaBiAvg(H265D_KERNEL_TABLE& t);           \
  template <int kKind>                                    \
  void InstallChromaUni(H265D_KERNEL_TABLE& t);           \
  template <int kKind>                                    \
  void InstallChromaFirst(H265D_KERNEL_TABLE& t);         \
  template <int kKind>                                    \
  void InstallChromaBiAvg(H265D_KERNEL_TABLE& t);         \
  template <int kLog2>                                    \
  void InstallIntraVer(H265D_KERNEL_TABLE& t);            \
  template <int kLog2>                                    \
  void InstallIntraHor(H265D_KERNEL_TABLE& t);            \
  template <int kLog2>                                    \
  void InstallIntraDiagBelowLeft(H265D_KERNEL_TABLE& t);  \
  template <int kLog2>                                    \
  void InstallIntraDiagAboveLeft(H265D_KERNEL_TABLE& t);  \
  template <int kLog2>                                    \
  void InstallIntraDiagAboveRight(H265D_KERNEL_TABLE& t); \
  OVX_H265D_POSITIONS_16(InstallLumaUni)                  \
  OVX_H265D_POSITIONS_16(InstallLumaFirst)                \
  OVX_H265D_POSITIONS_16(InstallLumaBiAvg)                \
  OVX_H265D_POSITIONS_4(InstallChromaUni)                 \
  OVX_H265D_POSITIONS_4(InstallChromaFirst)               \
  OVX_H265D_POSITIONS_4(InstallChromaBiAvg)               \
  void InstallSaoEdge(H265D_KERNEL_TABLE& t);             \
  void InstallSaoBand(H265D_KERNEL_TABLE& t);             \
  void InstallInvDst4x4(H265D_KERNEL_TABLE& t);           \
  void InstallInvDct4x4(H265D_KERNEL_TABLE& t);           \
  void InstallInvDct8x8(H265D_KERNEL_TABLE& t);           \
  void InstallInvDct16x16(H265D_KERNEL_TABLE& t);         \
  void InstallInvDct32x32(H265D_KERNEL_TABLE& t);         \
  void InstallDequantFlat4x4(H265D_KERNEL_TABLE& t);      \
  void InstallDequantFlat8x8(H265D_KERNEL_TABLE& t);      \
  void InstallDequantFlat16x16(H265D_KERNEL_TABLE& t);    \
  void InstallDequantFlat32x32(H265D_KERNEL_TABLE& t);    \
  void InstallDequantScaled4x4(H265D_KERNEL_TABLE& t);    \
  void InstallDequantScaled8x8(H265D_KERNEL_TABLE& t);    \
  void InstallDequantScaled16x16(H265D_KERNEL_TABLE& t);  \
  void InstallDequantScaled32x32(H265D_KERNEL_TABLE& t);  \
  void InstallTransformSkip(H265D_KERNEL_TABLE& t);       \
  void InstallMotionDiffers(H265D_KERNEL_TABLE& t);       \
  void InstallPcmCopy4x4(H265D_KERNEL_TABLE& t);          \
  void InstallPcmCopy8x8(H265D_KERNEL_TABLE& t);          \
  void InstallPcmCopy16x16(H265D_KERNEL_TABLE& t);        \
  void InstallPcmCopy32x32(H265D_KERNEL_TABLE& t);        \
  void InstallCopyCtuLuma(H265D_KERNEL_TABLE& t);         \
  void InstallCopyCtuChroma(H265D_KERNEL_TABLE& t);       \
  void InstallDeblockChromaVer(H265D_KERNEL_TABLE& t);    \
  void InstallDeblockChromaHor(H265D_KERNEL_TABLE& t);    \
  void InstallDeblockLumaVer(H265D_KERNEL_TABLE& t);      \
  void InstallDeblockLumaHor(H265D_KERNEL_TABLE& t);      \
  void InstallIntraPlanar4x4(H265D_KERNEL_TABLE& t);      \
  void InstallIntraPlanar8x8(H265D_KERNEL_TABLE& t);      \
  void InstallIntraPlanar16x16(H265D_KERNEL_TABLE& t);    \
  void InstallIntraPlanar32x32(H265D_KERNEL_TABLE& t);    \
  void InstallIntraDc4x4(H265D_KERNEL_TABLE& t);          \
  void InstallIntraDc8x8(H265D_KERNEL_TABLE& t);          \
  void InstallIntraDc16x16(H265D_KERNEL_TABLE& t);        \
  void InstallIntraDc32x32(H265D_KERNEL_TABLE& t);        \
  void InstallIntraAngular4x4(H265D_KERNEL_TABLE& t);     \
  void InstallIntraAngular8x8(H265D_KERNEL_TABLE& t);     \
  void InstallIntraAngular16x16(H265D_KERNEL_TABLE& t);   \
  void InstallIntraAngular32x32(H265D_KERNEL_TABLE& t);   \
  void InstallIntraFilterRef8x8(H265D_KERNEL_TABLE& t);   \
  void InstallIntraFilterRef16x16(H265D_KERNEL_TABLE& t); \
  void InstallIntraFilterRef32x32(H265D_KERNEL_TABLE& t); \
  void InstallWeightedUni(H265D_KERNEL_TABLE& t);         \
  void InstallWeightedBi(H265D_KERNEL_TABLE& t);          \
  void InstallPad(H265D_KERNEL_TABLE& t);                 \
  void InstallCopy(H265D_KERNEL_TABLE& t);                \
  void InstallCopyAny(H265D_KERNEL_TABLE& t);             \
  void InstallPaletteRecon8x8(H265D_KERNEL_TABLE& t);     \
  void InstallPaletteRecon16x16(H265D_KERNEL_TABLE& t);   \
  void InstallPaletteRecon32x32(H265D_KERNEL_TABLE& t);   \
  }
// The namespace names must match what OVX_SIMD_NS expands to when a kernel source is compiled for
// that set; otherwise the source would define unrelated functions and references to these would
// stay unresolved. One source can be built several times under different names, giving for example
// sse2::InstallDeblockChromaVer and avx::InstallDeblockChromaVer as separate functions. A
// declaration costs nothing while unreferenced, so a set need not define every installer, but
// naming one that its sources do not build fails at link time. A new installer is added once, in
// the macro, and appears in all five namespaces.
OVX_H265D_DECLARE_ISA(c)
OVX_H265D_DECLARE_ISA(sse2)
OVX_H265D_DECLARE_ISA(ssse3)
OVX_H265D_DECLARE_ISA(sse41)
OVX_H265D_DECLARE_ISA(avx)
#undef OVX_H265D_DECLARE_ISA

}  // namespace ovx_h265d
