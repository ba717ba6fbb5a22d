# Installation: the library with its soname links, the public headers,
# mirvo.pc for pkg-config and the CMake package (find_package(mirvo), target
# mirvo::mirvo). Everything is relocatable: the install prefix is the one
# `cmake --install --prefix` names, not the configured one.

include(CMakePackageConfigHelpers)

set(mirvo_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/mirvo)

install(TARGETS mirvo EXPORT mirvoTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    NAMELINK_COMPONENT Development)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  COMPONENT Development
  FILES_MATCHING PATTERN "*.h")

install(EXPORT mirvoTargets
  NAMESPACE mirvo::
  DESTINATION ${mirvo_cmake_dir}
  COMPONENT Development)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/mirvoConfig.cmake.in
  ${PROJECT_BINARY_DIR}/mirvoConfig.cmake
  INSTALL_DESTINATION ${mirvo_cmake_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/mirvoConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${PROJECT_BINARY_DIR}/mirvoConfig.cmake
  ${PROJECT_BINARY_DIR}/mirvoConfigVersion.cmake
  DESTINATION ${mirvo_cmake_dir}
  COMPONENT Development)

# mirvo.pc names its folders relative to ${prefix}, and prefix is written when
# installing, so that --prefix and DESTDIR staging give a usable file.
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    set(mirvo_pc_${dir} "${CMAKE_INSTALL_${dir}}")
  else()
    set(mirvo_pc_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
install(CODE "
  set(MIRVO_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
  set(MIRVO_PC_LIBDIR [[${mirvo_pc_LIBDIR}]])
  set(MIRVO_PC_INCLUDEDIR [[${mirvo_pc_INCLUDEDIR}]])
  set(MIRVO_PC_VERSION [[${PROJECT_VERSION}]])
  configure_file([[${CMAKE_CURRENT_LIST_DIR}/mirvo.pc.in]] [[${PROJECT_BINARY_DIR}/mirvo.pc]] @ONLY)
" COMPONENT Development)
install(FILES ${PROJECT_BINARY_DIR}/mirvo.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
  COMPONENT Development)
