#pragma once
// Every kernel source of the encoder ends with H264E_KEEP_ROW_KERNELS(name): an array of every kernel
// that an installed row of the set being compiled names. It instantiates
// the templates that the source defines, so the tables and the tests can take their addresses from any other source.
// Only for sources compiled by ovx_simd_sources.
#include "h264_encoder/dsp/simd_rows.h"

namespace ovx_h264e {
using AnyKernel = void (*)();
}  // namespace ovx_h264e

#if defined(OVX_SIMD_ISA_sse2)
#define H264E_KEEP_sse2(...) reinterpret_cast<AnyKernel>(&sse2::__VA_ARGS__),
#else
#define H264E_KEEP_sse2(...)
#endif
#if defined(OVX_SIMD_ISA_ssse3)
#define H264E_KEEP_ssse3(...) reinterpret_cast<AnyKernel>(&ssse3::__VA_ARGS__),
#else
#define H264E_KEEP_ssse3(...)
#endif
#if defined(OVX_SIMD_ISA_sse41)
#define H264E_KEEP_sse41(...) reinterpret_cast<AnyKernel>(&sse41::__VA_ARGS__),
#else
#define H264E_KEEP_sse41(...)
#endif
#if defined(OVX_SIMD_ISA_avx)
#define H264E_KEEP_avx(...) reinterpret_cast<AnyKernel>(&avx::__VA_ARGS__),
#else
#define H264E_KEEP_avx(...)
#endif
#if defined(OVX_SIMD_ISA_xop)
#define H264E_KEEP_xop(...) reinterpret_cast<AnyKernel>(&xop::__VA_ARGS__),
#else
#define H264E_KEEP_xop(...)
#endif
#if defined(OVX_SIMD_ISA_avx2)
#define H264E_KEEP_avx2(...) reinterpret_cast<AnyKernel>(&avx2::__VA_ARGS__),
#else
#define H264E_KEEP_avx2(...)
#endif
#if defined(OVX_SIMD_ISA_avx512)
#define H264E_KEEP_avx512(...) reinterpret_cast<AnyKernel>(&avx512::__VA_ARGS__),
#else
#define H264E_KEEP_avx512(...)
#endif

// A source that compiles an installed kernel source again, for a set that no table installs, names that set's
// rows here before it includes it.
#ifndef H264E_KEEP_MORE_ROWS
#define H264E_KEEP_MORE_ROWS(ROW)
#endif

// The guards only call kernels that other rows keep.
#define H264E_KEEP_line_guard(...)
#define H264E_KEEP_ROW(name, entry, need, avoid, isa, ...) H264E_KEEP_##isa(__VA_ARGS__)

#define H264E_KEEP_ROW_KERNELS(array)                                                                       \
  namespace ovx_h264e::OVX_SIMD_NS {                                                                        \
  extern const AnyKernel array[];                                                                           \
  const AnyKernel array[] = {H264E_SIMD_ROWS(H264E_KEEP_ROW) H264E_KEEP_MORE_ROWS(H264E_KEEP_ROW) nullptr}; \
  }
