#pragma once
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <span>

#include "h264_decoder/kernels/dsp.h"

namespace ovx_h264d {

// The kernel families, installed in this order, each by rising flag.
enum class KernelFamily : uint8_t { kDeblock, kMc, kIdct, kIntra };

// One named variant: the CPU flag that selects it (0 for a C kernel), its family and the slots it fills.
// The list drives the dispatch table, the table test against the C kernels and the benchmark.
struct KernelRow {
  const char* name;
  uint32_t flag;
  KernelFamily family;
  void (*install)(DspTable& table);
};
// C kernels first, then the SIMD rows by family and, within a family, by rising flag, so that a wider
// set overwrites a narrower one.
std::span<const KernelRow> KernelRows();
inline void PrintTo(const KernelRow& row, std::ostream* os) { *os << row.name; }

// The rows of `family` whose flag the word has, in list order. Each install writes only its own group
// and never puts a C kernel back.
void InstallFamily(DspTable& table, KernelFamily family, uint32_t cpu_flags);
void init_deblock_simd(DspTable& table, uint32_t cpu_flags);
void init_mc_simd(DspTable& table, uint32_t cpu_flags);
void init_idct_simd(DspTable& table, uint32_t cpu_flags);
void init_intra_simd(DspTable& table, uint32_t cpu_flags);
// C kernels, then every row whose flag the word has.
void InstallKernels(DspTable& table, uint32_t cpu_flags);

// A row filling one slot (a field of DspTable) or two with one kernel.
#define AVCD_ROW(name, flag, family, slot, fn)                                                     \
  ::ovx_h264d::KernelRow {                                                                         \
#name, flag, ::ovx_h264d::KernelFamily::family, [](::ovx_h264d::DspTable & t) { t.slot = fn; } \
  }
#define AVCD_ROW2(name, flag, family, slot1, slot2, fn)                                                       \
  ::ovx_h264d::KernelRow {                                                                                    \
#name, flag, ::ovx_h264d::KernelFamily::family, [](::ovx_h264d::DspTable & t) { t.slot1 = t.slot2 = fn; } \
  }

// The rows of each source, as plain arrays: sources compiled per instruction set instantiate no
// library templates.
namespace c {
const KernelRow* Rows(size_t* count);
}
namespace sse2 {
const KernelRow* DeblockRows(size_t* count);
const KernelRow* LumaMcRows(size_t* count);
const KernelRow* ChromaMcRows(size_t* count);
const KernelRow* IdctRows(size_t* count);
const KernelRow* IntraRows(size_t* count);
const KernelRow* NxNRows(size_t* count);
}  // namespace sse2
namespace ssse3 {
const KernelRow* LumaMcRows(size_t* count);
const KernelRow* ChromaMcRows(size_t* count);
const KernelRow* IntraRows(size_t* count);
const KernelRow* NxNRows(size_t* count);
}  // namespace ssse3

}  // namespace ovx_h264d
