ovx_test(h265e_ratecontrol_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/rate_ctrl_test.cc ${CMAKE_CURRENT_LIST_DIR}/lcu_qp_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/rate_encode_test.cc
  DEPS ovx_h265_encoder
  LABELS codec)
