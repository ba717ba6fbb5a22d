# SPDX-License-Identifier: MIT
# Writes a program's manual page from its --help and --version (cmake -P),
# with what only a manual page has from PAGE (cmake/man/pages/NAME.txt): its
# first line "Name: PHRASE" gives the phrase of the NAME section, the rest
# (Examples:, See also:) follows the help in the same shape.
# Arguments: -DPROGRAM=<path> -DNAME=<name> -DPAGE=<file> -DOUTPUT=<page>
# -DAWK=<awk> and -DEMULATOR=<command;args> for a program of another machine.
cmake_minimum_required(VERSION 3.25)

foreach(option --help --version)
  execute_process(COMMAND ${EMULATOR} ${PROGRAM} ${option}
    OUTPUT_VARIABLE text ERROR_VARIABLE errors RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT errors STREQUAL "")
    message(FATAL_ERROR "${NAME} ${option} failed (${status}): ${errors}")
  endif()
  set(text${option} "${text}")
endforeach()
# The usage line names the program as it was started.
string(REPLACE "${PROGRAM}" "${NAME}" help "${text--help}")
if(NOT text--version MATCHES "^${NAME} \\(libmirvo\\) ([0-9.]+)\n")
  message(FATAL_ERROR "${NAME} --version does not begin with \"${NAME} (libmirvo) VERSION\"")
endif()
set(version "libmirvo ${CMAKE_MATCH_1}")

file(READ ${PAGE} page)
if(NOT page MATCHES "^Name: ([^\n]+)\n(.*)$")
  message(FATAL_ERROR "${PAGE} does not begin with \"Name: PHRASE\"")
endif()
set(summary "${CMAKE_MATCH_1}")
file(WRITE ${OUTPUT}.help "${help}\n${CMAKE_MATCH_2}")
execute_process(COMMAND ${AWK} -v name=${NAME} -v "version=${version}" -v "phrase=${summary}"
    -f ${CMAKE_CURRENT_LIST_DIR}/help2roff.awk ${OUTPUT}.help
  OUTPUT_FILE ${OUTPUT}.new RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cannot convert the help of ${NAME}")
endif()
file(RENAME ${OUTPUT}.new ${OUTPUT})
file(REMOVE ${OUTPUT}.help)
