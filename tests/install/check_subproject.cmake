# Builds the outside project subproject/, which adds pflik's source tree
# with add_subdirectory, on a machine as it would be without GoogleTest and
# Google Benchmark (their packages are not to be found), and with no build
# type. Its program must print pflik-cli's digits; it must be compiled with
# the arithmetic flags and the public headers only, none of pflik's
# warnings and nothing from src/, while pflik's own sources keep the
# warnings.
#
#   cmake -DSOURCE_DIR=<pflik source> -DWORK_DIR=<scratch> -DCLI=<pflik-cli>
#         -DVERSION=<project version> -DGENERATOR=<generator> -DCXX_COMPILER=<compiler>
#         -DARITHMETIC_FLAGS=<flags, separated by spaces>
#         -DWARNING_FLAGS=<flags, separated by spaces> -P check_subproject.cmake
cmake_minimum_required(VERSION 3.16)
include(${CMAKE_CURRENT_LIST_DIR}/common.cmake)

# Stops with <what> and <command> unless <command> holds each of the
# strings ARGN (<has> is 1) or none of them (<has> is 0).
function(expect what command has)
  foreach(text IN LISTS ARGN)
    string(FIND "${command}" "${text}" at)
    if((has AND at EQUAL -1) OR (NOT has AND NOT at EQUAL -1))
      message(FATAL_ERROR "${what} (${text}):\n${command}")
    endif()
  endforeach()
endfunction()

set(app_build ${WORK_DIR}/app-build)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

# No build type from the environment either (CMake 3.22 reads it).
unset(ENV{CMAKE_BUILD_TYPE})
run("configuring the outside project"
    ${CMAKE_COMMAND} -S ${CMAKE_CURRENT_LIST_DIR}/subproject -B ${app_build} -G ${GENERATOR}
    -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
    -DCMAKE_DISABLE_FIND_PACKAGE_GTest=TRUE -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=TRUE
    -DCMAKE_EXPORT_COMPILE_COMMANDS=ON
    -DPFLIK_SOURCE_DIR=${SOURCE_DIR} -DPFLIK_EXPECTED_VERSION=${VERSION})
set(configure_output "${output}")
run("building the outside project" ${CMAKE_COMMAND} --build ${app_build} --parallel 4)

# --- the compile commands -----------------------------------------------------------
separate_arguments(arithmetic UNIX_COMMAND "${ARITHMETIC_FLAGS}")
separate_arguments(warnings UNIX_COMMAND "${WARNING_FLAGS}")
get_filename_component(app_source ${CMAKE_CURRENT_LIST_DIR}/app/main.cpp ABSOLUTE)
compile_command(app ${app_build} ${app_source})
# Each flag as it stands in a command line, between spaces.
foreach(list arithmetic warnings)
  list(TRANSFORM ${list} PREPEND " " OUTPUT_VARIABLE with_${list})
  list(TRANSFORM with_${list} APPEND " ")
endforeach()
expect("the outside program is compiled without an arithmetic flag or include/" "${app}" 1
       ${with_arithmetic} "${SOURCE_DIR}/include")
expect("the outside program is compiled with pflik's warnings or src/" "${app}" 0
       ${with_warnings} "${SOURCE_DIR}/src")
# pflik's own sources, one of them for all, keep the warnings.
file(STRINGS ${SOURCE_DIR}/cmake/pflik_sources.txt listed REGEX "^[^#].*\\.cpp$" LIMIT_COUNT 1)
compile_command(library ${app_build} ${SOURCE_DIR}/src/${listed})
expect("pflik's src/${listed} is compiled without a warning flag" "${library}" 1 ${with_warnings})

# --- the same results as pflik-cli -------------------------------------------------
compare_with_cli(${app_build} pflik_subproject_app ${WORK_DIR} ${CLI} ${VERSION})
string(REGEX MATCH "build type after pflik: [^\n]*" build_type "${configure_output}")
message(STATUS "pflik as a subproject: ${build_type}; the outside program prints pflik-cli's "
               "digits:\n${output}")
