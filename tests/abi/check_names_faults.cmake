# SPDX-License-Identifier: MIT
# check_names.cmake refuses each list gone astray, and says why: each case
# edits a copy of the header, the version script, the symbols file or a
# baseline, or gives another library version, and the check must fail with
# the message of that fault.
# Arguments: -DHEADER= -DMAP= -DSYMBOLS= -DBASELINES= -DLIBRARY_VERSION= -DWORK=

cmake_minimum_required(VERSION 3.25)

file(GLOB baselines "${BASELINES}/*.abi")
set(failures)

# expect_refused(CASE WHAT MATCH REPLACEMENT MESSAGE): WHAT is HEADER, MAP,
# SYMBOLS or BASELINE (each baseline), edited with string(REGEX REPLACE), or
# LIBRARY_VERSION, then REPLACEMENT itself.
function(expect_refused case what match replacement message)
  string(MAKE_C_IDENTIFIER "${case}" folder)
  set(dir "${WORK}/${folder}")
  file(REMOVE_RECURSE "${dir}")
  file(MAKE_DIRECTORY "${dir}/abi")
  set(header "${dir}/mirvo.h")
  set(map "${dir}/mirvo.map")
  set(symbols "${dir}/libmirvo0.symbols")
  set(version "${LIBRARY_VERSION}")
  configure_file("${HEADER}" "${header}" COPYONLY)
  configure_file("${MAP}" "${map}" COPYONLY)
  configure_file("${SYMBOLS}" "${symbols}" COPYONLY)
  set(edited)
  foreach(baseline IN LISTS baselines)
    get_filename_component(name "${baseline}" NAME)
    configure_file("${baseline}" "${dir}/abi/${name}" COPYONLY)
    list(APPEND edited "${dir}/abi/${name}")
  endforeach()
  if(what STREQUAL "LIBRARY_VERSION")
    set(version "${replacement}")
  else()
    if(NOT what STREQUAL "BASELINE")
      string(TOLOWER "${what}" variable)
      set(edited "${${variable}}")
    endif()
    foreach(path IN LISTS edited)
      file(READ "${path}" before)
      string(REGEX REPLACE "${match}" "${replacement}" after "${before}")
      if(after STREQUAL before)
        set(failures ${failures} "${case}: the edit of ${path} changed nothing" PARENT_SCOPE)
        return()
      endif()
      file(WRITE "${path}" "${after}")
    endforeach()
  endif()
  execute_process(COMMAND "${CMAKE_COMMAND}" -DHEADER=${header} -DMAP=${map} -DSYMBOLS=${symbols}
      -DBASELINES=${dir}/abi -DLIBRARY_VERSION=${version} -P ${CMAKE_CURRENT_LIST_DIR}/check_names.cmake
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  # CMake wraps its messages: compare them as one line.
  string(REGEX REPLACE "[ \n]+" " " output "${output}")
  if(result EQUAL 0)
    set(failures ${failures} "${case}: passed" PARENT_SCOPE)
  elseif(NOT output MATCHES "${message}")
    set(failures ${failures} "${case}: refused without '${message}': ${output}" PARENT_SCOPE)
  else()
    message(STATUS "refused: ${case}")
  endif()
endfunction()

expect_refused("a function of MIRVO_0.1 without @since" HEADER "@since 0\\.1" ""
  "does not say @since their version node: .*mirvo_stream_failed \\(no @since, in MIRVO_0\\.1\\)")
expect_refused("functions of MIRVO_0.2 that say @since 0.3" HEADER "@since 0\\.2" "@since 0.3"
  "mirvo_open_error_text \\(@since 0\\.3, in MIRVO_0\\.2\\)")
expect_refused("functions declared without MIRVO_NOEXCEPT" HEADER "\\)[ \t\n]*MIRVO_NOEXCEPT" ")"
  "declared without MIRVO_NOEXCEPT: .*mirvo_get_frame")
expect_refused("a declared function the version script lacks" MAP "\tmirvo_stream_failed[^\n]*\n" ""
  "MIRVO_EXPORT declarations in .* differ from .* unexpected: mirvo_stream_failed")
expect_refused("a name of the symbols file at a later release" SYMBOLS "(mirvo_version@MIRVO_0\\.2) 0\\.2\\.0"
  "\\1 0.3.0" "differs from .* unexpected: mirvo_version@MIRVO_0\\.2 0\\.3\\.0 missing: mirvo_version@MIRVO_0\\.2 0\\.2\\.0")
expect_refused("a name the symbols file lacks" SYMBOLS " mirvo_platform_new@[^\n]*\n" ""
  "missing: mirvo_platform_new@MIRVO_0\\.3 0\\.3\\.0")
expect_refused("a version node the symbols file lacks" SYMBOLS " MIRVO_0\\.1@MIRVO_0\\.1[^\n]*\n" ""
  "missing: MIRVO_0\\.1@MIRVO_0\\.1 0\\.1\\.0")
expect_refused("a version node of a later release than the library" LIBRARY_VERSION "" "0.2.0"
  "MIRVO_0\\.3 would come with 0\\.3\\.0, after the library's version 0\\.2\\.0")
expect_refused("a name added to a shipped node" BASELINE "<elf-symbol name='mirvo_version_string'[^\n]*\n" ""
  "node MIRVO_0\\.2 of .* differs from the shipped one .* unexpected: mirvo_version_string")
expect_refused("a shipped node gone" BASELINE "version='MIRVO_0\\.1'" "version='MIRVO_0.1.1'"
  "has no node MIRVO_0\\.1\\.1, which shipped")

if(failures)
  string(REPLACE ";" "\n  " failures "${failures}")
  message(FATAL_ERROR "check_names.cmake let these through:\n  ${failures}")
endif()
