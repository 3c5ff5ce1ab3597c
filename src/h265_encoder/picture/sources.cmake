list(APPEND H265E_SOURCES picture/coding_tables.cc picture/encode_process.cc picture/encode_stages.cc
     picture/ref_lists.cc picture/core_stages.cc picture/slice_setup.cc picture/rate_lookahead_stages.cc)
