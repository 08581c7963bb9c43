# The Debian packages, made by CPack from the install rules below, one
# component each (a Linux build: `cpack -G DEB`, or scripts/package-deb.sh):
#
# orvanta-tools (component tools):
#   /usr/lib/orvanta-tools/      orvanta_tools, hidfw, liborvanta_logind.so:
#                                the programs' own folder, the package's
#                                alone: no one puts a file there (the
#                                vendor's libdc.so goes into /usr/local/lib,
#                                update.bin into the user's or the machine's
#                                place: upgrade_file::updateFilePlaces)
#   /usr/bin/orvanta_tools, /usr/bin/hidfw
#                                launchers: relative links to the programs,
#                                which find their folder through the link
#                                (/proc/self/exe)
#   /usr/share/applications/orvanta-tools.desktop, the gear icon in
#   /usr/share/icons/hicolor/, the AppStream metainfo in /usr/share/metainfo,
#   /usr/lib/udev/rules.d/70-orvanta-tools.rules and its helper
#   /usr/lib/udev/orvanta-tools-hid-usage (the user at the seat gets the
#   device's upgrade interfaces and nothing else of its vendor: no one runs
#   the tool as root), the manual pages (hidfw's in English and Chinese),
#   hidfw's bash completion, and the README, copyright and changelog in
#   /usr/share/doc.
#
# orvanta-tools-demo (component demo), the tool tried without a device, on
# its own (it needs no orvanta-tools):
#   /usr/libexec/orvanta-tools-demo/
#                                its own copies of the programs and the
#                                module, the simulated libdc.so and the demo
#                                update.bin beside them, so that its
#                                programs find these first and nothing of
#                                the user's (libexec: CPack would give a
#                                package with libraries one level under
#                                /usr/lib maintainer scripts that run
#                                ldconfig, which this folder never needs)
#   /usr/bin/orvanta_tools-demo, /usr/bin/hidfw-demo
#                                launchers, as above; no desktop entry: the
#                                demo is never in the menu beside the tool
#   its manual page (both launchers), copyright and changelog.
#
# Included by the top level for a Linux build of the Qt parts.

set(ORVANTA_PACKAGE orvanta-tools)
set(ORVANTA_PROGRAM_DIR lib/${ORVANTA_PACKAGE})
set(ORVANTA_DOC_DIR share/doc/${ORVANTA_PACKAGE})
set(ORVANTA_DEMO_PACKAGE orvanta-tools-demo)
set(ORVANTA_DEMO_DIR libexec/${ORVANTA_DEMO_PACKAGE})
set(ORVANTA_DEMO_DOC_DIR share/doc/${ORVANTA_DEMO_PACKAGE})
set(ORVANTA_PACKAGE_MAINTAINER "orvanta_tools developers <orvanta-tools@example.org>")
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(package_dir ${CMAKE_BINARY_DIR}/package-files)

# The programs, in the tool's folder and in the demo's.
set(read_only OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
foreach(component tools demo)
  if(component STREQUAL tools)
    set(folder ${ORVANTA_PROGRAM_DIR})
    set(suffix "")
  else()
    set(folder ${ORVANTA_DEMO_DIR})
    set(suffix -demo)
  endif()
  install(TARGETS orvanta_tools hidfw RUNTIME DESTINATION ${folder} COMPONENT ${component})
  if(TARGET orvanta_logind)
    install(TARGETS orvanta_logind LIBRARY DESTINATION ${folder} PERMISSIONS ${read_only} COMPONENT ${component})
  endif()
  foreach(program orvanta_tools hidfw)
    file(MAKE_DIRECTORY ${package_dir}/bin)
    file(CREATE_LINK ../${folder}/${program} ${package_dir}/bin/${program}${suffix} SYMBOLIC)
    install(FILES ${package_dir}/bin/${program}${suffix} DESTINATION bin COMPONENT ${component})
  endforeach()
endforeach()
# The demo's device and file: the simulated library and the demo update.bin
# (made by hidfw pack, src/hidfw/CMakeLists.txt).
install(TARGETS dc LIBRARY DESTINATION ${ORVANTA_DEMO_DIR} PERMISSIONS ${read_only} COMPONENT demo)
install(FILES ${ORVANTA_BIN_DIR}/update.bin DESTINATION ${ORVANTA_DEMO_DIR} PERMISSIONS ${read_only}
  COMPONENT demo)
# Its mark: its programs take the library and update.bin beside them alone
# (host_process::kOwnFolderOnly), so that a missing simulated library never
# gives way to the maker's, nor the demo file to the user's.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/linux/own-folder-only DESTINATION ${ORVANTA_DEMO_DIR}
  PERMISSIONS ${read_only} COMPONENT demo)

