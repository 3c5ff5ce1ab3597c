# Third-party libraries. Linux builds take libjpeg-turbo and libsrtp2 from the system; every other build,
# and cm256cc everywhere, takes them from the prefix that scripts/deps fills for the preset.
set(OVX_DEPS_PREFIX "" CACHE PATH "Prefix of the dependencies built by scripts/deps for this preset")
if(OVX_DEPS_PREFIX)
  list(PREPEND CMAKE_FIND_ROOT_PATH ${OVX_DEPS_PREFIX})
  list(PREPEND CMAKE_PREFIX_PATH ${OVX_DEPS_PREFIX})
endif()

function(_ovx_import name header lib)
  find_path(${name}_INCLUDE ${header} HINTS ${OVX_DEPS_PREFIX}/include NO_CACHE)
  find_library(${name}_LIB NAMES ${lib} HINTS ${OVX_DEPS_PREFIX}/lib NO_CACHE)
  if(NOT ${name}_INCLUDE OR NOT ${name}_LIB)
    message(FATAL_ERROR "${name} not found (header ${header}, library ${lib}); run scripts/deps for this preset")
  endif()
  add_library(ovx_dep_${name} INTERFACE)
  target_include_directories(ovx_dep_${name} SYSTEM INTERFACE ${${name}_INCLUDE})
  target_link_libraries(ovx_dep_${name} INTERFACE ${${name}_LIB})
  add_library(ovx::${name} ALIAS ovx_dep_${name})
endfunction()

_ovx_import(jpeg jpeglib.h "libjpeg.a;jpeg")
_ovx_import(srtp srtp2/srtp.h "libsrtp2.a;srtp2")
_ovx_import(cm256 cm256cc/cm256.h "libcm256cc.a;cm256cc")
if(WIN32)
  target_link_libraries(ovx_dep_srtp INTERFACE ws2_32)
endif()

# The Media SDK's API headers only (they include nothing of the system, so every build can use them); the
# runtime is loaded at run time on Windows and is absent elsewhere.
set(OVX_MFX_INCLUDE /usr/include/mfx CACHE PATH "Directory of the Media SDK API headers (mfxvideo.h)")
if(NOT EXISTS ${OVX_MFX_INCLUDE}/mfxvideo.h)
  message(FATAL_ERROR "Media SDK headers not found in ${OVX_MFX_INCLUDE}; run scripts/setup (libmfx-dev)")
endif()
add_library(ovx_dep_mfx INTERFACE)
target_include_directories(ovx_dep_mfx SYSTEM INTERFACE ${OVX_MFX_INCLUDE})
add_library(ovx::mfx ALIAS ovx_dep_mfx)

set(THREADS_PREFER_PTHREAD_FLAG ON)
find_package(Threads REQUIRED)

# GoogleTest from the system's sources, so that cross builds get it too.
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
if(EXISTS /usr/src/googletest/CMakeLists.txt)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
else()
  find_package(GTest REQUIRED)
endif()

if(OVX_BENCH)
  find_package(benchmark REQUIRED)
endif()
