# The Windows checks of the 64-bit cross-build: each is a test here, run by
# tests/windows/checks.sh, and its comment says what it checks.
#   label static: the binaries and the release bundles, read, not run
#   label wine:   programs of the x64 bundle run under Wine (the window and
#                 the DPI checks on the X server of DISPLAY)
#   label dpi:    the window at Windows' DPI settings 96, 144 and 192
# The bundles are laid out by scripts/windows-bundle.sh before the tests
# run (scripts/test-windows.sh); the x86 build and bundle are checked here
# too, from the folders the cache variables below name.
set(ORVANTA_WINDOWS_RELEASE_DIR ${PROJECT_SOURCE_DIR}/build-release CACHE PATH
  "Where scripts/windows-bundle.sh lays out the Windows bundles and zips")
set(ORVANTA_WINDOWS_SIM_BUILD_DIR ${CMAKE_BINARY_DIR}-sim CACHE PATH
  "The Qt-free cross-build (-DORVANTA_QT=OFF) whose dc_probe.exe is run")
set(ORVANTA_WINDOWS_X86_BUILD_DIR "" CACHE PATH
  "The 32-bit cross-build; its checks are registered when set")
set(ORVANTA_LINUX_BUILD_DIR ${PROJECT_SOURCE_DIR}/build CACHE PATH
  "The Linux build whose hidfw replays the window's recording")

# recording_calls for the build machine: it reads what the programs under
# Wine record and trace (tests/windows/host).
include(ExternalProject)
ExternalProject_Add(host_recording_calls
  SOURCE_DIR ${CMAKE_CURRENT_SOURCE_DIR}/windows/host
  BINARY_DIR ${CMAKE_CURRENT_BINARY_DIR}/host
  CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release
  INSTALL_COMMAND ""
  BUILD_ALWAYS ON)
set(host_recording_calls ${CMAKE_CURRENT_BINARY_DIR}/host/recording_calls)
# Windows programs of the checks: the console's screen, and a session-end
# query to the window (WM_QUERYENDSESSION). Static: they run from any folder.
foreach(tool console_screen end_session_query)
  add_executable(${tool} ${tool}.cpp)
  set_target_properties(${tool} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/windows_tools)
  target_link_options(${tool} PRIVATE -static)
endforeach()

get_filename_component(windows_qt "${Qt5_DIR}/../../.." ABSOLUTE)
set(checks_conf ${CMAKE_BINARY_DIR}/windows_checks.conf)
file(GENERATE OUTPUT ${checks_conf} CONTENT "repo='${PROJECT_SOURCE_DIR}'
build='${CMAKE_BINARY_DIR}'
sim_build='${ORVANTA_WINDOWS_SIM_BUILD_DIR}'
x86_build='${ORVANTA_WINDOWS_X86_BUILD_DIR}'
release='${ORVANTA_WINDOWS_RELEASE_DIR}'
linux_build='${ORVANTA_LINUX_BUILD_DIR}'
version='${PROJECT_VERSION}'
qt='${windows_qt}'
work='${CMAKE_BINARY_DIR}/windows-checks'
recording_calls='${host_recording_calls}'
console_screen='$<TARGET_FILE:console_screen>'
end_session_query='$<TARGET_FILE:end_session_query>'
")

# Every test of the tree so far: the window's run comes after them all (its
# program stays up from one test to the next, and ends the prefix's session).
get_property(before_window DIRECTORY PROPERTY TESTS)

# orvanta_windows_check(NAME CHECK [ARGS...] LABELS ... [SETUP f] [REQUIRES f...]
#   [CLEANUP f] [AFTER test...] [LOCK resource...])
function(orvanta_windows_check name)
  cmake_parse_arguments(C "" "SETUP;CLEANUP" "LABELS;REQUIRES;AFTER;LOCK" ${ARGN})
  add_test(NAME ${name} COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/windows/checks.sh ${checks_conf}
    ${C_UNPARSED_ARGUMENTS})
  set_tests_properties(${name} PROPERTIES LABELS "${C_LABELS}" TIMEOUT 300)
  if(C_SETUP)
    set_tests_properties(${name} PROPERTIES FIXTURES_SETUP ${C_SETUP})
  endif()
  if(C_CLEANUP)
    set_tests_properties(${name} PROPERTIES FIXTURES_CLEANUP ${C_CLEANUP})
  endif()
  if(C_REQUIRES)
    set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED "${C_REQUIRES}")
  endif()
  if(C_AFTER)
    set_tests_properties(${name} PROPERTIES DEPENDS "${C_AFTER}")
  endif()
  if(C_LOCK)
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK "${C_LOCK}")
  endif()
