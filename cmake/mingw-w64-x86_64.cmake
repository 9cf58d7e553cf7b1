# Cross build for 64-bit Windows with Debian's MinGW-w64 (package
# g++-mingw-w64-x86-64), run under Wine:
#
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
#
# The posix-threads flavour of the compiler is used because the library may
# use std::thread; the win32 flavour has no std::thread in GCC 12. Every
# module is linked fully statically (libgcc, libstdc++, winpthread), so the
# .exe, .dll and .mexw64 files need no MinGW DLL at run time.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(PFLIK_MINGW_TRIPLET x86_64-w64-mingw32)
find_program(PFLIK_MINGW_CXX NAMES ${PFLIK_MINGW_TRIPLET}-g++-posix REQUIRED)
find_program(PFLIK_MINGW_CC NAMES ${PFLIK_MINGW_TRIPLET}-gcc-posix REQUIRED)
find_program(PFLIK_MINGW_RC NAMES ${PFLIK_MINGW_TRIPLET}-windres)
set(CMAKE_CXX_COMPILER ${PFLIK_MINGW_CXX})
set(CMAKE_C_COMPILER ${PFLIK_MINGW_CC})
if(PFLIK_MINGW_RC)
  set(CMAKE_RC_COMPILER ${PFLIK_MINGW_RC})
endif()

# Search headers and libraries only in the MinGW sysroot, programs only on
# the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${PFLIK_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The arithmetic flags come with the project's targets (pflik_flags in
# the top-level CMakeLists.txt). _USE_MATH_DEFINES: the Windows C library declares M_PI and
# its kin only on request, where glibc does so by default.
set(CMAKE_C_FLAGS_INIT "-D_USE_MATH_DEFINES")
set(CMAKE_CXX_FLAGS_INIT "-D_USE_MATH_DEFINES")

set(PFLIK_MINGW_STATIC "-static -static-libgcc -static-libstdc++")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${PFLIK_MINGW_STATIC}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${PFLIK_MINGW_STATIC}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${PFLIK_MINGW_STATIC}")

# CTest (and gtest_discover_tests at build time) run the .exe files through
# this wrapper, which starts them under Wine in the build tree's own prefix.
# windows/CMakeLists.txt writes the wrapper into the build directory.
if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_BINARY_DIR}/wine-run")
endif()
