# What `cmake --install` puts in place (a prefix, with DESTDIR honoured): the two libraries and the
# simulated registered library, the host tools, the exported interface's headers, and on Linux
# one pass-thru device description for each library in <prefix>/share/passthru/, the form Linux
# hosts look for in ~/.passthru (README: Install). The folders are GNUInstallDirs', included at the
# top.

install(TARGETS NOXA32_WL NOXA32_WL_VE SimPassThru
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS passthru adapter-log RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET vci-sim)
  install(TARGETS vci-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
install(FILES include/passthru/passthru.h include/passthru/j2534.h include/passthru/exports.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/passthru)
install(FILES tools/sim-passthru/include/sim_passthru/control.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/sim_passthru)

# noxa_install_device_description(<device> <name> <library target>): <device>.json with the
# library's path below the prefix given at install time (not the one of configure time), so that
# `cmake --install --prefix` and DESTDIR give a description that names the installed library.
function(noxa_install_device_description device name target)
  set(directory "${CMAKE_INSTALL_DATADIR}/passthru")
  install(CODE "
    set(library \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/$<TARGET_FILE_NAME:${target}>\")
    string(REPLACE \"\\\\\" \"\\\\\\\\\" library \"\${library}\")
    string(REPLACE \"\\\"\" \"\\\\\\\"\" library \"\${library}\")
    set(file \"\${CMAKE_INSTALL_PREFIX}/${directory}/${device}.json\")
    message(STATUS \"Installing: \$ENV{DESTDIR}\${file}\")
    file(WRITE \"\$ENV{DESTDIR}\${file}\"
      \"{\\\"NAME\\\": \\\"${name}\\\", \\\"VENDOR\\\": \\\"NOXA\\\", \\\"FUNCTION_LIB\\\": \\\"\${library}\\\"}\\n\")
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${file}\")
  ")
endfunction()

if(NOT WIN32)
  noxa_install_device_description(NOXA32_WL NOXA32_WL NOXA32_WL)
  noxa_install_device_description(NOXA32_WL_VE NOXA32_WL_VE NOXA32_WL_VE)
  # The device the adapter binds (the registry key BelvraPassThru), here the simulated library.
  noxa_install_device_description(BelvraPassThru SimPassThru SimPassThru)
endif()
