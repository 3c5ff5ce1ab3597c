list(APPEND H265E_SOURCES search/motion_comp.cc search/mv_prediction.cc search/motion_search.cc residual/inter_residual.cc)
