# The examples, built against the installed engine:
#   cmake -S <prefix>/share/ovx_video_engine/examples -B build -DCMAKE_PREFIX_PATH=<prefix>
#   cmake --build build
# minimal_call and krtp_call need only the engine; ovx_call also needs libjpeg (for its snapshot) and is built when it is
# found. On Windows each program's folder gets the DLLs it loads, so it runs from there.
cmake_minimum_required(VERSION 3.25)
project(ovx_video_engine_examples LANGUAGES C CXX)

find_package(ovx_video_engine REQUIRED)

add_executable(minimal_call minimal_call.c)
set_target_properties(minimal_call PROPERTIES C_STANDARD 99)
target_link_libraries(minimal_call PRIVATE ovx::video_engine)
if(WIN32)
  target_link_libraries(minimal_call PRIVATE ws2_32)  # it asks the system for free ports
endif()

# On Windows a program finds its DLLs beside it: each program gets a copy of every DLL the engine needs.
function(copy_runtime_dlls target)
  if(WIN32)
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_RUNTIME_DLLS:${target}> $<TARGET_FILE_DIR:${target}>
      COMMAND_EXPAND_LISTS)
  endif()
endfunction()
copy_runtime_dlls(minimal_call)

# The KRTP call: the application carries the packets between the ends.
find_package(Threads REQUIRED)
add_executable(krtp_call krtp_call.c)
set_target_properties(krtp_call PROPERTIES C_STANDARD 99)
target_link_libraries(krtp_call PRIVATE ovx::video_engine Threads::Threads)
copy_runtime_dlls(krtp_call)

find_package(JPEG)
if(JPEG_FOUND)
  if(WIN32)
    set(platform ovx_call/windows/call_platform.cc)
  else()
    set(platform ovx_call/posix/call_platform.cc)
  endif()
  set(sources ovx_call.cc call_setup.cc krtp_call.cc options.cc pictures.cc relay.cc snapshot.cc statistics.cc)
  list(TRANSFORM sources PREPEND ovx_call/)
  add_executable(ovx_call ${sources} ${platform})
  set_target_properties(ovx_call PROPERTIES CXX_STANDARD 20)
  target_include_directories(ovx_call PRIVATE ovx_call)
  target_link_libraries(ovx_call PRIVATE ovx::video_engine JPEG::JPEG Threads::Threads)
  copy_runtime_dlls(ovx_call)
endif()
