ovx_simd_sources(ovx_h265_encoder ISAS sse2 ssse3 SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/content/lowres_simd.cc)
ovx_simd_sources(ovx_h265_encoder ISAS sse2 avx SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/content/plane_copy_simd.cc)
ovx_simd_sources(ovx_h265_encoder ISAS sse3 SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/content/colour_stats_simd.cc)
