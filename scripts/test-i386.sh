#!/usr/bin/env bash
# Plain i386 code where this machine can run it: built with g++ -m32
# (static, no Qt) and run under qemu-i386, since this machine's kernel runs
# no 32-bit programs itself.
#   - the 32-bit x86 call trampoline (src/abi/call_i386.S): __cdecl and
#     __stdcall functions of 0 to 6 arguments, results, the caller's
#     registers and the convention reported;
#   - the recorder's forwarding (recorder/, its sources built in, its lookup
#     of the real library wrapped to a fake one): in front of a __cdecl and
#     a __stdcall real library, every argument handed on, every result and
#     record back, the caller's registers and stack kept, and the
#     convention recorded.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh i386
dir=${I386_BUILD_DIR:-build-i386}
mkdir -p "$dir"
flags=(-m32 -std=c++17 -O2 -Wall -Wextra -Werror -static)
g++ "${flags[@]}" -I src/abi \
  -o "$dir/tst_call_i386" tests/i386/tst_call_i386.cpp tests/i386/registers_kept.S src/abi/call_i386.S
qemu-i386 "$dir/tst_call_i386"
g++ "${flags[@]}" -pthread -I src/abi -I recorder -I src -I tests/i386 -DDC_RECORDER_VERSION='"1.0.0"' \
  -Wl,--wrap=dladdr,--wrap=dlopen,--wrap=dlsym,--wrap=dlclose \
  -o "$dir/tst_recorder_i386" tests/i386/tst_recorder_i386.cpp tests/i386/cdecl_kept.S \
  recorder/recorder.cpp recorder/recorder_exports.cpp recorder/recorder_platform.cpp \
  src/recording/*.cpp src/abi/library_call.cpp src/abi/terminal_text.cpp src/abi/call_i386.S \
  -lz
for convention in cdecl stdcall; do
  qemu-i386 "$dir/tst_recorder_i386" "$convention" "$dir/recorder-$convention.jsonl"
done
