# What `cmake --install` puts in a prefix: the shared library (on Windows the DLL, its import library and the
# SRTP library beside it), the public headers, the examples' sources and the licences of everything linked into
# the library; and a CMake package, ovx::video_engine, with (on Linux) a pkg-config file, so that an outside
# project finds it. On Windows `cpack -G ZIP` in the build folder zips that same tree.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(OVX_PACKAGE_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/ovx_video_engine)
set(OVX_PACKAGE_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/ovx_video_engine)
set(OVX_PACKAGE_EXAMPLES_DIR ${CMAKE_INSTALL_DATADIR}/ovx_video_engine/examples)

set_target_properties(ovx_video_engine PROPERTIES EXPORT_NAME video_engine)
install(TARGETS ovx_video_engine EXPORT ovx_video_engineTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
# The DLLs the engine's DLL loads as it starts, besides Windows' own: the package names them, so that
# $<TARGET_RUNTIME_DLLS:app> copies them along with the engine.
set(OVX_PACKAGE_RUNTIME_DLLS "")
if(TARGET OVX_Srtp_ALG)
  # Loaded by the engine, never linked by its users: the DLL without its import library.
  install(FILES $<TARGET_FILE:OVX_Srtp_ALG> DESTINATION ${CMAKE_INSTALL_BINDIR})
  list(APPEND OVX_PACKAGE_RUNTIME_DLLS OVX_Srtp_ALG.dll)
endif()
if(WIN32)
  # The export table as a module-definition file, for toolchains that make their own import library, and
  # the import library of the other toolchain's format (lib/ovx_video_engine.lib) where the LLVM tools are
  # at hand. cmake/exports.txt is what scripts/check-exports holds the DLL to.
  file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/exports.txt _ovx_exports REGEX "^[^#]")
  list(JOIN _ovx_exports "\n  " _ovx_exports)
  set(_ovx_def ${PROJECT_BINARY_DIR}/package/ovx_video_engine.def)
  file(CONFIGURE OUTPUT ${_ovx_def} CONTENT "LIBRARY ovx_video_engine.dll\nEXPORTS\n  ${_ovx_exports}\n")
  install(FILES ${_ovx_def} DESTINATION ${CMAKE_INSTALL_LIBDIR})
  find_program(OVX_LLVM_DLLTOOL NAMES llvm-dlltool llvm-dlltool-14)
  if(OVX_LLVM_DLLTOOL)
    if(CMAKE_SIZEOF_VOID_P EQUAL 4)
      set(_ovx_machine i386)
    else()
      set(_ovx_machine i386:x86-64)
    endif()
    set(_ovx_lib ${PROJECT_BINARY_DIR}/package/ovx_video_engine.lib)
    add_custom_command(OUTPUT ${_ovx_lib}
      COMMAND ${OVX_LLVM_DLLTOOL} -m ${_ovx_machine} -D ovx_video_engine.dll -d ${_ovx_def} -l ${_ovx_lib}
      DEPENDS ${_ovx_def} ${CMAKE_CURRENT_LIST_DIR}/exports.txt
      COMMENT "Import library of ovx_video_engine.dll in the COFF short-import format")
    add_custom_target(ovx_video_engine_import_lib DEPENDS ${_ovx_lib})
    add_dependencies(ovx_video_engine ovx_video_engine_import_lib)
    install(FILES ${_ovx_lib} DESTINATION ${CMAKE_INSTALL_LIBDIR})
  else()
    message(STATUS "llvm-dlltool not found: the package carries no lib/ovx_video_engine.lib")
  endif()
endif()
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/ovx DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

install(EXPORT ovx_video_engineTargets NAMESPACE ovx:: DESTINATION ${OVX_PACKAGE_CMAKE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/package/ovx_video_engineConfig.cmake.in
  ${PROJECT_BINARY_DIR}/package/ovx_video_engineConfig.cmake INSTALL_DESTINATION ${OVX_PACKAGE_CMAKE_DIR})
# The version file also refuses a package built for another pointer size.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/package/ovx_video_engineConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/package/ovx_video_engineConfig.cmake
  ${PROJECT_BINARY_DIR}/package/ovx_video_engineConfigVersion.cmake DESTINATION ${OVX_PACKAGE_CMAKE_DIR})

