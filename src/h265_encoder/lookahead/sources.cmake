list(APPEND H265E_SOURCES
  lookahead/lookahead.cc
  lookahead/slicetype.cc
  lookahead/lowres_cost.cc
  lookahead/lcu_edge_analyse.cc)
