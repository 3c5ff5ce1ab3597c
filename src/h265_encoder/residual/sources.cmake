list(APPEND H265E_SOURCES residual/residual_ops.cc)
