# SPDX-License-Identifier: MIT
# The platform's resolution-list library, which provides
# get_resolutions_string() to libmirvo. The library links against
# mirvo_resolutions, which stands for the library chosen here, so that the
# library's own build names none:
#
#   MIRVO_RESOLUTIONS_LIBRARY  a target, library name or path. Left empty, a
#                              build for the PC with the stand-ins
#                              (MIRVO_BUILD_SIM) takes the simulator's
#                              stand-in, mirvo_sim_resolutions; any other
#                              build has no default. Naming the stand-in in
#                              a build for the camera makes an explicit test
#                              build, which says so.
#   MIRVO_RESOLUTIONS_SONAME   a soname such as libresolutions.so.1: links
#                              against a stub of that soname (never
#                              installed), so that the library needs the
#                              platform's library by that name without the
#                              camera SDK at hand.
#
# Sets mirvo_resolutions_stand_in when the choice is the stand-in, which the
# top CMakeLists.txt then builds: with the other stand-ins, or alone for a
# fuzzing build, which runs the library on the PC and builds no simulator.
# Once the chosen target exists, mirvo_resolutions_target() defines
# mirvo_resolutions.
set(MIRVO_RESOLUTIONS_LIBRARY "" CACHE STRING
  "Target, name or path of the library that provides get_resolutions_string() (empty: the stand-in on the PC)")
set(MIRVO_RESOLUTIONS_SONAME "" CACHE STRING
  "Soname of the platform's resolution-list library, linked through a stub")

# mirvo_resolutions is an alias of a target of this build (the stub, the
# stand-in), so that programs linking the library find it as they would the
# target itself (a cross build's linker needs its folder), or an interface
# library over a name or path.
function(mirvo_resolutions_target)
  if(TARGET ${mirvo_resolutions_chosen})
    add_library(mirvo_resolutions ALIAS ${mirvo_resolutions_chosen})
  else()
    add_library(mirvo_resolutions INTERFACE)
    target_link_libraries(mirvo_resolutions INTERFACE ${mirvo_resolutions_chosen})
  endif()
endfunction()

set(mirvo_resolutions_stand_in_name mirvo_sim_resolutions)
set(mirvo_resolutions_default "")
if(NOT CMAKE_CROSSCOMPILING AND (MIRVO_BUILD_SIM OR MIRVO_FUZZ))
  set(mirvo_resolutions_default ${mirvo_resolutions_stand_in_name})
endif()

set(mirvo_resolutions_options
  "  -DMIRVO_RESOLUTIONS_LIBRARY=<path or name>  the camera SDK's resolution-list library\n"
  "  -DMIRVO_RESOLUTIONS_SONAME=<soname>         link by soname without the SDK (libresolutions.so.1)")
if(MIRVO_BUILD_SIM)
  list(APPEND mirvo_resolutions_options "\n"
    "  -DMIRVO_RESOLUTIONS_LIBRARY=mirvo_sim_resolutions  a test build with the simulator's stand-in")
elseif(CMAKE_CROSSCOMPILING)
  list(APPEND mirvo_resolutions_options "\n"
    "  -DMIRVO_BUILD_SIM=ON -DMIRVO_RESOLUTIONS_LIBRARY=mirvo_sim_resolutions  a test build with the "
    "simulator's stand-in")
else()
  list(APPEND mirvo_resolutions_options "\n"
    "  -DMIRVO_BUILD_SIM=ON                        the stand-ins, whose resolution-list stand-in it then links")
endif()
string(CONCAT mirvo_resolutions_options ${mirvo_resolutions_options})

set(mirvo_resolutions_stand_in OFF)
if(MIRVO_RESOLUTIONS_SONAME)
  # A build folder of the PC may hold the stand-in's name from when it was
  # the cached default.
  if(MIRVO_RESOLUTIONS_LIBRARY AND NOT (MIRVO_RESOLUTIONS_LIBRARY STREQUAL mirvo_resolutions_stand_in_name
                                        AND NOT CMAKE_CROSSCOMPILING))
    message(FATAL_ERROR "MIRVO_RESOLUTIONS_SONAME and MIRVO_RESOLUTIONS_LIBRARY both name the "
      "resolution-list library: give one of\n${mirvo_resolutions_options}")
  endif()
  if(NOT MIRVO_RESOLUTIONS_SONAME MATCHES "^lib[A-Za-z0-9_.+-]+\\.so(\\.[0-9]+)*$")
    message(FATAL_ERROR "MIRVO_RESOLUTIONS_SONAME=${MIRVO_RESOLUTIONS_SONAME} is no soname "
      "(lib<name>.so.<version>)")
  endif()
  add_library(mirvo_resolutions_stub SHARED
    ${CMAKE_CURRENT_LIST_DIR}/resolutions_stub/resolutions_stub.c)
  # Named as its soname, so that links of programs against libmirvo find it.
  set_target_properties(mirvo_resolutions_stub PROPERTIES
    NO_SONAME ON
    PREFIX ""
    OUTPUT_NAME ${MIRVO_RESOLUTIONS_SONAME}
    SUFFIX ""
    LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/resolutions-stub)
  target_link_options(mirvo_resolutions_stub PRIVATE "LINKER:-soname,${MIRVO_RESOLUTIONS_SONAME}")
  set(mirvo_resolutions_chosen mirvo_resolutions_stub)
  message(STATUS "Resolution lists: the platform's ${MIRVO_RESOLUTIONS_SONAME} (linked through a stub)")
  return()
endif()

set(mirvo_resolutions_chosen "${MIRVO_RESOLUTIONS_LIBRARY}")
if(NOT mirvo_resolutions_chosen)
  set(mirvo_resolutions_chosen "${mirvo_resolutions_default}")
endif()
if(NOT mirvo_resolutions_chosen)
  if(CMAKE_CROSSCOMPILING)
    set(mirvo_resolutions_build "A build for the camera")
  else()
    set(mirvo_resolutions_build "A build without the platform stand-ins (MIRVO_BUILD_SIM=OFF)")
  endif()
  message(FATAL_ERROR "${mirvo_resolutions_build} needs the platform's resolution-list library, "
    "which provides get_resolutions_string(); give one of\n${mirvo_resolutions_options}")
endif()

if(mirvo_resolutions_chosen STREQUAL mirvo_resolutions_stand_in_name)
  if(NOT MIRVO_BUILD_SIM AND NOT MIRVO_FUZZ)
    message(FATAL_ERROR "MIRVO_BUILD_SIM=OFF leaves out the resolution-list stand-in: give one "
      "of\n${mirvo_resolutions_options}")
  endif()
  set(mirvo_resolutions_stand_in ON)
endif()
if(CMAKE_CROSSCOMPILING AND mirvo_resolutions_stand_in)
  message(WARNING
    "TEST BUILD: this camera build links the simulator's stand-in for the platform's "
    "resolution-list library (libmirvo_sim_resolutions.so), which gives the simulated camera's lists, and none outside mirvo-sim. "
    "It is for running under qemu and mirvo-sim only; do not put it on a camera. A build "
    "for the camera names the platform's library instead:\n${mirvo_resolutions_options}")
else()
  message(STATUS "Resolution lists: ${mirvo_resolutions_chosen}")
endif()
