# Cross-build against a target's root file system, the way an image builder
# (Yocto, Buildroot) or a sysroot unpacked from distribution packages has one:
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/sysroot.cmake \
#         -DCROSS_SYSROOT=/path/to/sysroot -DCROSS_TRIPLET=arm-linux-gnueabihf
# with pkg-config confined to the sysroot through the environment, as image
# builders set it: PKG_CONFIG_SYSROOT_DIR=/path/to/sysroot and
# PKG_CONFIG_LIBDIR=<its pkgconfig directories>.
set(CMAKE_SYSTEM_NAME Linux)
string(REGEX REPLACE "-.*" "" CMAKE_SYSTEM_PROCESSOR "${CROSS_TRIPLET}")

set(CMAKE_SYSROOT "${CROSS_SYSROOT}")
set(CMAKE_C_COMPILER ${CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${CROSS_TRIPLET}-g++)
# try_compile reads this file again, in a project of its own.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES CROSS_SYSROOT CROSS_TRIPLET)

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
