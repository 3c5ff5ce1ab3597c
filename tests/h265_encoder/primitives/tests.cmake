ovx_test(h265e_primitives_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/table_test.cc ${CMAKE_CURRENT_LIST_DIR}/kernels_test.cc
          ${CMAKE_CURRENT_LIST_DIR}/decoder_match_test.cc ${CMAKE_CURRENT_LIST_DIR}/setup_test.cc
  DEPS ovx_h265_encoder ovx_h265_decoder ovx_h265_encoder_spare_kernels
  LABELS codec kernel)
ovx_test(h265e_mode_kernels_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/mode_kernels_test.cc DEPS ovx_h265_encoder LABELS codec)
ovx_test(h265e_tier_stream_test SHARDS 3 SOURCES ${CMAKE_CURRENT_LIST_DIR}/tier_stream_test.cc DEPS ovx_h265_encoder
  LABELS codec threaded)
