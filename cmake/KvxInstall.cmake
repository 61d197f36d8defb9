# Install layout of the product and its Debian package.
#
#   cmake --install build                  lays the product out under "/"
#   DESTDIR=/some/root cmake --install build   the same under /some/root
#   (cd build && cpack -G DEB)             ombrexa_<version>_amd64.deb
#
# Components: "daemon" (the daemon, the setup tool, the data files, the
# folders and the systemd unit), "notifier" (kvx-client and its XDG
# autostart entry, when built) and
# "state" (the daemon's log file, which the package's scripts make instead,
# so that an upgrade never replaces a log).

# The programs read fixed system paths, so the prefix is "/" unless a
# packager sets another one (build folders made earlier hold /usr/local).
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT OR CMAKE_INSTALL_PREFIX STREQUAL "/usr/local")
  set(CMAKE_INSTALL_PREFIX "/" CACHE PATH "Install prefix: the product's paths are fixed below it" FORCE)
endif()
# Folders made on the way (opt/quorvex, share, ...) whatever the umask.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(KVX_INSTALL_BIN opt/quorvex/bin)
set(KVX_INSTALL_SETTINGS opt/quorvex/share/apps/kvx-client)
set(KVX_INSTALL_PRIVATE_FOLDERS ${KVX_INSTALL_SETTINGS} var/opt/quorvex/kvx-client var/log/kvx-client
    var/tmp/kvx-client)
set(KVX_INSTALL_LOG_FILE var/log/kvx-client/kvx_client_daemon_append.log)
set(KVX_INSTALL_UNIT_DIR lib/systemd/system)

# The compiled libmagic database of the build machine (Debian: libmagic-mgc).
find_file(KVX_SYSTEM_MAGIC magic.mgc PATHS /usr/lib/file /usr/share/misc /usr/share/file NO_DEFAULT_PATH
          DOC "Compiled libmagic database shipped as magic.mgc")
if(NOT KVX_SYSTEM_MAGIC)
  message(FATAL_ERROR "magic.mgc not found: install libmagic-mgc (scripts/install-deps.sh)")
endif()
get_filename_component(KVX_SYSTEM_MAGIC_FILE "${KVX_SYSTEM_MAGIC}" REALPATH)

# Folders private to root (0700), empty in the package.
set(KVX_EMPTY_DIR ${CMAKE_BINARY_DIR}/kvx-install-empty)
file(MAKE_DIRECTORY ${KVX_EMPTY_DIR})
foreach(folder ${KVX_INSTALL_PRIVATE_FOLDERS})
  install(DIRECTORY ${KVX_EMPTY_DIR}/ DESTINATION ${folder} COMPONENT daemon
          DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
endforeach()

set(KVX_PROGRAMS kvx-client-daemon kvx_netdlp_setup)
install(TARGETS ${KVX_PROGRAMS} RUNTIME DESTINATION ${KVX_INSTALL_BIN} COMPONENT daemon)
if(TARGET kvx-client)
  install(TARGETS kvx-client RUNTIME DESTINATION ${KVX_INSTALL_BIN} COMPONENT notifier)
  # Desktop sessions start the installed notifier for each user.
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/xdg/kvx-client.desktop DESTINATION etc/xdg/autostart
          PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ COMPONENT notifier)
endif()

install(FILES ${KVX_SYSTEM_MAGIC_FILE} DESTINATION ${KVX_INSTALL_SETTINGS} RENAME magic.mgc
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ COMPONENT daemon)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/data/fpdb/ DESTINATION ${KVX_INSTALL_SETTINGS}/LM
        FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ COMPONENT daemon)
install(FILES ${CMAKE_SOURCE_DIR}/linux/kvx-client-daemon.service DESTINATION ${KVX_INSTALL_UNIT_DIR}
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ COMPONENT daemon)

# The log file: made when missing (0600), never truncated; the daemon logs
# only into a file that exists.
install(CODE "
  set(log \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${KVX_INSTALL_LOG_FILE}\")
  if(NOT EXISTS \"\${log}\")
    message(STATUS \"Installing: \${log}\")
    file(TOUCH \"\${log}\")
  endif()
  file(CHMOD \"\${log}\" PERMISSIONS OWNER_READ OWNER_WRITE)
" COMPONENT state)

# The Debian package: the daemon and notifier components, with scripts that
# make the log file, enable and start the unit, and stop it on removal.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ombrexa)
set(CPACK_PACKAGE_VENDOR Quorvex)
# The version the daemon reports to the server and in its log.
set(CPACK_PACKAGE_VERSION 1.8.1.5)
set(CPACK_PACKAGE_CONTACT "Quorvex <support@quorvex.invalid>" CACHE STRING "Maintainer of the Debian package")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Ombrexa data-loss-prevention agent for Linux desktops")
set(CPACK_PACKAGING_INSTALL_PREFIX /)
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};daemon;/")
if(TARGET kvx-client)
  list(APPEND CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};notifier;/")
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Loaded, run or called at run time rather than linked, and not Essential:
# PDF text, the 7-Zip module, OCR data; the D-Bus services of removable
# media, Bluetooth, Wi-Fi, modems and sessions (logind); the programs the
# daemon runs (systemctl, modprobe, usermod, ip, dmidecode, cupsd) and the
# one the notifier opens links with (xdg-open).
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "poppler-utils, p7zip-full, tesseract-ocr-eng, dbus, systemd, udisks2, bluez, network-manager, modemmanager, \
kmod, passwd, iproute2, dmidecode, cups-daemon, xdg-utils")
# kvx_netdlp_setup's redirection.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "nftables")
# Programs without their symbols (the build folder keeps them).
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${CMAKE_SOURCE_DIR}/packaging/debian/postinst ${CMAKE_SOURCE_DIR}/packaging/debian/prerm
    ${CMAKE_SOURCE_DIR}/packaging/debian/postrm)
if(TARGET kvx-client)
  list(APPEND CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_SOURCE_DIR}/packaging/debian/conffiles)
endif()
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
