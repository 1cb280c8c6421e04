# Windows x86-64: Debian's MinGW-w64 (package g++-mingw-w64-x86-64-posix), run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
set(cross_triplet x86_64-w64-mingw32)
set(cross_compiler_suffix -posix)
include(${CMAKE_CURRENT_LIST_DIR}/gnu-cross.cmake)