endfunction()

set(x64 ${ORVANTA_WINDOWS_RELEASE_DIR}/orvanta_tools-${PROJECT_VERSION}-windows-x64)
# clang-format off
# ---- static: the x64 build and bundle
# libdc.dll exports exactly the names of DC_EXPORTS (src/abi/dc_exports.h, through the preprocessor) and dcsimReplayStatus
orvanta_windows_check(static_libdc_exports exports $<TARGET_FILE:dc> dcsimReplayStatus LABELS static)
# libdc.dll imports system DLLs alone
orvanta_windows_check(static_libdc_imports_system system_imports $<TARGET_FILE:dc> LABELS static)
# the x64 zip holds one folder of its name, SHA256SUMS checks it, README.txt and the programs name the version, licences, no simulated library beside the program
orvanta_windows_check(static_bundle_x64_release release_bundle x64 LABELS static)
# the x64 bundle's programs and simulated library carry no debug information
orvanta_windows_check(static_bundle_x64_stripped stripped LABELS static)
# the x64 recorder\libdc.dll exports exactly the names of DC_EXPORTS and dcrecRealLibrary
orvanta_windows_check(static_recorder_exports exports ${x64}/recorder/libdc.dll dcrecRealLibrary LABELS static)
# the x64 recorder\libdc.dll imports system DLLs alone
orvanta_windows_check(static_recorder_imports_system system_imports ${x64}/recorder/libdc.dll LABELS static)
# the x64 bundle: ASLR (high entropy), NX, the stack protector, no libssp-0.dll, no build or Qt folder's path
orvanta_windows_check(static_bundle_x64_hardened hardened x64 LABELS static)
# the x64 zip made again later, under umask 077 and another time zone, is the same byte for byte
orvanta_windows_check(static_bundle_x64_rezip_same rezip LABELS static)
# clang-format on

if(ORVANTA_WINDOWS_X86_BUILD_DIR)
  set(x86 ${ORVANTA_WINDOWS_RELEASE_DIR}/orvanta_tools-${PROJECT_VERSION}-windows-x86)
  # clang-format off
  # ---- static: the x86 build and bundle (not run: this machine runs no 32-bit program)
  # the x86 zip as the x64 one: one folder, SHA256SUMS, README.txt, versions, licences, no simulated library beside the program
  orvanta_windows_check(static_bundle_x86_release release_bundle x86 LABELS static)
  # every program and DLL of the x86 bundle is i386 (PE header)
  orvanta_windows_check(static_bundle_x86_i386 x86_all_i386 LABELS static)
  # every import of the x86 bundle lies in it or is a Windows DLL
  orvanta_windows_check(static_bundle_x86_imports x86_imports_in_bundle LABELS static)
  # the x86 __cdecl libdc.dll exports the names of DC_EXPORTS, undecorated, and dcsimReplayStatus
  orvanta_windows_check(static_x86_libdc_exports exports ${ORVANTA_WINDOWS_X86_BUILD_DIR}/bin/libdc.dll dcsimReplayStatus LABELS static)
  # the x86 __stdcall stdcall/libdc.dll exports the same undecorated names
  orvanta_windows_check(static_x86_stdcall_libdc_exports exports ${ORVANTA_WINDOWS_X86_BUILD_DIR}/sim/stdcall/libdc.dll dcsimReplayStatus LABELS static)
  # dcEraseRom returns with ret in the x86 __cdecl build and ret $0xc in the __stdcall one
  orvanta_windows_check(static_x86_conventions x86_conventions LABELS static)
  # the x86 recorder\libdc.dll exports exactly the names of DC_EXPORTS and dcrecRealLibrary
  orvanta_windows_check(static_x86_recorder_exports exports ${x86}/recorder/libdc.dll dcrecRealLibrary LABELS static)
  # the x86 recorder\libdc.dll imports system DLLs alone
  orvanta_windows_check(static_x86_recorder_imports_system system_imports ${x86}/recorder/libdc.dll LABELS static)
  # every export of the x86 recorder is __cdecl: each returns with a plain ret
  orvanta_windows_check(static_x86_recorder_cdecl x86_recorder_cdecl LABELS static)
  # the x86 recorder holds the call trampoline _dc_call_i386
  orvanta_windows_check(static_x86_recorder_trampoline x86_recorder_trampoline LABELS static)
  # the x86 bundle's README.txt names recorder\libdc.dll and the 32-bit library it takes
  orvanta_windows_check(static_bundle_x86_readme x86_readme LABELS static)
  # the x86 bundle: ASLR, NX, the stack protector, no libssp-0.dll, no build or Qt folder's path
  orvanta_windows_check(static_bundle_x86_hardened hardened x86 LABELS static)
  # clang-format on
