# The primitives' SIMD kernels, each source compiled once per instruction set the kernel list names.
ovx_simd_sources(ovx_h265_encoder ISAS sse2 ssse3 avx2
                 SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/primitives/simd_pixel.cc
                         ${CMAKE_CURRENT_SOURCE_DIR}/primitives/simd_transform.cc
                         ${CMAKE_CURRENT_SOURCE_DIR}/primitives/simd_interp.cc)
