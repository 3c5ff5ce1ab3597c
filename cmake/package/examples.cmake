# The examples, built against the installed engine:
#   cmake -S <prefix>/share/ovx_video_engine/examples -B build -DCMAKE_PREFIX_PATH=<prefix>
#   cmake --build build
# minimal_call needs only the engine; ovx_call also needs libjpeg (for its snapshot) and is built when it is
# found.
cmake_minimum_required(VERSION 3.25)
project(ovx_video_engine_examples LANGUAGES C CXX)

find_package(ovx_video_engine REQUIRED)

add_executable(minimal_call minimal_call.c)
set_target_properties(minimal_call PROPERTIES C_STANDARD 99)
target_link_libraries(minimal_call PRIVATE ovx::video_engine)
if(WIN32)
  target_link_libraries(minimal_call PRIVATE ws2_32)  # it asks the system for free ports
endif()

find_package(JPEG)
find_package(Threads)
if(JPEG_FOUND AND Threads_FOUND)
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
endif()
