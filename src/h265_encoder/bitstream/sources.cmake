list(APPEND H265E_SOURCES bitstream/cabac.cc bitstream/nal_writer.cc)
