# SPDX-License-Identifier: MIT
# mirvo.hpp compiles as C++17 and refuses every older standard (and C) with
# its own message, not with an error from inside the header.
#   cmake -DCXX=<compiler> -DCC=<compiler> -DINCLUDE=<include folder> -P check_cpp_standard.cmake
set(expected "mirvo.hpp needs C++17 or later")
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/hpp_standard.cpp "#include <mirvo.hpp>\n")
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/hpp_standard.c "#include <mirvo.hpp>\n")

function(compile compiler standard source)
  execute_process(COMMAND ${compiler} -std=${standard} -fsyntax-only -I${INCLUDE} ${source}
    RESULT_VARIABLE result ERROR_VARIABLE errors OUTPUT_QUIET)
  string(FIND "${errors}" "${expected}" at)
  set(result ${result} PARENT_SCOPE)
  set(errors "${errors}" PARENT_SCOPE)
  set(says_why ${at} PARENT_SCOPE)
endfunction()

compile(${CXX} c++17 ${CMAKE_CURRENT_BINARY_DIR}/hpp_standard.cpp)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "mirvo.hpp does not compile as C++17:\n${errors}")
endif()
foreach(standard c++98 c++11 c++14)
  compile(${CXX} ${standard} ${CMAKE_CURRENT_BINARY_DIR}/hpp_standard.cpp)
  string(REGEX MATCHALL "error:" error_lines "${errors}")
  list(LENGTH error_lines error_count)
  if(result EQUAL 0 OR says_why EQUAL -1 OR NOT error_count EQUAL 1)
    message(FATAL_ERROR "mirvo.hpp under ${standard}: not refused with its one message:\n${errors}")
  endif()
endforeach()
compile(${CC} c99 ${CMAKE_CURRENT_BINARY_DIR}/hpp_standard.c)
if(result EQUAL 0 OR says_why EQUAL -1)
  message(FATAL_ERROR "mirvo.hpp included from C: not refused with its message:\n${errors}")
endif()
