# Cross build for 64-bit ARM (aarch64-linux-gnu) on a Debian machine of another architecture, with
# Debian's cross compilers (crossbuild-essential-arm64) and the arm64 builds of the kit's
# dependencies (dpkg --add-architecture arm64, then the :arm64 development packages). The test
# programs run through qemu's user-mode emulator; no binfmt registration is needed.
#
#   cmake -S . -B build-arm64 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
#
# scripts/cross-arm64.sh installs what is missing, configures, builds, tests and packages.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

set(IMGPROC_CROSS_TRIPLET aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${IMGPROC_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${IMGPROC_CROSS_TRIPLET}-g++)
# pkg-config of the target: it reads the arm64 packages' .pc files only.
set(PKG_CONFIG_EXECUTABLE ${IMGPROC_CROSS_TRIPLET}-pkg-config CACHE FILEPATH "pkg-config of the target")

# The emulator runs the arm64 programs with the dynamic loader and the C library of libc6:arm64,
# which the :arm64 packages bring, from their multiarch folders. It is not given
# -L /usr/aarch64-linux-gnu: the loader there belongs to the cross compiler's own C library, of
# another Debian revision than libc6:arm64, and a loader with a C library of another build hangs
# the first time a program starts a thread.
find_program(IMGPROC_QEMU_AARCH64 qemu-aarch64-static)
if(IMGPROC_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${IMGPROC_QEMU_AARCH64})
endif()

# Libraries and packages of the target only (Debian's multiarch folders and the cross folder);
# programs such as python3 or readelf come from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${IMGPROC_CROSS_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
set(CMAKE_IGNORE_PATH /usr/lib/x86_64-linux-gnu /lib/x86_64-linux-gnu /usr/lib/x86_64-linux-gnu/cmake)

# Development files of the target that Debian 12 cannot install beside the build machine's,
# unpacked by scripts/cross-arm64.sh: their pkg-config files, and the target's GStreamer tools
# for the tests.
set(IMGPROC_CROSS_UNPACKED "" CACHE PATH "Folder with the target's unpacked development packages")
# The toolchain file is read again by every configure step: the folder is added once.
set(unpacked_pc ${IMGPROC_CROSS_UNPACKED}/usr/lib/${IMGPROC_CROSS_TRIPLET}/pkgconfig)
string(FIND ":$ENV{PKG_CONFIG_PATH}:" ":${unpacked_pc}:" unpacked_pc_at)
if(IMGPROC_CROSS_UNPACKED AND unpacked_pc_at EQUAL -1)
  if("$ENV{PKG_CONFIG_PATH}" STREQUAL "")
    set(ENV{PKG_CONFIG_PATH} "${unpacked_pc}")
  else()
    set(ENV{PKG_CONFIG_PATH} "${unpacked_pc}:$ENV{PKG_CONFIG_PATH}")
  endif()
endif()

# The Debian packages are for arm64.
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
