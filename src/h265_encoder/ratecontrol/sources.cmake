list(APPEND H265E_SOURCES
  ratecontrol/rate_ctrl_setup.cc
  ratecontrol/rate_ctrl_picture.cc
  ratecontrol/adaptive_quant.cc)
