list(APPEND H265E_SOURCES filter/deblock.cc filter/sao.cc)
