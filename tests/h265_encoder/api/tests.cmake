ovx_test(h265e_api_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/api_test.cc DEPS ovx_h265_encoder LABELS codec threaded)
