list(APPEND H265E_SOURCES context/memory_pool.cc context/frame.cc)
