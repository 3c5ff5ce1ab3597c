ovx_test(h265e_roundtrip_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/roundtrip_test.cc
  DEPS ovx_h265_encoder ovx_h265_decoder_api ovx_h265_decoder ovx_bitstream LABELS codec threaded)
