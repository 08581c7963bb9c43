# The Debian package, made by CPack from the install rules below (a Linux
# build: `cpack -G DEB`, or scripts/package-deb.sh):
#
#   /usr/lib/orvanta-tools/      orvanta_tools, hidfw, liborvanta_logind.so:
#                                the programs' own folder, where the vendor's
#                                libdc.so goes (the package ships none; a
#                                library beside the programs wins over one
#                                in the system's folders)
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
# Included by the top level for a Linux build of the Qt parts.

set(ORVANTA_PACKAGE orvanta-tools)
set(ORVANTA_PROGRAM_DIR lib/${ORVANTA_PACKAGE})
set(ORVANTA_DOC_DIR share/doc/${ORVANTA_PACKAGE})
set(ORVANTA_PACKAGE_MAINTAINER "orvanta_tools developers <orvanta-tools@example.org>")
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(package_dir ${CMAKE_BINARY_DIR}/package-files)

install(TARGETS orvanta_tools hidfw RUNTIME DESTINATION ${ORVANTA_PROGRAM_DIR})
if(TARGET orvanta_logind)
  install(TARGETS orvanta_logind LIBRARY DESTINATION ${ORVANTA_PROGRAM_DIR}
    PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endif()

foreach(program orvanta_tools hidfw)
  file(MAKE_DIRECTORY ${package_dir}/bin)
  file(CREATE_LINK ../${ORVANTA_PROGRAM_DIR}/${program} ${package_dir}/bin/${program} SYMBOLIC)
  install(FILES ${package_dir}/bin/${program} DESTINATION bin)
endforeach()

install(FILES ${PROJECT_SOURCE_DIR}/packaging/linux/orvanta-tools.desktop DESTINATION share/applications)
install(FILES ${PROJECT_SOURCE_DIR}/resources/image/desk_icon.png
  DESTINATION share/icons/hicolor/48x48/apps RENAME ${ORVANTA_PACKAGE}.png)
install(FILES ${PROJECT_SOURCE_DIR}/resources/image/desk_icon@2x.png
  DESTINATION share/icons/hicolor/96x96/apps RENAME ${ORVANTA_PACKAGE}.png)
# The udev rule, written from dc_protocol.h, and its helper (packaging/linux/udev).
add_subdirectory(packaging/linux/udev)
install(FILES ${ORVANTA_UDEV_DIR}/rules.d/70-orvanta-tools.rules DESTINATION lib/udev/rules.d)
install(TARGETS orvanta_hid_usage_program RUNTIME DESTINATION lib/udev)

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
configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/copyright.in ${package_dir}/copyright @ONLY)
install(FILES ${package_dir}/copyright DESTINATION ${ORVANTA_DOC_DIR})
# Lintian's false alarms, each with its reason.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/debian/lintian-overrides
  DESTINATION share/lintian/overrides RENAME ${ORVANTA_PACKAGE})

# Files dated the source's date (SOURCE_DATE_EPOCH, else the last commit's:
# scripts/source-date-epoch.sh), made at install time: the changelog, the
# window's manual page, the release in the metainfo. Those in
# /usr/share/doc and /usr/share/man compressed as Debian wants them (gzip
# -9n: no name, no time). The install run also hands that date on to CPack,
# which gives it to every file in the package.
set(ORVANTA_PACKAGE_DATE "@ORVANTA_PACKAGE_DATE@")
set(ORVANTA_RELEASE_DATE "@ORVANTA_RELEASE_DATE@")
set(ORVANTA_METAINFO org.example.orvanta_tools.metainfo.xml)
configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/changelog.in ${package_dir}/changelog.in @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/packaging/linux/orvanta_tools.1.in ${package_dir}/orvanta_tools.1.in @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/packaging/linux/${ORVANTA_METAINFO}.in ${package_dir}/${ORVANTA_METAINFO}.in
  @ONLY)
