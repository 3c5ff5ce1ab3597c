list(APPEND H265E_SOURCES rate/cu_bits.cc rate/residual_bits.cc)
