# x86_64 Windows with mingw-w64: the 04.04 library for 64-bit hosts and its tests.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw.cmake)
