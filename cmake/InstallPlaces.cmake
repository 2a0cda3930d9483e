# Where Debian's own programs look for what the kit installs, for the prefix of this installation
# (cmake --install --prefix, or /usr for the Debian packages). Read when the kit is installed, not
# when it is configured, since the prefix is chosen then.
#
#   udev:   /usr/lib/udev/rules.d below /usr; /etc/udev/rules.d for /usr/local, since udev reads
#           no folder below /usr/local; lib/udev/rules.d below any other prefix (not read by udev:
#           the rule is copied from there by hand)
#   python: lib/python3/dist-packages below /usr; lib/python3.X/dist-packages below any other
#           prefix, which Debian's Python reads below /usr/local
#
cmake_policy(VERSION 3.19)

# imgproc_install_place(KIND OVERRIDE PYTHON_VERSION OUT): OVERRIDE (relative to the prefix unless
# absolute) wins when it is not empty; PYTHON_VERSION is "3.X" of the Python the module is for.
function(imgproc_install_place kind override python_version out)
  string(REGEX REPLACE "(.)/+$" "\\1" prefix "${CMAKE_INSTALL_PREFIX}")
  if(override)
    set(place ${override})
  elseif(kind STREQUAL "udev")
    set(place lib/udev/rules.d)
    if(prefix STREQUAL "/usr/local")
      set(place /etc/udev/rules.d)
    endif()
  elseif(kind STREQUAL "python")
    set(place lib/python${python_version}/dist-packages)
    if(prefix STREQUAL "/usr")
      set(place lib/python3/dist-packages)
    endif()
  else()
    message(FATAL_ERROR "no install place for ${kind}")
  endif()
  if(NOT IS_ABSOLUTE ${place})
    set(place ${prefix}/${place})
  endif()
  set(${out} ${place} PARENT_SCOPE)
endfunction()

# Once the shared libraries are installed into a folder the loader's configuration names (such as
# /usr/local/lib), its cache is rebuilt, as a package's trigger would, so that programs and the
# Python module find them at once. Not for a staged installation (DESTDIR), nor for a folder the
# loader does not search; without the right to rebuild the cache it says what to run.
function(imgproc_refresh_loader_cache libdir)
  if(NOT "$ENV{DESTDIR}" STREQUAL "")
    return()
  endif()
  find_program(ldconfig ldconfig PATHS /sbin /usr/sbin)
  if(NOT ldconfig)
    return()
  endif()
  # -N -X: only list the folders, change nothing.
  execute_process(COMMAND ${ldconfig} -v -N -X OUTPUT_VARIABLE listing ERROR_QUIET)
  string(REGEX MATCHALL "(^|\n)/[^:\n]*:" folders "${listing}")
  list(TRANSFORM folders REPLACE "^\n?(.*):$" "\\1")
  if(NOT libdir IN_LIST folders)
    return()
  endif()
  execute_process(COMMAND ${ldconfig} RESULT_VARIABLE status ERROR_QUIET)
  if(status EQUAL 0)
    message(STATUS "Rebuilt the loader cache for ${libdir}")
  else()
    message(STATUS "Run 'sudo ldconfig' so that programs find the libraries in ${libdir}")
  endif()
endfunction()
