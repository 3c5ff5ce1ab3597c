ovx_test(h265e_picture_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/picture_test.cc DEPS ovx_h265_encoder
         LABELS codec threaded)
ovx_test(h265e_headers_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/headers_test.cc
         DEPS ovx_h265_encoder ovx_h265_decoder LABELS codec)
ovx_test(h265e_stages_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/stages_test.cc ${CMAKE_CURRENT_LIST_DIR}/../lookahead/lookahead_harness.cc
  DEPS ovx_h265_encoder
  LABELS codec)