install(FILES ${PROJECT_SOURCE_DIR}/packaging/linux/orvanta-tools.desktop DESTINATION share/applications
  COMPONENT tools)
install(FILES ${PROJECT_SOURCE_DIR}/resources/image/desk_icon.png
  DESTINATION share/icons/hicolor/48x48/apps RENAME ${ORVANTA_PACKAGE}.png COMPONENT tools)
install(FILES ${PROJECT_SOURCE_DIR}/resources/image/desk_icon@2x.png
  DESTINATION share/icons/hicolor/96x96/apps RENAME ${ORVANTA_PACKAGE}.png COMPONENT tools)
# The udev rule, written from dc_protocol.h, and its helper (packaging/linux/udev).
add_subdirectory(packaging/linux/udev)
install(FILES ${ORVANTA_UDEV_DIR}/rules.d/70-orvanta-tools.rules DESTINATION lib/udev/rules.d COMPONENT tools)
install(TARGETS orvanta_hid_usage_program RUNTIME DESTINATION lib/udev COMPONENT tools)

# The copyright file in Debian's format, its licence text taken from LICENSE.
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE licence_lines)
set(ORVANTA_LICENSE_TEXT "")
set(in_text OFF)
foreach(line IN LISTS licence_lines)
  if(line MATCHES "^Copyright \\(c\\) (.*)$")
    set(ORVANTA_COPYRIGHT "${CMAKE_MATCH_1}")
    set(in_text ON)
  elseif(in_text AND line STREQUAL "")
    if(NOT ORVANTA_LICENSE_TEXT STREQUAL "")
      string(APPEND ORVANTA_LICENSE_TEXT " .\n")
    endif()
  elseif(in_text)
    string(APPEND ORVANTA_LICENSE_TEXT " ${line}\n")
  endif()
endforeach()
string(STRIP "${ORVANTA_LICENSE_TEXT}" ORVANTA_LICENSE_TEXT)
set(ORVANTA_LICENSE_TEXT " ${ORVANTA_LICENSE_TEXT}")
# Each package's own: what it holds (the copyright's comment), its changelog.
set(ORVANTA_COPYRIGHT_HOLDS_tools " The package holds the project's own files only: the programs
 orvanta_tools and hidfw and the module liborvanta_logind.so in
 /usr/lib/orvanta-tools, with their manual pages, desktop entry, icon,
 metainfo and udev rule. It ships no device library: the vendor's libdc.so
 is put in place by the user.")
set(ORVANTA_COPYRIGHT_HOLDS_demo " The package holds the project's own files only: copies of the programs
 orvanta_tools and hidfw and of the module liborvanta_logind.so, the
 simulated device library libdc.so and a demo update.bin in
 /usr/libexec/orvanta-tools-demo, with their manual page.")
set(ORVANTA_PACKAGE_tools ${ORVANTA_PACKAGE})
set(ORVANTA_PACKAGE_demo ${ORVANTA_DEMO_PACKAGE})
set(ORVANTA_DOC_DIR_tools ${ORVANTA_DOC_DIR})
set(ORVANTA_DOC_DIR_demo ${ORVANTA_DEMO_DOC_DIR})
foreach(component tools demo)
  set(ORVANTA_COPYRIGHT_HOLDS "${ORVANTA_COPYRIGHT_HOLDS_${component}}")
  configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/copyright.in ${package_dir}/${component}/copyright @ONLY)
  install(FILES ${package_dir}/${component}/copyright DESTINATION ${ORVANTA_DOC_DIR_${component}}
    COMPONENT ${component})
endforeach()
# Lintian's false alarms, each with its reason.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/debian/lintian-overrides
  DESTINATION share/lintian/overrides RENAME ${ORVANTA_PACKAGE} COMPONENT tools)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/debian/lintian-overrides-demo
  DESTINATION share/lintian/overrides RENAME ${ORVANTA_DEMO_PACKAGE} COMPONENT demo)

