list(APPEND H265E_SOURCES rdcost/cu_bits.cc rdcost/residual_bits.cc)
