# Cross build for 64-bit ARM Linux (aarch64) with Debian's cross compiler
# (package g++-aarch64-linux-gnu), run under qemu's user-mode emulator
# (package qemu-user):
#
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
#
# The programs link dynamically against the target's glibc and libstdc++ in
# /usr/aarch64-linux-gnu, where qemu-aarch64 -L finds them at run time.
#
# The arithmetic flags come with the project's targets (pflik_flags in the
# top-level CMakeLists.txt). They matter more here than on x86-64: GCC
# contracts a * b + c into one fused multiply-add (fmadd, fmla) by default
# on aarch64, which every ARMv8 CPU has, and -ffp-contract=off is what keeps
# each product rounded before it is added. tools/test-arm checks the
# library's machine code for fused instructions.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(PFLIK_ARM_TRIPLET aarch64-linux-gnu)
find_program(PFLIK_ARM_CXX NAMES ${PFLIK_ARM_TRIPLET}-g++ REQUIRED)
find_program(PFLIK_ARM_CC NAMES ${PFLIK_ARM_TRIPLET}-gcc REQUIRED)
set(CMAKE_CXX_COMPILER ${PFLIK_ARM_CXX})
set(CMAKE_C_COMPILER ${PFLIK_ARM_CC})

# Search headers and libraries only in the target's sysroot, programs only
# on the build machine.
set(PFLIK_ARM_SYSROOT /usr/${PFLIK_ARM_TRIPLET})
set(CMAKE_FIND_ROOT_PATH ${PFLIK_ARM_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# CTest (and gtest_discover_tests at build time) start the programs through
# qemu-aarch64, with the sysroot as the root of the dynamic loader's paths.
if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  find_program(PFLIK_QEMU_AARCH64 NAMES qemu-aarch64 qemu-aarch64-static
               DOC "qemu user-mode emulator that runs the aarch64 programs")
  if(PFLIK_QEMU_AARCH64)
    set(CMAKE_CROSSCOMPILING_EMULATOR "${PFLIK_QEMU_AARCH64};-L;${PFLIK_ARM_SYSROOT}")
  endif()
endif()
