list(APPEND H265E_SOURCES search/block_hash.cc search/hash_tables.cc search/ibc_search.cc)
