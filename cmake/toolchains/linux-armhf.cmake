# Linux on 32-bit ARM, hard-float (Debian's armhf, ARMv7): Debian's g++-arm-linux-gnueabihf, run under
# qemu-arm (package qemu-user).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm)
set(cross_triplet arm-linux-gnueabihf)
include(${CMAKE_CURRENT_LIST_DIR}/gnu-cross.cmake)
