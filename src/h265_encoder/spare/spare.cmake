# The kernel rows that no table of the encoder installs: variants of its families in other sizes, forms and
# instruction sets, kept beside the portable form that defines each result, with the cost-propagation and 8.8
# conversion kernels and the fixed table of split-reference intra predictors. One library, linked by the kernel
# tests and the kernel benchmark only; the product never links it.
set(H265E_SPARE_DIR ${CMAKE_CURRENT_LIST_DIR})
ovx_library(h265_encoder_spare_kernels
  SOURCES ${H265E_SPARE_DIR}/spare_c.cc ${H265E_SPARE_DIR}/cost_propagate_c.cc ${H265E_SPARE_DIR}/variants_c.cc
          ${H265E_SPARE_DIR}/intra_fixed_table.cc ${H265E_SPARE_DIR}/intra_fixed_table_c.cc
  DEPS ovx_h265_encoder)
ovx_simd_sources(ovx_h265_encoder_spare_kernels ISAS sse2 sse41 sse42 avx avx2 xop
                 SOURCES ${H265E_SPARE_DIR}/simd_block_spare.cc)
ovx_simd_sources(ovx_h265_encoder_spare_kernels ISAS sse2 ssse3 avx2 SOURCES ${H265E_SPARE_DIR}/simd_block_intra_x3.cc)
# Cost propagation and 8.8 conversions.
ovx_simd_sources(ovx_h265_encoder_spare_kernels ISAS sse2 ssse3 avx avx2 SOURCES ${H265E_SPARE_DIR}/simd_cost_propagate.cc)
# The interpolation variants of the sizes and sets no table holds.
ovx_simd_sources(ovx_h265_encoder_spare_kernels ISAS sse2 ssse3 avx2 SOURCES ${H265E_SPARE_DIR}/simd_pred_spare_interp.cc)
ovx_simd_sources(ovx_h265_encoder_spare_kernels ISAS avx2 SOURCES ${H265E_SPARE_DIR}/simd_sad.cc)
ovx_simd_sources(ovx_h265_encoder_spare_kernels ISAS sse3 avx avx2 SOURCES ${H265E_SPARE_DIR}/simd_sad_multi.cc)
ovx_simd_sources(ovx_h265_encoder_spare_kernels ISAS sse2 ssse3 sse41 avx xop avx2
  SOURCES ${H265E_SPARE_DIR}/simd_hadamard.cc)
ovx_simd_sources(ovx_h265_encoder_spare_kernels ISAS sse2 avx2 SOURCES ${H265E_SPARE_DIR}/simd_transform.cc)
ovx_simd_sources(ovx_h265_encoder_spare_kernels ISAS sse2 SOURCES ${H265E_SPARE_DIR}/simd_transpose.cc)
target_sources(ovx_h265_encoder_spare_kernels PRIVATE ${H265E_SPARE_DIR}/layout_c.cc)
ovx_simd_sources(ovx_h265_encoder_spare_kernels ISAS sse2 ssse3 avx SOURCES ${H265E_SPARE_DIR}/simd_layout.cc)
target_sources(ovx_h265_encoder_spare_kernels PRIVATE ${H265E_SPARE_DIR}/integral_c.cc)
ovx_simd_sources(ovx_h265_encoder_spare_kernels ISAS sse2 ssse3 sse41 avx avx2 SOURCES
  ${H265E_SPARE_DIR}/simd_integral.cc)
target_sources(ovx_h265_encoder_spare_kernels PRIVATE ${H265E_SPARE_DIR}/pixel_c.cc)
ovx_simd_sources(ovx_h265_encoder_spare_kernels ISAS sse41 avx2 SOURCES ${H265E_SPARE_DIR}/simd_weight.cc
  ${H265E_SPARE_DIR}/simd_pixel_diff.cc ${H265E_SPARE_DIR}/simd_sao.cc)
