# Linux on 32-bit ARM, soft-float (Debian's armel, ARMv5TE): Debian's g++-arm-linux-gnueabi, run under
# qemu-arm (package qemu-user).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR armv5tel)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm)
set(cross_triplet arm-linux-gnueabi)
include(${CMAKE_CURRENT_LIST_DIR}/gnu-cross.cmake)
