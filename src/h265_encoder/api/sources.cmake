list(APPEND H265E_SOURCES api/memory_pool.cc)
