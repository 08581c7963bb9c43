# Puts a copy of the simulated device library (target dc) beside a program,
# where the program loads it from. The copy is its own build step that
# depends on the library's file, so a change to the library alone refreshes
# it; a copy made after the program's link would go stale.
# orvanta_copy_beside(<target> <library target> <file name>): that copy for
# any library a program looks for beside itself.
function(orvanta_copy_beside target library name)
  get_target_property(dir ${target} RUNTIME_OUTPUT_DIRECTORY)
  if(NOT dir)
    message(FATAL_ERROR "${target} needs a RUNTIME_OUTPUT_DIRECTORY of its own for the library copy")
  endif()
  set(copy ${dir}/${name})
  add_custom_command(OUTPUT ${copy}
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:${library}> ${copy}
    DEPENDS ${library}
    VERBATIM)
  add_custom_target(${target}_${library}_copy DEPENDS ${copy})
  add_dependencies(${target} ${target}_${library}_copy)
endfunction()

function(orvanta_device_library_beside target)
  orvanta_copy_beside(${target} dc libdc${CMAKE_SHARED_LIBRARY_SUFFIX})
endfunction()
