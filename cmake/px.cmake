# Helpers shared by every package's CMakeLists.txt.

# g++ 12 reports false positives from inlined libstdc++ string code at -O2 (-Wrestrict,
# -Warray-bounds, -Wmaybe-uninitialized, -Wstringop-overflow: GCC bugs 105329, 105651);
# they are silenced in optimised builds only, where they appear.
set(PX_WARNINGS -Wall -Wextra -Wno-unused-parameter
    $<$<CONFIG:Release>:-Wno-restrict -Wno-array-bounds -Wno-maybe-uninitialized -Wno-stringop-overflow>)

# Adds every directory under ROOT (sorted, depth first) that contains a CMakeLists.txt.
function(px_add_subdirectories ROOT)
  file(GLOB_RECURSE lists CONFIGURE_DEPENDS RELATIVE ${ROOT} ${ROOT}/*/CMakeLists.txt)
  list(SORT lists)
  foreach(l IN LISTS lists)
    get_filename_component(dir ${l} DIRECTORY)
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${ROOT}/${dir})
    if(dir MATCHES "(^|/)testdata(/|$)")
      continue()
    endif()
    # PX_ONLY (a regular expression over paths such as src/lib/core/chan) restricts the build
    # to some packages, for working on a few of them while others are in flux.
    if(PX_ONLY AND NOT rel MATCHES "${PX_ONLY}")
      continue()
    endif()
    add_subdirectory(${ROOT}/${dir})
  endforeach()
endfunction()

# Optimised builds put every function and object in its own section, so that the linker can
# leave out what the shipped program never reaches (--gc-sections on px-hoststat). They are
# optimised for size: the agent's work is a few system calls and parses a second, and its
# code's resident pages count against its memory budget. Measured on px-hoststat: text 3.75 ->
# 2.40 MB and resident code 3.0 -> 1.8 MiB against -O3, at the same CPU time per minute
# (0.46 s against 0.51 s over 90 s, within the noise).
function(px_target_defaults target)
  target_compile_options(${target} PRIVATE ${PX_WARNINGS}
    $<$<CONFIG:Release>:-Os -ffunction-sections -fdata-sections>)
  target_include_directories(${target} PUBLIC
    ${PROJECT_SOURCE_DIR}/src/lib ${PROJECT_SOURCE_DIR}/src)
endfunction()

# px_executable(<name> SOURCES ... LIBS ...): a program built with the project's defaults,
# linked to LIBS and the thread library.
function(px_executable name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  px_target_defaults(${name})
  target_link_libraries(${name} PRIVATE ${A_LIBS} Threads::Threads)
endfunction()

# px_library(<name> [SOURCES ...] [DEPS ...])
# A library with no sources becomes an INTERFACE library (header only).
function(px_library name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  if(A_SOURCES)
    add_library(${name} STATIC ${A_SOURCES})
    px_target_defaults(${name})
    target_link_libraries(${name} PUBLIC ${A_DEPS} Threads::Threads)
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE
      ${PROJECT_SOURCE_DIR}/src/lib ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} INTERFACE ${A_DEPS} Threads::Threads)
  endif()
endfunction()

# px_testing_library(<name> [SOURCES ...] [DEPS ...])
# A library of the tests' support under testing/: built like a package's library, with the
# top of the tree on its include path, so that tests include "testing/<folder>/<file>.h".
function(px_testing_library name)
  px_library(${name} ${ARGN})
  get_target_property(type ${name} TYPE)
  set(scope PUBLIC)
  if(type STREQUAL "INTERFACE_LIBRARY")
    set(scope INTERFACE)
  endif()
  target_include_directories(${name} ${scope} ${PROJECT_SOURCE_DIR})
endfunction()

# px_test(<name> SOURCES ... [DEPS ...] [TSAN] [LABELS ...] [TIMEOUT s])
# One gtest program per package. Its cases are registered with ctest one by one once it is
# built (cmake/px_gtest_cases.cmake), as <name>.<Suite>.<Case>, so that skipped and disabled
# cases show as such; TIMEOUT applies to each. TSAN marks the package as concurrency code: the
# ThreadSanitizer pass of scripts/test builds and runs it.
function(px_test name)
  if(NOT PX_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "TSAN;POSIX" "TIMEOUT" "SOURCES;DEPS;LABELS" ${ARGN})
  # POSIX marks test programs whose harness drives the POSIX side of the process (signals,
  # pipes and descriptors, FIFOs, environment set-up, poll, the socket headers): the code they
  # test is built for Windows, their harness is not.
  if(WIN32 AND A_POSIX)
    return()
  endif()
  # The tests' HTTP server library (cpp-httplib) is built by Debian for Linux only, and the
  # networking tests' peers are Linux programs (microsocks, tinyproxy): the Windows build
  # leaves out the test programs that need them.
  if(WIN32 AND ("px_testing_http" IN_LIST A_DEPS OR "px_testing_xnet" IN_LIST A_DEPS))
    return()
  endif()
  # Every test program has the common test support (testing/base) at hand.
  px_executable(${name} SOURCES ${A_SOURCES}
                LIBS ${A_DEPS} px_testing GTest::gtest GTest::gtest_main GTest::gmock)
  set(labels ${A_LABELS})
  if(A_TSAN)
    list(APPEND labels tsan)
    set_property(GLOBAL APPEND PROPERTY PX_TSAN_TESTS ${name})
  endif()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  set(cases ${CMAKE_CURRENT_BINARY_DIR}/${name}_cases.cmake)
  file(GENERATE OUTPUT ${cases} CONTENT "set(PX_NAME \"${name}\")
set(PX_EXE \"$<TARGET_FILE:${name}>\")
set(PX_EMULATOR \"${CMAKE_CROSSCOMPILING_EMULATOR}\")
set(PX_WORKDIR \"${CMAKE_CURRENT_SOURCE_DIR}\")
set(PX_LABELS \"${labels}\")
set(PX_TIMEOUT \"${A_TIMEOUT}\")
set(PX_CACHE \"${CMAKE_CURRENT_BINARY_DIR}/${name}_cases.txt\")
include(\"${PROJECT_SOURCE_DIR}/cmake/px_gtest_cases.cmake\")
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${cases})
endfunction()

# px_bench(<name> SOURCES ... DEPS ...): a Google Benchmark program under bench/.
function(px_bench name)
  if(NOT PX_BUILD_BENCH)
    return()
  endif()
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  px_executable(${name} SOURCES ${A_SOURCES} LIBS ${A_DEPS} benchmark::benchmark)
endfunction()

# px_fuzz(<name> SOURCES <entry point and the parser sources> [DEPS ...])
# A parser of outside input driven through LLVMFuzzerTestOneInput, with its corpus (seeds and
# kept finds) in corpus/<name>/ beside the package's sources. Two programs come of it:
# - with PX_BUILD_FUZZ and clang, <name>: the libFuzzer program (ASan and UBSan), which
#   scripts/fuzz builds and runs;
# - with tests, <name>_replay: the same entry point under a plain main() that feeds it every
#   file of the corpus, registered as the test <name>.Corpus.Replay, so that every build (the
#   sanitizer builds too) checks that no kept input crashes again.
# DEPS are libraries the fuzz build's clang can build: where a package's library needs the
# logger (which needs a newer clang), the parser's sources are listed in SOURCES instead.
function(px_fuzz name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  set(corpus ${CMAKE_CURRENT_SOURCE_DIR}/corpus/${name})
  if(WIN32)
    return()
  endif()
  if(PX_BUILD_FUZZ AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    add_executable(${name} ${A_SOURCES})
    px_target_defaults(${name})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_libraries(${name} PRIVATE ${A_DEPS})
    set_property(GLOBAL APPEND PROPERTY PX_FUZZ_TARGETS ${name})
    # What scripts/fuzz runs: the program and its corpus, one file per target.
    file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/fuzz-targets/${name}
         CONTENT "$<TARGET_FILE:${name}>\n${corpus}\n")
  endif()
  if(PX_BUILD_TESTS)
    if(NOT TARGET px_fuzz_replay)
      # The replay main(), compiled once for every target.
      add_library(px_fuzz_replay STATIC ${PROJECT_SOURCE_DIR}/tests/support/fuzz_replay.cpp)
      px_target_defaults(px_fuzz_replay)
    endif()
    add_executable(${name}_replay ${A_SOURCES})
    px_target_defaults(${name}_replay)
    target_link_libraries(${name}_replay PRIVATE ${A_DEPS} px_fuzz_replay)
    add_test(NAME ${name}.Corpus.Replay COMMAND ${name}_replay ${corpus})
    set_tests_properties(${name}.Corpus.Replay PROPERTIES LABELS fuzz TIMEOUT 300)
  endif()
endfunction()