# Files dated the source's date (SOURCE_DATE_EPOCH, else the last commit's:
# scripts/source-date-epoch.sh), made at install time: the changelogs, the
# window's and the demo's manual pages, the release in the metainfo. Those
# in /usr/share/doc and /usr/share/man compressed as Debian wants them (gzip
# -9n: no name, no time). The install run also hands that date on to CPack,
# which gives it to every file in the packages.
set(ORVANTA_PACKAGE_DATE "@ORVANTA_PACKAGE_DATE@")
set(ORVANTA_RELEASE_DATE "@ORVANTA_RELEASE_DATE@")
set(ORVANTA_METAINFO org.example.orvanta_tools.metainfo.xml)
foreach(component tools demo)
  set(ORVANTA_CHANGELOG_PACKAGE ${ORVANTA_PACKAGE_${component}})
  configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/changelog.in ${package_dir}/${component}/changelog.in @ONLY)
endforeach()
configure_file(${PROJECT_SOURCE_DIR}/packaging/linux/orvanta_tools.1.in ${package_dir}/tools/orvanta_tools.1.in @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/packaging/linux/orvanta_tools-demo.1.in
  ${package_dir}/demo/orvanta_tools-demo.1.in @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/packaging/linux/${ORVANTA_METAINFO}.in
  ${package_dir}/tools/${ORVANTA_METAINFO}.in @ONLY)
