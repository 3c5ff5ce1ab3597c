list(APPEND H265E_SOURCES primitives/cpu_flags.cc primitives/small_tables.cc primitives/partition.cc primitives/transform_c.cc
                          primitives/intra_c.cc primitives/interp_c.cc primitives/stats_c.cc
                          primitives/intra_split_ref.cc)
list(APPEND H265E_SOURCES primitives/block_c.cc)
