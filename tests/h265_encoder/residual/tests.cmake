ovx_test(h265e_residual_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/residual_ops_test.cc DEPS ovx_h265_encoder LABELS codec)
