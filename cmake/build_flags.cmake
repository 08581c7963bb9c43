# Compile and link flags of every GCC or Clang build (Linux and mingw-w64):
# the hardening Debian gives its own packages, and no trace of the build's
# folders or time in what it makes. In every build, so that the tests run
# what ships; docs/building.md#hardening-and-reproducible-builds.
if(MSVC)
  return()
endif()

set(c_cxx "$<COMPILE_LANGUAGE:C,CXX>")

# Hardening (dpkg-buildflags with hardening=+all): the stack protector on
# every function with an array or an address taken, and immediate binding
# with read-only relocations. Position-independent code throughout: PIE
# programs, PIC libraries.
add_compile_options($<${c_cxx}:-fstack-protector-strong>)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
include(CheckPIESupported)
check_pie_supported(LANGUAGES C CXX)
if(WIN32)
  # ASLR with 64-bit addresses, and no execution from data pages (ld's
  # defaults, named so that they stay). Windows itself probes each page of a
  # large stack frame (___chkstk_ms): no stack clash protection to add.
  add_link_options(LINKER:--dynamicbase LINKER:--nxcompat)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    add_link_options(LINKER:--high-entropy-va)
  endif()
  # mingw-w64 keeps the stack protector's and _FORTIFY_SOURCE's functions
  # in GCC's libssp: linked in statically, so that no libssp-0.dll ships.
  # Last on the line, after every library that may call them.
  string(APPEND CMAKE_C_STANDARD_LIBRARIES " -l:libssp.a")
  string(APPEND CMAKE_CXX_STANDARD_LIBRARIES " -l:libssp.a")
else()
  add_compile_options($<${c_cxx}:-fstack-clash-protection>)
  add_link_options(LINKER:-z,relro LINKER:-z,now)
endif()
# _FORTIFY_SOURCE checks the sizes the compiler knows at the C library's
# string and memory calls. It works only with optimisation (without it the
# C library warns, an error under ORVANTA_WERROR), so Debug builds go
# without; so do the sanitizer and fuzzing builds, where AddressSanitizer
# checks those calls itself and the fortified __*_chk forms would pass by
# some of its checks.
if(NOT ORVANTA_SANITIZE AND NOT ORVANTA_FUZZ)
  add_compile_options("$<$<AND:${c_cxx},$<NOT:$<CONFIG:Debug>>>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
endif()

# Reproducible builds: the same source gives the same bytes wherever it
# lies and whenever it is built. The source and build folders become "."
# in debug information and __FILE__ (the build folder's map comes last, so
# that it wins for a build folder inside the source); the build id, a hash
# of the whole program, then no longer depends on them. A __DATE__ or
# __TIME__ is a warning (an error under ORVANTA_WERROR). Windows programs
# carry no link time in their PE header.
add_compile_options($<${c_cxx}:-Wdate-time>
  $<${c_cxx}:-ffile-prefix-map=${PROJECT_SOURCE_DIR}=.>
  $<${c_cxx}:-ffile-prefix-map=${PROJECT_BINARY_DIR}=.>)
if(WIN32)
  add_link_options(LINKER:--no-insert-timestamp)
endif()
# rcc writes each file's modification time (the checkout's) into the
# resources unless SOURCE_DATE_EPOCH is set: format 1 has no times.
set(CMAKE_AUTORCC_OPTIONS --format-version 1)
