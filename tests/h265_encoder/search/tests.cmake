ovx_test(h265e_search_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/mv_prediction_test.cc ${CMAKE_CURRENT_LIST_DIR}/motion_comp_test.cc
          ${CMAKE_CURRENT_LIST_DIR}/motion_search_test.cc
          ${CMAKE_CURRENT_LIST_DIR}/merge_skip_test.cc ${CMAKE_CURRENT_LIST_DIR}/inter_residual_test.cc
          ${CMAKE_CURRENT_LIST_DIR}/inter_analysis_test.cc
  DEPS ovx_h265_encoder
  LABELS codec)
ovx_test(h265e_ibc_search_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ibc_search_test.cc
         ${CMAKE_CURRENT_LIST_DIR}/block_hash_rows_test.cc DEPS ovx_h265_encoder LABELS codec)
