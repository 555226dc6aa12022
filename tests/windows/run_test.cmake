# Runs TEST_PROGRAM with EMULATOR after making the folder of the driver's loaded marker file on the
# prefix's drive c:. The driver starts while the program loads, before the program could make it.
if(DEFINED ENV{WINEPREFIX})
  set(prefix "$ENV{WINEPREFIX}")
else()
  set(prefix "$ENV{HOME}/.wine")
endif()
file(MAKE_DIRECTORY "${prefix}/drive_c/Qvci/Temp")
execute_process(COMMAND ${EMULATOR} "${TEST_PROGRAM}" RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${TEST_PROGRAM} failed: ${result}")
endif()
