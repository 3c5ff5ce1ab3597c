ovx_test(h265e_lookahead_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/lookahead_test.cc ${CMAKE_CURRENT_LIST_DIR}/lcu_edge_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/lookahead_harness.cc
  DEPS ovx_h265_encoder
  LABELS codec)
