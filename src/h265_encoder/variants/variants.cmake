# Kernel variants that no table of the encoder installs, in a library of their own that only their table
# test and the kernel benchmark link. Each row has a portable form that defines its result.
set(H265E_VARIANTS_DIR ${CMAKE_CURRENT_LIST_DIR})
ovx_library(h265_encoder_variant_kernels SOURCES ${H265E_VARIANTS_DIR}/variants_c.cc DEPS ovx_h265_encoder)
ovx_simd_sources(ovx_h265_encoder_variant_kernels ISAS avx2 SOURCES ${H265E_VARIANTS_DIR}/simd_sad.cc)
ovx_simd_sources(ovx_h265_encoder_variant_kernels ISAS sse3 avx avx2 SOURCES ${H265E_VARIANTS_DIR}/simd_sad_multi.cc)
ovx_simd_sources(ovx_h265_encoder_variant_kernels ISAS sse2 ssse3 sse41 avx xop avx2
  SOURCES ${H265E_VARIANTS_DIR}/simd_hadamard.cc)
ovx_simd_sources(ovx_h265_encoder_variant_kernels ISAS sse2 avx2 SOURCES ${H265E_VARIANTS_DIR}/simd_transform.cc)
ovx_simd_sources(ovx_h265_encoder_variant_kernels ISAS sse2 SOURCES ${H265E_VARIANTS_DIR}/simd_transpose.cc)
target_sources(ovx_h265_encoder_variant_kernels PRIVATE ${H265E_VARIANTS_DIR}/layout_c.cc)
ovx_simd_sources(ovx_h265_encoder_variant_kernels ISAS sse2 ssse3 avx SOURCES ${H265E_VARIANTS_DIR}/simd_layout.cc)
target_sources(ovx_h265_encoder_variant_kernels PRIVATE ${H265E_VARIANTS_DIR}/integral_c.cc)
ovx_simd_sources(ovx_h265_encoder_variant_kernels ISAS sse2 ssse3 sse41 avx avx2 SOURCES
  ${H265E_VARIANTS_DIR}/simd_integral.cc)
target_sources(ovx_h265_encoder_variant_kernels PRIVATE ${H265E_VARIANTS_DIR}/pixel_c.cc)
ovx_simd_sources(ovx_h265_encoder_variant_kernels ISAS sse41 avx2 SOURCES ${H265E_VARIANTS_DIR}/simd_weight.cc
  ${H265E_VARIANTS_DIR}/simd_pixel_diff.cc ${H265E_VARIANTS_DIR}/simd_sao.cc)
ovx_simd_sources(ovx_h265_encoder_variant_kernels ISAS sse2 avx SOURCES ${H265E_VARIANTS_DIR}/simd_ssim.cc)
ovx_simd_sources(ovx_h265_encoder_variant_kernels ISAS ssse3 avx2 SOURCES ${H265E_VARIANTS_DIR}/simd_downscale.cc)
ovx_simd_sources(ovx_h265_encoder_variant_kernels ISAS avx xop avx2 SOURCES ${H265E_VARIANTS_DIR}/simd_var.cc)
ovx_simd_sources(ovx_h265_encoder_variant_kernels ISAS ssse3 sse41 avx2 SOURCES ${H265E_VARIANTS_DIR}/simd_average.cc)
ovx_simd_sources(ovx_h265_encoder_variant_kernels ISAS sse2 avx2 SOURCES ${H265E_VARIANTS_DIR}/simd_chroma_horz.cc)
ovx_simd_sources(ovx_h265_encoder_variant_kernels ISAS sse2 ssse3 SOURCES ${H265E_VARIANTS_DIR}/simd_avg_weight.cc)
target_sources(ovx_h265_encoder_variant_kernels PRIVATE ${H265E_VARIANTS_DIR}/intra_all_c.cc
  ${H265E_VARIANTS_DIR}/stats_c.cc ${H265E_VARIANTS_DIR}/sample_copy_c.cc)
ovx_simd_sources(ovx_h265_encoder_variant_kernels ISAS sse41 SOURCES ${H265E_VARIANTS_DIR}/simd_intra_all.cc)
ovx_simd_sources(ovx_h265_encoder_variant_kernels ISAS sse2 ssse3 avx xop avx2 SOURCES
  ${H265E_VARIANTS_DIR}/simd_stats.cc)
ovx_simd_sources(ovx_h265_encoder_variant_kernels ISAS sse2 sse41 avx2 SOURCES
  ${H265E_VARIANTS_DIR}/simd_sample_copy.cc)
target_sources(ovx_h265_encoder_variant_kernels PRIVATE ${H265E_VARIANTS_DIR}/sea_c.cc)
ovx_simd_sources(ovx_h265_encoder_variant_kernels ISAS sse2 ssse3 avx avx2 SOURCES ${H265E_VARIANTS_DIR}/simd_sea.cc)
target_sources(ovx_h265_encoder_variant_kernels PRIVATE ${H265E_VARIANTS_DIR}/mc_c.cc)
ovx_simd_sources(ovx_h265_encoder_variant_kernels ISAS sse2 ssse3 avx2 SOURCES ${H265E_VARIANTS_DIR}/simd_mc.cc)
ovx_simd_sources(ovx_h265_encoder_variant_kernels ISAS avx2 SOURCES ${H265E_VARIANTS_DIR}/simd_intra_angular.cc)
ovx_simd_sources(ovx_h265_encoder_variant_kernels ISAS sse2 ssse3 avx2 SOURCES ${H265E_VARIANTS_DIR}/simd_pixel_avg.cc
  ${H265E_VARIANTS_DIR}/simd_pixel_avg2.cc)
