ovx_test(h265e_content_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/content_test.cc DEPS ovx_h265_encoder LABELS codec)
