list(APPEND H265E_SOURCES bitstream/cabac.cc bitstream/nal_writer.cc bitstream/ctu_syntax.cc bitstream/ctu_tree_syntax.cc
     bitstream/ctu_residual_syntax.cc bitstream/ctu_palette_syntax.cc bitstream/coeff_cost.cc bitstream/palette_syntax.cc)
