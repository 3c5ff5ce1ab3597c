list(APPEND H265E_SOURCES palette/palette.cc)
