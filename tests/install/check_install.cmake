# Installs the build into a fresh prefix inside the build tree, builds the
# outside project app/ against that installation with find_package(pflik),
# and runs it on a small model: its output must be pflik-cli's, digit for
# digit, and the version it reports the project's.
#
#   cmake -DBINARY_DIR=<pflik build> -DCONFIG=<build type> -DWORK_DIR=<scratch>
#         -DCLI=<pflik-cli> -DVERSION=<project version> -DSOURCE_DIR=<pflik source>
#         -DGENERATOR=<generator> -DCXX_COMPILER=<compiler>
#         -DARITHMETIC_FLAGS=<flags, separated by spaces> -P check_install.cmake
cmake_minimum_required(VERSION 3.16)

include(${CMAKE_CURRENT_LIST_DIR}/common.cmake)

set(prefix ${WORK_DIR}/prefix)
set(app_build ${WORK_DIR}/app-build)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

# --- the installation ------------------------------------------------------------
run("cmake --install" ${CMAKE_COMMAND} --install ${BINARY_DIR} --prefix ${prefix} --config ${CONFIG})
file(GLOB_RECURSE installed RELATIVE ${prefix} ${prefix}/*)
file(GLOB headers RELATIVE ${SOURCE_DIR}/include ${SOURCE_DIR}/include/pflik/*.hpp)
foreach(header IN LISTS headers)
  if(NOT EXISTS ${prefix}/include/${header})
    message(FATAL_ERROR "the public header ${header} is not installed; installed:\n${installed}")
  endif()
endforeach()
foreach(file pflikConfig.cmake pflikConfigVersion.cmake)
  if(NOT installed MATCHES "(^|;)[^;]*/cmake/pflik/${file}(;|$)")
    message(FATAL_ERROR "no ${file} installed; installed:\n${installed}")
  endif()
endforeach()

# --- the outside project -----------------------------------------------------------
# Only the prefix is searched: no package registry, no path into the source
# or build tree.
run("configuring the outside project"
    ${CMAKE_COMMAND} -S ${CMAKE_CURRENT_LIST_DIR}/app -B ${app_build} -G ${GENERATOR}
    -DCMAKE_CXX_COMPILER=${CXX_COMPILER} -DCMAKE_BUILD_TYPE=${CONFIG}
    -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF
    -DCMAKE_EXPORT_COMPILE_COMMANDS=ON
    -DPFLIK_EXPECTED_VERSION=${VERSION} -DPFLIK_EXPECTED_PREFIX=${prefix})
run("building the outside project" ${CMAKE_COMMAND} --build ${app_build} --config ${CONFIG})

# The program was compiled with the arithmetic flags and the installed
# headers, and nothing from pflik's own tree.
if(EXISTS ${app_build}/compile_commands.json)
  file(READ ${app_build}/compile_commands.json commands)
  separate_arguments(flags UNIX_COMMAND "${ARITHMETIC_FLAGS}")
  foreach(flag IN LISTS flags)
    string(FIND "${commands}" " ${flag} " at)
    if(at EQUAL -1)
      message(FATAL_ERROR "the outside program is compiled without ${flag}:\n${commands}")
    endif()
  endforeach()
  foreach(tree ${SOURCE_DIR}/include ${SOURCE_DIR}/src)
    string(FIND "${commands}" "${tree}" at)
    if(NOT at EQUAL -1)
      message(FATAL_ERROR "the outside program is compiled with ${tree}:\n${commands}")
    endif()
  endforeach()
  string(FIND "${commands}" "${prefix}/include" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the outside program is compiled without ${prefix}/include:\n${commands}")
  endif()
endif()

# --- the same results as pflik-cli -------------------------------------------------
compare_with_cli(${app_build} pflik_install_app ${WORK_DIR} ${CLI} ${VERSION})
message(STATUS "installed package: version ${VERSION}, the outside program prints pflik-cli's digits:\n${output}")
