# The target mbedtls_des: mbed TLS's DES module, the one cipher the system uses.
# Natively it is Debian's libmbedtls-dev (libmbedcrypto). For the Windows build it is compiled from
# Debian's mbedtls source package, which scripts/setup unpacks into build/third_party/mbedtls: its
# des.c and platform_util.c with its own headers and the config header beside this file, never
# /usr/include/mbedtls (Debian's config turns threading on).
if(WIN32)
  set(NOXA_MBEDTLS_SOURCE_DIR ${PROJECT_SOURCE_DIR}/build/third_party/mbedtls
    CACHE PATH "The unpacked mbedtls source package (scripts/setup)")
  if(NOT EXISTS ${NOXA_MBEDTLS_SOURCE_DIR}/library/des.c)
    message(FATAL_ERROR "No mbed TLS sources in ${NOXA_MBEDTLS_SOURCE_DIR}: run scripts/setup")
  endif()
  add_library(mbedtls_des STATIC
    ${NOXA_MBEDTLS_SOURCE_DIR}/library/des.c
    ${NOXA_MBEDTLS_SOURCE_DIR}/library/platform_util.c)
  target_include_directories(mbedtls_des SYSTEM PUBLIC ${NOXA_MBEDTLS_SOURCE_DIR}/include
    PRIVATE ${NOXA_MBEDTLS_SOURCE_DIR}/library)
  target_include_directories(mbedtls_des PUBLIC ${CMAKE_CURRENT_LIST_DIR}/mbedtls)
  target_compile_definitions(mbedtls_des PUBLIC MBEDTLS_CONFIG_FILE="des_config.h")
  # Their code, their warnings.
  target_compile_options(mbedtls_des PRIVATE -w)
else()
  find_path(MBEDTLS_INCLUDE_DIR mbedtls/des.h REQUIRED)
  find_library(MBEDCRYPTO_LIBRARY mbedcrypto REQUIRED)
  add_library(mbedtls_des INTERFACE)
  target_include_directories(mbedtls_des SYSTEM INTERFACE ${MBEDTLS_INCLUDE_DIR})
  target_link_libraries(mbedtls_des INTERFACE ${MBEDCRYPTO_LIBRARY})
endif()
