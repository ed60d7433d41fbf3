# Cross-build for 32-bit Arm Linux with hardware floating point, ARMv7 and
# later (Debian armhf): crossbuild-essential-armhf and libglib2.0-dev:armhf.
set(triplet arm-linux-gnueabihf)
include(${CMAKE_CURRENT_LIST_DIR}/debian-multiarch.cmake)
