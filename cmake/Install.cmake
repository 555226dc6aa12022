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

# A manual page for each program, made by help2man from its --help text, its subcommands' and
# the hand-written sections of packaging/man/<program>.h2m (cmake/ManPage.cmake; native builds
# only: the programs run at build time), and the scenario format's page vci-sim-scenario(5).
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
    set(include ${PROJECT_SOURCE_DIR}/packaging/man/${program}.h2m)
    set(page ${CMAKE_BINARY_DIR}/man/${program}.1)
    add_custom_command(OUTPUT ${page}.gz
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
      COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:${program}> -DNAME=${program}
              "-DSUMMARY=${summary}" -DVERSION=${PROJECT_VERSION} -DINCLUDE=${include}
              -DHELP2MAN=${HELP2MAN} -DOUTPUT=${page}
              -P ${PROJECT_SOURCE_DIR}/cmake/ManPage.cmake
      DEPENDS ${program} ${include} ${PROJECT_SOURCE_DIR}/cmake/ManPage.cmake VERBATIM)
    list(APPEND man_pages ${page}.gz)
  endforeach()
  set(scenario_page ${CMAKE_BINARY_DIR}/man/vci-sim-scenario.5.gz)
  add_custom_command(OUTPUT ${scenario_page}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
    COMMAND gzip -9nc ${PROJECT_SOURCE_DIR}/packaging/man/vci-sim-scenario.5 > ${scenario_page}
    DEPENDS ${PROJECT_SOURCE_DIR}/packaging/man/vci-sim-scenario.5)
  add_custom_target(man_pages ALL DEPENDS ${man_pages} ${scenario_page})
  install(FILES ${man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${scenario_page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man5)
endif()
