ovx_test(h265e_ibc_search_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ibc_search_test.cc DEPS ovx_h265_encoder LABELS codec)
