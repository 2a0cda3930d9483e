# What `cmake --install` lays out (GNUInstallDirs paths under the prefix, DESTDIR honoured), and
# the Debian packages cpack makes of it, one per component, split as Debian splits such a kit:
#
#   tarvodll     libtarvodll1                 libTarvoDLL.so.1
#   capture      libthermalcapture1           libthermalcapture.so.1
#   common       thermal-imager-common        the udev rule that gives users the camera
#   tools        thermal-imager-tools         imager_info, imager_record, imager_play, imager_snapshot
#   viewer       thermal-imager-viewer        imager_example and the demo imager_virtual (the only GL/X one)
#   development  thermal-imager-dev           static libraries, headers, link names, pkg-config, CMake
#   python       python3-thermalcapture       the Python module
#   gstreamer    gstreamer1.0-thermalimager   the GStreamer plugin
#
# Each package depends on what its files use (dpkg-shlibdeps) and on the kit's packages it needs.
# A further program adds its component with imgproc_package() and its files below.
include(CMakePackageConfigHelpers)
include(${PROJECT_SOURCE_DIR}/cmake/InstallPlaces.cmake)
include(${PROJECT_SOURCE_DIR}/cmake/ManPages.cmake)

set(IMGPROC_PACKAGE ThermalImager)
set(IMGPROC_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/${IMGPROC_PACKAGE})
set(IMGPROC_HEADER_DIR ${CMAKE_INSTALL_INCLUDEDIR}/${IMGPROC_INCLUDE_SUBDIR})
set(IMGPROC_DEBIAN ${PROJECT_BINARY_DIR}/debian)

set(IMGPROC_UDEV_INSTALL_DIR "" CACHE STRING
    "Where the udev rule is installed, relative to the prefix unless absolute (empty: where udev reads it)")
set(IMGPROC_PYTHON_INSTALL_DIR "" CACHE STRING
    "Where the Python module is installed, relative to the prefix unless absolute (empty: where Debian's Python reads it)")
# The Python the module is for: Debian's.
find_program(IMGPROC_INSTALL_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH)
set(IMGPROC_PYTHON_VERSION 3)
if(IMGPROC_INSTALL_PYTHON3)
  execute_process(COMMAND ${IMGPROC_INSTALL_PYTHON3} -c "import sys; print('%d.%d' % sys.version_info[:2])"
                  OUTPUT_VARIABLE IMGPROC_PYTHON_VERSION OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
endif()

# imgproc_package(COMPONENT PACKAGE SECTION SUMMARY DESCRIPTION [ARCH_ALL] [LIBRARY] [DEPENDS text]
# [CONTROL files...]): the Debian package of a component, with its copyright and changelog. A
# LIBRARY package gets the ldconfig trigger (and, as every package with a shared library, a shlibs
# file).
set(CPACK_COMPONENTS_ALL)
function(imgproc_package component package section summary description)
  cmake_parse_arguments(PARSE_ARGV 5 arg "ARCH_ALL;LIBRARY" "DEPENDS" "CONTROL")
  string(TOUPPER ${component} c)
  set(CPACK_DEBIAN_${c}_PACKAGE_NAME ${package} PARENT_SCOPE)
  set(CPACK_DEBIAN_${c}_PACKAGE_SECTION ${section} PARENT_SCOPE)
  set(CPACK_DEBIAN_${c}_DESCRIPTION "${summary}\n${description}" PARENT_SCOPE)
  set(CPACK_DEBIAN_${c}_PACKAGE_DEPENDS "${arg_DEPENDS}" PARENT_SCOPE)
  if(arg_ARCH_ALL)
    set(CPACK_DEBIAN_${c}_PACKAGE_ARCHITECTURE all PARENT_SCOPE)
  else()
    set(CPACK_DEBIAN_${c}_PACKAGE_SHLIBDEPS ON PARENT_SCOPE)
  endif()
  set(control ${arg_CONTROL})
  if(arg_LIBRARY)
    list(APPEND control ${PROJECT_SOURCE_DIR}/cmake/debian/triggers)
  endif()
  set(CPACK_DEBIAN_${c}_PACKAGE_CONTROL_EXTRA "${control}" PARENT_SCOPE)
  set(CPACK_COMPONENTS_ALL ${CPACK_COMPONENTS_ALL} ${component} PARENT_SCOPE)
  # Only in the package (a component's own installation), not in an installation from source.
  install(FILES ${IMGPROC_DEBIAN}/copyright ${IMGPROC_DEBIAN}/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component} EXCLUDE_FROM_ALL)
endfunction()

