# SPDX-License-Identifier: MIT
# Compares the dynamic symbols a built library defines, with their versions,
# with the names the version script lists by node, and checks the soname.
# Arguments: -DLIBRARY= -DMAP= -DNM= -DREADELF=

include(${CMAKE_CURRENT_LIST_DIR}/version_script.cmake)
read_version_nodes("${MAP}" map)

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
foreach(node IN LISTS map)
  set(expected ${map_${node}})
  set(actual ${exported_${node}})
  list(SORT actual)
  compare_names("symbols ${LIBRARY} exports at version ${node} differ from ${MAP}"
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
  message(FATAL_ERROR "symbols exported outside the version script's nodes")
endif()
message(STATUS "${total} exported symbols in all")

execute_process(COMMAND "${READELF}" -d "${LIBRARY}" OUTPUT_VARIABLE dynamic)
if(NOT dynamic MATCHES "Library soname: \\[libmirvo\\.so\\.0\\]")
  message(FATAL_ERROR "soname is not libmirvo.so.0")
endif()
