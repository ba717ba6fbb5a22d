# SPDX-License-Identifier: MIT
# Every function the public header declares with MIRVO_EXPORT carries its own
# documentation comment right above it, and that comment says what the call
# waits for ("Waits:", "Waits: nothing" included) and in which release it
# came ("@since"). A function added without them, or a comment that drifts
# away from its declaration, fails here.
# Arguments: -DHEADER=

cmake_minimum_required(VERSION 3.25)

file(READ "${HEADER}" text)
# Matches come back as a CMake list: semicolons and brackets in the comments
# would split or join its items, so they are set aside first.
string(REPLACE ";" "<semicolon>" text "${text}")
string(REPLACE "[" "<open>" text "${text}")
string(REPLACE "]" "<close>" text "${text}")

# The declarations, from MIRVO_EXPORT to the name before the parameter list,
# outside comments and preprocessor lines (the macro's own definition).
string(REGEX REPLACE "/\\*([^*]|\\*+[^*/])*\\*+/" " " code "${text}")
string(REGEX REPLACE "//[^\n]*" "" code "${code}")
string(REGEX REPLACE "(^|\n)[ \t]*#[^\n]*" "\n" code "${code}")
string(REGEX MATCHALL "MIRVO_EXPORT[^(]*\\(" declarations "${code}")
set(declared)
foreach(declaration IN LISTS declarations)
  if(NOT declaration MATCHES "([a-z_][a-z0-9_]*)[ \t\n]*\\($")
    message(FATAL_ERROR "cannot read the function name in: ${declaration}")
  endif()
  list(APPEND declared ${CMAKE_MATCH_1})
endforeach()
if(NOT declared)
  message(FATAL_ERROR "${HEADER} declares no function with MIRVO_EXPORT")
endif()

# Each documentation comment that only white space separates from a
# declaration.
string(REGEX MATCHALL "/\\*\\*([^*]|\\*+[^*/])*\\*+/[ \t\n]*MIRVO_EXPORT[^(]*\\("
  documented "${text}")
set(commented)
set(without_waits)
set(without_since)
foreach(entry IN LISTS documented)
  string(REGEX MATCH "([a-z_][a-z0-9_]*)[ \t\n]*\\($" name "${entry}")
  set(name ${CMAKE_MATCH_1})
  list(APPEND commented ${name})
  if(NOT entry MATCHES "Waits:")
    list(APPEND without_waits ${name})
  endif()
  if(NOT entry MATCHES "@since[ \t]+[0-9]+\\.[0-9]+")
    list(APPEND without_since ${name})
  endif()
endforeach()

set(without_comment ${declared})
if(commented)
  list(REMOVE_ITEM without_comment ${commented})
endif()

set(faults)
foreach(list IN ITEMS without_comment without_waits without_since)
  list(JOIN ${list} ", " ${list})
endforeach()
if(without_comment)
  string(APPEND faults "\n  without a documentation comment right above: ${without_comment}")
endif()
if(without_waits)
  string(APPEND faults "\n  without a \"Waits:\" line: ${without_waits}")
endif()
if(without_since)
  string(APPEND faults "\n  without \"@since\": ${without_since}")
endif()
if(faults)
  message(FATAL_ERROR "${HEADER}:${faults}")
endif()
list(LENGTH declared count)
message(STATUS "${count} MIRVO_EXPORT functions say what they wait for and since when")
