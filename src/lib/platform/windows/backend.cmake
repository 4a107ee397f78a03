# The Windows back-end of the platform layer (Win32 and Winsock).
set(PLATFORM_BACKEND_DIR ${CMAKE_CURRENT_LIST_DIR})
set(_d ${CMAKE_CURRENT_LIST_DIR})
set(PLATFORM_BACKEND_SOURCES
  ${_d}/os_error.cpp
  ${_d}/socket.cpp
  ${_d}/windows_text.cpp
)
set(PLATFORM_BACKEND_LIBS ws2_32)
set(PLATFORM_BACKEND_TESTS
  ${_d}/os_error_test.cpp
  ${_d}/socket_test.cpp
  ${_d}/windows_text_test.cpp
)
