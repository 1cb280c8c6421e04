# What the cross toolchains share. A toolchain file sets CMAKE_SYSTEM_NAME, CMAKE_SYSTEM_PROCESSOR,
# the emulator that runs its programs (CMAKE_CROSSCOMPILING_EMULATOR) and the GNU triplet of
# Debian's cross compiler (cross_triplet, with cross_compiler_suffix where the name has one), then
# includes this file.
set(CMAKE_CXX_COMPILER ${cross_triplet}-g++${cross_compiler_suffix})

# Libraries and headers come from the target's own root, programs from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${cross_triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
