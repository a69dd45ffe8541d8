# Cross-building the 32-bit (i686) Windows program on Linux with Debian's mingw-w64, for
# the 32-bit Windows that many shop PCs still run.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(VERESK_MINGW_PREFIX i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-toolchain.cmake)
