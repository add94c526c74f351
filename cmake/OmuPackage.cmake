# The device package and the size report of the installed tree. Included last from the root
# CMakeLists, so that the report runs after every other install rule.
#
#   cmake --install build-arm --prefix ROOT --strip   # device tree, sizes printed at the end
#   cpack --config build-arm/CPackConfig.cmake -B build-arm/package

# Size of every installed file and of the whole tree, printed at the end of each install (and so
# of each package build).
install(CODE "
  execute_process(COMMAND \"${PROJECT_SOURCE_DIR}/scripts/size-report.sh\"
                          \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\"
                  RESULT_VARIABLE omu_size_report_result)
  if(NOT omu_size_report_result EQUAL 0)
    message(WARNING \"size report failed: \${omu_size_report_result}\")
  endif()
")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME omu)
set(CPACK_PACKAGE_VENDOR "ZT-OMU")
set(CPACK_PACKAGE_CONTACT "ZT-OMU device software <omu@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "ZT-OMU device software: acquisition daemons, Modbus TCP server, web and service programs")
set(CPACK_PACKAGE_DESCRIPTION [=[
The programs of the ZT-OMU data-acquisition board in the device's fixed paths: /home/omu
(daemons, event tools, service console), /var/www/cgi and /var/www/plug-in/ai (web programs)
and /var/www/omu_lib (libevents.so, the programs' run-time library path).

Its systemd units start the device at boot through omu.target, which the installation
enables: evcollect first (it rebuilds the event list and creates the event memory), then
adc8.out, sat.out, the analog-input plug-in (through /var/www/ai-plugin.sh) and server.out.
adc8.out and server.out are restarted after a crash; sat.out is not, since satpanel.cgi and
the service console stop and restart it around their bus work. The web server runs the CGIs
under /var/www/cgi and /var/www/plug-in/ai. A service technician runs sattool.out, evarm,
evwatch and evpeek from the shell.

The device's web pages under /var/www are served by lighttpd through the package's site
(/etc/lighttpd/conf-available/50-omu-web.conf, enabled at installation) on port 80, every page
and program behind HTTP digest authentication. No password is built in: until one is set with
"omu-web-password omu" every page answers 401.]=])
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
# The web pages are served by Debian's lighttpd, with Debian's jQuery beside them.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "lighttpd, libjs-jquery")
# Enable the device's target and the web pages' site at installation, stop the device at
# removal (packaging/debian); the site's configuration is the administrator's to change.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/packaging/debian/postinst ${PROJECT_SOURCE_DIR}/packaging/debian/prerm
    ${PROJECT_SOURCE_DIR}/packaging/debian/postrm ${PROJECT_SOURCE_DIR}/packaging/debian/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The install destinations are the device's absolute paths below /.
set(CPACK_PACKAGING_INSTALL_PREFIX /)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# dpkg-shlibdeps runs in the package root: libevents.so is found there, not on this machine.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${OMU_LIB_DIR})
if(CMAKE_CROSSCOMPILING AND CMAKE_LIBRARY_ARCHITECTURE STREQUAL "arm-linux-gnueabihf")
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE armhf)
endif()

include(CPack)
