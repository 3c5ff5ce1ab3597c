ovx_test(h265e_bitstream_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/nal_writer_test.cc ${CMAKE_CURRENT_LIST_DIR}/cabac_test.cc
  DEPS ovx_h265_encoder ovx_h265_decoder ovx_bitstream
  LABELS codec)
