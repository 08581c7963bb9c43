# Sourced by the test scripts (bash).
# The simulated library's trace is a recording (docs/recording.md), one per
# library instance that wrote to it, each from its header: its calls, one
# line each, the export and its answer, `none` while it has not returned
# (`dcCheckRom 0`, `dcEraseRom none`).
trace_calls() {  # trace file
  awk 'function num(key) {
      if (!match($0, "\"" key "\":-?[0-9]+")) return ""
      return substr($0, RSTART + length(key) + 3, RLENGTH - length(key) - 3)
    }
    function flush(i) { for (i = 1; i <= n; i++) print call[i], ((i in ret) ? ret[i] : "none"); n = 0; split("", ret) }
    /^[{]"format":/ { flush() }
    /"e":"call"/ { at[num("id")] = ++n; match($0, /"export":"[A-Za-z]+"/); call[n] = substr($0, RSTART + 10, RLENGTH - 11) }
    /"e":"ret"/ { ret[at[num("id")]] = num("result") }
    END { flush() }' "$1" 2>/dev/null
}
trace_has() {  # trace file, a call line of trace_calls (grep -x)
  trace_calls "$1" | grep -x "$2" >/dev/null
}
