# The task iterator program, where the build machine has libbpf and clang: compiled for BPF
# and embedded in the agent. Without them the agent reads every process figure from /proc.
find_package(PkgConfig QUIET)
if(PKG_CONFIG_FOUND)
  pkg_check_modules(LIBBPF QUIET IMPORTED_TARGET libbpf)
endif()
find_program(BPF_CLANG NAMES clang clang-16 clang-15 clang-14)
set(_bpf ${CMAKE_CURRENT_LIST_DIR})
if(LIBBPF_FOUND AND BPF_CLANG)
  message(STATUS "BPF task iterator: built (libbpf ${LIBBPF_VERSION}, ${BPF_CLANG})")
  set(_obj ${CMAKE_CURRENT_BINARY_DIR}/task_iter.bpf.o)
  add_custom_command(
    OUTPUT ${_obj}
    COMMAND ${BPF_CLANG} -O2 -g -target bpf -Wall -Werror -I${_bpf}/../../..
            -idirafter /usr/include/${CMAKE_LIBRARY_ARCHITECTURE} -c ${_bpf}/task_iter.bpf.c
            -o ${_obj}
    DEPENDS ${_bpf}/task_iter.bpf.c ${_bpf}/../task_record.h
    COMMENT "Compiling the BPF task iterator"
    VERBATIM)
  # The object as read-only data of the agent, between two symbols.
  set(_embed ${CMAKE_CURRENT_BINARY_DIR}/task_iter_object.cpp)
  file(WRITE ${_embed}.in
    "// Generated: the BPF task iterator object.\n"
    "asm(\".section .rodata\\n.balign 8\\n.globl px_task_iter_object\\npx_task_iter_object:\\n\"\n"
    "    \".incbin \\\"${_obj}\\\"\\n.globl px_task_iter_object_end\\npx_task_iter_object_end:\\n\"\n"
    "    \".previous\\n\");\n")
  configure_file(${_embed}.in ${_embed} COPYONLY)
  set_source_files_properties(${_embed} PROPERTIES OBJECT_DEPENDS ${_obj})
  list(APPEND W32_BACKEND_SOURCES ${_d}/task_iter_bpf.cpp ${_embed})
  list(APPEND W32_BACKEND_LIBS PkgConfig::LIBBPF)
else()
  message(STATUS "BPF task iterator: not built (needs libbpf-dev and clang)")
  list(APPEND W32_BACKEND_SOURCES ${_d}/task_iter_none.cpp)
endif()
