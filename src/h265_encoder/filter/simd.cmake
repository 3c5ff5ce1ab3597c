ovx_simd_sources(ovx_h265_encoder ISAS sse41 SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/filter/simd_deblock.cc ${CMAKE_CURRENT_SOURCE_DIR}/filter/simd_sao.cc)
