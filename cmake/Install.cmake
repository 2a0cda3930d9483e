# What `cmake --install` lays out (GNUInstallDirs paths under the prefix, DESTDIR honoured), and
# the Debian packages cpack makes of it: "runtime" (the shared libraries, the programs and the
# udev rule), "development" (the static library, the headers, the link names of the shared
# libraries, the pkg-config files and the CMake package) and "python" (the Python module).
include(CMakePackageConfigHelpers)

set(IMGPROC_PACKAGE ThermalImager)
set(IMGPROC_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/${IMGPROC_PACKAGE})
# Relative to the prefix unless absolute. udev reads /usr/lib/udev/rules.d and /etc/udev/rules.d,
# not the ones under /usr/local.
set(IMGPROC_UDEV_RULES_DIR lib/udev/rules.d CACHE STRING "Where the udev rule is installed")
# Debian's Python 3 reads modules from /usr/lib/python3/dist-packages; below /usr/local it reads
# lib/python3.X/dist-packages instead.
set(IMGPROC_PYTHON_DIR lib/python3/dist-packages CACHE STRING "Where the Python module is installed")

install(TARGETS TarvoDLL EXPORT ${IMGPROC_PACKAGE}Targets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development)
install(TARGETS imgproc EXPORT ${IMGPROC_PACKAGE}Targets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)

# The headers a user includes: the library's, without the ones only its sources use.
file(GLOB IMGPROC_HEADERS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/lib/*/*.h)
list(FILTER IMGPROC_HEADERS EXCLUDE REGEX "/(Queue|SimpleXML_Linux)\\.h$")
install(FILES ${IMGPROC_HEADERS} ${PROJECT_BINARY_DIR}/generated/KitVersion.h ${PROJECT_SOURCE_DIR}/capi/TarvoDLL.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/${IMGPROC_INCLUDE_SUBDIR} COMPONENT development)

if(TARGET thermalcapture)
  install(TARGETS thermalcapture LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime
          NAMELINK_COMPONENT development
          PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/${IMGPROC_INCLUDE_SUBDIR} COMPONENT development)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/capture/python/thermalcapture DESTINATION ${IMGPROC_PYTHON_DIR}
          COMPONENT python PATTERN __pycache__ EXCLUDE)
endif()

foreach(program imager_info imager_record imager_play imager_snapshot imager_example)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
  endif()
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/udev/70-thermal-imager.rules DESTINATION ${IMGPROC_UDEV_RULES_DIR}
        COMPONENT runtime)

# The monitoring service in a component of its own ("monitor"), for a package of its own: the
# program, its systemd unit, its account (systemd-sysusers, in plugdev for the cameras) and the
# example configuration, which the unit expects as /etc/imager-monitor/monitor.toml.
if(TARGET imager_monitor)
  set(IMGPROC_SYSTEMD_DIR lib/systemd/system CACHE STRING "Where the systemd unit is installed")
  set(IMGPROC_SYSUSERS_DIR lib/sysusers.d CACHE STRING "Where the service account's sysusers file is installed")
  install(TARGETS imager_monitor RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT monitor)
  install(FILES ${PROJECT_SOURCE_DIR}/monitor/imager-monitor.service DESTINATION ${IMGPROC_SYSTEMD_DIR}
          COMPONENT monitor)
  install(FILES ${PROJECT_SOURCE_DIR}/monitor/imager-monitor.sysusers DESTINATION ${IMGPROC_SYSUSERS_DIR}
          RENAME imager-monitor.conf COMPONENT monitor)
  install(FILES ${PROJECT_SOURCE_DIR}/monitor/monitor.example.toml
          DESTINATION ${CMAKE_INSTALL_DATADIR}/imager-monitor COMPONENT monitor)
endif()

# pkg-config files that find the prefix from their own place, so that a staged or moved
# installation works as well.
file(RELATIVE_PATH IMGPROC_PC_TO_PREFIX ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" IMGPROC_PC_TO_PREFIX "${IMGPROC_PC_TO_PREFIX}")
set(IMGPROC_PC_FILES imgproc TarvoDLL)
if(TARGET thermalcapture)
  list(APPEND IMGPROC_PC_FILES thermalcapture)
endif()
foreach(pc ${IMGPROC_PC_FILES})
  configure_file(${PROJECT_SOURCE_DIR}/cmake/${pc}.pc.in ${PROJECT_BINARY_DIR}/pkgconfig/${pc}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/pkgconfig/${pc}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
          COMPONENT development)
endforeach()

install(EXPORT ${IMGPROC_PACKAGE}Targets NAMESPACE ${IMGPROC_PACKAGE}:: DESTINATION ${IMGPROC_CMAKE_DIR}
        COMPONENT development)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/${IMGPROC_PACKAGE}Config.cmake.in
                              ${PROJECT_BINARY_DIR}/${IMGPROC_PACKAGE}Config.cmake INSTALL_DESTINATION ${IMGPROC_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/${IMGPROC_PACKAGE}ConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/${IMGPROC_PACKAGE}Config.cmake ${PROJECT_BINARY_DIR}/${IMGPROC_PACKAGE}ConfigVersion.cmake
        DESTINATION ${IMGPROC_CMAKE_DIR} COMPONENT development)

# Debian packages: cpack -G DEB in the build directory.
set(CPACK_PACKAGE_NAME thermal-imager)
set(CPACK_PACKAGE_VENDOR "Thermal imager kit")
set(CPACK_PACKAGE_CONTACT "Thermal imager kit developers <imager@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Calibrated temperature images from radiometric USB thermal cameras")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL runtime development)
if(TARGET thermalcapture)
  list(APPEND CPACK_COMPONENTS_ALL python)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME thermal-imager)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "Thermal imager kit: C interface and capture libraries, GStreamer element, tools, viewer and udev rule")
# The Debian packages of the libraries the programs link, from dpkg-shlibdeps.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/cmake/debian/postinst)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME thermal-imager-dev)
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "Thermal imager kit: static library, headers, pkg-config and CMake files")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "thermal-imager (= ${PROJECT_VERSION}), libhidapi-dev, pkg-config")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-thermalcapture)
set(CPACK_DEBIAN_PYTHON_DESCRIPTION "Thermal imager kit: Python module for calibrated camera frames as numpy arrays")
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "thermal-imager (= ${PROJECT_VERSION}), python3, python3-numpy")
set(CPACK_DEBIAN_PYTHON_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
include(CPack)
