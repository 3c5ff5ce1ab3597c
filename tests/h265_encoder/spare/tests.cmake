ovx_test(h265e_variant_kernels_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/variant_table_test.cc
  DEPS ovx_h265_encoder ovx_h265_encoder_spare_kernels LABELS codec kernel)
ovx_test(h265e_layout_variants_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/layout_variant_test.cc
  DEPS ovx_h265_encoder ovx_h265_encoder_spare_kernels LABELS codec kernel)
ovx_test(h265e_pixel_variants_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/pixel_variant_test.cc
  DEPS ovx_h265_encoder ovx_h265_encoder_spare_kernels LABELS codec kernel)
ovx_test(h265e_sample_variants_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/sample_variant_test.cc
  DEPS ovx_h265_encoder ovx_h265_encoder_spare_kernels LABELS codec kernel)
ovx_test(h265e_mc_variants_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/mc_variant_test.cc
  DEPS ovx_h265_encoder ovx_h265_encoder_spare_kernels LABELS codec kernel)
ovx_test(h265e_intra_variants_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/intra_variant_test.cc
  DEPS ovx_h265_encoder ovx_h265_encoder_spare_kernels LABELS codec kernel)
ovx_test(h265e_pixel_avg_variants_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/pixel_avg_variant_test.cc
  DEPS ovx_h265_encoder ovx_h265_encoder_spare_kernels LABELS codec kernel)
ovx_test(h265e_spare_kernels_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/spare_table_test.cc
  DEPS ovx_h265_encoder ovx_h265_encoder_spare_kernels LABELS codec kernel)
