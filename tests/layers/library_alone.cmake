# SPDX-License-Identifier: MIT
# The library builds on its own, on a machine without the stand-ins'
# libraries: configures the tree in WORK with pkg-config seeing every
# package of this machine but libjpeg and x264, and checks
#  - a build without the stand-ins (MIRVO_BUILD_SIM=OFF) that names no
#    resolution-list library is refused, naming the choices;
#  - one that names it by soname configures, says that it builds no tests,
#    has no simulator target, and builds the library;
#  - the earlier spelling MIRVO_SIMULATOR=OFF still does the same, and says
#    that it is deprecated;
#  - a fuzzing build has only the library, the resolution-list stand-in and
#    the fuzz targets.
# Arguments: -DTOP= -DWORK= -DGENERATOR= -DCC= -DCXX=
cmake_minimum_required(VERSION 3.25)

foreach(argument TOP WORK GENERATOR CC CXX)
  if(NOT ${argument})
    message(FATAL_ERROR "library_alone.cmake needs -D${argument}=")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK})

# A pkg-config folder with every package but the frame sources' libraries.
find_program(PKG_CONFIG pkg-config REQUIRED)
execute_process(COMMAND ${PKG_CONFIG} --variable pc_path pkg-config
  OUTPUT_VARIABLE pc_path OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
string(REPLACE ":" ";" pc_path "${pc_path}")
if(DEFINED ENV{PKG_CONFIG_PATH})
  string(REPLACE ":" ";" extra "$ENV{PKG_CONFIG_PATH}")
  list(PREPEND pc_path ${extra})
endif()
set(pc_dir ${WORK}/pkgconfig)
file(MAKE_DIRECTORY ${pc_dir})
foreach(folder IN LISTS pc_path)
  file(GLOB packages ${folder}/*.pc)
  foreach(package IN LISTS packages)
    get_filename_component(name ${package} NAME)
    if(NOT name MATCHES "^(libjpeg|libturbojpeg|x264)\\.pc$" AND NOT EXISTS ${pc_dir}/${name})
      file(COPY ${package} DESTINATION ${pc_dir} FOLLOW_SYMLINK_CHAIN)
    endif()
  endforeach()
endforeach()
set(ENV{PKG_CONFIG_LIBDIR} ${pc_dir})
unset(ENV{PKG_CONFIG_PATH})
execute_process(COMMAND ${PKG_CONFIG} --exists libjpeg RESULT_VARIABLE jpeg_seen)
if(jpeg_seen EQUAL 0)
  message(FATAL_ERROR "pkg-config still sees libjpeg in ${pc_dir}")
endif()

# configure(NAME OUT RESULT ARGS...): configures the tree in WORK/NAME.
function(configure name out result)
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${TOP} -B ${WORK}/${name} -G ${GENERATOR}
      -DCMAKE_C_COMPILER=${CC} -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_BUILD_TYPE=Debug
      ${ARGN}
    OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE status)
  set(${out} "${output}" PARENT_SCOPE)
  set(${result} ${status} PARENT_SCOPE)
endfunction()

# targets(NAME OUT): the targets of the build in WORK/NAME.
function(targets name out)
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK}/${name} --target help
    OUTPUT_VARIABLE output RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${name}: no list of targets:\n${output}")
  endif()
  string(REGEX MATCHALL "[^ \n:]+(\n|:)" listed "${output}")
  string(REGEX REPLACE "[\n:]" "" listed "${listed}")
  set(${out} ${listed} PARENT_SCOPE)
endfunction()

# expect(NAME TEXT PATTERN...): each PATTERN (a regular expression) is in TEXT.
function(expect name text)
  foreach(pattern IN LISTS ARGN)
    if(NOT text MATCHES "${pattern}")
      message(FATAL_ERROR "${name}: no \"${pattern}\" in:\n${text}")
    endif()
  endforeach()
endfunction()

set(stand_ins mirvo-sim mirvo_sim_daemon mirvo_sim_frames mirvo_sim_dbus mirvo_sim_camera
  mirvo_sim_interpose mirvo_sim_preload)
# require(NAME LIST TARGET...): each TARGET is in LIST.
function(require name list)
  foreach(target IN LISTS ARGN)
    if(NOT target IN_LIST list)
      message(FATAL_ERROR "${name}: builds no ${target}")
    endif()
  endforeach()
endfunction()
# refuse(NAME LIST TARGET...): none of the TARGETs is in LIST.
function(refuse name list)
  foreach(target IN LISTS ARGN)
    if(target IN_LIST list)
      message(FATAL_ERROR "${name}: builds ${target}")
    endif()
  endforeach()
endfunction()

set(options -DMIRVO_GSTREAMER=OFF -DMIRVO_DOCS=OFF)
configure(unnamed output status ${options} -DMIRVO_BUILD_SIM=OFF)
if(status EQUAL 0)
  message(FATAL_ERROR "unnamed: a build without the stand-ins and a resolution-list library "
                      "configures:\n${output}")
endif()
expect(unnamed "${output}" "MIRVO_BUILD_SIM=OFF" "-DMIRVO_RESOLUTIONS_LIBRARY=<path or name>"
  "-DMIRVO_RESOLUTIONS_SONAME=<soname>")

configure(alone output status ${options} -DMIRVO_BUILD_SIM=OFF -DMIRVO_RESOLUTIONS_SONAME=libresolutions.so.1
  -DBUILD_TESTING=ON)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "alone: a build without the stand-ins does not configure:\n${output}")
endif()
expect(alone "${output}" "No tests: [^\n]*MIRVO_BUILD_SIM=OFF" "No benchmarks")
targets(alone listed)
refuse(alone "${listed}" ${stand_ins} mirvo_sim_resolutions mirvo-bench)
require(alone "${listed}" mirvo mirvo-info mirvo-grab)
execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK}/alone --target mirvo -j 2
  OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "alone: the library does not build:\n${output}")
endif()

configure(deprecated output status ${options} -DMIRVO_SIMULATOR=OFF -DMIRVO_RESOLUTIONS_SONAME=libresolutions.so.1)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "deprecated: MIRVO_SIMULATOR=OFF does not configure:\n${output}")
endif()
expect(deprecated "${output}" "MIRVO_SIMULATOR is deprecated: use MIRVO_BUILD_SIM=OFF")
file(STRINGS ${WORK}/deprecated/CMakeCache.txt cached REGEX "^MIRVO_(SIMULATOR|BUILD_SIM):")
if(NOT cached STREQUAL "MIRVO_BUILD_SIM:BOOL=OFF")
  message(FATAL_ERROR "deprecated: the cache holds ${cached}")
endif()
targets(deprecated listed)
refuse(deprecated "${listed}" ${stand_ins} mirvo_sim_resolutions)

# The fuzzing build's compiler flags need clang, its configuration does not.
configure(fuzz output status -DMIRVO_FUZZ=ON)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "fuzz: a fuzzing build does not configure:\n${output}")
endif()
targets(fuzz listed)
refuse(fuzz "${listed}" ${stand_ins} mirvo-bench mirvo-query-bench mirvo-info mirvo-grab
  mirvo-event-loop gstmirvo man-mirvo-info)
require(fuzz "${listed}" mirvo mirvo_sim_resolutions frames_fuzz stream_list_fuzz)
file(STRINGS ${WORK}/fuzz/CMakeCache.txt docs REGEX "^MIRVO_DOCS:")
if(NOT docs STREQUAL "MIRVO_DOCS:STRING=OFF")
  message(FATAL_ERROR "fuzz: builds the reference (${docs})")
endif()
file(REMOVE_RECURSE ${WORK})
message(STATUS "The library configures and builds without the stand-ins, libjpeg and x264")
