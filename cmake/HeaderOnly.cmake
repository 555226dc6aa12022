# The header-only libraries from Debian's packages that the host tools use: CLI11 (libcli11-dev) and
# nlohmann-json (nlohmann-json3-dev), as the targets CLI11::CLI11 and nlohmann_json::nlohmann_json.
# Native builds find their CMake packages. The windows build must not search the host's
# /usr/include as a whole (its C library headers are the wrong ones), so each library's own folder
# is linked into a folder of its own in the build tree and used from there.
if(NOT CMAKE_CROSSCOMPILING)
  find_package(CLI11 REQUIRED)
  find_package(nlohmann_json 3 REQUIRED)
  return()
endif()

function(noxa_header_only target folder)
  if(NOT EXISTS /usr/include/${folder})
    message(FATAL_ERROR "/usr/include/${folder} is missing: run scripts/setup")
  endif()
  set(include_dir ${CMAKE_BINARY_DIR}/header-only/${folder})
  file(MAKE_DIRECTORY ${include_dir})
  if(NOT EXISTS ${include_dir}/${folder})
    file(CREATE_LINK /usr/include/${folder} ${include_dir}/${folder} SYMBOLIC)
  endif()
  add_library(${target} INTERFACE IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${include_dir})
endfunction()

noxa_header_only(CLI11::CLI11 CLI)
noxa_header_only(nlohmann_json::nlohmann_json nlohmann)
