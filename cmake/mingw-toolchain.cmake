# What both Windows toolchains share; toolchain-mingw64.cmake and toolchain-mingw32.cmake
# name the processor and the compilers' prefix, then include this.
# The "-posix" compilers use the POSIX thread model: std::thread and std::mutex, which
# the thread class and GoogleTest need, are there only with it.
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${VERESK_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VERESK_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${VERESK_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${VERESK_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
