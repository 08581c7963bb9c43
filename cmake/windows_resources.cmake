# orvanta_windows_resources(<target> <description> <manifest>): gives a
# Windows program its icon, version information and manifest (an .rc file
# made from resources/windows/program.rc.in). Nothing elsewhere.
function(orvanta_windows_resources target description manifest)
  if(NOT WIN32)
    return()
  endif()
  set(ORVANTA_RC_NAME ${target})
  set(ORVANTA_RC_DESCRIPTION "${description}")
  set(ORVANTA_RC_ICON ${PROJECT_SOURCE_DIR}/resources/image/app.ico)
  set(ORVANTA_RC_MANIFEST ${PROJECT_SOURCE_DIR}/resources/windows/${manifest})
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc)
  configure_file(${PROJECT_SOURCE_DIR}/resources/windows/program.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
endfunction()
