# SPDX-License-Identifier: MIT
# Installation: the library with its soname links, the public headers,
# mirvo.pc for pkg-config and the CMake package (find_package(mirvo), target
# mirvo::mirvo). Everything is relocatable: the install prefix is the one
# `cmake --install --prefix` names, not the configured one.
#
# Included at the end of the top CMakeLists.txt, once every subsystem has
# added its sources and links to the library.

include(CMakePackageConfigHelpers)

set(mirvo_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/mirvo)

# Installed programs and libraries find the libraries installed with them
# through run paths relative to their own place ($ORIGIN), so a prefix works
# wherever it is, also after moving: the library finds the stand-ins in the
# private folder below it (lib/mirvo), the programs in bin/ find the library.
file(RELATIVE_PATH mirvo_bin_to_lib /prefix/${CMAKE_INSTALL_BINDIR} /prefix/${CMAKE_INSTALL_LIBDIR})
file(RELATIVE_PATH mirvo_lib_to_private /prefix/${CMAKE_INSTALL_LIBDIR} /prefix/${MIRVO_PRIVATE_LIBDIR})
set_target_properties(mirvo PROPERTIES INSTALL_RPATH "$ORIGIN")

install(TARGETS mirvo
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    NAMELINK_COMPONENT Development)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  COMPONENT Development
  FILES_MATCHING PATTERN "*.h" PATTERN "*.hpp")

# Platform libraries that the library links against and that sim/ stands in
# for on a PC: without them nothing links against the installed library.
# They form a component of their own, PlatformStandIns, which a package for
# the camera, where the platform supplies them, leaves out.
# The library links them by names that stand for them (mirvo_resolutions).
# They go into the private folder: nothing but the library is to link
# against them, and no program is to find them by the loader's search.
get_target_property(mirvo_links mirvo LINK_LIBRARIES)
foreach(link IN LISTS mirvo_links)
  if(TARGET ${link})
    get_target_property(link_aliased ${link} ALIASED_TARGET)
    if(link_aliased)
      set(link ${link_aliased})
    endif()
  endif()
  # The soname stub stands in at link time only: the platform has the library.
  if(TARGET ${link} AND NOT link STREQUAL "mirvo_resolutions_stub")
    get_target_property(link_type ${link} TYPE)
    if(link_type STREQUAL "SHARED_LIBRARY")
      install(TARGETS ${link}
        LIBRARY DESTINATION ${MIRVO_PRIVATE_LIBDIR}
        COMPONENT PlatformStandIns)
      set_target_properties(mirvo PROPERTIES INSTALL_RPATH "$ORIGIN/${mirvo_lib_to_private}")
    endif()
  endif()
endforeach()

# The example programs, as ready-made tools, and the tools, as far as the
# build has them (MIRVO_BUILD_EXAMPLES, MIRVO_BUILD_TOOLS).
foreach(program IN LISTS mirvo_example_programs mirvo_tool_programs)
  set_target_properties(${program} PROPERTIES INSTALL_RPATH "$ORIGIN/${mirvo_bin_to_lib}")
