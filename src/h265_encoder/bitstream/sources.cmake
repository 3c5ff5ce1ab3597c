list(APPEND H265E_SOURCES bitstream/cabac.cc)
