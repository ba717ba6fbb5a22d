# SPDX-License-Identifier: MIT
# Compares the built library with the ABI baseline of the last release
# (abi/*.abi, abi/make-baseline.sh) with libabigail's abidiff: a shipped
# function gone, or a type of one changed (its parameters, its result, a
# public type it reaches, a handle taken for another), fails; a function
# added in a node that has not shipped is expected, one added to a shipped
# node fails.
#
# The opaque handles are declarations in the baseline (abidw --headers-dir
# --drop-private-types), so what their private definitions hold is never
# compared. The built library is compared as it is: abidiff's own filters
# for that (--headers-dir2, or a suppression of the handles' types) would
# also hide a shipped function whose handle parameter became another handle.
# Arguments: -DABIDIFF= -DBASELINE= -DLIBRARY= -DMAP= -DWORK= -DREADELF=

cmake_minimum_required(VERSION 3.25)

include(${CMAKE_CURRENT_LIST_DIR}/version_script.cmake)

# Without debug information abidiff sees names only: the build (a Release)
# cannot be compared; the test is then skipped.
execute_process(COMMAND "${READELF}" -S "${LIBRARY}" OUTPUT_VARIABLE sections RESULT_VARIABLE readelf_rc)
if(NOT readelf_rc EQUAL 0)
  message(FATAL_ERROR "readelf cannot read ${LIBRARY}")
endif()
if(NOT sections MATCHES "\\.debug_info")
  message(STATUS "${LIBRARY} has no debug information: its types cannot be compared")
  return()
endif()

read_version_nodes("${MAP}" map)
read_baseline_nodes("${BASELINE}" shipped)
set(new_nodes ${map})
list(REMOVE_ITEM new_nodes ${shipped})
set(arguments)
if(new_nodes)
  list(JOIN new_nodes "|" alternatives)
  string(REPLACE "." "\\." alternatives "${alternatives}")
  file(MAKE_DIRECTORY "${WORK}")
  file(WRITE "${WORK}/new-nodes.suppr"
    "[suppress_function]\n  change_kind = added-function\n  symbol_version_regexp = ^(${alternatives})$\n")
  list(APPEND arguments --suppressions "${WORK}/new-nodes.suppr")
endif()
execute_process(COMMAND "${ABIDIFF}" ${arguments} "${BASELINE}" "${LIBRARY}"
  RESULT_VARIABLE result OUTPUT_VARIABLE report ERROR_VARIABLE report)
get_filename_component(baseline_name "${BASELINE}" NAME)
if(NOT result EQUAL 0)
  # abidiff's status is a bit set: 1 an error, 2 a wrong use, 4 a change, 8
  # an incompatible one.
  message(FATAL_ERROR "${LIBRARY} differs from ${baseline_name} (abidiff status ${result}):\n${report}")
endif()
message(STATUS "${baseline_name}: the shipped nodes ${shipped} are as released; new nodes: ${new_nodes}")
