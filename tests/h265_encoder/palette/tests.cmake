ovx_test(h265e_palette_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/palette_test.cc DEPS ovx_h265_encoder LABELS codec)
