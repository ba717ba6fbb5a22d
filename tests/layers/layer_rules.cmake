# SPDX-License-Identifier: MIT
# The include rules themselves (check_includes.cmake), on a small tree made
# in WORK: each crossing below is reported, by its file and line, and the
# includes each layer may make are not. Catches a rule that lets the
# utilities reach a contract or the public header, or one that keeps the
# library from its own utilities.
# Arguments: -DCHECK=<check_includes.cmake> -DWORK=
cmake_minimum_required(VERSION 3.25)

foreach(argument CHECK WORK)
  if(NOT ${argument})
    message(FATAL_ERROR "layer_rules.cmake needs -D${argument}=")
  endif()
endforeach()

# tree(NAME FILE TEXT FILE TEXT ...): the tree WORK/NAME with each FILE
# holding TEXT (lines joined with "|"), beside the public header.
function(tree name)
  file(REMOVE_RECURSE ${WORK}/${name})
  file(WRITE ${WORK}/${name}/include/mirvo.h "")
  file(WRITE ${WORK}/${name}/CMakeLists.txt "")
  set(files ${ARGN})
  list(LENGTH files count)
  math(EXPR last "${count} - 1")
  foreach(index RANGE 0 ${last} 2)
    math(EXPR text_index "${index} + 1")
    list(GET files ${index} path)
    list(GET files ${text_index} text)
    string(REPLACE "|" "\n" text "${text}")
    file(WRITE ${WORK}/${name}/${path} "${text}\n")
  endforeach()
endfunction()

# check(NAME OUT RESULT): the check's output and status on WORK/NAME.
function(check name out result)
  execute_process(COMMAND ${CMAKE_COMMAND} -DTOP=${WORK}/${name} -P ${CHECK}
    OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE status)
  set(${out} "${output}" PARENT_SCOPE)
  set(${result} ${status} PARENT_SCOPE)
endfunction()

# What each layer may include.
tree(allowed
  base/clock.h "#pragma once|#include \"base/other.h\"|#include <time.h>"
  base/other.h "#pragma once"
  peers/wire.h "#pragma once|#include \"base/clock.h\""
  src/a.cpp "#include \"src/a.h\"|#include \"base/clock.h\"|#include \"peers/wire.h\"|#include \"mirvo.h\""
  src/a.h "#pragma once"
  sim/b.cpp "#include \"peers/wire.h\"|#include \"base/clock.h\"|#include <mirvo.h>")
check(allowed output status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "allowed: includes every layer may make are refused:\n${output}")
endif()

# Every crossing, each once.
tree(crossed
  base/clock.h "#pragma once|#include \"peers/wire.h\""
  base/other.h "#pragma once|#include <mirvo.h>"
  base/third.h "#pragma once|#include <time.h>|#include \"src/a.h\""
  peers/wire.h "#pragma once|#include \"src/a.h\""
  src/a.h "#pragma once|#include \"sim/b.h\""
  src/a.cpp "#include \"src/a.h\"||#include \"tests/t.h\""
  sim/b.h "#pragma once|#include \"src/a.h\""
  tests/t.h "#pragma once")
check(crossed output status)
if(status EQUAL 0)
  message(FATAL_ERROR "crossed: the check passes a tree whose layers are crossed:\n${output}")
endif()
foreach(offence
    "base/clock.h:2: peers/wire.h: base/ includes from peers/"
    "base/other.h:2: mirvo.h: base/ includes from include/"
    "base/third.h:3: src/a.h: base/ includes from src/"
    "peers/wire.h:2: src/a.h: peers/ includes from src/"
    "src/a.h:2: sim/b.h: src/ includes from sim/"
    "src/a.cpp:3: tests/t.h: src/ includes from tests/"
    "sim/b.h:2: src/a.h: sim/ includes from src/")
  string(FIND "${output}" "${offence}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "crossed: no \"${offence}\" in:\n${output}")
  endif()
endforeach()
string(REGEX MATCHALL "includes from" reported "${output}")
list(LENGTH reported count)
if(NOT count EQUAL 7)
  message(FATAL_ERROR "crossed: ${count} crossings reported, not the 7 made:\n${output}")
endif()
file(REMOVE_RECURSE ${WORK})
message(STATUS "The include rules report each crossing of the layers and nothing else")
