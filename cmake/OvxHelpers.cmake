# One folder is one target. These functions give every target the same include roots, warnings and
# output places, so that a folder's CMakeLists.txt names only its sources and what it links.
#
#   ovx_library(NAME SOURCES ... [WINDOWS_SOURCES ...] [POSIX_SOURCES ...] [DEPS ...] [PRIVATE_DEPS ...])
#       static library ovx_NAME
#   ovx_simd_sources(TARGET ISAS sse2 ssse3 avx2 ... SOURCES ...)
#       compiles each source once per instruction set, with that set's flags and OVX_SIMD_NS set to its name
#   ovx_isa_symbols_test()
#       CTest entry that fails when an object built for one instruction set defines a global or weak
#       function outside that set's namespace (scripts/check-isa-symbols, run as bin/isa_symbols, whose
#       target builds every such object); call it after every folder
#   ovx_spare_symbols_test()
#       CTest entry that fails when the product library defines or needs a function of a library of kernels
#       that no table installs (a library named *_spare_kernels; scripts/check-spare-symbols, run as
#       bin/spare_symbols); call it after every folder
#   ovx_test(NAME SOURCES ... [DEPS ...] [LABELS ...] [TIMEOUT s] [TSAN_FILTER gtest-pattern])
#       GoogleTest program bin/NAME, one CTest entry, run under the preset's emulator; under the thread
#       sanitizer only the cases matching TSAN_FILTER run (the threaded ones), when it is given; a codec,
#       kernel or packet test gets a second entry NAME_old_cpu where OVX_OLD_CPU_EMULATOR is set
#   ovx_test_timeout(TEST SECONDS)
#       sets the TIMEOUT of a CTest entry made with add_test: SECONDS is for the optimised native build, and is
#       scaled as ovx_test's are for the builds that run slower
#   ovx_fuzzer(NAME SOURCES ... [DEPS ...])   libFuzzer program; CTest replays fuzz/corpus/NAME
#   ovx_benchmark(NAME SOURCES ... [DEPS ...])
#   ovx_executable(NAME SOURCES ... [DEPS ...])

set(OVX_ROOT ${PROJECT_SOURCE_DIR})

# Instruction sets a kernel source can be compiled for. MMX forms are written on the low half of an SSE2
# register, so they compile as sse2.
set(OVX_ISA_FLAGS_sse2 -msse2)
set(OVX_ISA_FLAGS_sse3 -msse3)
set(OVX_ISA_FLAGS_ssse3 -mssse3)
set(OVX_ISA_FLAGS_sse41 -msse4.1)
set(OVX_ISA_FLAGS_sse42 -msse4.2 -mpopcnt)
set(OVX_ISA_FLAGS_avx -mavx)
set(OVX_ISA_FLAGS_avx2 -mavx2 -mbmi -mbmi2 -mlzcnt)
set(OVX_ISA_FLAGS_avx512 -mavx512f -mavx512bw -mavx512vl -mavx512dq -mbmi -mbmi2 -mlzcnt)
set(OVX_ISA_FLAGS_xop -mxop)
set(OVX_ISA_FLAGS_fma4 -mfma4)
set(OVX_ISA_FLAGS_amd3dnow -msse2 -m3dnow)  # 3DNow! forms: SSE2 bodies, the 3DNow! step on MMX registers

function(_ovx_common target)
  target_include_directories(${target} PUBLIC ${OVX_ROOT}/src ${OVX_ROOT}/include)
  target_compile_options(${target} PRIVATE ${OVX_WARNINGS})
endfunction()

