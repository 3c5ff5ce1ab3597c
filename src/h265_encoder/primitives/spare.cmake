# The spare kernels: variants of the encoder's families that no table installs, in a library of their own
# that only the kernel tests and the kernel benchmark link.
ovx_library(h265_encoder_spare_kernels SOURCES ${H265E_PRIMITIVES_DIR}/spare_c.cc ${H265E_PRIMITIVES_DIR}/cost_propagate_c.cc
  DEPS ovx_h265_encoder)
ovx_simd_sources(ovx_h265_encoder_spare_kernels ISAS sse2 sse41 sse42 avx avx2 xop
                 SOURCES ${H265E_PRIMITIVES_DIR}/simd_block_spare.cc)
ovx_simd_sources(ovx_h265_encoder_spare_kernels ISAS sse2 ssse3 avx2
                 SOURCES ${H265E_PRIMITIVES_DIR}/simd_block_intra_x3.cc)
# Cost propagation and 8.8 conversions: no table holds them.
ovx_simd_sources(ovx_h265_encoder_spare_kernels ISAS sse2 ssse3 avx avx2
                 SOURCES ${H265E_PRIMITIVES_DIR}/simd_cost_propagate.cc)
# The interpolation variants of the sizes and sets no table holds.
ovx_simd_sources(ovx_h265_encoder_spare_kernels ISAS sse2 ssse3 avx2
                 SOURCES ${H265E_PRIMITIVES_DIR}/simd_pred_spare_interp.cc)
