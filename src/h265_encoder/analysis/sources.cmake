list(APPEND H265E_SOURCES analysis/lcu_records.cc)
list(APPEND H265E_SOURCES analysis/merge_skip.cc analysis/inter_cu.cc)
