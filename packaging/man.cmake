# Writes the manual page px-hoststat(1) from the program's own description of its options
# (--help-json), so that the page lists exactly the options the built program accepts.
#   cmake -DJSON=<file with the --help-json output> -DOUT=<page> -P man.cmake

file(READ "${JSON}" json)
string(JSON name GET "${json}" name)
string(JSON version GET "${json}" version)
string(JSON count LENGTH "${json}" options)

# Text as troff reads it: backslashes and hyphens escaped, no line taken for a request.
function(roff out text)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REPLACE "-" "\\-" text "${text}")
  string(REGEX REPLACE "^([.'])" "\\\\&\\1" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

set(options "")
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
  string(JSON opt GET "${json}" options ${i} name)
  string(JSON desc GET "${json}" options ${i} description)
  string(JSON def GET "${json}" options ${i} default)
  roff(opt "${opt}")
  roff(desc "${desc}")
  roff(def "${def}")
  string(APPEND options ".TP\n.BI \\-\\-${opt} \" value\"\n${desc}\n")
  if(NOT def STREQUAL "")
    string(APPEND options ".br\nDefault: ${def}\n")
  endif()
endforeach()

configure_file("${CMAKE_CURRENT_LIST_DIR}/px-hoststat.1.in" "${OUT}" @ONLY)
