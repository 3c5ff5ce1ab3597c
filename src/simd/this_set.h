#pragma once
// Row lists name the instruction set of each variant. A source compiled once per set defines, from one
// list, only the variants of the set it is being compiled for:
//
//   #define DEFINE_ROW(name, w, h, isa) OVX_IN_THIS_SET(isa, int name(...) { return Body<w, h>(...); })
//   SOME_ROWS(DEFINE_ROW)
//
// so that one body serves every row and no variant is built with another set's flags.
#define OVX_IN_THIS_SET(isa, ...) OVX_IN_THIS_SET_##isa(__VA_ARGS__)

#define OVX_KEEP_IN_SET_(...) __VA_ARGS__
#define OVX_DROP_IN_SET_(...)

#if defined(OVX_SIMD_ISA_sse2)
#define OVX_IN_THIS_SET_sse2 OVX_KEEP_IN_SET_
#else
#define OVX_IN_THIS_SET_sse2 OVX_DROP_IN_SET_
#endif
#if defined(OVX_SIMD_ISA_sse3)
#define OVX_IN_THIS_SET_sse3 OVX_KEEP_IN_SET_
#else
#define OVX_IN_THIS_SET_sse3 OVX_DROP_IN_SET_
#endif
#if defined(OVX_SIMD_ISA_ssse3)
#define OVX_IN_THIS_SET_ssse3 OVX_KEEP_IN_SET_
#else
#define OVX_IN_THIS_SET_ssse3 OVX_DROP_IN_SET_
#endif
#if defined(OVX_SIMD_ISA_sse41)
#define OVX_IN_THIS_SET_sse41 OVX_KEEP_IN_SET_
#else
#define OVX_IN_THIS_SET_sse41 OVX_DROP_IN_SET_
#endif
#if defined(OVX_SIMD_ISA_sse42)
#define OVX_IN_THIS_SET_sse42 OVX_KEEP_IN_SET_
#else
#define OVX_IN_THIS_SET_sse42 OVX_DROP_IN_SET_
#endif
#if defined(OVX_SIMD_ISA_avx)
#define OVX_IN_THIS_SET_avx OVX_KEEP_IN_SET_
#else
#define OVX_IN_THIS_SET_avx OVX_DROP_IN_SET_
#endif
#if defined(OVX_SIMD_ISA_avx2)
#define OVX_IN_THIS_SET_avx2 OVX_KEEP_IN_SET_
#else
#define OVX_IN_THIS_SET_avx2 OVX_DROP_IN_SET_
#endif
#if defined(OVX_SIMD_ISA_avx512)
#define OVX_IN_THIS_SET_avx512 OVX_KEEP_IN_SET_
#else
#define OVX_IN_THIS_SET_avx512 OVX_DROP_IN_SET_
#endif
#if defined(OVX_SIMD_ISA_xop)
#define OVX_IN_THIS_SET_xop OVX_KEEP_IN_SET_
#else
#define OVX_IN_THIS_SET_xop OVX_DROP_IN_SET_
#endif
#if defined(OVX_SIMD_ISA_fma4)
#define OVX_IN_THIS_SET_fma4 OVX_KEEP_IN_SET_
#else
#define OVX_IN_THIS_SET_fma4 OVX_DROP_IN_SET_
#endif
