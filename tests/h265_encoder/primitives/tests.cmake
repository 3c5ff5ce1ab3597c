ovx_test(h265e_mode_kernels_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/mode_kernels_test.cc DEPS ovx_h265_encoder LABELS codec)
