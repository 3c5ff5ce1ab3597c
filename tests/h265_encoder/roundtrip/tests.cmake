# Under the thread sanitizer the two largest cases (1080p noise at QP 1, the long desktop clips) are left out:
# they take minutes there and add no thread interleaving that the others lack.
ovx_test(h265e_roundtrip_test SHARDS 5 SOURCES ${CMAKE_CURRENT_LIST_DIR}/roundtrip_test.cc
  DEPS ovx_h265_encoder ovx_h265_decoder_api ovx_h265_decoder ovx_bitstream LABELS codec threaded
  TSAN_FILTER "-RoundTripLimits.*:DesktopClipRoundTrip.*")
