list(APPEND H265E_SOURCES analysis/lcu_records.cc)
