# The installed kit as its users meet it. Installs the kit from BUILD_DIR into a staging folder,
# checks the layout, the shared libraries' sonames and the include flags, then builds and runs the
# consumer programs against the staging folder (and every installed header on its own), and
# configures a project that uses the kit as a subdirectory. Installs for /usr/local and /usr
# (DESTDIR) show the udev rule, the Python module and the GStreamer plugin where Debian's udev,
# Python and GStreamer look for them. The Python module reads a frame installed, and installed by
# pip into a virtual environment.
#
# Arguments (-D): BUILD_DIR, SOURCE_DIR, WORK_DIR, VERSION, LIBDIR (the library folder below the
# prefix), READELF, C and CXX compilers, and PYTHON3 (optional: Debian's interpreter, for the
# Python checks). A cross build also passes TOOLCHAIN_FILE, with which the consumers are
# configured, and EMULATOR, through which they run ("|" between its items).
cmake_policy(VERSION 3.19)

function(run)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY ${WORK_DIR} RESULT_VARIABLE status OUTPUT_VARIABLE out
                  ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    string(REPLACE ";" " " line "${ARGN}")
    message(FATAL_ERROR "${line} failed (${status}):\n${out}\n${err}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

function(expect_files root)
  foreach(file ${ARGN})
    if(NOT EXISTS ${root}/${file})
      message(FATAL_ERROR "the installation in ${root} lacks ${file}")
    endif()
  endforeach()
endfunction()

string(REPLACE "|" ";" EMULATOR "${EMULATOR}")
set(toolchain)
if(TOOLCHAIN_FILE)
  # As the kit's build found it: relative to its build folder, else to its source folder.
  if(NOT IS_ABSOLUTE ${TOOLCHAIN_FILE})
    set(base ${SOURCE_DIR})
    if(EXISTS ${BUILD_DIR}/${TOOLCHAIN_FILE})
      set(base ${BUILD_DIR})
    endif()
    get_filename_component(TOOLCHAIN_FILE ${TOOLCHAIN_FILE} ABSOLUTE BASE_DIR ${base})
  endif()
  set(toolchain -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN_FILE})
endif()

set(stage ${WORK_DIR}/stage)
set(headers ${stage}/include/thermal-imager)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${stage})

string(REPLACE "." ";" parts ${VERSION})
list(GET parts 0 major)
expect_files(${stage}
  ${LIBDIR}/libTarvoDLL.so ${LIBDIR}/libTarvoDLL.so.${major} ${LIBDIR}/libTarvoDLL.so.${VERSION} ${LIBDIR}/libimgproc.a
  ${LIBDIR}/libthermalcapture.so ${LIBDIR}/libthermalcapture.so.${major} ${LIBDIR}/libthermalcapture.so.${VERSION}
  ${LIBDIR}/libimager-virtual.a
  include/thermal-imager/TarvoDLL.h include/thermal-imager/OperationTypes.h include/thermal-imager/HidCalls.h
  include/thermal-imager/ImgProc.h include/thermal-imager/Imager.h include/thermal-imager/ImagerHID.h
  include/thermal-imager/thermal_capture.h include/thermal-imager/virtual_camera.h include/thermal-imager/VirtualHid.h
  ${LIBDIR}/pkgconfig/TarvoDLL.pc ${LIBDIR}/pkgconfig/imgproc.pc ${LIBDIR}/pkgconfig/thermalcapture.pc
  ${LIBDIR}/pkgconfig/imager-virtual.pc
  ${LIBDIR}/cmake/ThermalImager/ThermalImagerConfig.cmake ${LIBDIR}/cmake/ThermalImager/ThermalImagerConfigVersion.cmake
  lib/udev/rules.d/70-thermal-imager.rules
  bin/imager_info bin/imager_record bin/imager_play bin/imager_snapshot bin/imager_example bin/imager_virtual
  share/man/man1/imager_info.1.gz share/man/man1/imager_virtual.1.gz)
if(EXISTS ${headers}/SimpleXML_Linux.h)
  message(FATAL_ERROR "the installation holds the internal header SimpleXML_Linux.h")