endif()

# clang-format off
# ---- wine: the Qt-free build's dc_probe.exe, and the x64 bundle run
# dc_probe.exe binds the Qt-free build's libdc.dll and unloads it idle
orvanta_windows_check(wine_dc_probe_idle dc_probe idle LABELS wine)
# dc_probe.exe unloads libdc.dll with a device arrival pending in its event thread
orvanta_windows_check(wine_dc_probe_arrival_pending dc_probe pending LABELS wine)
# lays out the copies of the x64 bundle the checks run: demo\'s files beside the program; the recorder in front of libdc.real.dll
orvanta_windows_check(wine_bundle_trial_copy trial_layout LABELS wine SETUP windows_trial)
# hidfw.exe --help from the bundle, nothing on WINEPATH
orvanta_windows_check(wine_hidfw_help hidfw_help LABELS wine REQUIRES windows_trial)
# hidfw.exe info update.bin says accepted (LF line ends)
orvanta_windows_check(wine_hidfw_info hidfw_info LABELS wine REQUIRES windows_trial)
# hidfw.exe upgrade update.bin: the trace has the check and the finish, the flash is the payload then 0xFF
orvanta_windows_check(wine_hidfw_upgrade hidfw_upgrade LABELS wine REQUIRES windows_trial LOCK orvanta_run)
# the same upgrade through recorder\libdc.dll over libdc.real.dll: trace, flash, and a recording with every call of the trace, read by recording_calls (its header, load, events, unload, convention x64 once)
orvanta_windows_check(wine_hidfw_upgrade_recorded hidfw_upgrade_recorded LABELS wine REQUIRES windows_trial LOCK orvanta_run)
# a libdc.dll in the working directory is never loaded (lost libdc.dll, exit 1)
orvanta_windows_check(wine_hidfw_ignores_working_directory working_directory_ignored LABELS wine REQUIRES windows_trial)
# under LANG=zh_CN.UTF-8 hidfw.exe upgrade speaks Chinese (key 10014, and hidfw's own closing line, GBK in a file)
orvanta_windows_check(wine_hidfw_chinese chinese LABELS wine REQUIRES windows_trial)
# under LANG=zh_CN.UTF-8 hidfw.exe upgrade --json writes UTF-8
orvanta_windows_check(wine_hidfw_chinese_json chinese_json LABELS wine REQUIRES windows_trial)
# a real console (script(1)): Chinese under code page 437, the live line leaves nothing, \ in paths, the console's mode kept
orvanta_windows_check(wine_console console LABELS wine REQUIRES windows_trial LOCK orvanta_run)
# a libdc.dll whose own DLL lies only on PATH loads
orvanta_windows_check(wine_library_dependency_on_path path_dependency LABELS wine REQUIRES windows_trial)
# clang-format on
if(ORVANTA_WINDOWS_X86_BUILD_DIR)
  # the 64-bit hidfw.exe names the x86 bundle's 32-bit libdc.dll as such (exit 1)
  orvanta_windows_check(wine_hidfw_names_32bit_library other_bits LABELS wine REQUIRES windows_trial)
endif()

