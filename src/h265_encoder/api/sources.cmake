list(APPEND H265E_SOURCES api/h265e.cc api/instance.cc api/kernel_setup.cc)
