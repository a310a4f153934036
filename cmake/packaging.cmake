# The Debian package of the agent (cpack -G DEB, or scripts/package-deb.sh):
#   /usr/bin/ostrel-agent
#   /usr/share/doc/ostrel-agent/examples/ostrel.conf   every key commented at its default
#   /usr/share/man/man8/ostrel-agent.8.gz              made from the tables behind --help
#   /lib/systemd/system/ostrel-dazez.service   OSTREL_HOME=/etc/ostrel, log in /var/log/ostrel
# /etc/ostrel/ostrel.conf is not in the package: it is the administrator's file, which the
# postinst creates (small, mode 0600, it holds the access key) only when it is missing, so
# that an upgrade never stops at a changed conffile. The maintainer scripts in
# packaging/debian also create /var/log/ostrel when missing, enable the unit, restart the
# agent after an upgrade, stop it on removal and remove /etc/ostrel and /var/log/ostrel on
# purge.

add_executable(ostrel-packaging-files tools/packaging/main.cpp)
target_compile_options(ostrel-packaging-files PRIVATE ${OSTREL_WARNINGS})
target_link_libraries(ostrel-packaging-files PRIVATE ostrel_core)

set(OSTREL_PKG_DIR ${CMAKE_BINARY_DIR}/packaging)
set(OSTREL_PKG_UNIT ${OSTREL_PKG_DIR}/ostrel-dazez.service)
add_custom_command(
  OUTPUT ${OSTREL_PKG_UNIT}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${OSTREL_PKG_DIR}
  COMMAND ostrel-packaging-files unit /etc/ostrel /var/log/ostrel /usr/bin/ostrel-agent > ${OSTREL_PKG_UNIT}
  DEPENDS ostrel-packaging-files
  COMMENT "systemd unit of the Debian package")
# Debian wants the changelog compressed, reproducibly (no name or time in the gzip header).
set(OSTREL_PKG_CHANGELOG ${OSTREL_PKG_DIR}/changelog.Debian.gz)
add_custom_command(
  OUTPUT ${OSTREL_PKG_CHANGELOG}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${OSTREL_PKG_DIR}
  COMMAND gzip -n -9 -c ${CMAKE_SOURCE_DIR}/packaging/debian/changelog > ${OSTREL_PKG_CHANGELOG}
  DEPENDS ${CMAKE_SOURCE_DIR}/packaging/debian/changelog
  COMMENT "Debian changelog")
set(OSTREL_PKG_MANUAL ${OSTREL_PKG_DIR}/ostrel-agent.8.gz)
add_custom_command(
  OUTPUT ${OSTREL_PKG_MANUAL}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${OSTREL_PKG_DIR}
  COMMAND ostrel-packaging-files manpage > ${OSTREL_PKG_DIR}/ostrel-agent.8
  COMMAND gzip -n -9 -c ${OSTREL_PKG_DIR}/ostrel-agent.8 > ${OSTREL_PKG_MANUAL}
  DEPENDS ostrel-packaging-files
  COMMENT "manual page ostrel-agent(8)")
add_custom_target(ostrel-package-files ALL DEPENDS ${OSTREL_PKG_UNIT} ${OSTREL_PKG_CHANGELOG} ${OSTREL_PKG_MANUAL})

install(TARGETS ostrel-agent RUNTIME DESTINATION bin COMPONENT agent)
install(FILES packaging/ostrel.conf DESTINATION share/doc/ostrel-agent/examples
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ COMPONENT agent)
install(FILES ${OSTREL_PKG_MANUAL} DESTINATION share/man/man8
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ COMPONENT agent)
install(FILES ${OSTREL_PKG_UNIT} DESTINATION /lib/systemd/system
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ COMPONENT agent)
install(FILES packaging/debian/copyright ${OSTREL_PKG_CHANGELOG} DESTINATION share/doc/ostrel-agent
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ COMPONENT agent)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ostrel-agent)
set(CPACK_PACKAGE_VERSION 0.2.0)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_PACKAGE_CONTACT "Ostrel developers <ostrel@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "server-monitoring agent")
# One string: several would make a CMake list, whose ";" separators begin the lines of
# the control file's Description.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "The Ostrel agent collects processor, memory, disk, network, process and\n"
    "TCP socket figures and log events of the host it runs on and sends them\n"
    "over one encrypted TCP session to a collection server. It runs as the\n"
    "systemd service ostrel-dazez.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL agent)
set(CPACK_DEB_COMPONENT_INSTALL OFF)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "init-system-helpers (>= 1.54~)")
# Opened at run time, so the shared-library scan does not see them: web checks need
# libcurl (without it the agent says once in its log why it sends no web-check rows), the
# journal watcher, the service check and readiness reports need libsystemd.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libcurl4, libsystemd0")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${CMAKE_SOURCE_DIR}/packaging/debian/postinst
    ${CMAKE_SOURCE_DIR}/packaging/debian/prerm
    ${CMAKE_SOURCE_DIR}/packaging/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