if(NOT WIN32)
  # Relocatable: the prefix is found from the file's own place. The library's name has no "lib" prefix, so it
  # is given by its path rather than by -l.
  file(RELATIVE_PATH OVX_PACKAGE_PC_PREFIX /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
  string(REGEX REPLACE "/$" "" OVX_PACKAGE_PC_PREFIX "${OVX_PACKAGE_PC_PREFIX}")
  configure_file(${CMAKE_CURRENT_LIST_DIR}/package/ovx_video_engine.pc.in
    ${PROJECT_BINARY_DIR}/package/ovx_video_engine.pc.in @ONLY)
  file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/package/ovx_video_engine.pc
    INPUT ${PROJECT_BINARY_DIR}/package/ovx_video_engine.pc.in)
  install(FILES ${PROJECT_BINARY_DIR}/package/ovx_video_engine.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endif()

# The examples, with a project that builds them against the installed package.
install(FILES ${PROJECT_SOURCE_DIR}/examples/minimal_call.c ${PROJECT_SOURCE_DIR}/examples/krtp_call/krtp_call.c
  DESTINATION ${OVX_PACKAGE_EXAMPLES_DIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/ovx_call DESTINATION ${OVX_PACKAGE_EXAMPLES_DIR}
  PATTERN CMakeLists.txt EXCLUDE)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/package/examples.cmake DESTINATION ${OVX_PACKAGE_EXAMPLES_DIR}
  RENAME CMakeLists.txt)

# Licences of the libraries linked into the shipped files. The cross builds compile them from the sources that
# scripts/deps fetched; the Linux builds take libjpeg-turbo and libsrtp2 from the system's packages, whose
# copyright files carry the licences. Windows builds also link the MinGW-w64 runtime (winpthreads among it) and
# the compiler's runtime.
function(_ovx_licence name)
  set(found "")
  foreach(candidate IN LISTS ARGN)
    file(GLOB matches ${candidate})
    if(matches)
      list(GET matches 0 found)
      break()
    endif()
  endforeach()
  if(NOT found)
    # The build itself does not need it; the package test fails on the missing text.
    message(WARNING "no licence text for ${name} (looked for ${ARGN}); run scripts/deps for this preset")
    return()
  endif()
  install(FILES ${found} DESTINATION ${OVX_PACKAGE_DOC_DIR}/licences RENAME ${name}.txt)
endfunction()

get_filename_component(_ovx_dep_sources ${OVX_DEPS_PREFIX}/../src ABSOLUTE)
_ovx_licence(cm256cc ${_ovx_dep_sources}/libcm256cc-*/LICENSE)
# cm256cc's sources carry their own notice besides the licence file of the release; it goes along as it stands.
file(GLOB _ovx_cm256_header ${_ovx_dep_sources}/libcm256cc-*/cm256.h)
if(_ovx_cm256_header)
  list(GET _ovx_cm256_header 0 _ovx_cm256_header)
  file(READ ${_ovx_cm256_header} _ovx_cm256_text LIMIT 8192)
  string(FIND "${_ovx_cm256_text}" "*/" _ovx_cm256_end)
  if(_ovx_cm256_text MATCHES "^/\\*" AND _ovx_cm256_end GREATER 0)
    string(SUBSTRING "${_ovx_cm256_text}" 2 ${_ovx_cm256_end} _ovx_cm256_notice)
    string(REGEX REPLACE "\\*/$" "" _ovx_cm256_notice "${_ovx_cm256_notice}")
    file(WRITE ${PROJECT_BINARY_DIR}/package/cm256cc-notice.txt "${_ovx_cm256_notice}")
    install(FILES ${PROJECT_BINARY_DIR}/package/cm256cc-notice.txt DESTINATION ${OVX_PACKAGE_DOC_DIR}/licences)
  endif()
endif()
if(CMAKE_CROSSCOMPILING)
  _ovx_licence(libjpeg-turbo ${_ovx_dep_sources}/libjpeg-turbo-*/LICENSE.md)
  _ovx_licence(libjpeg-turbo-ijg ${_ovx_dep_sources}/libjpeg-turbo-*/README.ijg)
  _ovx_licence(libsrtp2 ${_ovx_dep_sources}/libsrtp2-*/LICENSE)
else()
  _ovx_licence(libjpeg-turbo /usr/share/doc/libjpeg62-turbo-dev/copyright
    ${_ovx_dep_sources}/libjpeg-turbo-*/LICENSE.md)
  _ovx_licence(libsrtp2 /usr/share/doc/libsrtp2-dev/copyright ${_ovx_dep_sources}/libsrtp2-*/LICENSE)
endif()
if(WIN32)
  string(REPLACE "_" "-" _ovx_mingw_arch ${CMAKE_SYSTEM_PROCESSOR})
  _ovx_licence(mingw-w64-runtime /usr/share/doc/mingw-w64-${_ovx_mingw_arch}-dev/copyright
    /usr/share/doc/mingw-w64-common/copyright)
  # The compiler's own runtime (libgcc, libstdc++) is linked in statically too; it comes under GCC's runtime
  # library exception, which this text carries.
  _ovx_licence(gcc-runtime /usr/share/doc/gcc-mingw-w64-base/copyright)
endif()

set(CPACK_PACKAGE_NAME ovx_video_engine)
set(CPACK_PACKAGE_VENDOR "OVX developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_FILE_NAME ovx_video_engine-${PROJECT_VERSION}-${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR})
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES OFF)
include(CPack)