endif()
file(READ ${stage}/lib/udev/rules.d/70-thermal-imager.rules rule)
if(NOT rule MATCHES "GROUP=\"plugdev\", MODE=\"0660\"")
  message(FATAL_ERROR "the udev rule gives no group access")
endif()

foreach(library TarvoDLL thermalcapture)
  run(${READELF} -d ${stage}/${LIBDIR}/lib${library}.so.${VERSION})
  if(NOT run_output MATCHES "Library soname: \\[lib${library}\\.so\\.${major}\\]")
    message(FATAL_ERROR "no soname lib${library}.so.${major}:\n${run_output}")
  endif()
endforeach()

# pkg-config gives the include folder itself: the kit's headers are <thermal-imager/...>, and their
# generic names (Log.h, Timer.h) cannot shadow a user's.
foreach(pc TarvoDLL imgproc thermalcapture imager-virtual)
  run(${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${stage}/${LIBDIR}/pkgconfig pkg-config --cflags-only-I ${pc})
  separate_arguments(flags UNIX_COMMAND "${run_output}")
  list(GET flags 0 folder)
  string(REGEX REPLACE "^-I" "" folder "${folder}")
  get_filename_component(folder "${folder}" ABSOLUTE)
  if(NOT folder STREQUAL "${stage}/include" OR flags MATCHES "/include/thermal-imager/*(;|$)")
    message(FATAL_ERROR "pkg-config ${pc} gives ${run_output}, not -I${stage}/include first and alone of the kit's")
  endif()
endforeach()

# Where Debian's programs look, for a source installation to /usr/local and for the packages' /usr:
# prefix | the udev rule | the Python module's folder. Debian's Python must have the folder on its
# path, and GStreamer finds the plugin with GST_PLUGIN_PATH set to the folder that
# docs/install.md names.
if(PYTHON3)
  execute_process(COMMAND ${PYTHON3} -c "import sys; print(';'.join(sys.path))" OUTPUT_VARIABLE python_path
                  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
endif()
foreach(place "/usr/local|/etc/udev/rules.d|/usr/local/lib/python3.[0-9]+/dist-packages"
              "/usr|/usr/lib/udev/rules.d|/usr/lib/python3/dist-packages")
  string(REPLACE "|" ";" place "${place}")
  list(GET place 0 prefix)
  list(GET place 1 udev)
  list(GET place 2 python)
  string(MAKE_C_IDENTIFIER ${prefix} name)
  set(root ${WORK_DIR}/destdir${name})
  run(${CMAKE_COMMAND} -E env DESTDIR=${root} ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
  expect_files(${root} ${udev}/70-thermal-imager.rules)
  file(GLOB_RECURSE module RELATIVE ${root} ${root}/__init__.py)
  list(FILTER module INCLUDE REGEX "/thermalcapture/__init__.py$")
  string(REGEX REPLACE "/thermalcapture/__init__.py$" "" module_dir "/${module}")
  if(NOT module_dir MATCHES "^${python}$")
    message(FATAL_ERROR "below ${prefix} the Python module is in ${module_dir}, not in ${python}")
  endif()
  if(PYTHON3 AND NOT module_dir IN_LIST python_path)
    message(FATAL_ERROR "Debian's Python does not read ${module_dir}: ${python_path}")
  endif()
endforeach()
# The plugin where docs/install.md says to point GST_PLUGIN_PATH, loading the capture library
# beside it.
find_program(GST_INSPECT gst-inspect-1.0)
set(plugins ${WORK_DIR}/destdir_usr_local/usr/local/${LIBDIR}/gstreamer-1.0)
if(EXISTS ${plugins}/libgstthermalimager.so AND GST_INSPECT AND NOT EMULATOR)
  run(${CMAKE_COMMAND} -E env GST_PLUGIN_PATH=${plugins} GST_REGISTRY=${WORK_DIR}/registry.bin
      ${GST_INSPECT} thermalsrc)
  if(NOT run_output MATCHES "License +MIT/X11")
    message(FATAL_ERROR "gst-inspect-1.0 thermalsrc:\n${run_output}")
  endif()
endif()

if(PYTHON3)
  # The installed module finds the installed library through the loader's search path.
  file(WRITE ${WORK_DIR}/read_frame.py
       "import thermalcapture\n"
       "camera = thermalcapture.Camera(virtual=True, real_time=False)\n"
       "frame = camera.read()\n"
       "print(frame.celsius.shape, frame.counter)\n")
  file(GLOB module_dir ${stage}/lib/python3*/dist-packages)
  run(${CMAKE_COMMAND} -E env --unset=THERMALCAPTURE_LIBRARY LD_LIBRARY_PATH=${stage}/${LIBDIR}
      PYTHONPATH=${module_dir} PYTHONDONTWRITEBYTECODE=1 ${PYTHON3} ${WORK_DIR}/read_frame.py)
  if(NOT run_output MATCHES "^\\([0-9]+, [0-9]+\\) [0-9]+")
    message(FATAL_ERROR "the installed Python module read no frame: ${run_output}")
  endif()
  message(STATUS "Python module: ${run_output}")

  # pip installs the module from its source folder into a virtual environment, offline, as
  # docs/install.md shows; the environment's module then finds the installed library.
  execute_process(COMMAND ${PYTHON3} -c "import ensurepip, venv" RESULT_VARIABLE no_venv OUTPUT_QUIET ERROR_QUIET)
  if(no_venv)
    message(STATUS "pip install into a virtual environment skipped: Python's venv and ensurepip are not there "
                   "(Debian's python3-venv)")
  else()
    # A copy of the source folder, which pip builds in.
    file(COPY ${SOURCE_DIR}/capture/python DESTINATION ${WORK_DIR}/source PATTERN __pycache__ EXCLUDE)
    set(venv ${WORK_DIR}/venv)
    run(${PYTHON3} -m venv --system-site-packages ${venv})
    run(${venv}/bin/pip install --no-index --no-build-isolation ${WORK_DIR}/source/python)
    file(WRITE ${WORK_DIR}/pip_module.py
         "import importlib.metadata, thermalcapture\n"
         "assert thermalcapture.__file__.startswith('${venv}/'), thermalcapture.__file__\n"
         "assert importlib.metadata.version('thermalcapture') == thermalcapture.__version__, "
         "(importlib.metadata.version('thermalcapture'), thermalcapture.__version__)\n"
         "exec(open('${WORK_DIR}/read_frame.py').read())\n")
    run(${CMAKE_COMMAND} -E env --unset=THERMALCAPTURE_LIBRARY --unset=PYTHONPATH LD_LIBRARY_PATH=${stage}/${LIBDIR}
        PYTHONDONTWRITEBYTECODE=1 ${venv}/bin/python ${WORK_DIR}/pip_module.py)
    message(STATUS "Python module installed by pip: ${run_output}")
  endif()
endif()

# The consumers, and every installed header on its own; the C interfaces' headers also as C.
file(GLOB installed_headers RELATIVE ${headers} ${headers}/*.h)
string(JOIN "|" header_list ${installed_headers})
list(GET parts 1 minor)
list(GET parts 2 patch)
math(EXPR number "${major} * 1000000 + ${minor} * 1000 + ${patch}")
run(${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${stage}/${LIBDIR}/pkgconfig
    ${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/consumer -B ${WORK_DIR}/build -G Ninja
    -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER} ${toolchain} -DCMAKE_PREFIX_PATH=${stage}
    -DKIT_VERSION_NUMBER=${number} "-DHEADERS=${header_list}"
    "-DC_HEADERS=TarvoDLL.h|thermal_capture.h|virtual_camera.h|HidCalls.h|OperationTypes.h")
run(${CMAKE_COMMAND} --build ${WORK_DIR}/build)
run(${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${stage}/${LIBDIR} ${EMULATOR} ${WORK_DIR}/build/consumer_c)
message(STATUS "${run_output}")
run(${EMULATOR} ${WORK_DIR}/build/consumer_cpp)
message(STATUS "${run_output}")
run(${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${stage}/${LIBDIR} ${EMULATOR} ${WORK_DIR}/build/consumer_capture)
message(STATUS "${run_output}")

run(${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/consumer/subproject -B ${WORK_DIR}/subproject -G Ninja
    -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER} ${toolchain} -DKIT_SOURCE_DIR=${SOURCE_DIR})
file(REMOVE_RECURSE ${WORK_DIR})
