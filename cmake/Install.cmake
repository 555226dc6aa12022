# What `cmake --install` puts in place (a prefix, with DESTDIR honoured): the three libraries and
# the simulated registered library (in lib/noxa/), the host tools, the exported interface's
# headers, and on Linux the description of the simulated library as the device the adapter binds
# in <prefix>/share/passthru/, the form Linux hosts look for in ~/.passthru. Our own libraries are
# registered by `passthru register`, which writes their descriptions with the values hosts read
# (README: Install). The folders are GNUInstallDirs', included at the top.

install(TARGETS NOXA32_WL NOXA32_WL_VE NOXA32_WL_0404 SimPassThru
  LIBRARY DESTINATION ${NOXA_INSTALL_LIBRARY_DIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS passthru adapter-log RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET vci-sim)
  install(TARGETS vci-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
install(FILES include/passthru/passthru.h include/passthru/passthru_0404.h
  include/passthru/j2534.h include/passthru/exports.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/passthru)
install(FILES tools/sim-passthru/include/sim_passthru/control.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/sim_passthru)
# The link's Wireshark dissector, for -X lua_script: or a copy in a plugin folder.
install(FILES tools/wireshark/noxa_link.lua DESTINATION ${CMAKE_INSTALL_DATADIR}/${NOXA_PACKAGE_NAME})

# noxa_install_device_description(<device> <name> <library target>): <device>.json with the
# library's path below the prefix given at install time (not the one of configure time), so that
# `cmake --install --prefix` and DESTDIR give a description that names the installed library.
function(noxa_install_device_description device name target)
  set(directory "${CMAKE_INSTALL_DATADIR}/passthru")
  install(CODE "
    set(library \"\${CMAKE_INSTALL_PREFIX}/${NOXA_INSTALL_LIBRARY_DIR}/$<TARGET_FILE_NAME:${target}>\")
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
  # The device the adapter binds (the registry key BelvraPassThru), here the simulated library.
  noxa_install_device_description(BelvraPassThru SimPassThru SimPassThru)
endif()

# A manual page for each program, made from its --help text by help2man (native builds only: the
# programs run at build time).
if(NOT CMAKE_CROSSCOMPILING)
  find_program(HELP2MAN help2man REQUIRED)
  set(man_pages "")
  foreach(entry IN ITEMS "passthru|a pass-thru host: load a driver, open a VCI, ask a vehicle"
                         "vci-sim|a simulated vehicle communication interface"
                         "adapter-log|decipher an adapter log file")
    string(REPLACE "|" ";" entry "${entry}")
    list(GET entry 0 program)
    list(GET entry 1 summary)
    if(NOT TARGET ${program})
      continue()
    endif()
    set(page ${CMAKE_BINARY_DIR}/man/${program}.1.gz)
    add_custom_command(OUTPUT ${page}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
      COMMAND ${HELP2MAN} --no-info --no-discard-stderr --version-string=${PROJECT_VERSION}
              --name=${summary} --output=${CMAKE_BINARY_DIR}/man/${program}.1 $<TARGET_FILE:${program}>
      COMMAND gzip -9nf ${CMAKE_BINARY_DIR}/man/${program}.1
      DEPENDS ${program} VERBATIM)
    list(APPEND man_pages ${page})
  endforeach()
  add_custom_target(man_pages ALL DEPENDS ${man_pages})
  install(FILES ${man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()
