ovx_simd_sources(ovx_h265_encoder ISAS sse2 SOURCES ${CMAKE_CURRENT_LIST_DIR}/lcu_edge_analyse_simd.cc)
