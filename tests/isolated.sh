#!/bin/sh
# Runs a test with a run lock and a single-instance marker of its own, so
# that an upgrade, a replay or a window elsewhere on the machine cannot make
# it fail, nor it them. The run lock is an abstract Unix socket name, which
# belongs to a network namespace: the test gets a namespace of its own
# (`unshare --net` as root, `unshare -rn` where user namespaces are allowed).
# The single-instance marker lives in the runtime folder: the test gets a
# fresh one. The user's place for update.bin (XDG_DATA_HOME) is an empty
# folder of the test's own, so that a file of the machine's user is never
# taken. Usage: isolated.sh NAME COMMAND...; when no namespace can be had, the test says so and runs anyway.
runtime=$(mktemp -d "${TMPDIR:-/tmp}/orvanta-test-runtime.XXXXXX") || exit 1
trap 'rm -rf "$runtime"' EXIT
export XDG_RUNTIME_DIR="$runtime"
mkdir "$runtime/data" || exit 1
export XDG_DATA_HOME="$runtime/data"
name=$1
shift
if unshare --net true 2>/dev/null; then
  unshare --net "$@"
elif unshare -rn true 2>/dev/null; then
  unshare -rn "$@"
else
  echo "$name: cannot isolate itself (no network namespace to be had): an upgrade or window elsewhere on this machine may make it fail" >&2
  "$@"
fi
