list(APPEND H265E_SOURCES analysis/intra_analysis.cc analysis/lcu_encode.cc analysis/core_stages.cc)
list(APPEND H265E_SOURCES analysis/merge_skip.cc analysis/inter_cu.cc analysis/inter_analysis.cc)
list(APPEND H265E_SOURCES analysis/lcu_prepare.cc)
list(APPEND H265E_SOURCES analysis/cu_qp.cc analysis/inter_residual.cc)
