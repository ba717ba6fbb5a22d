# SPDX-License-Identifier: MIT
# Manual pages of the installed programs, made at build time from each
# program's own --help (cmake/man/help2roff.awk) and its cmake/man/pages/
# file (the NAME phrase, EXAMPLES, SEE ALSO), into man/ of the build folder,
# and installed into share/man/man1 with the program's component. The
# library's own page, mirvo(7), is written by hand (cmake/man/mirvo.7) and
# goes with the development files.
# A build for another machine runs the programs through its emulator, and
# makes none without one.
#
# mirvo_add_man_page(TARGET COMPONENT)

find_program(MIRVO_AWK NAMES awk mawk gawk)
set(mirvo_man_pages ON)
if(CMAKE_CROSSCOMPILING AND NOT CMAKE_CROSSCOMPILING_EMULATOR)
  message(STATUS "No emulator for the target's programs: no manual pages")
  set(mirvo_man_pages OFF)
elseif(NOT MIRVO_AWK)
  message(STATUS "No awk: no manual pages")
  set(mirvo_man_pages OFF)
endif()
if(mirvo_man_pages)
  add_custom_target(man ALL)
endif()

function(mirvo_add_man_page target component)
  set(extra ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/pages/${target}.txt)
  if(NOT EXISTS ${extra})
    message(FATAL_ERROR "${target} has no ${extra}: its manual page's name phrase, examples and see also")
  endif()
  if(NOT mirvo_man_pages)
    return()
  endif()
  set(page ${PROJECT_BINARY_DIR}/man/${target}.1)
  add_custom_command(OUTPUT ${page}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
    COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:${target}> -DNAME=${target} -DPAGE=${extra}
      -DOUTPUT=${page} -DAWK=${MIRVO_AWK} "-DEMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}"
      -P ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/man_page.cmake
    DEPENDS ${target} ${extra} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/man_page.cmake
      ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/help2roff.awk
    COMMENT "Manual page of ${target}"
    VERBATIM)
  add_custom_target(man-${target} DEPENDS ${page})
  add_dependencies(man man-${target})
  install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${component})
endfunction()