# imgproc_install_into_place(KIND OVERRIDE COMPONENT TYPE SOURCE): SOURCE (a FILE or a DIRECTORY)
# into the place of cmake/InstallPlaces.cmake for the prefix given when installing.
function(imgproc_install_into_place kind override component type source)
  install(CODE "include(\"${PROJECT_SOURCE_DIR}/cmake/InstallPlaces.cmake\")
imgproc_install_place(${kind} \"${override}\" ${IMGPROC_PYTHON_VERSION} place)
file(INSTALL DESTINATION \"\${place}\" TYPE ${type} FILES \"${source}\" REGEX \"/__pycache__$\" EXCLUDE)"
          COMPONENT ${component})
endfunction()

# The libraries.
install(TARGETS TarvoDLL EXPORT ${IMGPROC_PACKAGE}Targets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT tarvodll NAMELINK_COMPONENT development)
install(TARGETS imgproc imgproc_sim EXPORT ${IMGPROC_PACKAGE}Targets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
if(TARGET thermalcapture)
  install(TARGETS thermalcapture EXPORT ${IMGPROC_PACKAGE}Targets
          LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT capture NAMELINK_COMPONENT development
          PUBLIC_HEADER DESTINATION ${IMGPROC_HEADER_DIR} COMPONENT development)
endif()
install(CODE "include(\"${PROJECT_SOURCE_DIR}/cmake/InstallPlaces.cmake\")
imgproc_refresh_loader_cache(\"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}\")" COMPONENT tarvodll)

# The headers a user includes as <thermal-imager/...>: the library's (without the XML reader's,
# which only its sources use), the C interface's and the virtual camera's. They include each other
# by name, from the same folder.
file(GLOB IMGPROC_HEADERS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/lib/*/*.h ${PROJECT_SOURCE_DIR}/sim/*.h)
list(FILTER IMGPROC_HEADERS EXCLUDE REGEX "/SimpleXML_Linux\\.h$")
install(FILES ${IMGPROC_HEADERS} ${PROJECT_BINARY_DIR}/generated/KitVersion.h ${PROJECT_SOURCE_DIR}/capi/TarvoDLL.h
        DESTINATION ${IMGPROC_HEADER_DIR} COMPONENT development)

# imgproc_install_program(PROGRAM COMPONENT SUMMARY): a program, where it is built, with its
# manual page; SUMMARY is the line that apropos shows.
function(imgproc_install_program program component summary)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${component})
    imgproc_man_page(${program} ${component} "${summary}")
  endif()
endfunction()
imgproc_install_program(imager_info tools "list the attached thermal cameras and their temperatures")
imgproc_install_program(imager_record tools "record a thermal camera's frames into a file")
imgproc_install_program(imager_play tools "play a thermal recording back into temperature images")
imgproc_install_program(imager_snapshot tools "write the temperatures of one frame of a thermal camera")
imgproc_install_program(imager_example viewer "show a thermal camera live in false colour")
imgproc_install_program(imager_virtual viewer "show the kit's virtual thermal camera in the viewer")

imgproc_install_into_place(udev "${IMGPROC_UDEV_INSTALL_DIR}" common FILE
                           ${PROJECT_SOURCE_DIR}/udev/70-thermal-imager.rules)
if(TARGET thermalcapture)
  imgproc_install_into_place(python "${IMGPROC_PYTHON_INSTALL_DIR}" python DIRECTORY
                             ${PROJECT_SOURCE_DIR}/capture/python/thermalcapture)
endif()

# The monitoring service in a component of its own ("monitor"), for a package of its own: the
# program, its systemd unit, its account (systemd-sysusers, in plugdev for the cameras) and the
# example configuration, which the unit expects as /etc/imager-monitor/monitor.toml.
if(TARGET imager_monitor)
  set(IMGPROC_SYSTEMD_DIR lib/systemd/system CACHE STRING "Where the systemd unit is installed")
  set(IMGPROC_SYSUSERS_DIR lib/sysusers.d CACHE STRING "Where the service account's sysusers file is installed")
  imgproc_install_program(imager_monitor monitor "run thermal cameras as a monitoring service over MQTT and RTSP")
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
set(IMGPROC_PC_FILES imgproc TarvoDLL imager-virtual)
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

# Each package's copyright (machine-readable, from LICENSE) and changelog (its newest entry must
# be this version).
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE license_lines)
list(GET license_lines 2 copyright_line)
string(REGEX REPLACE "^Copyright \\(c\\) " "" IMGPROC_COPYRIGHT "${copyright_line}")
file(READ ${PROJECT_SOURCE_DIR}/LICENSE license)
string(REGEX REPLACE "^.*\nCopyright [^\n]*\n\n" "" license "${license}")
string(REGEX REPLACE "\n\n" "\n.\n" license "${license}")
string(REGEX REPLACE "\n$" "" license "${license}")
string(REPLACE "\n" "\n " license " ${license}")
set(source_field "")
if(IMGPROC_HOMEPAGE)
  set(source_field "Source: ${IMGPROC_HOMEPAGE}\n")
endif()
file(WRITE ${IMGPROC_DEBIAN}/copyright
     "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
     "Upstream-Name: thermal-imager\n${source_field}\n"
     "Files: *\nCopyright: ${IMGPROC_COPYRIGHT}\nLicense: Expat\n${license}\n")
configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/changelog.in ${IMGPROC_DEBIAN}/changelog @ONLY)
file(STRINGS ${IMGPROC_DEBIAN}/changelog changelog_top LIMIT_COUNT 1)
if(NOT changelog_top MATCHES "^thermal-imager \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "cmake/debian/changelog.in has no entry for ${PROJECT_VERSION} on top: ${changelog_top}")
endif()
execute_process(COMMAND ${IMGPROC_GZIP} -9nf ${IMGPROC_DEBIAN}/changelog COMMAND_ERROR_IS_FATAL ANY)

# The Debian packages: cpack -G DEB in the build directory (scripts/package.sh).
set(version "(= ${PROJECT_VERSION})")
set(at_least "(>= ${PROJECT_VERSION})")
set(common "thermal-imager-common ${version}")
set(kit "The thermal imager kit reads radiometric USB thermal cameras (UVC video, HID\ncontrol) and turns their raw frames into calibrated temperature images.")
imgproc_package(tarvodll libtarvodll1 libs "Thermal imager kit: flat C interface library"
                "${kit}\n\nThis package holds libTarvoDLL, which drives the kit's processing chain for\nan array of cameras through plain C functions."
                LIBRARY DEPENDS "${common}")
imgproc_package(common thermal-imager-common misc "Thermal imager kit: camera access for users"
                "${kit}\n\nThis package holds the udev rule that gives the group plugdev and the user\nat the seat access to the camera's HID and video nodes."
                ARCH_ALL CONTROL ${PROJECT_SOURCE_DIR}/cmake/debian/postinst)
set(shared_libraries "libtarvodll1 ${version}")
if(TARGET thermalcapture)
  string(APPEND shared_libraries ", libthermalcapture1 ${version}")
endif()
imgproc_package(development thermal-imager-dev libdevel "Thermal imager kit: development files"
                "${kit}\n\nThis package holds the static processing library libimgproc, the virtual\ncamera libimager-virtual for testing programs without hardware, the headers\nunder thermal-imager/, the link names of the shared libraries, and the\npkg-config and CMake files."
                DEPENDS "${shared_libraries}, libhidapi-dev, pkg-config")
if(TARGET thermalcapture)
  imgproc_package(capture libthermalcapture1 libs "Thermal imager kit: capture library"
                  "${kit}\n\nThis package holds libthermalcapture, which delivers a camera's calibrated\nframes and the kit's analysis through a small C interface."
                  LIBRARY DEPENDS "${common}")
  imgproc_package(python python3-thermalcapture python "Thermal imager kit: Python module"
                  "${kit}\n\nThis package holds the module thermalcapture, which hands a camera's\ncalibrated frames out as numpy arrays."
                  ARCH_ALL DEPENDS "python3, python3-numpy, libthermalcapture1 ${at_least}")
endif()
if(TARGET imager_info)
  imgproc_package(tools thermal-imager-tools science "Thermal imager kit: command-line tools"
                  "${kit}\n\nThis package holds imager_info, imager_record, imager_play and\nimager_snapshot, which list cameras, record, play back and take snapshots."
                  DEPENDS "${common}")
endif()
if(TARGET imager_example)
  imgproc_package(viewer thermal-imager-viewer science "Thermal imager kit: viewer and demo"
                  "${kit}\n\nThis package holds the viewer imager_example, which shows a camera live in\nfalse colour in an OpenGL window, and the demo imager_virtual, the viewer on\nthe kit's virtual camera."
                  DEPENDS "${common}")
endif()
if(TARGET imager_monitor)
  imgproc_package(monitor thermal-imager-monitor science "Thermal imager kit: monitoring service"
                  "${kit}\n\nThis package holds imager_monitor, a service that runs the cameras a\nconfiguration file names, publishes their measurements and alarms over MQTT and\nserves their pictures over RTSP, with its systemd unit and service account."
                  DEPENDS "${common}, systemd | systemd-standalone-sysusers, gstreamer1.0-plugins-base, gstreamer1.0-plugins-good, gstreamer1.0-plugins-ugly"
                  CONTROL ${PROJECT_SOURCE_DIR}/cmake/debian/monitor/postinst)
endif()
if(TARGET gstthermalimager)
  imgproc_package(gstreamer gstreamer1.0-thermalimager video "Thermal imager kit: GStreamer plugin"
                  "${kit}\n\nThis package holds the GStreamer source element thermalsrc, which streams a\ncamera's temperatures or false colour with spots, areas and alarms."
                  DEPENDS "libthermalcapture1 ${at_least}")
endif()

set(CPACK_PACKAGE_NAME thermal-imager)
set(CPACK_PACKAGE_VENDOR "Thermal imager kit")
set(CPACK_PACKAGE_CONTACT "${IMGPROC_MAINTAINER}")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_PREFIX /usr)
# The prefix, not a staging folder, is what the install places see (cmake/InstallPlaces.cmake).
set(CPACK_SET_DESTDIR ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SOURCE thermal-imager)
# Maintainer scripts and control files with the modes Debian prescribes, whatever the checkout has.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${IMGPROC_MAINTAINER}")
if(IMGPROC_HOMEPAGE)
  set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${IMGPROC_HOMEPAGE}")
endif()
# The libraries' shlibs files: a program built against a library of the kit needs that version or a
# later one of the same soname.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
# The capture library, which the GStreamer plugin links, is found in the build tree; the plugin's
# package names its dependency on it itself.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR}/capture)
include(CPack)
