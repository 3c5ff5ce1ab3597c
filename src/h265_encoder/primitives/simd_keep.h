#pragma once
// Every kernel source of the encoder ends with H265E_KEEP_ROW_KERNELS(name): an array of every kernel that
// a row of the set being compiled names. It instantiates the templates that the source defines, so the tables
// and the tests can take their addresses from any other source. Only for sources compiled by ovx_simd_sources.
// A source of the spare kernels that compiles an installed source again defines its own form first.
#include "h265_encoder/primitives/kernel_rows.h"

namespace ovx_h265e {
using AnyKernel = void (*)();
}  // namespace ovx_h265e

#if defined(OVX_SIMD_ISA_sse2)
#define H265E_KEEP_sse2(...) reinterpret_cast<AnyKernel>(&sse2::__VA_ARGS__),
#else
#define H265E_KEEP_sse2(...)
#endif
#if defined(OVX_SIMD_ISA_ssse3)
#define H265E_KEEP_ssse3(...) reinterpret_cast<AnyKernel>(&ssse3::__VA_ARGS__),
#else
#define H265E_KEEP_ssse3(...)
#endif
#if defined(OVX_SIMD_ISA_sse41)
#define H265E_KEEP_sse41(...) reinterpret_cast<AnyKernel>(&sse41::__VA_ARGS__),
#else
#define H265E_KEEP_sse41(...)
#endif
#if defined(OVX_SIMD_ISA_avx)
#define H265E_KEEP_avx(...) reinterpret_cast<AnyKernel>(&avx::__VA_ARGS__),
#else
#define H265E_KEEP_avx(...)
#endif
#if defined(OVX_SIMD_ISA_avx2)
#define H265E_KEEP_avx2(...) reinterpret_cast<AnyKernel>(&avx2::__VA_ARGS__),
#else
#define H265E_KEEP_avx2(...)
#endif

#define H265E_KEEP_ROW(name, need, entry, w, h, isa, ...) H265E_KEEP_##isa(__VA_ARGS__)
#define H265E_KEEP_RECORD_ROW(name, need, portable, w, h, isa, ...) H265E_KEEP_##isa(__VA_ARGS__)

#ifndef H265E_KEEP_ROW_KERNELS
#define H265E_KEEP_ROW_KERNELS(array)                                                                                 \
  namespace ovx_h265e::OVX_SIMD_NS {                                                                                  \
  extern const AnyKernel array[];                                                                                     \
  const AnyKernel array[] = {H265E_SIMD_ROWS(H265E_KEEP_ROW) H265E_PIXEL_RECORD_ROWS(H265E_KEEP_RECORD_ROW) nullptr}; \
  }
#endif