function(ovx_library name)
  cmake_parse_arguments(A "" "" "SOURCES;WINDOWS_SOURCES;POSIX_SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  set(srcs ${A_SOURCES})
  if(WIN32)
    list(APPEND srcs ${A_WINDOWS_SOURCES})
  else()
    list(APPEND srcs ${A_POSIX_SOURCES})
  endif()
  add_library(ovx_${name} STATIC ${srcs})
  _ovx_common(ovx_${name})
  target_link_libraries(ovx_${name} PUBLIC ${A_DEPS} PRIVATE ${A_PRIVATE_DEPS})
  if(name MATCHES "_spare_kernels$")
    set_property(GLOBAL APPEND PROPERTY OVX_SPARE_KERNEL_LIBRARIES ovx_${name})
  endif()
endfunction()

function(ovx_simd_sources target)
  cmake_parse_arguments(A "" "" "ISAS;SOURCES" ${ARGN})
  foreach(isa IN LISTS A_ISAS)
    if(NOT DEFINED OVX_ISA_FLAGS_${isa})
      message(FATAL_ERROR "unknown instruction set ${isa}")
    endif()
    set(obj ${target}_${isa})
    if(NOT TARGET ${obj})
      add_library(${obj} OBJECT)
      _ovx_common(${obj})
      target_compile_options(${obj} PRIVATE ${OVX_ISA_FLAGS_${isa}})
      target_compile_definitions(${obj} PRIVATE OVX_SIMD_NS=${isa} OVX_SIMD_ISA_${isa}=1)
      get_target_property(deps ${target} LINK_LIBRARIES)
      if(deps)
        target_link_libraries(${obj} PRIVATE ${deps})
      endif()
      target_sources(${target} PRIVATE $<TARGET_OBJECTS:${obj}>)
      set_property(GLOBAL APPEND PROPERTY OVX_ISA_OBJECT_LIBRARIES ${obj})
      set_property(TARGET ${obj} PROPERTY OVX_ISA ${isa})
    endif()
    target_sources(${obj} PRIVATE ${A_SOURCES})
  endforeach()
endfunction()

function(ovx_isa_symbols_test)
  get_property(libs GLOBAL PROPERTY OVX_ISA_OBJECT_LIBRARIES)
  if(NOT libs)
    return()
  endif()
  set(args)
  foreach(obj IN LISTS libs)
    get_target_property(isa ${obj} OVX_ISA)
    list(APPEND args --isa=${isa} $<TARGET_OBJECTS:${obj}>)
  endforeach()
  # The check runs as bin/isa_symbols, a copy made by the target of that name, which also builds every
  # per-set object: a build of only the programs that the selected tests run then has the objects too.
  set(check ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/isa_symbols)
  add_custom_command(OUTPUT ${check} COMMAND ${CMAKE_COMMAND} -E copy ${OVX_ROOT}/scripts/check-isa-symbols ${check}
                     DEPENDS ${OVX_ROOT}/scripts/check-isa-symbols VERBATIM)
  add_custom_target(isa_symbols ALL DEPENDS ${check})
  add_dependencies(isa_symbols ${libs})
  add_test(NAME isa_symbols COMMAND ${check} ${CMAKE_NM} ${args} COMMAND_EXPAND_LISTS)
  # Labelled objects too, so that every preset runs it, whichever of its tests it otherwise selects.
  set_tests_properties(isa_symbols PROPERTIES LABELS "kernel;objects")
endfunction()

function(ovx_spare_symbols_test)
  get_property(libs GLOBAL PROPERTY OVX_SPARE_KERNEL_LIBRARIES)
  if(NOT libs OR NOT TARGET ovx_video_engine)
    return()
  endif()
  set(archives)
  foreach(lib IN LISTS libs)
    list(APPEND archives $<TARGET_FILE:${lib}>)
  endforeach()
  # As bin/isa_symbols: the copy's target builds the product and every spare library.
  set(check ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/spare_symbols)
  add_custom_command(OUTPUT ${check} COMMAND ${CMAKE_COMMAND} -E copy ${OVX_ROOT}/scripts/check-spare-symbols ${check}
                     DEPENDS ${OVX_ROOT}/scripts/check-spare-symbols VERBATIM)
  add_custom_target(spare_symbols ALL DEPENDS ${check})
  add_dependencies(spare_symbols ovx_video_engine ${libs})
  add_test(NAME spare_symbols COMMAND ${check} ${CMAKE_NM} $<TARGET_FILE:ovx_video_engine> ${archives}
           COMMAND_EXPAND_LISTS)
  set_tests_properties(spare_symbols PROPERTIES LABELS "kernel;objects")
endfunction()

function(_ovx_program name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  _ovx_common(${name})
  target_link_libraries(${name} PRIVATE ${A_DEPS})
endfunction()

# A test's limit only catches a hang. The sanitizers and emulators run the same work several times slower, up to
# twenty times on a busy machine, so their limits are three times longer; a native limit is therefore set well
# over seven times what the test takes in the optimised build.
function(ovx_test_timeout test seconds)
  if(OVX_SANITIZE OR CMAKE_CROSSCOMPILING_EMULATOR)
    math(EXPR seconds "${seconds} * 3")
  endif()
  set_tests_properties(${test} PROPERTIES TIMEOUT ${seconds})
endfunction()

# SHARDS n runs a long test as n tests side by side, each a share of its cases (the test framework's sharding);
# they are started before the short tests, so that the longest work does not come last.
function(ovx_test name)
  cmake_parse_arguments(A "" "TIMEOUT;TSAN_FILTER;SHARDS" "SOURCES;DEPS;LABELS" ${ARGN})
  _ovx_program(${name} SOURCES ${A_SOURCES} DEPS ${A_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  if(TARGET ovx_test_support)
    target_link_libraries(${name} PRIVATE ovx_test_support)
  endif()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 600)
  endif()
  if(NOT A_SHARDS)
    set(A_SHARDS 1)
  endif()
  set(args)
  if(A_TSAN_FILTER AND OVX_SANITIZE STREQUAL "thread")
    set(args --gtest_filter=${A_TSAN_FILTER})
  endif()
  # The old-processor check of a codec, kernel or packet test: the same program on an emulated processor with
  # SSE2 and nothing later (OVX_OLD_CPU_EMULATOR, set by the 32-bit Linux build).
  set(old_cpu OFF)
  if(OVX_OLD_CPU_EMULATOR AND A_LABELS MATCHES "(^|;)(codec|kernel|packet)(;|$)")
    set(old_cpu ON)
  endif()
  # A program run on an emulated processor is told so (OVX_TEST_EMULATED), so that its hang guards allow for it.
  set(emulated_env OVX_TEST_EMULATED=1)
  set(native_env)
  if(CMAKE_CROSSCOMPILING_EMULATOR MATCHES "qemu")
    set(native_env ${emulated_env})
  endif()
  math(EXPR last "${A_SHARDS} - 1")
  foreach(shard RANGE ${last})
    set(test ${name})
    set(shard_env)
    if(A_SHARDS GREATER 1)
      math(EXPR number "${shard} + 1")
      set(test ${name}_shard${number})
      set(shard_env GTEST_TOTAL_SHARDS=${A_SHARDS} GTEST_SHARD_INDEX=${shard})
    endif()
    add_test(NAME ${test} COMMAND ${name} ${args})
    set_tests_properties(${test} PROPERTIES LABELS "${A_LABELS}")
    ovx_test_timeout(${test} ${A_TIMEOUT})
    set(env ${shard_env} ${native_env})
    if(env)
      set_tests_properties(${test} PROPERTIES ENVIRONMENT "${env}")
    endif()
    set(tests ${test})
    if(old_cpu)
      add_test(NAME ${test}_old_cpu COMMAND ${OVX_OLD_CPU_EMULATOR} $<TARGET_FILE:${name}> ${args})
      math(EXPR emulated "${A_TIMEOUT} * 3")
      set(env ${shard_env} ${emulated_env})
      set_tests_properties(${test}_old_cpu PROPERTIES LABELS old_cpu TIMEOUT ${emulated} ENVIRONMENT "${env}")
      list(APPEND tests ${test}_old_cpu)
    endif()
    if(A_SHARDS GREATER 1)
      set_tests_properties(${tests} PROPERTIES COST 1000)
    endif()
  endforeach()
endfunction()

function(ovx_fuzzer name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  _ovx_program(${name} SOURCES ${A_SOURCES} DEPS ${A_DEPS})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  # The settable clock of the tests' support folder (header only).
  target_include_directories(${name} PRIVATE ${OVX_ROOT}/tests)
  set(corpus ${OVX_ROOT}/fuzz/corpus/${name})
  if(EXISTS ${corpus})
    add_test(NAME ${name}_corpus COMMAND ${name} -runs=0 ${corpus})
    set_tests_properties(${name}_corpus PROPERTIES TIMEOUT 600 LABELS fuzz)
  endif()
endfunction()

function(ovx_benchmark name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  _ovx_program(${name} SOURCES ${A_SOURCES} DEPS ${A_DEPS} benchmark::benchmark)
endfunction()

function(ovx_executable name)
  _ovx_program(${name} ${ARGN})
endfunction()

# Adds every listed folder of DIR that has a CMakeLists.txt, in the given order.
function(ovx_add_folders dir)
  foreach(folder IN LISTS ARGN)
    if(EXISTS ${dir}/${folder}/CMakeLists.txt)
      add_subdirectory(${dir}/${folder})
    endif()
  endforeach()
endfunction()
