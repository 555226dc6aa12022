# Header-only libraries from Debian's packages for the host tools: CLI11 (the command line) and
# nlohmann-json. Natively through their CMake packages. The mingw-w64 build takes the same
# plain C++ headers through a folder of links in the build tree, since /usr/include as a whole
# holds the native C library's headers, which must not reach a Windows compile.
if(CMAKE_CROSSCOMPILING)
  set(host_headers ${CMAKE_BINARY_DIR}/host-headers)
  file(MAKE_DIRECTORY ${host_headers})
  foreach(folder CLI nlohmann)
    if(NOT EXISTS /usr/include/${folder})
      message(FATAL_ERROR "/usr/include/${folder} is missing: run scripts/setup")
    endif()
    file(CREATE_LINK /usr/include/${folder} ${host_headers}/${folder} SYMBOLIC)
  endforeach()
  add_library(CLI11::CLI11 INTERFACE IMPORTED)
  target_include_directories(CLI11::CLI11 SYSTEM INTERFACE ${host_headers})
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
  target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE ${host_headers})
else()
  find_package(CLI11 2 CONFIG REQUIRED)
  find_package(nlohmann_json 3 REQUIRED)
endif()
