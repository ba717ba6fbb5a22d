# SPDX-License-Identifier: MIT
# Compares the functions the public header declares with MIRVO_EXPORT with the
# names the version script exports, and checks that each of them is declared
# MIRVO_NOEXCEPT as well.
# Arguments: -DHEADER= -DMAP=

cmake_minimum_required(VERSION 3.25)

function(read_without_comments path out)
  file(READ "${path}" text)
  string(REGEX REPLACE "/\\*([^*]|\\*+[^*/])*\\*+/" " " text "${text}")
  string(REGEX REPLACE "//[^\n]*" "" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

include(${CMAKE_CURRENT_LIST_DIR}/version_script.cmake)
read_version_script("${MAP}" listed)

read_without_comments("${HEADER}" header_text)
# Each declaration runs from MIRVO_EXPORT to its semicolon. Preprocessor lines (the macro's own definition among them) declare nothing.
string(REGEX REPLACE "(^|\n)[ \t]*#[^\n]*" "\n" header_text "${header_text}")
string(REGEX MATCHALL "MIRVO_EXPORT[^;]*" declarations "${header_text}")
set(declared)
set(throwing)
foreach(declaration IN LISTS declarations)
  if(NOT declaration MATCHES "([a-z_][a-z0-9_]*)[ \t\n]*\\(")
    message(FATAL_ERROR "cannot read the function name in: ${declaration}")
  endif()
  set(name ${CMAKE_MATCH_1})
  list(APPEND declared ${name})
  if(NOT declaration MATCHES "\\)[ \t\n]*MIRVO_NOEXCEPT[ \t\n]*$")
    list(APPEND throwing ${name})
  endif()
endforeach()
list(SORT declared)

compare_names("MIRVO_EXPORT declarations in ${HEADER} differ from ${MAP}"
  "${listed}" "${declared}")
if(throwing)
  message(FATAL_ERROR "declared without MIRVO_NOEXCEPT: ${throwing}")
endif()
list(LENGTH declared count)
message(STATUS "${count} MIRVO_EXPORT declarations match the version script")
