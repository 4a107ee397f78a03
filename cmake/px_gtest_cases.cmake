# Registers the cases of one GoogleTest program as ctest tests, each run on its own, so that
# ctest's summary tells which ran, which failed and which were skipped (GTEST_SKIP) or disabled.
# Included by ctest (a TEST_INCLUDE_FILES script written by px_test), with these variables set:
#   PX_NAME      the package's test name (also its program's target name)
#   PX_EXE       the program
#   PX_EMULATOR  what runs it (Wine for a Windows build), may be empty
#   PX_WORKDIR   the working directory of every case
#   PX_LABELS    ctest labels
#   PX_TIMEOUT   seconds allowed to each case
#   PX_CACHE     where the list of cases is kept between ctest runs
#
# Each case is named <package>.<Suite>.<Case>; the cases of one package never run at the same
# time (they used to share one process, and some use fixed names under the temporary
# directory). Before the program is built there is one test named after the package, which
# lets scripts list the packages (e.g. those labelled tsan) to build them.

function(px_register_whole reason)
  add_test("${PX_NAME}" ${PX_EMULATOR} "${PX_EXE}")
  set_tests_properties("${PX_NAME}" PROPERTIES LABELS "${PX_LABELS}" TIMEOUT "${PX_TIMEOUT}"
                       WORKING_DIRECTORY "${PX_WORKDIR}" SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
  if(reason)
    message(WARNING "${PX_NAME}: ${reason}; registered as one test")
  endif()
endfunction()

if(NOT EXISTS "${PX_EXE}")
  px_register_whole("")
  return()
endif()

if(NOT EXISTS "${PX_CACHE}" OR "${PX_EXE}" IS_NEWER_THAN "${PX_CACHE}")
  execute_process(COMMAND ${PX_EMULATOR} "${PX_EXE}" --gtest_list_tests
                  WORKING_DIRECTORY "${PX_WORKDIR}" OUTPUT_VARIABLE listing
                  RESULT_VARIABLE rc ERROR_QUIET TIMEOUT 120)
  if(NOT rc EQUAL 0)
    px_register_whole("listing its cases failed (${rc})")
    return()
  endif()
  # "Suite." lines, then indented "Case" lines; parameterised ones end in "  # GetParam() = ...".
  string(REPLACE "\r" "" listing "${listing}")
  string(REPLACE ";" "\\;" listing "${listing}")
  string(REPLACE "\n" ";" lines "${listing}")
  set(cases "")
  set(suite "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "  #.*$" "" line "${line}")
    if(line MATCHES "^([^ ].*\\.)$")
      set(suite "${CMAKE_MATCH_1}")
    elseif(line MATCHES "^  +([^ ]+)$" AND suite)
      list(APPEND cases "${suite}${CMAKE_MATCH_1}")
    endif()
  endforeach()
  file(WRITE "${PX_CACHE}" "${cases}")
else()
  file(READ "${PX_CACHE}" cases)
endif()

if(NOT cases)
  px_register_whole("it lists no cases")
  return()
endif()
foreach(case IN LISTS cases)
  set(test "${PX_NAME}.${case}")
  add_test("${test}" ${PX_EMULATOR} "${PX_EXE}" "--gtest_filter=${case}")
  set_tests_properties("${test}" PROPERTIES LABELS "${PX_LABELS}" TIMEOUT "${PX_TIMEOUT}"
                       WORKING_DIRECTORY "${PX_WORKDIR}" RESOURCE_LOCK "${PX_NAME}"
                       SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
  if(case MATCHES "(^|\\.|/)DISABLED_")
    set_tests_properties("${test}" PROPERTIES DISABLED TRUE)
  endif()
endforeach()
