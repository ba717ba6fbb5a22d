# SPDX-License-Identifier: MIT
# Holds the other lists of the exported names to the version script, which
# is the list:
#  - the public header declares with MIRVO_EXPORT exactly its names, each
#    MIRVO_NOEXCEPT, and each function's comment gives as "@since" its node
#    (or the release that first carried it; MIRVO_0's may go without);
#  - the Debian symbols file lists each node and each of its names, at the
#    release that first carried the node, and no node of a later release
#    than the library's own version;
#  - the version nodes an ABI baseline (abi/*.abi) holds have shipped: the
#    script's nodes of those names hold the same names.
# Arguments: -DHEADER= -DMAP= -DSYMBOLS= -DBASELINES= (a folder) -DLIBRARY_VERSION=

cmake_minimum_required(VERSION 3.25)

include(${CMAKE_CURRENT_LIST_DIR}/version_script.cmake)
read_version_nodes("${MAP}" map)
set(listed)
foreach(node IN LISTS map)
  list(APPEND listed ${map_${node}})
  foreach(name IN LISTS map_${node})
    set(node_of_${name} ${node})
  endforeach()
endforeach()
list(SORT listed)

# without_trailing_zeros(VERSION OUT): 0.0 -> 0, 0.3.0 -> 0.3.
function(without_trailing_zeros version out)
  string(REGEX REPLACE "(\\.0)+$" "" version "${version}")
  set(${out} "${version}" PARENT_SCOPE)
endfunction()

# The header. Semicolons would split CMake's lists: each becomes a unit
# separator. A token is a comment with the declaration right below it, a
# comment alone, or a declaration without a comment: MIRVO_EXPORT to its
# semicolon. Preprocessor lines (the macro's own definition among them)
# declare nothing.
string(ASCII 31 end)
file(READ "${HEADER}" header_text)
string(REPLACE ";" "${end}" header_text "${header_text}")
string(REGEX REPLACE "(^|\n)[ \t]*#[^\n]*" "\n" header_text "${header_text}")
set(comment "/\\*([^*]|\\*+[^*/])*\\*+/")
string(REGEX MATCHALL "${comment}[ \t\n]*MIRVO_EXPORT[^${end}]*|${comment}|//[^\n]*|MIRVO_EXPORT[^${end}]*"
  tokens "${header_text}")
set(declared)
set(throwing)
set(wrong_since)
foreach(token IN LISTS tokens)
  if(NOT token MATCHES "^(${comment})?[ \t\n]*(MIRVO_EXPORT.*)$")
    continue()
  endif()
  set(doc "${CMAKE_MATCH_1}")
  set(declaration "${CMAKE_MATCH_3}")
  if(NOT declaration MATCHES "([a-z_][a-z0-9_]*)[ \t\n]*\\(")
    message(FATAL_ERROR "cannot read the function name in: ${declaration}")
  endif()
  set(name ${CMAKE_MATCH_1})
  list(APPEND declared ${name})
  if(NOT declaration MATCHES "\\)[ \t\n]*MIRVO_NOEXCEPT[ \t\n]*$")
    list(APPEND throwing ${name})
  endif()
  if(NOT DEFINED node_of_${name})
    continue()
  endif()
  set(node ${node_of_${name}})
  string(REGEX REPLACE "^MIRVO_" "" node_version ${node})
  without_trailing_zeros(${node_version} node_version)
  node_release(${node} release)
  without_trailing_zeros(${release} release)
  if(doc MATCHES "@since[ \t\n]+([0-9]+(\\.[0-9]+)*)")
    without_trailing_zeros(${CMAKE_MATCH_1} since)
    if(NOT since STREQUAL node_version AND NOT since STREQUAL release)
      list(APPEND wrong_since "${name} (@since ${CMAKE_MATCH_1}, in ${node})")
    endif()
  elseif(NOT node_version STREQUAL "0")
    list(APPEND wrong_since "${name} (no @since, in ${node})")
  endif()
endforeach()
list(SORT declared)
compare_names("MIRVO_EXPORT declarations in ${HEADER} differ from ${MAP}"
  "${listed}" "${declared}")
if(throwing)
  message(FATAL_ERROR "declared without MIRVO_NOEXCEPT: ${throwing}")
endif()
if(wrong_since)
  string(REPLACE ";" "\n  " wrong_since "${wrong_since}")
  message(FATAL_ERROR "in ${HEADER}, the comment above these does not say @since their version node:\n  ${wrong_since}")
endif()
list(LENGTH declared count)
message(STATUS "${count} MIRVO_EXPORT declarations match the version script")

# The symbols file: "name@node release" for each node itself and each name.
file(STRINGS "${SYMBOLS}" lines)
list(POP_FRONT lines first)
if(NOT first MATCHES "^libmirvo\\.so\\.0 libmirvo0 ")
  message(FATAL_ERROR "${SYMBOLS} does not begin with the library's soname and package: ${first}")
endif()
set(entries)
foreach(line IN LISTS lines)
  if(line MATCHES "^\\* ")
    continue() # a field, not a symbol
  endif()
  if(NOT line MATCHES "^ [A-Za-z_][A-Za-z0-9_.]*@[A-Za-z0-9_.]+ [0-9][0-9.]*$")
    message(FATAL_ERROR "${SYMBOLS}: not a symbol at a version: '${line}'")
  endif()
  string(STRIP "${line}" line)
  list(APPEND entries "${line}")
endforeach()
list(SORT entries)
set(expected)
foreach(node IN LISTS map)
  node_release(${node} release)
  if(release VERSION_GREATER LIBRARY_VERSION)
    message(FATAL_ERROR "${node} would come with ${release}, after the library's version ${LIBRARY_VERSION}")
  endif()
  foreach(name IN ITEMS ${node} LISTS map_${node})
    list(APPEND expected "${name}@${node} ${release}")
  endforeach()
endforeach()
list(SORT expected)
compare_names("${SYMBOLS} differs from ${MAP}" "${expected}" "${entries}")
list(LENGTH map count)
message(STATUS "${SYMBOLS} lists the ${count} version nodes and their names")

# The shipped nodes.
file(GLOB baselines "${BASELINES}/*.abi")
if(NOT baselines)
  message(FATAL_ERROR "no ABI baseline in ${BASELINES}")
endif()
foreach(baseline IN LISTS baselines)
  read_baseline_nodes("${baseline}" shipped)
  foreach(node IN LISTS shipped)
    if(NOT node IN_LIST map)
      message(FATAL_ERROR "${MAP} has no node ${node}, which shipped (${baseline})")
    endif()
    compare_names("node ${node} of ${MAP} differs from the shipped one (${baseline})"
      "${shipped_${node}}" "${map_${node}}")
  endforeach()
  get_filename_component(baseline_name ${baseline} NAME)
  message(STATUS "${baseline_name}: ${shipped} hold the same names")
endforeach()
