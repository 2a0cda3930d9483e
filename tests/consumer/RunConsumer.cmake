# Installs the kit from BUILD_DIR into a staging folder, checks the layout and the shared
# library's soname, then builds and runs the consumer programs against the staging folder, and
# configures a project that uses the kit as a subdirectory. Arguments (-D): BUILD_DIR,
# SOURCE_DIR, WORK_DIR, VERSION, VIRTUAL_INCLUDES, VIRTUAL_LIBRARIES, READELF, C and CXX
# compilers, and PYTHON3 (optional: the installed Python module then reads a frame of the
# capture library's virtual camera). A cross build also passes TOOLCHAIN_FILE, with which the
# consumers are configured, and EMULATOR, through which they run ("|" between its items).
cmake_policy(VERSION 3.19)
# VIRTUAL_INCLUDES and VIRTUAL_LIBRARIES are lists with "|" between their items, passed on as
# they are.

function(run)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY ${WORK_DIR} RESULT_VARIABLE status OUTPUT_VARIABLE out
                  ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    string(REPLACE ";" " " line "${ARGN}")
    message(FATAL_ERROR "${line} failed (${status}):\n${out}\n${err}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

string(REPLACE "|" ";" EMULATOR "${EMULATOR}")
set(toolchain)
if(TOOLCHAIN_FILE)
  set(toolchain -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN_FILE})
endif()

set(stage ${WORK_DIR}/stage)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${stage})

string(REPLACE "." ";" parts ${VERSION})
list(GET parts 0 major)
set(expected
  lib/libTarvoDLL.so lib/libTarvoDLL.so.${major} lib/libTarvoDLL.so.${VERSION} lib/libimgproc.a
  include/thermal-imager/TarvoDLL.h include/thermal-imager/OperationTypes.h include/thermal-imager/HidCalls.h
  include/thermal-imager/ImgProc.h include/thermal-imager/Imager.h include/thermal-imager/ImagerHID.h
  lib/pkgconfig/TarvoDLL.pc lib/pkgconfig/imgproc.pc
  lib/cmake/ThermalImager/ThermalImagerConfig.cmake lib/cmake/ThermalImager/ThermalImagerConfigVersion.cmake
  lib/udev/rules.d/70-thermal-imager.rules
  bin/imager_info bin/imager_record bin/imager_play bin/imager_snapshot
  lib/libthermalcapture.so lib/libthermalcapture.so.${major} lib/libthermalcapture.so.${VERSION}
  include/thermal-imager/thermal_capture.h lib/pkgconfig/thermalcapture.pc
  lib/python3/dist-packages/thermalcapture/__init__.py)
foreach(file ${expected})
  if(NOT EXISTS ${stage}/${file})
    message(FATAL_ERROR "the installation lacks ${file}")
  endif()
endforeach()
foreach(file include/thermal-imager/Queue.h include/thermal-imager/SimpleXML_Linux.h)
  if(EXISTS ${stage}/${file})
    message(FATAL_ERROR "the installation holds the internal header ${file}")
  endif()
endforeach()
file(READ ${stage}/lib/udev/rules.d/70-thermal-imager.rules rule)
if(NOT rule MATCHES "GROUP=\"plugdev\", MODE=\"0660\"")
  message(FATAL_ERROR "the udev rule gives no group access")
endif()

foreach(library TarvoDLL thermalcapture)
  run(${READELF} -d ${stage}/lib/lib${library}.so.${VERSION})
  if(NOT run_output MATCHES "Library soname: \\[lib${library}\\.so\\.${major}\\]")
    message(FATAL_ERROR "no soname lib${library}.so.${major}:\n${run_output}")
  endif()
endforeach()

# The installed module finds the installed library through the loader's search path.
if(PYTHON3)
  file(WRITE ${WORK_DIR}/read_frame.py
       "import thermalcapture\n"
       "camera = thermalcapture.Camera(virtual=True, real_time=False)\n"
       "frame = camera.read()\n"
       "print(frame.celsius.shape, frame.counter)\n")
  run(${CMAKE_COMMAND} -E env --unset=THERMALCAPTURE_LIBRARY LD_LIBRARY_PATH=${stage}/lib
      PYTHONPATH=${stage}/lib/python3/dist-packages PYTHONDONTWRITEBYTECODE=1 ${PYTHON3} ${WORK_DIR}/read_frame.py)
  if(NOT run_output MATCHES "^\\([0-9]+, [0-9]+\\) [0-9]+")
    message(FATAL_ERROR "the installed Python module read no frame: ${run_output}")
  endif()
  message(STATUS "Python module: ${run_output}")
endif()

# DESTDIR puts the same layout below it.
run(${CMAKE_COMMAND} -E env DESTDIR=${WORK_DIR}/destdir ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix /opt/imager)
if(NOT EXISTS ${WORK_DIR}/destdir/opt/imager/lib/libTarvoDLL.so.${major})
  message(FATAL_ERROR "DESTDIR was not honoured")
endif()

list(GET parts 1 minor)
list(GET parts 2 patch)
math(EXPR number "${major} * 1000000 + ${minor} * 1000 + ${patch}")
run(${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${stage}/lib/pkgconfig
    ${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/consumer -B ${WORK_DIR}/build -G Ninja
    -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER} ${toolchain} -DCMAKE_PREFIX_PATH=${stage}
    -DKIT_VERSION_NUMBER=${number} "-DVIRTUAL_INCLUDES=${VIRTUAL_INCLUDES}" "-DVIRTUAL_LIBRARIES=${VIRTUAL_LIBRARIES}")
run(${CMAKE_COMMAND} --build ${WORK_DIR}/build)
run(${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${stage}/lib ${EMULATOR} ${WORK_DIR}/build/consumer_c)
message(STATUS "${run_output}")
run(${EMULATOR} ${WORK_DIR}/build/consumer_cpp)
message(STATUS "${run_output}")

run(${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/consumer/subproject -B ${WORK_DIR}/subproject -G Ninja
    -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER} ${toolchain} -DKIT_SOURCE_DIR=${SOURCE_DIR})
file(REMOVE_RECURSE ${WORK_DIR})
