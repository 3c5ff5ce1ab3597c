list(APPEND H265E_SOURCES search/motion_comp.cc search/mv_prediction.cc search/motion_search.cc)
list(APPEND H265E_SOURCES search/block_hash.cc search/block_hash_rows.cc search/block_hash_sse2.cc search/hash_tables.cc search/ibc_search.cc)
# The portable kernels of the mode decisions that the searches and deciders call.
list(APPEND H265E_SOURCES primitives/mode_kernels.cc)
list(APPEND H265E_SOURCES analysis/ibc_decisions.cc)
