# The POSIX back-end of the platform layer (Linux).
set(PLATFORM_BACKEND_DIR ${CMAKE_CURRENT_LIST_DIR})
set(_d ${CMAKE_CURRENT_LIST_DIR})
set(PLATFORM_BACKEND_SOURCES
  ${_d}/os_error.cpp
  ${_d}/socket.cpp
)
set(PLATFORM_BACKEND_LIBS)
set(PLATFORM_BACKEND_TESTS
  ${_d}/os_error_test.cpp
)
