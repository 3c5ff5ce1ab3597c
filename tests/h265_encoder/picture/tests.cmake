ovx_test(h265e_picture_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/picture_test.cc DEPS ovx_h265_encoder
         LABELS codec threaded)