ovx_simd_sources(ovx_h265_encoder_spare_kernels ISAS sse2 avx SOURCES ${H265E_SPARE_DIR}/simd_ssim.cc)
ovx_simd_sources(ovx_h265_encoder_spare_kernels ISAS ssse3 avx2 SOURCES ${H265E_SPARE_DIR}/simd_downscale.cc)
ovx_simd_sources(ovx_h265_encoder_spare_kernels ISAS avx xop avx2 SOURCES ${H265E_SPARE_DIR}/simd_var.cc)
ovx_simd_sources(ovx_h265_encoder_spare_kernels ISAS ssse3 sse41 avx2 SOURCES ${H265E_SPARE_DIR}/simd_average.cc)
ovx_simd_sources(ovx_h265_encoder_spare_kernels ISAS sse2 avx2 SOURCES ${H265E_SPARE_DIR}/simd_chroma_horz.cc)
ovx_simd_sources(ovx_h265_encoder_spare_kernels ISAS sse2 ssse3 SOURCES ${H265E_SPARE_DIR}/simd_avg_weight.cc)
target_sources(ovx_h265_encoder_spare_kernels PRIVATE ${H265E_SPARE_DIR}/intra_all_c.cc
  ${H265E_SPARE_DIR}/stats_c.cc ${H265E_SPARE_DIR}/sample_copy_c.cc)
ovx_simd_sources(ovx_h265_encoder_spare_kernels ISAS sse41 SOURCES ${H265E_SPARE_DIR}/simd_intra_all.cc)
ovx_simd_sources(ovx_h265_encoder_spare_kernels ISAS sse2 ssse3 avx xop avx2 SOURCES
  ${H265E_SPARE_DIR}/simd_stats.cc)
ovx_simd_sources(ovx_h265_encoder_spare_kernels ISAS sse2 sse41 avx2 SOURCES
  ${H265E_SPARE_DIR}/simd_sample_copy.cc)
target_sources(ovx_h265_encoder_spare_kernels PRIVATE ${H265E_SPARE_DIR}/sea_c.cc)
ovx_simd_sources(ovx_h265_encoder_spare_kernels ISAS sse2 ssse3 avx avx2 SOURCES ${H265E_SPARE_DIR}/simd_sea.cc)
target_sources(ovx_h265_encoder_spare_kernels PRIVATE ${H265E_SPARE_DIR}/mc_c.cc)
ovx_simd_sources(ovx_h265_encoder_spare_kernels ISAS sse2 ssse3 avx2 SOURCES ${H265E_SPARE_DIR}/simd_mc.cc)
ovx_simd_sources(ovx_h265_encoder_spare_kernels ISAS avx2 SOURCES ${H265E_SPARE_DIR}/simd_intra_angular.cc)
ovx_simd_sources(ovx_h265_encoder_spare_kernels ISAS sse2 ssse3 avx2 SOURCES ${H265E_SPARE_DIR}/simd_pixel_avg.cc
  ${H265E_SPARE_DIR}/simd_pixel_avg2.cc)
# The lowres downscale in the XOP encoding, from the installed source.
ovx_simd_sources(ovx_h265_encoder_spare_kernels ISAS xop SOURCES ${H265E_SPARE_DIR}/simd_lowres_xop.cc)
# The pixel kernels' unstored rows, from the installed source.
ovx_simd_sources(ovx_h265_encoder_spare_kernels ISAS sse2 avx avx2 SOURCES ${H265E_SPARE_DIR}/simd_pixel_unstored.cc)
# The averages and intra kernels that no entry holds, and the fixed table's kernels, from the installed sources.
ovx_simd_sources(ovx_h265_encoder_spare_kernels ISAS avx2 SOURCES ${H265E_SPARE_DIR}/simd_pred_average_spare.cc)
ovx_simd_sources(ovx_h265_encoder_spare_kernels ISAS sse2 ssse3 sse41 avx avx2
                 SOURCES ${H265E_SPARE_DIR}/simd_pred_intra_spare.cc)
# The DST kernels in AVX2, from the installed source.
ovx_simd_sources(ovx_h265_encoder_spare_kernels ISAS avx2 SOURCES ${H265E_SPARE_DIR}/simd_transform_spare.cc)
