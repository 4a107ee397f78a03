# The Windows zip, built by CPack from the windows preset's build:
#   cmake --build build/windows && (cd build/windows && cpack)
#     ->   px-hoststat-<version>-windows-x64.zip
# It holds the program (statically linked: it needs only system DLLs), the README and the
# licences: the agent's own and those of the libraries linked into the program, taken from the
# copyright files of the Debian packages they were built from.
install(TARGETS px-hoststat RUNTIME DESTINATION .)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION .)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright DESTINATION . RENAME LICENSE.txt)
foreach(pkg libssl-dev libpugixml-dev libz-mingw-w64-dev libboost1.74-dev nlohmann-json3-dev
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