# ---- dpi: the window at 96, 144 and 192 DPI, in a copy of the prefix (the shared one keeps 96)
# clang-format off
# copies the Wine prefix for the DPI checks, and measures where the labels lie (widget_geometry.exe)
orvanta_windows_check(dpi_prefix_copy dpi_layout LABELS "wine;dpi" SETUP windows_dpi)
set(after dpi_prefix_copy)
foreach(dpi 96 144 192)
  # LogPixels set in the copy of the prefix
  orvanta_windows_check(dpi_${dpi}_logpixels set_dpi ${dpi} LABELS "wine;dpi" REQUIRES windows_dpi AFTER ${after} LOCK orvanta_display)
  # label_fit.exe: every text of the labels and the button fits its room and draws ink (GDI), English and Chinese; the window 500 x 300 at the DPI's scale
  orvanta_windows_check(dpi_${dpi}_label_fit label_fit ${dpi} LABELS "wine;dpi" REQUIRES windows_dpi AFTER dpi_${dpi}_logpixels LOCK orvanta_display)
  # the window shown in English: its screen size 500 x 300 times DPI/96, each label's ink inside its area (screenshot in build-windows/look/)
  orvanta_windows_check(dpi_${dpi}_shot_en shot ${dpi} en_US LABELS "wine;dpi" REQUIRES windows_dpi AFTER dpi_${dpi}_label_fit LOCK orvanta_display)
  # the same in Chinese
  orvanta_windows_check(dpi_${dpi}_shot_zh shot ${dpi} zh_CN LABELS "wine;dpi" REQUIRES windows_dpi AFTER dpi_${dpi}_shot_en LOCK orvanta_display)
  set(after dpi_${dpi}_shot_zh)
endforeach()
# clang-format on
set_property(TEST tst_look APPEND PROPERTY RESOURCE_LOCK orvanta_display)

# ---- wine: the bundle's window under Xvfb, through the recorder, after every other test
# clang-format off
set(window_before ${before_window} wine_dc_probe_idle wine_dc_probe_arrival_pending wine_bundle_trial_copy
  wine_hidfw_help wine_hidfw_info wine_hidfw_upgrade wine_hidfw_upgrade_recorded wine_hidfw_ignores_working_directory
  wine_hidfw_chinese wine_hidfw_chinese_json wine_console wine_library_dependency_on_path dpi_prefix_copy ${after})
if(ORVANTA_WINDOWS_X86_BUILD_DIR)
  list(APPEND window_before wine_hidfw_names_32bit_library)
endif()
# where the window's buttons lie: widget_geometry.exe builds the window as the program does
orvanta_windows_check(wine_window_geometry window_geometry LABELS wine SETUP window_geometry AFTER ${window_before})
# orvanta_tools.exe opens its window (windows platform, Xvfb) and stays up for the tests below
orvanta_windows_check(wine_window_opens window_opens LABELS wine SETUP window_run REQUIRES windows_trial window_geometry AFTER wine_window_geometry)
# a second orvanta_tools.exe leaves at once with exit 0
orvanta_windows_check(wine_window_second_instance second_instance LABELS wine REQUIRES window_run AFTER wine_window_opens)
# a click on pb_update starts the upgrade, and during the run the session's end is refused (WM_QUERYENDSESSION)
orvanta_windows_check(wine_window_end_session_refused end_session_refused LABELS wine REQUIRES window_run AFTER wine_window_second_instance)
# the click upgrades the simulated device (trace, flash)
orvanta_windows_check(wine_window_upgrades_on_click window_upgraded LABELS wine REQUIRES window_run AFTER wine_window_end_session_refused)
# idle again, the window lets the session end
orvanta_windows_check(wine_window_end_session_allowed end_session_allowed LABELS wine REQUIRES window_run AFTER wine_window_upgrades_on_click)
# the window's run through the recorder is in its recording, call for call (recording_calls), with events
orvanta_windows_check(wine_window_recorded window_recorded LABELS wine SETUP window_recording REQUIRES window_run AFTER wine_window_end_session_allowed)
# ends the window's Wine session
orvanta_windows_check(wine_window_stop window_stop LABELS wine CLEANUP window_run AFTER wine_window_recorded)
# the window's recording from Windows replays on Linux (the Linux build's hidfw replay, exit 0)
orvanta_windows_check(wine_window_recording_replays_on_linux window_replays LABELS wine REQUIRES window_recording windows_trial AFTER wine_window_stop)
# (It may wait up to 20 minutes for LINUX_BUILD_DONE.)
set_tests_properties(wine_window_recording_replays_on_linux PROPERTIES TIMEOUT 1300)
# the window closes on pb_close with the device's return pending (exit 0)
orvanta_windows_check(wine_window_closes_with_return_pending close_pending LABELS wine REQUIRES windows_trial window_geometry AFTER wine_window_stop)
# clang-format on
