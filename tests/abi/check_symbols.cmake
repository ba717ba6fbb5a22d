# Compares the dynamic symbols a built library defines with the names its
# version script exports, and checks the soname.
# Arguments: -DLIBRARY= -DMAP= -DNM= -DREADELF=

include(${CMAKE_CURRENT_LIST_DIR}/version_script.cmake)
read_version_script("${MAP}" expected)

execute_process(COMMAND "${NM}" -D --defined-only "${LIBRARY}"
  OUTPUT_VARIABLE nm_out RESULT_VARIABLE nm_rc)
if(NOT nm_rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REPLACE "\n" ";" lines "${nm_out}")
set(actual)
foreach(line IN LISTS lines)
  # "address type name"; the version node itself shows as an absolute symbol.
  if(line MATCHES "^[0-9a-fA-F]+ [TtDdBbRrWwVv] ([^@ ]+)")
    list(APPEND actual ${CMAKE_MATCH_1})
  endif()
endforeach()
list(SORT actual)

if(NOT actual STREQUAL expected)
  set(extra ${actual})
  list(REMOVE_ITEM extra ${expected})
  set(missing ${expected})
  list(REMOVE_ITEM missing ${actual})
  message(FATAL_ERROR "exported symbols differ from ${MAP}\n  exported but not listed: ${extra}\n  listed but not exported: ${missing}")
endif()
list(LENGTH actual count)
message(STATUS "${count} exported symbols match the version script")

execute_process(COMMAND "${READELF}" -d "${LIBRARY}" OUTPUT_VARIABLE dynamic)
if(NOT dynamic MATCHES "Library soname: \\[libmirvo\\.so\\.0\\]")
  message(FATAL_ERROR "soname is not libmirvo.so.0")
endif()
