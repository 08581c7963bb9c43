# Cross-builds for 32-bit Windows on Debian with the mingw-w64 posix-thread
# compilers (packages g++-mingw-w64-i686-posix, libz-mingw-w64-dev), against
# the Qt for 32-bit Windows (../shared/toolchains/qt5.15.8-mingw-w64-i686):
#
#   cmake -S . -B build-windows-x86 \
#         -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-i686.cmake \
#         -DCMAKE_PREFIX_PATH="$(scripts/windows-qt.sh --arch i686)"
#
# The programs need libgcc_s_dw2-1.dll (DWARF unwinding) where the 64-bit
# ones need libgcc_s_seh-1.dll. Everything else is as for 64-bit Windows.
# This machine runs no 32-bit programs: a 32-bit build is built and checked
# (PE headers, imports, exports) but not run, and has no test emulator.
set(ORVANTA_MINGW_TRIPLE i686-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR x86)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-x86_64.cmake)
