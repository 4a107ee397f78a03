# The Windows back-end of the platform layer (Win32 and Winsock).
set(PLATFORM_BACKEND_DIR ${CMAKE_CURRENT_LIST_DIR})
set(_d ${CMAKE_CURRENT_LIST_DIR})
set(PLATFORM_BACKEND_SOURCES
  ${_d}/cpu_profiler.cpp
  ${_d}/crash.cpp
  ${_d}/crypto.cpp
  ${_d}/file.cpp
  ${_d}/heap.cpp
  ${_d}/local_time.cpp
  ${_d}/os_error.cpp
  ${_d}/process.cpp
  ${_d}/service.cpp
  ${_d}/service_install.cpp
  ${_d}/signals.cpp
  ${_d}/socket.cpp
  ${_d}/stack.cpp
  ${_d}/stderr.cpp
  ${_d}/syslog.cpp
  ${_d}/threads.cpp
  ${_d}/windows_text.cpp
)
set(PLATFORM_BACKEND_LIBS ws2_32 advapi32 bcrypt)
set(PLATFORM_BACKEND_TESTS
  ${_d}/crash_test.cpp
  ${_d}/os_error_test.cpp
  ${_d}/signals_test.cpp
  ${_d}/socket_test.cpp
  ${_d}/windows_text_test.cpp
)
