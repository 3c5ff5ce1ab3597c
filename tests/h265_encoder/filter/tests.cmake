ovx_test(h265e_filter_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/loop_filter_test.cc
  ${CMAKE_CURRENT_LIST_DIR}/filter_kernels_test.cc ${CMAKE_CURRENT_LIST_DIR}/sao_decision_test.cc
  DEPS ovx_h265_encoder ovx_h265_decoder LABELS codec kernel threaded
  TSAN_FILTER "LoopFilterThreaded.*")
