# The packages CPack makes from the install rules (scripts/package): natively a Debian package,
# for the windows preset a zip of the DLLs and programs. The Debian package's documents (its
# copyright file, the README and changelog, and lintian's overrides with their reasons) are
# installed here, where Debian keeps them.
set(CPACK_PACKAGE_NAME ${NOXA_PACKAGE_NAME})
set(CPACK_PACKAGE_VENDOR NOXA)
set(CPACK_PACKAGE_CONTACT "NOXA developers <noxa@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "vehicle diagnostics pass-thru driver, adapter and VCI simulator")
# Debian shows the description below its summary as it stands: lines of at most 80 characters.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "A pass-thru driver for vehicle diagnostics: the library NOXA32_WL that a
diagnostic host loads to talk to the control units of a vehicle through a
vehicle communication interface (VCI) over a serial line, USB, TCP or UDP,
and the adapter NOXA32_WL_VE with the same exports on another registered
pass-thru library. With them come a VCI simulator (vci-sim), a simulated
registered library (libSimPassThru.so), the host tool passthru, the adapter
log reader adapter-log and the headers of the exported interface.")
set(CPACK_PACKAGE_FILE_NAME "${CPACK_PACKAGE_NAME}_${PROJECT_VERSION}")
set(CPACK_STRIP_FILES ON)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  # The zip's README says how to register the libraries for a host (README: Install).
  install(FILES README.md DESTINATION .)
  # What scripts/package adds before it makes the zip: the registration as .reg files, made by
  # the native passthru register, and the x86_64 04.04 DLL from the windows64 preset.
  install(DIRECTORY ${CMAKE_BINARY_DIR}/package-extra/ DESTINATION . OPTIONAL)
  set(CPACK_PACKAGE_FILE_NAME "${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-win32")
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
  set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  
  set(doc ${CMAKE_INSTALL_DATADIR}/doc/${CPACK_PACKAGE_NAME})
  install(FILES packaging/copyright README.md DESTINATION ${doc})
  install(FILES packaging/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
    RENAME ${CPACK_PACKAGE_NAME})
  # Debian keeps a package's changelog compressed, without a time stamp in the gzip header.
  set(changelog ${CMAKE_CURRENT_BINARY_DIR}/changelog.Debian.gz)
  add_custom_command(OUTPUT ${changelog}
    COMMAND gzip -9nc ${CMAKE_CURRENT_SOURCE_DIR}/packaging/changelog.Debian > ${changelog}
    DEPENDS packaging/changelog.Debian)
  add_custom_target(package_changelog ALL DEPENDS ${changelog})
  install(FILES ${changelog} DESTINATION ${doc})
endif()
include(CPack)
