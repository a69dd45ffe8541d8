# Cross-building the 64-bit (x86-64) Windows program on Linux with Debian's mingw-w64.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(VERESK_MINGW_PREFIX x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-toolchain.cmake)
