# Compiler flags shared by every preset: SSE2 is the floor, floating point without contraction,
# warnings are errors.
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(OVX_32BIT ON)
else()
  set(OVX_32BIT OFF)
endif()

if(WIN32)
  set(OVX_OS windows)
else()
  set(OVX_OS posix)
endif()

# The 32-bit Linux build runs its programs natively where the kernel runs 32-bit programs, and under qemu-i386
# where it does not. The old-processor checks always take qemu-i386, as a processor with SSE2 and nothing later:
# an instruction beyond the floor outside a kernel chosen for the processor stops the program there.
if(CMAKE_CROSSCOMPILING AND NOT WIN32 AND OVX_32BIT)
  if(NOT DEFINED OVX_RUNS_32BIT)
    set(_ovx_probe ${CMAKE_BINARY_DIR}/CMakeFiles/ovx_runs_32bit)
    file(WRITE ${_ovx_probe}.c "int main(void) { return 0; }\n")
    try_compile(_ovx_probe_built ${CMAKE_BINARY_DIR}/CMakeFiles/ovx_runs_32bit_build SOURCES ${_ovx_probe}.c
                COPY_FILE ${_ovx_probe})
    set(_ovx_probe_ran 1)
    if(_ovx_probe_built)
      execute_process(COMMAND ${_ovx_probe} RESULT_VARIABLE _ovx_probe_ran OUTPUT_QUIET ERROR_QUIET)
    endif()
    if(_ovx_probe_ran STREQUAL "0")
      set(OVX_RUNS_32BIT ON CACHE BOOL "The kernel runs 32-bit programs")
    else()
      set(OVX_RUNS_32BIT OFF CACHE BOOL "The kernel runs 32-bit programs")
    endif()
  endif()
  if(OVX_RUNS_32BIT)
    set(CMAKE_CROSSCOMPILING_EMULATOR "")
  endif()
  find_program(OVX_QEMU_I386 qemu-i386)
  if(OVX_QEMU_I386)
    set(OVX_OLD_CPU_EMULATOR ${OVX_QEMU_I386} -cpu qemu32,-sse3)
  endif()
endif()

set(OVX_WARNINGS -Wall -Wextra -Werror -Wno-unused-parameter -Wno-missing-field-initializers)
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  # Only the fuzzers are built with clang; fields kept for layout or later use are not worth a failure there.
  list(APPEND OVX_WARNINGS -Wno-unused-private-field)
endif()
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # GCC 12 also sees overlapping copies in the standard library's own string concatenation at -O3 (i686 shows it).
  list(APPEND OVX_WARNINGS -Wno-stringop-overflow -Wno-array-bounds -Wno-maybe-uninitialized -Wno-restrict)
endif()

add_compile_options(-msse2 -mfpmath=sse -ffp-contract=off)
if(OVX_32BIT)
  # 32-bit Windows entry points do not promise a 16-byte aligned stack.
  if(WIN32)
    add_compile_options(-mstackrealign)
    # Our own programs (tests, tools, examples) take the 4 GB of address space that 64-bit Windows gives a 32-bit
    # program asking for it: under Wine, Direct3D draws in software inside the process, tens of megabytes a
    # device, and the soak's twenty renderers beside six encoders and twenty decoders would not fit in 2 GB.
    # The DLL does not choose; its host does.
    string(APPEND CMAKE_EXE_LINKER_FLAGS " -Wl,--large-address-aware")
  endif()
endif()
if(WIN32)
  # MinGW does not give a 32-byte aligned stack: never emit aligned vector moves to it.
  add_compile_options(-Wa,-muse-unaligned-vector-move)
  # The standard printf family, so that %zu and %lld mean what they mean elsewhere.
  add_compile_definitions(WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601 UNICODE _UNICODE __USE_MINGW_ANSI_STDIO=1)
  add_link_options(-static-libgcc -static-libstdc++ -static)
  # GCC checks "printf" formats against the Microsoft runtime on MinGW, though we build with the C99 stdio
  # above; the Linux presets check every format.
  add_compile_options(-Wno-format)
endif()

if(OVX_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(OVX_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

if(OVX_FUZZ)
  # Coverage feedback from every library the fuzzers reach, not only from the fuzzers' own sources.
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

if(NOT WIN32)
  # Compressed debug sections: the same debug information in a third of the disk.
  include(CheckCXXCompilerFlag)
  include(CheckLinkerFlag)
  check_cxx_compiler_flag(-gz OVX_HAVE_GZ_COMPILE)
  check_linker_flag(CXX -gz OVX_HAVE_GZ_LINK)
  if(OVX_HAVE_GZ_COMPILE AND OVX_HAVE_GZ_LINK)
    add_compile_options(-gz)
    add_link_options(-gz)
  endif()
endif()

find_program(OVX_CCACHE ccache)
if(OVX_CCACHE)
  set(CMAKE_C_COMPILER_LAUNCHER ${OVX_CCACHE})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${OVX_CCACHE})
endif()
