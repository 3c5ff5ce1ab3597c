list(APPEND H265E_SOURCES palette/palette.cc)
list(APPEND H265E_SOURCES palette/palette_syntax.cc)
