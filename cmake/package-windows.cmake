# The Windows zip, built by CPack from the windows preset's build:
#   cmake --build build/windows && (cd build/windows && cpack)
#     ->   px-hoststat-<version>-windows-x64.zip
# It holds the program (statically linked: it needs only system DLLs), the README, an example
# configuration and the licences: the agent's own and those of the libraries linked into the program, taken from the
# copyright files of the Debian packages they were built from.
install(TARGETS px-hoststat RUNTIME DESTINATION .)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION .)
# An example of the configuration file that --install-service writes (the options a service
# runs with); the program itself is the install path (--install-service, --uninstall-service).
install(FILES ${PROJECT_SOURCE_DIR}/packaging/windows/px-hoststat.conf.example DESTINATION .)
# The licence file is the Debian package's, with the paragraph on the libraries told for this
# build: here OpenSSL and zlib are inside the executable, at the versions recorded.
file(READ ${PROJECT_SOURCE_DIR}/packaging/copyright px_licence)
set(px_shared_paragraph
    " OpenSSL and zlib are not included: they are shared libraries of the system.\n")
string(FIND "${px_licence}" "${px_shared_paragraph}" px_at)
if(px_at EQUAL -1)
  message(FATAL_ERROR "package: packaging/copyright no longer names the shared libraries")
endif()
string(REPLACE "${px_shared_paragraph}"
  " This build is linked statically: OpenSSL ${PX_MINGW_OPENSSL_VERSION} (built from Debian's\n\
 source ${PX_MINGW_OPENSSL_SOURCE}) and zlib (Debian's libz-mingw-w64-dev\n\
 ${PX_MINGW_ZLIB_SOURCE}) are part of px-hoststat.exe, so their security fixes reach it\n\
 only with a new build of the program. Their licences are in the folder licenses.\n\
 .\n\
 OpenSSL: Apache License 2.0\n\
 zlib: zlib License\n"
  px_licence "${px_licence}")
string(REPLACE "License: proprietary and BSL-1.0 and MIT and"
  "License: proprietary and BSL-1.0 and MIT and Apache-2.0 and Zlib and" px_licence "${px_licence}")
string(REPLACE "Files: usr/bin/px-hoststat\n" "Files: px-hoststat.exe\n" px_licence "${px_licence}")
file(WRITE ${PROJECT_BINARY_DIR}/packaging/LICENSE.txt "${px_licence}")
install(FILES ${PROJECT_BINARY_DIR}/packaging/LICENSE.txt DESTINATION .)
foreach(pkg libssl-dev libz-mingw-w64-dev libsnappy-dev libboost1.74-dev nlohmann-json3-dev
            gcc-mingw-w64-base mingw-w64-x86-64-dev)
  set(file /usr/share/doc/${pkg}/copyright)
  if(NOT EXISTS ${file})
    message(FATAL_ERROR "package: ${file} is missing (scripts/setup installs ${pkg})")
  endif()
  install(FILES ${file} DESTINATION licenses RENAME ${pkg}.txt)
endforeach()

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME px-hoststat)
set(CPACK_PACKAGE_VENDOR Pelorix)
set(CPACK_PACKAGE_FILE_NAME px-hoststat-${PROJECT_VERSION}-windows-x64)
set(CPACK_STRIP_FILES ON)
include(CPack)
