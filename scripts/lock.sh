# Sourced by the scripts that build or run tests: one lock, ORVANTA_LOCK
# (default /tmp/orvanta-build.lock), keeps two builds or test runs from
# sharing this machine's two cores. `locked CMD...` runs CMD under it and
# says so, naming the holder, when it has to wait.
ORVANTA_LOCK=${ORVANTA_LOCK:-/tmp/orvanta-build.lock}
export ORVANTA_LOCK

lock_holder() {
  # /proc/locks names the lock by its file's inode and the holder by pid.
  local inode pid
  inode=$(stat -c %i "$ORVANTA_LOCK" 2>/dev/null) || true
  pid=$(awk -v i=":$inode" '$6 ~ i"$" && $2 == "FLOCK" {print $5; exit}' /proc/locks 2>/dev/null)
  if [ -n "$inode" ] && [ -n "$pid" ]; then
    ps -o user=,pid=,args= -p "$pid" 2>/dev/null | cut -c1-200 | grep . ||
      echo "pid $pid (a process this shell cannot see)"
  else
    echo "another process"
  fi
}

locked() {
  if ! flock -n -o "$ORVANTA_LOCK" true 2>/dev/null; then
    echo "waiting for the build lock $ORVANTA_LOCK, held by: $(lock_holder)" >&2
  fi
  flock -o "$ORVANTA_LOCK" "$@"
}
