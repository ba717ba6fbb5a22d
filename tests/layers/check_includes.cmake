# SPDX-License-Identifier: MIT
# The layers as the sources see them (cmake -DTOP=<source tree> -P ...),
# each as the folders of ours it may include from (a folder of the tree, or
# the public header by its name, quoted or in angle brackets):
#  - the utilities (base/) include nothing of ours but each other;
#  - the library's internals (src/) include the utilities, the peers'
#    contracts (peers/) and the public header, nothing of the layers above
#    them; the public header (include/) includes only itself;
#  - the contracts include the utilities and the public header, nothing of
#    the library nor of the stand-ins;
#  - the stand-ins (sim/) meet the library only in the contracts and the
#    utilities: they include nothing of its internals (src/) nor of the
#    layers above them;
#  - the library, the contracts, the utilities and the stand-ins include
#    their own headers by the path from the top of the tree (or the public
#    header by its name), never by a path relative to a folder;
#  - no build file adds an internal folder to an include path: only the top
#    of the tree, the public header's folder and build folders.
# Each offence is printed as FILE:LINE; any fails the check.

cmake_minimum_required(VERSION 3.25)

if(NOT TOP)
  message(FATAL_ERROR "check_includes.cmake needs -DTOP=<source tree>")
endif()
set(offences "")

# The includes of the sources in FOLDERS: each as "FILE:LINE:<NAME" or
# "FILE:LINE:"NAME" (as written) in the list named by OUT.
function(collect_includes out)
  set(found "")
  foreach(folder IN LISTS ARGN)
    file(GLOB_RECURSE sources LIST_DIRECTORIES false RELATIVE ${TOP}
      ${TOP}/${folder}/*.c ${TOP}/${folder}/*.cpp ${TOP}/${folder}/*.h ${TOP}/${folder}/*.hpp)
    foreach(source IN LISTS sources)
      file(STRINGS ${TOP}/${source} lines)
      set(number 0)
      foreach(line IN LISTS lines)
        math(EXPR number "${number} + 1")
        if(line MATCHES "^[ \t]*#[ \t]*include[ \t]*([\"<])([^\">]+)[\">]")
          list(APPEND found "${source}:${number}:${CMAKE_MATCH_1}${CMAKE_MATCH_2}")
        endif()
      endforeach()
    endforeach()
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# The folders of the tree an include can name; anything else (<glib.h>,
# <gtest/gtest.h>) is not ours, unless it is a public header.
set(our_folders src include peers base sim tests bench fuzz gst tools examples)

# LAYER may include from the ALLOWED folders only ("include" stands for the
# public header).
function(check_layer layer allowed)
  collect_includes(includes ${layer})
  set(added "")
  foreach(entry IN LISTS includes)
    string(REGEX MATCH "[^:]+$" name "${entry}")
    string(REGEX REPLACE ":[^:]+$" "" place "${entry}")
    string(SUBSTRING "${name}" 1 -1 name)
    set(home "")
    if(name MATCHES "^([^/]+)/" AND CMAKE_MATCH_1 IN_LIST our_folders)
      set(home ${CMAKE_MATCH_1})
    elseif(EXISTS ${TOP}/include/${name})
      set(home include)
    endif()
    if(home AND NOT home IN_LIST allowed)
      list(APPEND added "${place}: ${name}: ${layer}/ includes from ${home}/")
    endif()
  endforeach()
  set(offences ${offences} ${added} PARENT_SCOPE)
endfunction()

check_layer(base "base")
check_layer(src "src;base;peers;include")
check_layer(include "include")
check_layer(peers "peers;base;include")
check_layer(sim "sim;peers;base;include")

# Quoted includes name a file by its path from the top, or the public header.
collect_includes(includes src include peers base sim)
foreach(entry IN LISTS includes)
  string(REGEX MATCH "[^:]+$" name "${entry}")
  string(REGEX REPLACE ":[^:]+$" "" place "${entry}")
  if(NOT name MATCHES "^\"")
    continue()
  endif()
  string(SUBSTRING "${name}" 1 -1 name)
  if(name MATCHES "(^|/)\\.\\.?/")
    list(APPEND offences "${place}: \"${name}\" is relative, not the path from the top")
  elseif(NOT EXISTS ${TOP}/${name} AND NOT EXISTS ${TOP}/include/${name})
    list(APPEND offences "${place}: \"${name}\" is no path from the top of the tree")
  elseif(EXISTS ${TOP}/include/${name} AND NOT name MATCHES "^mirvo[^/]*$")
    list(APPEND offences "${place}: \"${name}\" is no public header")
  endif()
endforeach()

# Include paths in the build files: the arguments of include_directories()
# and target_include_directories(), with the source folder variables
# resolved against the file's folder.
set(build_files ${TOP}/CMakeLists.txt)
foreach(folder cmake src include peers base sim tests bench fuzz gst tools examples docs)
  file(GLOB_RECURSE found ${TOP}/${folder}/CMakeLists.txt ${TOP}/${folder}/*.cmake)
  list(APPEND build_files ${found})
endforeach()
set(keywords PUBLIC PRIVATE INTERFACE SYSTEM BEFORE AFTER)
foreach(build_file IN LISTS build_files)
  file(RELATIVE_PATH shown ${TOP} ${build_file})
  get_filename_component(folder ${build_file} DIRECTORY)
  file(READ ${build_file} text)
  # Comments out, so that the commands' words in them are not taken.
  string(REGEX REPLACE "#[^\n]*" "" text "${text}")
  string(REGEX MATCHALL "(target_)?include_directories[ \t]*\\([^)]*\\)" calls "${text}")
  foreach(call IN LISTS calls)
    string(REGEX REPLACE "^[a-z_]+[ \t]*\\(|\\)$" "" arguments "${call}")
    string(STRIP "${arguments}" arguments)
    string(REGEX REPLACE "[ \t\r\n]+" ";" arguments "${arguments}")
    if(call MATCHES "^target_")
      list(REMOVE_AT arguments 0)
    endif()
    foreach(argument IN LISTS arguments)
      if(argument IN_LIST keywords OR argument MATCHES "INSTALL_INTERFACE|BINARY_DIR")
        continue()
      endif()
      string(REGEX REPLACE "^\\$<BUILD_INTERFACE:(.*)>$" "\\1" directory "${argument}")
      string(REPLACE "\${CMAKE_CURRENT_SOURCE_DIR}" "${folder}" directory "${directory}")
      string(REPLACE "\${CMAKE_CURRENT_LIST_DIR}" "${folder}" directory "${directory}")
      string(REPLACE "\${PROJECT_SOURCE_DIR}" "${TOP}" directory "${directory}")
      string(REPLACE "\${CMAKE_SOURCE_DIR}" "${TOP}" directory "${directory}")
      if(directory MATCHES "\\$")
        # A variable of a dependency's, such as a package's include folders.
        continue()
      endif()
      get_filename_component(directory "${directory}" ABSOLUTE BASE_DIR "${folder}")
      if(NOT directory STREQUAL TOP AND NOT directory STREQUAL "${TOP}/include")
        file(RELATIVE_PATH inside ${TOP} ${directory})
        list(APPEND offences "${shown}: adds ${inside}/ to an include path (includes are paths from the top)")
      endif()
    endforeach()
  endforeach()
endforeach()

if(offences)
  list(JOIN offences "\n  " shown)
  message(FATAL_ERROR "The layers are crossed:\n  ${shown}")
endif()
message(STATUS "The layers hold: the utilities include nothing of ours, the library no layer above it, "
               "the stand-ins none of the library's internals, and every include is a path from the top")
