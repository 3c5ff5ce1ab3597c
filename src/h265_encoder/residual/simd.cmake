ovx_simd_sources(ovx_h265_encoder ISAS sse41 SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/residual/simd_edge_class.cc)
