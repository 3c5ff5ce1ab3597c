list(APPEND H265E_SOURCES records/lcu_records.cc records/rd_cabac_state.cc)
