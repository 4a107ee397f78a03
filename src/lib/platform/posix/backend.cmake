# The POSIX back-end of the platform layer (Linux).
set(PLATFORM_BACKEND_DIR ${CMAKE_CURRENT_LIST_DIR})
set(_d ${CMAKE_CURRENT_LIST_DIR})
set(PLATFORM_BACKEND_SOURCES
  ${_d}/cpu_profiler.cpp
  ${_d}/crash.cpp
  ${_d}/crypto.cpp
  ${_d}/file.cpp
  ${_d}/heap.cpp
  ${_d}/local_time.cpp
  ${_d}/md5.cpp
  ${_d}/os_error.cpp
  ${_d}/process.cpp
  ${_d}/service.cpp
  ${_d}/signals.cpp
  ${_d}/socket.cpp
  ${_d}/stack.cpp
  ${_d}/stderr.cpp
  ${_d}/syslog.cpp
  ${_d}/threads.cpp
)
set(PLATFORM_BACKEND_LIBS px_ossl ${CMAKE_DL_LIBS})
set(PLATFORM_BACKEND_TESTS
  ${_d}/heap_test.cpp
  ${_d}/os_error_test.cpp
)
