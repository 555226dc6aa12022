# i686 Windows with mingw-w64: the specified 32-bit DLLs and everything else of the Windows build.
set(CMAKE_SYSTEM_PROCESSOR i686)
include(${CMAKE_CURRENT_LIST_DIR}/mingw.cmake)
