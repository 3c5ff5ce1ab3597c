ovx_test(h265e_threads_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/thread_pool_test.cc ${CMAKE_CURRENT_LIST_DIR}/slice_encoder_test.cc
  DEPS ovx_h265_encoder ovx_h265_decoder ovx_bitstream
  LABELS codec threaded)
