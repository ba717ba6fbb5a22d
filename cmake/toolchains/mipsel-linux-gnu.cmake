# SPDX-License-Identifier: MIT
# Cross build for the camera: 32-bit MIPS little-endian, glibc, with Debian's
# mipsel-linux-gnu cross compilers and the sysroot of scripts/build-sysroot.sh.
# Programs run under qemu-mipsel, so ctest runs the whole suite on the target
# ABI.
#
#   bash scripts/build-sysroot.sh
#   cmake -S . -B build-mipsel --toolchain cmake/toolchains/mipsel-linux-gnu.cmake
#
# The same file is installed with the package built for the camera, into
# share/mirvo/toolchains/ of the sysroot the package is installed into; from
# there it builds an application against that sysroot. MIRVO_SYSROOT (cache or
# environment variable) names another sysroot.

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR mipsel)
set(CMAKE_LIBRARY_ARCHITECTURE mipsel-linux-gnu)

if(NOT MIRVO_SYSROOT)
  if(DEFINED ENV{MIRVO_SYSROOT})
    set(MIRVO_SYSROOT "$ENV{MIRVO_SYSROOT}")
  else()
    # Installed: the sysroot holding this file. In the source tree: the one
    # scripts/build-sysroot.sh makes.
    get_filename_component(MIRVO_SYSROOT
      "${CMAKE_CURRENT_LIST_DIR}/../../build-cache/sysroot-mipsel" ABSOLUTE)
    set(_mirvo_dir "${CMAKE_CURRENT_LIST_DIR}")
    while(_mirvo_dir AND NOT _mirvo_dir STREQUAL "/")
      if(EXISTS "${_mirvo_dir}/.manifest")
        set(MIRVO_SYSROOT "${_mirvo_dir}")
        break()
      endif()
      get_filename_component(_mirvo_dir "${_mirvo_dir}" DIRECTORY)
    endwhile()
    unset(_mirvo_dir)
  endif()
endif()
if(NOT EXISTS "${MIRVO_SYSROOT}/.manifest")
  message(FATAL_ERROR "no mipsel sysroot at ${MIRVO_SYSROOT}: run scripts/build-sysroot.sh")
endif()
set(MIRVO_SYSROOT "${MIRVO_SYSROOT}" CACHE PATH "The mipsel sysroot")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES MIRVO_SYSROOT)

set(CMAKE_C_COMPILER mipsel-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER mipsel-linux-gnu-g++)
set(CMAKE_SYSROOT "${MIRVO_SYSROOT}")

# Headers, libraries and packages come from the sysroot only, programs from
# the host.
set(CMAKE_FIND_ROOT_PATH "${MIRVO_SYSROOT}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The binutils that read the target's objects (the ABI checks use them).
find_program(CMAKE_NM mipsel-linux-gnu-nm REQUIRED)
find_program(CMAKE_READELF mipsel-linux-gnu-readelf REQUIRED)
find_program(CMAKE_OBJDUMP mipsel-linux-gnu-objdump REQUIRED)

# pkg-config sees the sysroot's .pc files only and prefixes their paths.
set(ENV{PKG_CONFIG_SYSROOT_DIR} "${MIRVO_SYSROOT}")
set(ENV{PKG_CONFIG_LIBDIR}
  "${MIRVO_SYSROOT}/usr/lib/mipsel-linux-gnu/pkgconfig:${MIRVO_SYSROOT}/usr/share/pkgconfig:${MIRVO_SYSROOT}/usr/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# Every program ctest runs (and every try_run) goes through the emulator,
# which resolves the target's loader and libraries in the sysroot.
find_program(MIRVO_QEMU qemu-mipsel REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR "${MIRVO_QEMU};-L;${MIRVO_SYSROOT}")
