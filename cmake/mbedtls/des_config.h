/* The mbed TLS configuration of the Windows build: the DES module and the platform support it
   needs, nothing else (no threading, no other cipher). */
#ifndef NOXA_MBEDTLS_DES_CONFIG_H
#define NOXA_MBEDTLS_DES_CONFIG_H

#define MBEDTLS_DES_C
#define MBEDTLS_PLATFORM_C

#include "mbedtls/check_config.h"

#endif
