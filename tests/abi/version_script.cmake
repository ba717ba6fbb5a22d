# SPDX-License-Identifier: MIT
# read_version_nodes(PATH OUT): the version nodes of a script, in order; for
# each node N, the sorted names it exports are set in OUT_N. Comments in the
# script are ignored.
function(read_version_nodes path out)
  file(READ "${path}" text)
  string(REGEX REPLACE "/\\*([^*]|\\*+[^*/])*\\*+/" " " text "${text}")
  string(REGEX REPLACE "#[^\n]*" "" text "${text}")
  # Semicolons would split CMake's lists: each entry ends in a comma here.
  string(REPLACE ";" "," text "${text}")
  string(REGEX MATCHALL "[A-Za-z_][A-Za-z0-9_.]*[ \t\n]*{[^}]*}" blocks "${text}")
  set(nodes)
  foreach(block IN LISTS blocks)
    string(REGEX MATCH "^[A-Za-z_][A-Za-z0-9_.]*" node "${block}")
    list(APPEND nodes ${node})
    string(REGEX MATCHALL "[ \t\n]([a-z_][a-z0-9_]*)," entries "${block}")
    set(names)
    foreach(entry IN LISTS entries)
      string(REGEX REPLACE "[ \t\n,]" "" name "${entry}")
      list(APPEND names ${name})
    endforeach()
    list(SORT names)
    set(${out}_${node} "${names}" PARENT_SCOPE)
  endforeach()
  set(${out} "${nodes}" PARENT_SCOPE)
endfunction()

# compare_names(WHAT EXPECTED ACTUAL): fails naming the differences.
function(compare_names what expected actual)
  if(NOT "${expected}" STREQUAL "${actual}")
    set(extra ${actual})
    if(expected)
      list(REMOVE_ITEM extra ${expected})
    endif()
    set(missing ${expected})
    if(actual)
      list(REMOVE_ITEM missing ${actual})
    endif()
    message(FATAL_ERROR "${what}\n  unexpected: ${extra}\n  missing: ${missing}")
  endif()
endfunction()

# read_version_script(PATH OUT): the names a version script exports, in all
# its nodes, sorted.
function(read_version_script path out)
  read_version_nodes("${path}" nodes)
  set(names)
  foreach(node IN LISTS nodes)
    list(APPEND names ${nodes_${node}})
  endforeach()
  list(SORT names)
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

# read_baseline_nodes(PATH OUT): the version nodes of the functions an ABI
# baseline (abi/*.abi, as abidw writes it) lists, sorted; for each node N,
# the sorted names it exports are set in OUT_N.
function(read_baseline_nodes path out)
  file(READ "${path}" text)
  string(REGEX MATCHALL "<elf-symbol name='[^']+' version='[^']+'" symbols "${text}")
  set(nodes)
  foreach(symbol IN LISTS symbols)
    string(REGEX MATCH "name='([^']+)' version='([^']+)'" ignored "${symbol}")
    list(APPEND nodes ${CMAKE_MATCH_2})
    list(APPEND names_${CMAKE_MATCH_2} ${CMAKE_MATCH_1})
  endforeach()
  list(REMOVE_DUPLICATES nodes)
  list(SORT nodes)
  foreach(node IN LISTS nodes)
    list(SORT names_${node})
    set(${out}_${node} "${names_${node}}" PARENT_SCOPE)
  endforeach()
  set(${out} "${nodes}" PARENT_SCOPE)
endfunction()

# node_release(NODE OUT): the release that first carried a version node,
# which the symbols file gives its names: MIRVO_<x.y> came with x.y.0, and
# MIRVO_0 with the first release, 0.1.0, beside MIRVO_0.1.
function(node_release node out)
  if(NOT node MATCHES "^MIRVO_([0-9]+)(\\.([0-9]+))?$")
    message(FATAL_ERROR "${node} is no version node of the form MIRVO_<major>[.<minor>]")
  endif()
  if(CMAKE_MATCH_3 STREQUAL "")
    set(${out} "${CMAKE_MATCH_1}.1.0" PARENT_SCOPE)
  else()
    set(${out} "${CMAKE_MATCH_1}.${CMAKE_MATCH_3}.0" PARENT_SCOPE)
  endif()
endfunction()
