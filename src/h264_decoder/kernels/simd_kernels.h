#pragma once
#include <ostream>
#include <span>

#include "h264_decoder/kernels/dsp.h"
#include "simd/isa.h"

namespace ovx_h264d {

// One named SIMD variant: the instruction set it needs and the slots it fills. The list drives the
// dispatch table, the table test against the C kernels and the benchmark.
struct KernelRow {
  const char* name;
  ovx::simd::Isa isa;
  void (*install)(DspTable& table);
};
std::span<const KernelRow> KernelRows();
inline void PrintTo(const KernelRow& row, std::ostream* os) { *os << row.name; }

// C kernels, then every row of the list whose instruction set the CPU has, in list order.
void InstallKernels(DspTable& table, const ovx_engine::CpuInfo& cpu);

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
  }
OVX_H264D_DECLARE_ISA(sse2)
OVX_H264D_DECLARE_ISA(ssse3)
OVX_H264D_DECLARE_ISA(avx2)
#undef OVX_H264D_DECLARE_ISA

}  // namespace ovx_h264d
