ovx_test(h265e_analysis_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/lcu_records_test.cc
  ${CMAKE_CURRENT_LIST_DIR}/cu_qp_test.cc DEPS ovx_h265_encoder LABELS codec)
ovx_test(h265e_intra_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/intra_analysis_test.cc
  DEPS ovx_h265_encoder ovx_h265_decoder_api ovx_h265_decoder ovx_bitstream LABELS codec threaded)
# Replaces the global operator new to count the C++ heap: a binary of its own.
ovx_test(h265e_core_memory_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/core_memory_test.cc
  DEPS ovx_h265_encoder LABELS codec threaded)
