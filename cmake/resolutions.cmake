# SPDX-License-Identifier: MIT
# The platform's resolution-list library, which provides
# get_resolutions_string() to libmirvo. Sets mirvo_resolutions_link, what the
# library links against:
#
#   MIRVO_RESOLUTIONS_LIBRARY  a target, library name or path. On the PC it
#                              defaults to the simulator's stand-in,
#                              mirvo_sim_resolutions; a build for the camera
#                              has no default. Naming the stand-in there
#                              makes an explicit test build, which says so.
#   MIRVO_RESOLUTIONS_SONAME   a soname such as libresolutions.so.1: links
#                              against a stub of that soname (never
#                              installed), so that the library needs the
#                              platform's library by that name without the
#                              camera SDK at hand.
set(mirvo_resolutions_default mirvo_sim_resolutions)
if(CMAKE_CROSSCOMPILING)
  set(mirvo_resolutions_default "")
endif()
set(MIRVO_RESOLUTIONS_LIBRARY "${mirvo_resolutions_default}" CACHE STRING
  "Target, name or path of the library that provides get_resolutions_string()")
set(MIRVO_RESOLUTIONS_SONAME "" CACHE STRING
  "Soname of the platform's resolution-list library, linked through a stub")

set(mirvo_resolutions_options
  "  -DMIRVO_RESOLUTIONS_LIBRARY=<path or name>  the camera SDK's resolution-list library\n"
  "  -DMIRVO_RESOLUTIONS_SONAME=<soname>         link by soname without the SDK (libresolutions.so.1)\n"
  "  -DMIRVO_RESOLUTIONS_LIBRARY=mirvo_sim_resolutions  a test build with the simulator's stand-in")
string(CONCAT mirvo_resolutions_options ${mirvo_resolutions_options})

if(MIRVO_RESOLUTIONS_SONAME)
  if(MIRVO_RESOLUTIONS_LIBRARY AND NOT MIRVO_RESOLUTIONS_LIBRARY STREQUAL mirvo_resolutions_default)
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
  set(mirvo_resolutions_link mirvo_resolutions_stub)
  message(STATUS "Resolution lists: the platform's ${MIRVO_RESOLUTIONS_SONAME} (linked through a stub)")
elseif(NOT MIRVO_RESOLUTIONS_LIBRARY)
  message(FATAL_ERROR "A build for the camera needs the platform's resolution-list library, "
    "which provides get_resolutions_string(); give one of\n${mirvo_resolutions_options}")
else()
  set(mirvo_resolutions_link ${MIRVO_RESOLUTIONS_LIBRARY})
  if(CMAKE_CROSSCOMPILING AND MIRVO_RESOLUTIONS_LIBRARY STREQUAL "mirvo_sim_resolutions")
    message(WARNING
      "TEST BUILD: this camera build links the simulator's stand-in for the platform's "
      "resolution-list library (libmirvo_sim_resolutions.so), which gives made-up lists. "
      "It is for running under qemu and mirvo-sim only; do not put it on a camera. A build "
      "for the camera names the platform's library instead:\n${mirvo_resolutions_options}")
  else()
    message(STATUS "Resolution lists: ${MIRVO_RESOLUTIONS_LIBRARY}")
  endif()
endif()
