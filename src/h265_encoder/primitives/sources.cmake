list(APPEND H265E_SOURCES primitives/partition.cc)