find_program(ORVANTA_GZIP gzip REQUIRED)
# The dates, and each dated file of a component (in ${package_dir}/<component>).
set(dated_code "
  execute_process(COMMAND \"${PROJECT_SOURCE_DIR}/scripts/source-date-epoch.sh\"
    OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  set(ENV{SOURCE_DATE_EPOCH} \"\${epoch}\")
  string(TIMESTAMP ORVANTA_PACKAGE_DATE \"%a, %d %b %Y %H:%M:%S +0000\" UTC)
  string(TIMESTAMP ORVANTA_RELEASE_DATE \"%Y-%m-%d\" UTC)
  set(read OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  function(dated folder file)
    configure_file(\"\${folder}/\${file}.in\" \"\${folder}/\${file}\" @ONLY)
  endfunction()
  function(compressed folder file destination name)
    execute_process(COMMAND \"${ORVANTA_GZIP}\" -9nf -k \"\${folder}/\${file}\" COMMAND_ERROR_IS_FATAL ANY)
    file(INSTALL \"\${folder}/\${file}.gz\" DESTINATION \"\${CMAKE_INSTALL_PREFIX}/\${destination}\"
      FILE_PERMISSIONS \${read} RENAME \${name})
  endfunction()
")
install(CODE "${dated_code}
  set(folder \"${package_dir}/tools\")
  foreach(file changelog orvanta_tools.1 ${ORVANTA_METAINFO})
    dated(\"\${folder}\" \${file})
  endforeach()
  # hidfw's manual page, in English and Chinese, from its table of commands.
  foreach(lang en zh)
    execute_process(COMMAND \"$<TARGET_FILE:hidfw_docs>\" manual \${lang} \${ORVANTA_RELEASE_DATE} ${PROJECT_VERSION}
      OUTPUT_FILE \"\${folder}/hidfw.\${lang}.1\" COMMAND_ERROR_IS_FATAL ANY)
  endforeach()
  compressed(\"\${folder}\" changelog ${ORVANTA_DOC_DIR} changelog.gz)
  compressed(\"\${folder}\" orvanta_tools.1 share/man/man1 orvanta_tools.1.gz)
  compressed(\"\${folder}\" hidfw.en.1 share/man/man1 hidfw.1.gz)
  compressed(\"\${folder}\" hidfw.zh.1 share/man/zh_CN/man1 hidfw.1.gz)
  file(INSTALL \"\${folder}/${ORVANTA_METAINFO}\" DESTINATION \"\${CMAKE_INSTALL_PREFIX}/share/metainfo\"
    FILE_PERMISSIONS \${read})
" COMPONENT tools)
# The demo's one manual page names both its launchers: hidfw-demo's is a link to it.
file(CREATE_LINK orvanta_tools-demo.1.gz ${package_dir}/demo/hidfw-demo.1.gz SYMBOLIC)
install(CODE "${dated_code}
  set(folder \"${package_dir}/demo\")
  foreach(file changelog orvanta_tools-demo.1)
    dated(\"\${folder}\" \${file})
  endforeach()
  compressed(\"\${folder}\" changelog ${ORVANTA_DEMO_DOC_DIR} changelog.gz)
  compressed(\"\${folder}\" orvanta_tools-demo.1 share/man/man1 orvanta_tools-demo.1.gz)
" COMPONENT demo)
install(FILES ${package_dir}/demo/hidfw-demo.1.gz DESTINATION share/man/man1 COMPONENT demo)

# hidfw's bash completion, from its table of commands.
add_custom_command(OUTPUT ${package_dir}/hidfw.bash
  COMMAND hidfw_docs bash-completion > ${package_dir}/hidfw.bash
  DEPENDS hidfw_docs
  VERBATIM)
add_custom_target(package_completion ALL DEPENDS ${package_dir}/hidfw.bash)
install(FILES ${package_dir}/hidfw.bash DESTINATION share/bash-completion/completions RENAME hidfw COMPONENT tools)

# The README, compressed the same way.
configure_file(${PROJECT_SOURCE_DIR}/README.md ${package_dir}/README.md COPYONLY)
add_custom_command(OUTPUT ${package_dir}/README.md.gz
  COMMAND ${ORVANTA_GZIP} -9nf -k ${package_dir}/README.md
  DEPENDS ${package_dir}/README.md
  VERBATIM)
add_custom_target(package_readme ALL DEPENDS ${package_dir}/README.md.gz)
install(FILES ${package_dir}/README.md.gz DESTINATION ${ORVANTA_DOC_DIR} COMPONENT tools)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${ORVANTA_PACKAGE})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${ORVANTA_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# One package for each component.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL tools demo)
set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME ${ORVANTA_PACKAGE})
set(CPACK_DEBIAN_DEMO_PACKAGE_NAME ${ORVANTA_DEMO_PACKAGE})
# Every ELF file is stripped as Debian strips its own (dh_strip), with the
# .comment and .note sections lintian names (the build id stays), by
# cmake/package_strip.cmake in CPack's staging folder.
set(CPACK_STRIP_FILES OFF)
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/package_strip.cmake)
set(CPACK_ORVANTA_STRIP ${CMAKE_STRIP})
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR}/package)
# Each description's first line is its synopsis (no CPACK_PACKAGE_DESCRIPTION_SUMMARY,
# which CPack would put before both).
set(CPACK_DEBIAN_TOOLS_DESCRIPTION "firmware upgrade tool for a USB HID gaming device
orvanta_tools upgrades the firmware of the gaming device: start it and
press its one button. hidfw does the same on the command line, inspects
and builds upgrade files.
.
The device maker's library libdc.so goes into /usr/local/lib, the
update.bin into ~/.local/share/orvanta-tools (or, for every user,
/usr/local/share/orvanta-tools). A udev rule gives the user at the seat the
device's upgrade interfaces (its vendor-defined HID interfaces, and the
bootloader), so that the tool never needs to run as root; never a keyboard
or mouse interface, nor anything else of the vendor.
.
To try it without a device first, install orvanta-tools-demo.")
set(CPACK_DEBIAN_DEMO_DESCRIPTION "firmware upgrade tool, tried on a simulated device
orvanta_tools-demo and hidfw-demo are orvanta_tools and hidfw with a
simulated device library and a demo update.bin of their own: a run
upgrades a simulated device, touches no real one and says so (the window
shows Simulated device in its title band). They never use the device
maker's library or the user's update.bin.
.
For a real device, install orvanta-tools.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Depends from the shipped ELF files (dpkg-shlibdeps): Qt, zlib, and
# libdbus-1-3 through liborvanta_logind.so.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
# The tool's maintainer scripts: udev goes over the attached devices when
# the rule comes and goes. (Without scripts of its own the package would
# get CPack's, which run ldconfig for liborvanta_logind.so, a module in a
# folder ldconfig never reads.) The demo has neither rule nor scripts.
set(CPACK_DEBIAN_TOOLS_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/debian/postinst
  ${PROJECT_SOURCE_DIR}/packaging/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
