# Cross-build for 32-bit Arm Linux with software floating point, ARMv5TE
# and later (Debian armel): crossbuild-essential-armel and
# libglib2.0-dev:armel.
set(triplet arm-linux-gnueabi)
include(${CMAKE_CURRENT_LIST_DIR}/debian-multiarch.cmake)
