#pragma once
#include <cstdint>
#include <ostream>
#include <span>

#include "h264_decoder/kernels/dsp.h"

namespace ovx_h264d {

// One named SIMD variant: the CPU flag that selects it and the slots it fills. The list drives the
// dispatch table, the table test against the C kernels and the benchmark.
struct KernelRow {
  const char* name;
  uint32_t flag;  // a CpuFlag
  void (*install)(DspTable& table);
};
std::span<const KernelRow> KernelRows();
inline void PrintTo(const KernelRow& row, std::ostream* os) { *os << row.name; }

// C kernels, then every row whose flag the word has, in list order: deblocking, motion compensation,
// transforms, intra prediction, each by rising flag, so a wider set overwrites a narrower one.
void InstallKernels(DspTable& table, uint32_t cpu_flags);

// Per instruction set, the installers the list refers to (each compiled in its own namespace).
#define OVX_H264D_DECLARE_ISA(ns)         \
  namespace ns {                          \
  void InstallLumaMc16(DspTable& t);      \
  void InstallLumaMc8(DspTable& t);       \
  void InstallLumaMc4(DspTable& t);       \
  void InstallChromaMc(DspTable& t);      \
  void InstallIdct(DspTable& t);          \
  void InstallDeblockLuma(DspTable& t);   \
  void InstallDeblockChroma(DspTable& t); \
  void InstallIntra(DspTable& t);         \
  void InstallIntra4x4(DspTable& t);      \
  void InstallIntra8x8(DspTable& t);      \
  }
OVX_H264D_DECLARE_ISA(sse2)
OVX_H264D_DECLARE_ISA(ssse3)
#undef OVX_H264D_DECLARE_ISA

}  // namespace ovx_h264d
