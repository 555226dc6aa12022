# Runs TEST_PROGRAM with EMULATOR, and the arguments TEST_ARGS when given, after making the folder
# of the driver's loaded marker file on the prefix's drive c:. The driver starts while the program
# loads it, before the program could make it.
if(DEFINED ENV{WINEPREFIX})
  set(prefix "$ENV{WINEPREFIX}")
else()
  set(prefix "$ENV{HOME}/.wine")
endif()
file(MAKE_DIRECTORY "${prefix}/drive_c/Qvci/Temp")
execute_process(COMMAND ${EMULATOR} "${TEST_PROGRAM}" ${TEST_ARGS} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${TEST_PROGRAM} failed: ${result}")
endif()