endforeach()
if(mirvo_example_programs)
  install(TARGETS ${mirvo_example_programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
    COMPONENT Examples)
endif()
if(mirvo_tool_programs)
  install(TARGETS ${mirvo_tool_programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Tools)
endif()

# A manual page for every installed program, from its --help, and the
# library's own, mirvo(7), with the development files.
include(${CMAKE_CURRENT_LIST_DIR}/man/man.cmake)
set(MIRVO_MAN_LIBDIR ${CMAKE_INSTALL_FULL_LIBDIR})
set(MIRVO_MAN_INCLUDEDIR ${CMAKE_INSTALL_FULL_INCLUDEDIR})
set(MIRVO_MAN_DOCDIR ${CMAKE_INSTALL_FULL_DOCDIR})
configure_file(${CMAKE_CURRENT_LIST_DIR}/man/mirvo.7.in ${PROJECT_BINARY_DIR}/man/mirvo.7 @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/man/mirvo.7 DESTINATION ${CMAKE_INSTALL_MANDIR}/man7 COMPONENT Development)
foreach(program IN LISTS mirvo_example_programs)
  mirvo_add_man_page(${program} Examples)
endforeach()
foreach(program IN LISTS mirvo_tool_programs)
  mirvo_add_man_page(${program} Tools)
endforeach()

# The simulator, for developing applications on a PC: mirvo-sim and the
# library it preloads into them. A build for the camera installs its preload
# library, which mirvo-sim on the PC loads into a program for the camera, and
# the toolchain file for building such programs against the sysroot the
# package is installed into.
if(MIRVO_BUILD_SIM)
  install(TARGETS mirvo_sim_preload LIBRARY DESTINATION ${MIRVO_PRIVATE_LIBDIR} COMPONENT Simulator)
endif()
if(CMAKE_CROSSCOMPILING)
  install(FILES ${PROJECT_SOURCE_DIR}/cmake/toolchains/mipsel-linux-gnu.cmake
    DESTINATION ${CMAKE_INSTALL_DATADIR}/mirvo/toolchains
    COMPONENT Development)
elseif(MIRVO_BUILD_SIM)
  install(TARGETS mirvo-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Simulator)
  mirvo_add_man_page(mirvo-sim Simulator)
endif()

# The CMake package describes the one imported target itself rather than
# exporting the build's target, whose private links to stand-ins and imported
# GLib targets are no business of an application.
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/mirvoConfig.cmake.in
  ${PROJECT_BINARY_DIR}/mirvoConfig.cmake.in
  INSTALL_DESTINATION ${mirvo_cmake_dir}
  PATH_VARS CMAKE_INSTALL_LIBDIR CMAKE_INSTALL_INCLUDEDIR)
file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/mirvoConfig.cmake
  INPUT ${PROJECT_BINARY_DIR}/mirvoConfig.cmake.in)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/mirvoConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${PROJECT_BINARY_DIR}/mirvoConfig.cmake
  ${PROJECT_BINARY_DIR}/mirvoConfigVersion.cmake
  DESTINATION ${mirvo_cmake_dir}
  COMPONENT Development)

# mirvo.pc names its folders relative to ${prefix}, and prefix relative to the
# file's own folder (pkg-config's ${pcfiledir}), so that the file holds
# wherever the prefix is, also after moving, and under a sysroot (whose paths
# pkg-config does not prefix twice). With an absolute library folder the
# prefix is written when installing, and so is a distribution's /usr, which
# does not move: there pkg-config knows the system folders for what they are
# and leaves them out of the compile and link lines.
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    set(mirvo_pc_${dir} "${CMAKE_INSTALL_${dir}}")
  else()
    set(mirvo_pc_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(mirvo_pc_prefix "set(MIRVO_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")")
else()
  file(RELATIVE_PATH mirvo_pc_up /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
  string(REGEX REPLACE "/$" "" mirvo_pc_up "${mirvo_pc_up}")
  set(mirvo_pc_prefix "set(MIRVO_PC_PREFIX [[\${pcfiledir}/${mirvo_pc_up}]])")
endif()
install(CODE "
  ${mirvo_pc_prefix}
  if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
    set(MIRVO_PC_PREFIX /usr)
  endif()
  set(MIRVO_PC_LIBDIR [[${mirvo_pc_LIBDIR}]])
  set(MIRVO_PC_INCLUDEDIR [[${mirvo_pc_INCLUDEDIR}]])
  set(MIRVO_PC_VERSION [[${PROJECT_VERSION}]])
  configure_file([[${CMAKE_CURRENT_LIST_DIR}/mirvo.pc.in]] [[${PROJECT_BINARY_DIR}/mirvo.pc]] @ONLY)
" COMPONENT Development)
install(FILES ${PROJECT_BINARY_DIR}/mirvo.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
  COMPONENT Development)

# The licence, with the documentation.
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR}
  COMPONENT Documentation)
