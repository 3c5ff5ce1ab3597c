# The primitives' SIMD kernels: each source compiled once for every instruction set its rows name.
set(H265E_PRIMITIVES_DIR ${CMAKE_CURRENT_SOURCE_DIR}/primitives)
ovx_simd_sources(ovx_h265_encoder ISAS sse2 ssse3 sse41 avx avx2 SOURCES ${H265E_PRIMITIVES_DIR}/simd_pixel.cc)
ovx_simd_sources(ovx_h265_encoder ISAS sse2 ssse3 sse41 avx2 SOURCES ${H265E_PRIMITIVES_DIR}/simd_transform.cc)
ovx_simd_sources(ovx_h265_encoder ISAS ssse3 avx2 SOURCES ${H265E_PRIMITIVES_DIR}/simd_interp.cc)
ovx_simd_sources(ovx_h265_encoder ISAS sse41 SOURCES ${H265E_PRIMITIVES_DIR}/simd_quant.cc)
ovx_simd_sources(ovx_h265_encoder ISAS sse2 ssse3 avx2 SOURCES ${H265E_PRIMITIVES_DIR}/simd_coeff.cc)
ovx_simd_sources(ovx_h265_encoder ISAS avx2 SOURCES ${H265E_PRIMITIVES_DIR}/simd_average16.cc)
ovx_simd_sources(ovx_h265_encoder ISAS sse41 avx2 SOURCES ${H265E_PRIMITIVES_DIR}/simd_block_sao.cc)
ovx_simd_sources(ovx_h265_encoder ISAS sse2 sse41 avx2 SOURCES ${H265E_PRIMITIVES_DIR}/simd_block_residual.cc)
ovx_simd_sources(ovx_h265_encoder ISAS sse41 avx2 SOURCES ${H265E_PRIMITIVES_DIR}/simd_block_quant.cc)
ovx_simd_sources(ovx_h265_encoder ISAS sse2 avx SOURCES ${H265E_PRIMITIVES_DIR}/simd_block_ssim.cc)
# The SSE4.1 and AVX rows of the SSD and variance families re-encode the SSE2 ones.
ovx_simd_sources(ovx_h265_encoder ISAS sse41 avx SOURCES ${H265E_PRIMITIVES_DIR}/simd_pixel.cc)
# The SSE4.1 and AVX2 transform rows re-encode the SSE2 and SSSE3 ones.
ovx_simd_sources(ovx_h265_encoder ISAS sse41 avx2 SOURCES ${H265E_PRIMITIVES_DIR}/simd_transform.cc)
include(${H265E_PRIMITIVES_DIR}/spare.cmake)
