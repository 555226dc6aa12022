# noxa_dll_beside(target [dll]): the DLL (NOXA32_WL unless named) copied beside `target` after each
# build, where the Windows loader finds it by its name.
function(noxa_dll_beside target)
  set(dll NOXA32_WL)
  if(ARGC GREATER 1)
    set(dll ${ARGV1})
  endif()
  add_dependencies(${target} ${dll})
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:${dll}>
            $<TARGET_FILE_DIR:${target}>)
endfunction()
