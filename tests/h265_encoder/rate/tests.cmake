ovx_test(h265e_rate_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/bit_estimation_test.cc
  DEPS ovx_h265_encoder ovx_h265_common ovx_bitstream LABELS codec)
