# The Linux stand-in of the call layer: answers the wrappers from /proc, statvfs and uname.
set(_d ${CMAKE_CURRENT_LIST_DIR})
set(W32_BACKEND_SOURCES
  ${_d}/device_parse.cpp
  ${_d}/host.cpp
  ${_d}/host_security.cpp
  ${_d}/kept_files.cpp
  ${_d}/pdh_source.cpp
  ${_d}/proc_text.cpp
  ${_d}/process_parse.cpp
  ${_d}/process_table.cpp
  ${_d}/system_parse.cpp
  ${_d}/task_iter_handover.cpp
  ${_d}/task_snapshot.cpp
  ${_d}/tcp_diag.cpp
  ${_d}/tcp_parse.cpp
  ${_d}/wrappers.cpp
)
set(W32_BACKEND_LIBS px_log)
set(W32_BACKEND_TESTS
  ${_d}/parse_test.cpp
  ${_d}/kept_files_test.cpp
  ${_d}/host_fixture_test.cpp
  ${_d}/pdh_source_test.cpp
  ${_d}/host_live_test.cpp
  ${_d}/task_snapshot_test.cpp
  ${_d}/task_iter_test.cpp
)
include(${_d}/bpf/bpf.cmake)
