ovx_simd_sources(ovx_h265_encoder ISAS sse2 ssse3 SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/content/lowres_simd.cc)
