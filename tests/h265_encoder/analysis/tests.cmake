ovx_test(h265e_analysis_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/lcu_records_test.cc DEPS ovx_h265_encoder LABELS codec)
