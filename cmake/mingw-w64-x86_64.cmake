# Cross-builds for 64-bit Windows on Debian with the mingw-w64 posix-thread
# compilers (packages g++-mingw-w64-x86-64-posix, libz-mingw-w64-dev).
#
#   cmake -S . -B build-windows \
#         -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
#         -DCMAKE_PREFIX_PATH="$(scripts/windows-qt.sh)"
#
# Libraries and headers are searched only under the mingw-w64 root and the Qt
# for Windows folder; programs (moc, rcc, uic are Linux programs in the Qt
# folder's bin/, found by Qt's own CMake files) only on the build machine.
# The Qt folder is taken from CMAKE_PREFIX_PATH, ORVANTA_WINDOWS_QT or the
# environment variable of the same name.
#
# The posix-thread compilers are required: std::thread, std::mutex and
# std::condition_variable (the simulated device library uses them) exist only
# there, and the runtime DLLs beside the program must come from the same
# compiler (libstdc++-6.dll, libgcc_s_seh-1.dll, libwinpthread-1.dll; for
# 32-bit Windows libgcc_s_dw2-1.dll instead of libgcc_s_seh-1.dll).

set(CMAKE_SYSTEM_NAME Windows)
# cmake/mingw-w64-i686.cmake sets these for 32-bit Windows and includes this file.
if(NOT ORVANTA_MINGW_TRIPLE)
  set(ORVANTA_MINGW_TRIPLE x86_64-w64-mingw32)
  set(CMAKE_SYSTEM_PROCESSOR x86_64)
endif()
set(CMAKE_C_COMPILER   ${ORVANTA_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ORVANTA_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER  ${ORVANTA_MINGW_TRIPLE}-windres)
# CMake would look for <triple>-gcc-posix-ar and the like; name them.
find_program(CMAKE_AR ${ORVANTA_MINGW_TRIPLE}-gcc-ar-posix)
find_program(CMAKE_RANLIB ${ORVANTA_MINGW_TRIPLE}-gcc-ranlib-posix)
find_program(CMAKE_OBJDUMP ${ORVANTA_MINGW_TRIPLE}-objdump)
find_program(CMAKE_STRIP ${ORVANTA_MINGW_TRIPLE}-strip)

# Where the Windows libraries live. The Qt folder must be a find root too, or
# find_package (ONLY mode below) would not look into it.
set(ORVANTA_MINGW_ROOT /usr/${ORVANTA_MINGW_TRIPLE})
if(NOT ORVANTA_WINDOWS_QT AND DEFINED ENV{ORVANTA_WINDOWS_QT})
  set(ORVANTA_WINDOWS_QT "$ENV{ORVANTA_WINDOWS_QT}")
endif()
set(CMAKE_FIND_ROOT_PATH ${ORVANTA_MINGW_ROOT})
foreach(dir IN LISTS ORVANTA_WINDOWS_QT CMAKE_PREFIX_PATH)
  if(dir)
    list(APPEND CMAKE_FIND_ROOT_PATH "${dir}")
  endif()
endforeach()
list(REMOVE_DUPLICATES CMAKE_FIND_ROOT_PATH)
if(ORVANTA_WINDOWS_QT)
  list(APPEND CMAKE_PREFIX_PATH "${ORVANTA_WINDOWS_QT}")
endif()
# try_compile() projects read this file again: hand the Qt folder on.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ORVANTA_WINDOWS_QT)

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# zlib from libz-mingw-w64-dev, linked statically (libz.a rather than the
# import library libz.dll.a), so that neither the program nor the simulated
# device library needs zlib1.dll. Needs CMake 3.24 or later.
set(ZLIB_USE_STATIC_LIBS ON)

# The simulated device library stands in for a vendor DLL that needs nothing
# but system DLLs: link the C++ runtime, libgcc and winpthreads into every
# DLL the build makes (today only libdc.dll and its trimmed test copies).
# The programs keep the shared runtime, the one the Qt DLLs use.
option(ORVANTA_WINDOWS_STATIC_DLL_RUNTIME "Link the mingw runtime statically into DLLs" ON)
if(ORVANTA_WINDOWS_STATIC_DLL_RUNTIME)
  set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
  set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")
endif()

# Run the cross-built programs under Wine (64-bit only: this machine runs no
# 32-bit programs, so a 32-bit build is checked without running it) (the build runs hidfw to pack the
# demo update.bin; ctest runs the tests) through scripts/wine-run.sh, which
# uses the project's Wine prefix and puts the Qt and mingw-w64 runtime DLLs
# on the DLL search path.
find_program(ORVANTA_WINE NAMES wine64 wine)
if(ORVANTA_WINE AND NOT CMAKE_CROSSCOMPILING_EMULATOR AND CMAKE_SYSTEM_PROCESSOR STREQUAL "x86_64")
  set(_orvanta_qt "")
  foreach(dir IN LISTS ORVANTA_WINDOWS_QT CMAKE_PREFIX_PATH)
    if(NOT _orvanta_qt AND EXISTS "${dir}/bin/Qt5Core.dll")
      set(_orvanta_qt "${dir}")
    endif()
  endforeach()
  get_filename_component(_orvanta_wine_run "${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run.sh" ABSOLUTE)
  if(_orvanta_qt)
    set(CMAKE_CROSSCOMPILING_EMULATOR "${_orvanta_wine_run};--qt;${_orvanta_qt};--")
  else()
    set(CMAKE_CROSSCOMPILING_EMULATOR "${_orvanta_wine_run};--")
  endif()
endif()
