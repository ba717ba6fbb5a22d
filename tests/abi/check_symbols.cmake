# SPDX-License-Identifier: MIT
# Compares the dynamic symbols a built library defines, with their versions,
# with the names listed by version node in exported_names.cmake and in the
# version script, and checks the soname.
# Arguments: -DLIBRARY= -DMAP= -DNM= -DREADELF=

include(${CMAKE_CURRENT_LIST_DIR}/version_script.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/exported_names.cmake)
read_version_nodes("${MAP}" map)
compare_names("version nodes of ${MAP} differ from exported_names.cmake"
  "${mirvo_version_nodes}" "${map}")

execute_process(COMMAND "${NM}" -D --defined-only "${LIBRARY}"
  OUTPUT_VARIABLE nm_out RESULT_VARIABLE nm_rc)
if(NOT nm_rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REPLACE "\n" ";" lines "${nm_out}")
set(versions)
foreach(line IN LISTS lines)
  # "address type name@@version"; each version node itself shows as an
  # absolute symbol of its own name.
  if(line MATCHES "^[0-9a-fA-F]+ [TtDdBbRrWwVv] ([^@ ]+)(@@?([^ ]+))?$")
    set(name ${CMAKE_MATCH_1})
    set(version "${CMAKE_MATCH_3}")
    if(version STREQUAL "")
      set(version unversioned)
    endif()
    list(APPEND versions ${version})
    list(APPEND exported_${version} ${name})
  endif()
endforeach()
list(REMOVE_DUPLICATES versions)

set(total 0)
foreach(node IN LISTS mirvo_version_nodes)
  set(expected ${mirvo_names_${node}})
  list(SORT expected)
  compare_names("names of node ${node} in ${MAP} differ from exported_names.cmake"
    "${expected}" "${map_${node}}")
  set(actual ${exported_${node}})
  list(SORT actual)
  compare_names("symbols ${LIBRARY} exports at version ${node} differ from its list"
    "${expected}" "${actual}")
  list(LENGTH expected count)
  message(STATUS "${node}: ${count} exported symbols as listed")
  math(EXPR total "${total} + ${count}")
  list(REMOVE_ITEM versions ${node})
endforeach()
if(versions)
  foreach(version IN LISTS versions)
    message(SEND_ERROR "exported at version ${version}: ${exported_${version}}")
  endforeach()
  message(FATAL_ERROR "symbols exported outside the listed version nodes")
endif()
message(STATUS "${total} exported symbols in all")

execute_process(COMMAND "${READELF}" -d "${LIBRARY}" OUTPUT_VARIABLE dynamic)
if(NOT dynamic MATCHES "Library soname: \\[libmirvo\\.so\\.0\\]")
  message(FATAL_ERROR "soname is not libmirvo.so.0")
endif()
