# The Win32 back-end of the call layer: every wrapper calls its platform function, looked up
# by name in its system DLL at first use (so nothing but kernel32 is imported).
set(_dir ${CMAKE_CURRENT_LIST_DIR})
set(W32_BACKEND_SOURCES
  ${_dir}/advapi32.cpp
  ${_dir}/convert.cpp
  ${_dir}/crypt32.cpp
  ${_dir}/iphlpapi.cpp
  ${_dir}/kernel32.cpp
  ${_dir}/pdh.cpp
  ${_dir}/proc.cpp
  ${_dir}/psapi.cpp
  ${_dir}/text.cpp
)
set(W32_BACKEND_LIBS)
set(W32_BACKEND_TESTS
  ${_dir}/advapi32_test.cpp
  ${_dir}/convert_test.cpp
  ${_dir}/iphlpapi_test.cpp
  ${_dir}/kernel32_test.cpp
  ${_dir}/pdh_test.cpp
  ${_dir}/process_test.cpp
  ${_dir}/table_read_test.cpp
)
# The tests open loopback sockets to find them in the connection tables.
if(PX_BUILD_TESTS)
  cmake_language(DEFER CALL target_link_libraries w32_test PRIVATE ws2_32)
endif()
