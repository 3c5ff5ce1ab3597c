# The primitives' SIMD kernels: each source compiled once for every instruction set its rows name.
set(H265E_PRIMITIVES_DIR ${CMAKE_CURRENT_SOURCE_DIR}/primitives)
ovx_simd_sources(ovx_h265_encoder ISAS sse2 ssse3 avx2 SOURCES ${H265E_PRIMITIVES_DIR}/simd_pixel.cc)
ovx_simd_sources(ovx_h265_encoder ISAS sse2 ssse3 SOURCES ${H265E_PRIMITIVES_DIR}/simd_transform.cc)
ovx_simd_sources(ovx_h265_encoder ISAS sse2 ssse3 avx2 SOURCES ${H265E_PRIMITIVES_DIR}/simd_pred_interp.cc)
ovx_simd_sources(ovx_h265_encoder ISAS avx2 SOURCES ${H265E_PRIMITIVES_DIR}/simd_pred_average.cc)
ovx_simd_sources(ovx_h265_encoder ISAS sse41 SOURCES ${H265E_PRIMITIVES_DIR}/simd_quant.cc)
ovx_simd_sources(ovx_h265_encoder ISAS sse2 ssse3 avx2 SOURCES ${H265E_PRIMITIVES_DIR}/simd_coeff.cc)
ovx_simd_sources(ovx_h265_encoder ISAS avx2 SOURCES ${H265E_PRIMITIVES_DIR}/simd_average16.cc)
