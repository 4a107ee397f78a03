# The Debian package of the agent, built by CPack from the release build:
#   cmake --build build/release --target package   ->   px-hoststat_<version>_amd64.deb
# px-devsink is a development tool and stays out. The package's dependencies are computed by
# dpkg-shlibdeps from the program's shared libraries (OpenSSL and zlib stay shared, so the
# system's security updates reach the agent).
# Only the release build is packaged (the sanitizer builds' program is not shipped).
if(NOT TARGET px-hoststat OR NOT CMAKE_BUILD_TYPE STREQUAL "Release")
  return()
endif()
if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/package-windows.cmake)
  return()
endif()

set(PX_PKG_SRC ${PROJECT_SOURCE_DIR}/packaging)
set(PX_PKG_OUT ${PROJECT_BINARY_DIR}/packaging)
set(PX_DOC share/doc/px-hoststat)

# The manual page, written from the built program's own description of its options. The
# packaged (empty) configuration file is named so that no file of the build machine counts.
add_custom_command(
  OUTPUT ${PX_PKG_OUT}/px-hoststat.1.gz
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PX_PKG_OUT}
  COMMAND $<TARGET_FILE:px-hoststat> --config-file=${PX_PKG_SRC}/px-hoststat.conf --help-json
          > ${PX_PKG_OUT}/options.json
  COMMAND ${CMAKE_COMMAND} -DJSON=${PX_PKG_OUT}/options.json -DOUT=${PX_PKG_OUT}/px-hoststat.1
          -P ${PX_PKG_SRC}/man.cmake
  COMMAND gzip -9nf ${PX_PKG_OUT}/px-hoststat.1
  DEPENDS px-hoststat ${PX_PKG_SRC}/man.cmake ${PX_PKG_SRC}/px-hoststat.1.in
  VERBATIM)
configure_file(${PX_PKG_SRC}/changelog.in ${PX_PKG_OUT}/changelog @ONLY)
add_custom_command(
  OUTPUT ${PX_PKG_OUT}/changelog.gz
  COMMAND gzip -9nkf ${PX_PKG_OUT}/changelog
  DEPENDS ${PX_PKG_OUT}/changelog
  VERBATIM)
add_custom_target(px-hoststat-package-files ALL
  DEPENDS ${PX_PKG_OUT}/px-hoststat.1.gz ${PX_PKG_OUT}/changelog.gz)

install(TARGETS px-hoststat RUNTIME DESTINATION bin)
install(FILES ${PX_PKG_OUT}/px-hoststat.1.gz DESTINATION share/man/man1)
install(FILES ${PX_PKG_SRC}/px-hoststat.service DESTINATION /lib/systemd/system)
install(FILES ${PX_PKG_SRC}/px-hoststat.tmpfiles DESTINATION lib/tmpfiles.d
        RENAME px-hoststat.conf)
install(FILES ${PX_PKG_SRC}/px-hoststat.conf DESTINATION /etc/pelorix)
install(DIRECTORY DESTINATION /var/log/pelorix)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PX_PKG_SRC}/copyright ${PX_PKG_OUT}/changelog.gz
        DESTINATION ${PX_DOC})
install(FILES ${PX_PKG_SRC}/examples/px-hoststat.conf ${PX_PKG_SRC}/examples/px-hoststat.env
        DESTINATION ${PX_DOC}/examples)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME px-hoststat)
set(CPACK_PACKAGE_VENDOR Pelorix)
set(CPACK_PACKAGE_CONTACT "Pelorix <packages@pelorix.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "host metrics agent of the Pelorix monitoring family")
set(CPACK_PACKAGE_DESCRIPTION "px-hoststat samples the host every second (CPU, memory, disks, network,
TCP and IP statistics, sockets and processes) and sends the readings to the
local Pelorix aggregator; it reports to the Pelorix API over HTTPS. It runs as
a systemd service under its own system user.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://pelorix.com/)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The maintainer scripts create the user with useradd (passwd) and read /etc/group with awk.
# OpenSSL is opened at run time, at the first TLS connection, so the shared-library scan
# cannot see it: it is named here.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "passwd, libssl3 (>= 3.0.0)")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${PX_PKG_SRC}/conffiles ${PX_PKG_SRC}/postinst ${PX_PKG_SRC}/prerm ${PX_PKG_SRC}/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
