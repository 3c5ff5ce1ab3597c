list(APPEND H265E_SOURCES threads/sync.cc threads/thread_pool.cc threads/slice_encoder.cc)
