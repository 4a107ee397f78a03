# The Windows cross build's libraries: OpenSSL and snappy built for MinGW-w64 from Debian's
# source packages, zlib from Debian's MinGW package, and links to the headers of Debian's
# header-only packages (Boost, nlohmann-json). scripts/mingw-deps builds them once into a
# cache outside the build tree; it is run here when the cache path is not given (or is one
# from before snappy was among them).
list(LENGTH PX_MINGW_DEPS px_mingw_deps_count)
if(NOT PX_MINGW_DEPS OR px_mingw_deps_count LESS 3)
  execute_process(COMMAND ${PROJECT_SOURCE_DIR}/scripts/mingw-deps
                  OUTPUT_VARIABLE deps OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "scripts/mingw-deps failed (${rc})")
  endif()
  set(PX_MINGW_DEPS "${deps}" CACHE STRING "OpenSSL, header and snappy prefixes for MinGW"
      FORCE)
endif()
list(GET PX_MINGW_DEPS 0 PX_MINGW_OPENSSL)
list(GET PX_MINGW_DEPS 1 PX_MINGW_HEADERS)
list(GET PX_MINGW_DEPS 2 PX_MINGW_SNAPPY)

# Searches under the MinGW root only; the built libraries are roots of their own.
list(APPEND CMAKE_FIND_ROOT_PATH ${PX_MINGW_OPENSSL} ${PX_MINGW_SNAPPY})
set(Snappy_DIR ${PX_MINGW_SNAPPY}/lib/cmake/Snappy)
set(OPENSSL_ROOT_DIR ${PX_MINGW_OPENSSL})
set(OPENSSL_USE_STATIC_LIBS TRUE)
set(ZLIB_USE_STATIC_LIBS ON)  # libz.a, not the import library of zlib1.dll

# The header-only packages, seen through a directory that holds nothing but links to them,
# so that no other host header (glibc's) can be picked up.
include_directories(SYSTEM ${PX_MINGW_HEADERS}/include)
set(nlohmann_json_DIR ${CMAKE_CURRENT_LIST_DIR}/mingw-config)

# The versions that go into the executable, for the build log and the zip's licence file: the
# libraries are linked statically, so only a new build brings their security fixes. OpenSSL's
# own header tells its release; the Debian source version tells which patches it carries.
file(STRINGS ${PX_MINGW_OPENSSL}/include/openssl/opensslv.h px_openssl_version_line
     REGEX "define OPENSSL_FULL_VERSION_STR")
string(REGEX REPLACE ".*\"(.*)\".*" "\\1" PX_MINGW_OPENSSL_VERSION "${px_openssl_version_line}")
file(STRINGS ${PX_MINGW_OPENSSL}/source-version PX_MINGW_OPENSSL_SOURCE LIMIT_COUNT 1)
execute_process(COMMAND dpkg-query -W "-f=\${Version}" libz-mingw-w64-dev
                OUTPUT_VARIABLE PX_MINGW_ZLIB_SOURCE OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT PX_MINGW_OPENSSL_VERSION OR NOT PX_MINGW_OPENSSL_SOURCE)
  message(FATAL_ERROR "no OpenSSL version under ${PX_MINGW_OPENSSL}")
endif()
file(STRINGS ${PX_MINGW_SNAPPY}/source-version PX_MINGW_SNAPPY_SOURCE LIMIT_COUNT 1)
if(NOT PX_MINGW_SNAPPY_SOURCE)
  message(FATAL_ERROR "no snappy version under ${PX_MINGW_SNAPPY}")
endif()
message(STATUS "Windows build links OpenSSL ${PX_MINGW_OPENSSL_VERSION} (Debian source "
               "${PX_MINGW_OPENSSL_SOURCE}), "
               "zlib ${PX_MINGW_ZLIB_SOURCE}, snappy (Debian source ${PX_MINGW_SNAPPY_SOURCE}), "
               "statically")
