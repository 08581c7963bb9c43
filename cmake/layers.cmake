# The layers, one way: app -> ui -> upgrade -> device -> host -> abi <- simulator,
# with i18n below them all. Each folder of src/ is a target whose include
# root shows that folder alone, so a layer sees only the layers it links:
# "device/..." from a file in upgrade/ builds, "upgrade/..." from device/
# does not.
#
# A root is a folder in the build tree that holds one link, <folder>, to
# src/<folder>; where links cannot be made (a Windows host without the
# right to make them) it holds a copy, made again at each configure.

set(ORVANTA_LAYER_ROOTS ${CMAKE_BINARY_DIR}/layer-roots)

# orvanta_layer_root(<folder> <out-var>): the include root of src/<folder>.
function(orvanta_layer_root folder out)
  set(root ${ORVANTA_LAYER_ROOTS}/${folder})
  set(link ${root}/${folder})
  # A link that names another place (the folder has moved) is made again.
  if(IS_SYMLINK ${link})
    file(READ_SYMLINK ${link} target)
    if(NOT target STREQUAL ${PROJECT_SOURCE_DIR}/src/${folder})
      file(REMOVE ${link})
    endif()
  endif()
  if(NOT EXISTS ${link})
    file(MAKE_DIRECTORY ${root})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/${folder} ${link} COPY_ON_ERROR SYMBOLIC)
  endif()
  set(${out} ${root} PARENT_SCOPE)
endfunction()

# The widget-free layers must not reach QtGui or QtWidgets, not even as
# <QtWidgets/QWidget> through QtCore's include root. This folder shadows
# every header of both modules with one that stops the build; a layer puts
# it in front of its own include path.
set(ORVANTA_NO_GUI_ROOT ${ORVANTA_LAYER_ROOTS}/no-gui)
function(orvanta_make_no_gui_root)
  foreach(module Gui Widgets)
    set(dir "")
    foreach(candidate ${Qt5${module}_INCLUDE_DIRS})
      if(IS_DIRECTORY ${candidate}/Qt${module})
        set(dir ${candidate}/Qt${module})
        break()
      endif()
    endforeach()
    if(NOT dir)
      message(FATAL_ERROR "Qt${module}'s headers not found")
    endif()
    file(GLOB headers RELATIVE ${dir} ${dir}/*)
    file(MAKE_DIRECTORY ${ORVANTA_NO_GUI_ROOT}/Qt${module})
    foreach(h ${headers})
      if(NOT IS_DIRECTORY ${dir}/${h} AND NOT EXISTS ${ORVANTA_NO_GUI_ROOT}/Qt${module}/${h})
        file(WRITE ${ORVANTA_NO_GUI_ROOT}/Qt${module}/${h}
          "#error \"Qt${module}/${h}: this layer has no GUI\"\n")
      endif()
    endforeach()
  endforeach()
endfunction()
# Called by the top level once Qt is found (the Qt-free build has no such
# layers).

# orvanta_no_gui(<target>): the target's own sources cannot include QtGui
# or QtWidgets headers (the shadow is not handed on to its users).
function(orvanta_no_gui target)
  target_include_directories(${target} BEFORE PRIVATE ${ORVANTA_NO_GUI_ROOT})
endfunction()
