# Installs the build BUILD_DIR twice below SCRATCH: into the prefix SCRATCH/prefix, and with the
# prefix /usr/local through DESTDIR=SCRATCH/destdir, keeping each run's install manifest beside
# its tree (prefix.manifest, destdir.manifest).
file(REMOVE_RECURSE ${SCRATCH})
file(MAKE_DIRECTORY ${SCRATCH})
foreach(run prefix destdir)
  if(run STREQUAL "prefix")
    set(command ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${SCRATCH}/prefix)
  else()
    set(command ${CMAKE_COMMAND} -E env DESTDIR=${SCRATCH}/destdir
                ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix /usr/local)
  endif()
  execute_process(COMMAND ${command} RESULT_VARIABLE result OUTPUT_QUIET)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "install into the ${run} failed: ${result}")
  endif()
  file(COPY_FILE ${BUILD_DIR}/install_manifest.txt ${SCRATCH}/${run}.manifest)
endforeach()
