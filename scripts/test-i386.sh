#!/usr/bin/env bash
# The 32-bit x86 call trampoline (src/abi/call_i386.S) where plain i386
# code can run here: built with g++ -m32 (static, no Qt) and run under
# qemu-i386, since this machine's kernel runs no 32-bit programs itself.
# Calls __cdecl and __stdcall functions of 0 to 6 arguments and checks
# results, the caller's registers and the convention reported.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh i386
dir=${I386_BUILD_DIR:-build-i386}
mkdir -p "$dir"
g++ -m32 -std=c++17 -O2 -Wall -Wextra -Werror -static -I src/abi \
  -o "$dir/tst_call_i386" tests/i386/tst_call_i386.cpp tests/i386/registers_kept.S src/abi/call_i386.S
qemu-i386 "$dir/tst_call_i386"