find_program(ORVANTA_GZIP gzip REQUIRED)
install(CODE "
  execute_process(COMMAND \"${PROJECT_SOURCE_DIR}/scripts/source-date-epoch.sh\"
    OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  set(ENV{SOURCE_DATE_EPOCH} \"\${epoch}\")
  string(TIMESTAMP ORVANTA_PACKAGE_DATE \"%a, %d %b %Y %H:%M:%S +0000\" UTC)
  string(TIMESTAMP ORVANTA_RELEASE_DATE \"%Y-%m-%d\" UTC)
  foreach(file changelog orvanta_tools.1 ${ORVANTA_METAINFO})
    configure_file(\"${package_dir}/\${file}.in\" \"${package_dir}/\${file}\" @ONLY)
  endforeach()
  # hidfw's manual page, in English and Chinese, from its table of commands.
  foreach(lang en zh)
    execute_process(COMMAND \"$<TARGET_FILE:hidfw_docs>\" manual \${lang} \${ORVANTA_RELEASE_DATE} ${PROJECT_VERSION}
      OUTPUT_FILE \"${package_dir}/hidfw.\${lang}.1\" COMMAND_ERROR_IS_FATAL ANY)
  endforeach()
  foreach(file changelog orvanta_tools.1 hidfw.en.1 hidfw.zh.1)
    execute_process(COMMAND \"${ORVANTA_GZIP}\" -9nf -k \"${package_dir}/\${file}\" COMMAND_ERROR_IS_FATAL ANY)
  endforeach()
  set(read OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  file(INSTALL \"${package_dir}/changelog.gz\" DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${ORVANTA_DOC_DIR}\"
    FILE_PERMISSIONS \${read})
  file(INSTALL \"${package_dir}/orvanta_tools.1.gz\" DESTINATION \"\${CMAKE_INSTALL_PREFIX}/share/man/man1\"
    FILE_PERMISSIONS \${read})
  file(INSTALL \"${package_dir}/hidfw.en.1.gz\" DESTINATION \"\${CMAKE_INSTALL_PREFIX}/share/man/man1\"
    FILE_PERMISSIONS \${read} RENAME hidfw.1.gz)
  file(INSTALL \"${package_dir}/hidfw.zh.1.gz\" DESTINATION \"\${CMAKE_INSTALL_PREFIX}/share/man/zh_CN/man1\"
    FILE_PERMISSIONS \${read} RENAME hidfw.1.gz)
  file(INSTALL \"${package_dir}/${ORVANTA_METAINFO}\" DESTINATION \"\${CMAKE_INSTALL_PREFIX}/share/metainfo\"
    FILE_PERMISSIONS \${read})
")

# hidfw's bash completion, from its table of commands.
add_custom_command(OUTPUT ${package_dir}/hidfw.bash
  COMMAND hidfw_docs bash-completion > ${package_dir}/hidfw.bash
  DEPENDS hidfw_docs
  VERBATIM)
add_custom_target(package_completion ALL DEPENDS ${package_dir}/hidfw.bash)
install(FILES ${package_dir}/hidfw.bash DESTINATION share/bash-completion/completions RENAME hidfw)

# The README, compressed the same way.
configure_file(${PROJECT_SOURCE_DIR}/README.md ${package_dir}/README.md COPYONLY)
add_custom_command(OUTPUT ${package_dir}/README.md.gz
  COMMAND ${ORVANTA_GZIP} -9nf -k ${package_dir}/README.md
  DEPENDS ${package_dir}/README.md
  VERBATIM)
add_custom_target(package_readme ALL DEPENDS ${package_dir}/README.md.gz)
install(FILES ${package_dir}/README.md.gz DESTINATION ${ORVANTA_DOC_DIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${ORVANTA_PACKAGE})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${ORVANTA_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Every ELF file is stripped as Debian strips its own (dh_strip), with the
# .comment and .note sections lintian names (the build id stays), by
# cmake/package_strip.cmake in CPack's staging folder.
set(CPACK_STRIP_FILES OFF)
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/package_strip.cmake)
set(CPACK_ORVANTA_STRIP ${CMAKE_STRIP})
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR}/package)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "firmware upgrade tool for a USB HID gaming device")
# The synopsis is the summary above; CPack puts it first.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "orvanta_tools upgrades the firmware of the gaming device: put update.bin
beside the program, start it and press its one button. hidfw does the same
on the command line, inspects and builds upgrade files.
.
The device maker's library libdc.so goes into /usr/lib/orvanta-tools,
beside the programs. A udev rule gives the user at the seat the device's
upgrade interfaces (its vendor-defined HID interfaces, and the bootloader),
so that the tool never needs to run as root; never a keyboard or mouse
interface, nor anything else of the vendor.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Depends from the shipped ELF files (dpkg-shlibdeps): Qt, zlib, and
# libdbus-1-3 through liborvanta_logind.so.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
# The maintainer scripts: udev goes over the attached devices when the rule
# comes and goes. (Without scripts of its own the package would get CPack's,
# which run ldconfig for liborvanta_logind.so, a module in a folder
# ldconfig never reads.)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/debian/postinst
  ${PROJECT_SOURCE_DIR}/packaging/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
