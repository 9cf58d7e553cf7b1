# GoogleTest for a cross build whose programs cannot link the build
# machine's libgtest (the Windows and the aarch64 builds): built from
# Debian's sources with the cross compiler, and a configuration file that
# find_package(GTest) in tests/ finds first, since the targets GTest::gtest
# and GTest::gtest_main then already exist. Also keeps tests/ from finding
# Python: its drivers start pflik-cli directly, which the build machine
# cannot run; each cross build runs them through its emulator instead.
macro(pflik_cross_googletest)
  set(PFLIK_GTEST_SOURCE /usr/src/googletest/googletest CACHE PATH
      "GoogleTest sources to build with the cross compiler (Debian package googletest)")
  if(NOT EXISTS ${PFLIK_GTEST_SOURCE}/CMakeLists.txt)
    message(FATAL_ERROR "pflik: no GoogleTest sources in ${PFLIK_GTEST_SOURCE}; "
                        "install the Debian package googletest")
  endif()
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
  add_subdirectory(${PFLIK_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  set(PFLIK_GTEST_CONFIG_DIR ${CMAKE_BINARY_DIR}/gtest-config)
  file(WRITE ${PFLIK_GTEST_CONFIG_DIR}/GTestConfig.cmake
       "# GoogleTest is built in this tree (cmake/cross_googletest.cmake).\n")
  set(GTest_DIR ${PFLIK_GTEST_CONFIG_DIR} CACHE PATH "" FORCE)
  set(CMAKE_DISABLE_FIND_PACKAGE_Python3 ON CACHE BOOL
      "Python tests of tests/ run through the emulator in a cross build" FORCE)
  find_program(PFLIK_PYTHON NAMES python3 HINTS /usr/bin)
  enable_testing()
endmacro()
