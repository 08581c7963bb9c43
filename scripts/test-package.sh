#!/usr/bin/env bash
# Makes the Debian package (scripts/package-deb.sh) and tests it:
#   - lintian reports no error on it, and none of its tags for hardening,
#     unneeded sections, build paths or time stamps (-I --pedantic);
#   - every ELF file in it is hardened as Debian's own are (hardening-check):
#     PIE, stack protector, fortified calls, read-only relocations,
#     immediate binding; no .comment or .note section;
#   - it is named orvanta-tools_VERSION_ARCH.deb and says VERSION, the
#     project's version; it holds the programs in /usr/lib/orvanta-tools,
#     the launchers, the desktop entry with its icon, the metainfo, the
#     manual pages, the udev rule and its helper, the README, copyright and
#     changelog, and no device library anywhere;
#   - desktop-file-validate, appstreamcli validate --pedantic and man find
#     nothing to say of the desktop entry, the metainfo and the manual
#     pages; the copyright file names exactly the packages it depends on;
#     the window's class is the desktop entry's StartupWMClass;
#   - installed into a scratch root (dpkg -x): udev runs the rule and helper
#     installed there on tests/tst_udev_rule's fake devices (udevadm test in
#     a mount namespace) and grants what that test expects; hidfw --version
#     through the launcher on the PATH; with nothing beside the programs, no
#     library is found (none of the package's); with the simulated libdc.so
#     put beside the programs for this test (and decoys in the launcher's
#     folder and in the working directory), hidfw devices loads the one
#     beside the programs and names it simulated, and a whole hidfw upgrade
#     of the simulated device succeeds (about 20 s: the real pauses);
#   - the same package, byte for byte, from a clean copy of the tree built
#     in another folder, as another user, under umask 077, later
#     (scripts/reproducible.sh --deb --against BUILD_DIR; a few minutes).
# Prints `package: N passed, N failed` and exits 1 when anything failed.
# Installs what it needs (lintian, dpkg-dev, devscripts); runs of the programs hold the
# shared lock (scripts/lock.sh). Environment: BUILD_DIR (default build).
set -uo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
source scripts/lock.sh
build=$repo/${BUILD_DIR:-build}
release=$repo/build-release

passed=0 failed=0
failures=()
pass() { passed=$((passed + 1)); echo "PASS  $1"; }
fail() { failed=$((failed + 1)); failures+=("$1"); echo "FAIL  $1${2:+: $2}"; }
check() { local name=$1; shift; if "$@"; then pass "$name"; else fail "$name"; return 1; fi; }
finish() {
  if [ ${#failures[@]} -gt 0 ]; then
    echo "failed:"
    printf '  %s\n' "${failures[@]}"
  fi
  echo "package: $passed passed, $failed failed"
  [ "$failed" -eq 0 ]
  exit
}

scripts/deps.sh package
work=$(mktemp -d "${TMPDIR:-/tmp}/orvanta-package.XXXXXX")
trap 'rm -rf "$work"' EXIT

deb=$(BUILD_DIR=${BUILD_DIR:-build} scripts/package-deb.sh "$release") || { fail "the package made (scripts/package-deb.sh)"; finish; }
pass "the package made: ${deb#"$repo"/}"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$build/CMakeCache.txt")
arch=$(dpkg --print-architecture)

named_ok() {
  [ "$(basename "$deb")" = "orvanta-tools_${version}_$arch.deb" ] &&
    [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] && [ "$(dpkg-deb -f "$deb" Package)" = orvanta-tools ] ||
    { echo "  $(basename "$deb"), Version $(dpkg-deb -f "$deb" Version)"; return 1; }
}
check "named and versioned orvanta-tools_${version}_$arch.deb (the project's version)" named_ok
sums_ok() { (cd "$release" && grep -q " $(basename "$deb")\$" SHA256SUMS && sha256sum -c --quiet SHA256SUMS); }
check "SHA256SUMS beside it checks" sums_ok

lintian_ok() {
  # As root lintian says so on stderr; the tags are on stdout. Its overrides
  # (packaging/debian/lintian-overrides) name each false alarm and why.
  lintian -I --pedantic --fail-on error,warning,info,pedantic "$deb" > "$work/lintian.out" 2>"$work/lintian.err"
  local rc=$?
  sed 's/^/  /' "$work/lintian.out"
  [ "$rc" -eq 0 ] && ! grep -q . "$work/lintian.out"
}
check "lintian -I --pedantic reports nothing" lintian_ok
# Hardening and stripping (cmake/build_flags.cmake, cmake/package_strip.cmake),
# and what would make the package differ from one build to the next.
lintian_hardened_ok() {
  ! grep -E ': (hardening-[a-z-]*|binary-has-unneeded-section|file-references-package-build-path|package-contains-timestamped-gzip|build-path-in-manual) ' \
    "$work/lintian.out"
}
check "lintian names no unhardened or unstripped file, no build path, no time stamp (-I --pedantic)" lintian_hardened_ok

dpkg-deb -c "$deb" | awk '{print $6 ($7 == "->" ? " -> " $8 : "")}' | sed 's|^\./|/|' > "$work/contents"
contents_ok() {
  local f bad=0
  for f in /usr/lib/orvanta-tools/orvanta_tools /usr/lib/orvanta-tools/hidfw \
           "/usr/bin/orvanta_tools -> ../lib/orvanta-tools/orvanta_tools" "/usr/bin/hidfw -> ../lib/orvanta-tools/hidfw" \
           /usr/share/applications/orvanta-tools.desktop /usr/share/icons/hicolor/48x48/apps/orvanta-tools.png \
           /usr/share/icons/hicolor/96x96/apps/orvanta-tools.png /usr/lib/udev/rules.d/70-orvanta-tools.rules \
           /usr/lib/udev/orvanta-tools-hid-usage \
           /usr/share/doc/orvanta-tools/copyright /usr/share/doc/orvanta-tools/changelog.gz \
           /usr/share/doc/orvanta-tools/README.md.gz /usr/share/man/man1/orvanta_tools.1.gz \
           /usr/share/man/man1/hidfw.1.gz /usr/share/man/zh_CN/man1/hidfw.1.gz \
           /usr/share/bash-completion/completions/hidfw \
           /usr/share/metainfo/org.example.orvanta_tools.metainfo.xml; do
    grep -qxF "$f" "$work/contents" || { echo "  missing: $f"; bad=1; }
  done
  # No device library: the vendor's goes there, and no simulated one passes for it.
  if grep -q 'libdc' "$work/contents"; then
    echo "  a device library in the package: $(grep libdc "$work/contents" | tr '\n' ' ')"; bad=1
  fi
  [ "$bad" -eq 0 ]
}
check "the programs in /usr/lib/orvanta-tools, launchers, desktop entry, icon, udev rule and helper, no device library" contents_ok

# ---------------------------------------------------------------- scratch root
root=$work/root
dpkg -x "$deb" "$root"

# What a distribution's validators say of the files a desktop and a
# software centre read: nothing.
desktop_ok() {
  desktop-file-validate "$root/usr/share/applications/orvanta-tools.desktop" 2>&1 | sed 's/^/  /' | grep . && return 1
  return 0
}
check "desktop-file-validate: the desktop entry is clean" desktop_ok
metainfo_ok() {
  local file=$root/usr/share/metainfo/org.example.orvanta_tools.metainfo.xml out
  out=$(appstreamcli validate --no-net --pedantic --no-color "$file" 2>&1) || { sed 's/^/  /' <<<"$out"; return 1; }
  # The desktop entry it names is the one the package installs.
  grep -q '<launchable type="desktop-id">orvanta-tools.desktop</launchable>' "$file"
}
check "appstreamcli validate --pedantic: the metainfo is clean and names the package's desktop entry" metainfo_ok
manuals_ok() {
  local page bad=0 warnings
  for page in "$root"/usr/share/man/man1/*.1.gz "$root"/usr/share/man/*/man1/*.1.gz; do
    warnings=$(MANWIDTH=80 LC_ALL=C.UTF-8 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null)
    [ -z "$warnings" ] || { echo "  ${page#"$root"}: $warnings"; bad=1; }
    MANWIDTH=80 LC_ALL=C.UTF-8 man -l "$page" 2>/dev/null | head -n 1 | grep -qE '^[A-Z_]+\(1\) ' ||
      { echo "  ${page#"$root"}: no page"; bad=1; }
  done
  [ "$bad" -eq 0 ]
}
check "man renders every manual page without a warning" manuals_ok
# hidfw's manual page is made from the table hidfw --help prints: every
# command, option and exit code of the help is on the page.
manual_is_help_ok() {
  local page command bad=0 item
  page=$(MANWIDTH=200 LC_ALL=C.UTF-8 man -l "$root/usr/share/man/man1/hidfw.1.gz" 2>/dev/null)
  for command in $("$root/usr/lib/orvanta-tools/hidfw" --help --lang en | sed -n '/^Commands:/,/^$/s/^  \([a-z]*\) .*/\1/p'); do
    while IFS= read -r item; do
      case $item in
        code\ *) awk -v c="${item#code }" '$1 == c {found = 1} END {exit !found}' <<<"$page" ;;  # a line begins with it
        *) grep -qF -- "$item" <<<"$page" ;;
      esac || { echo "  hidfw $command --help: \"$item\" is not on the manual page"; bad=1; }
    done < <("$root/usr/lib/orvanta-tools/hidfw" "$command" --help --lang en |
      sed -n -e 's/^Usage: //p' -e 's/^  \(-[^ ].*[^ ]\)  \{2,\}.*/\1/p' -e 's/^  \([0-9+N]*\)  .*/code \1/p')
  done
  [ "$bad" -eq 0 ]
}
check "hidfw's manual page holds every command, option and exit code of hidfw --help" manual_is_help_ok
# What bash offers for hidfw: its commands, each command's options, the
# values of --lang, files where a file goes.
completion_ok() {
  bash -c '
    source /usr/share/bash-completion/bash_completion
    source "$1/usr/share/bash-completion/completions/hidfw"
    mkdir -p "$2" && cd "$2" && touch update.bin rec.jsonl
    offer() { COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}; COMPREPLY=()
      _hidfw hidfw "${COMP_WORDS[-1]}" "${COMP_WORDS[-2]}"
      [ ${#COMPREPLY[@]} -eq 0 ] || printf "%s " $(printf "%s\n" "${COMPREPLY[@]}" | sort); }
    bad=0
    expect() { local want=$1; shift; local got; got=$(offer "$@")
      [ "$got" = "$want" ] || { echo "  hidfw ${*:2}<TAB>: \"$got\", not \"$want\""; bad=1; }; }
    expect "replay " hidfw rep
    expect "upgrade " hidfw --lang zh up
    expect "en zh " hidfw --lang ""
    expect "--verbose --verify --version " hidfw upgrade --v
    expect "rec.jsonl update.bin " hidfw replay ""
    expect "rec.jsonl update.bin " hidfw replay rec.jsonl --file ""
    expect "--output " hidfw pack --ou
    expect "" hidfw pack --ident ""
    exit $bad' sh "$root" "$work/completion"
}
check "bash completes hidfw's commands, options, --lang's values and files" completion_ok
# The copyright file names exactly the packages the package depends on.
copyright_ok() {
  local depends named
  depends=$(dpkg-deb -f "$deb" Depends | tr ',|' '\n\n' | sed 's/(.*//; s/ //g' | grep . | sort -u)
  named=$(sed -n '/^Comment:/,/^$/p' "$root/usr/share/doc/orvanta-tools/copyright" | tr -s ' ,()\n' '\n' |
    grep -E '^(lib|zlib)[a-z0-9+-]*[0-9][a-z0-9+-]*$' | sort -u)
  [ "$depends" = "$named" ] || { diff <(echo "$depends") <(echo "$named") | sed 's/^/  /'; return 1; }
}
check "the copyright file names exactly what the package depends on" copyright_ok
# Every ELF file as Debian hardens its own. Control-flow protection is not
# asked for: Debian 12's C start files (crt1.o) carry no IBT/SHSTK note, so
# nothing linked there has it (/usr/bin/ls neither). A file may have no
# fortified call at all when none of its calls into the C library has a
# size known when compiled (liborvanta_logind.so: memcpy inside
# std::string); hardening-check then finds "only unprotected functions",
# and the flags its target was compiled with must carry -D_FORTIFY_SOURCE=2.
hardening_ok() {
  local f out target flags n=0 bad=0
  while IFS= read -r f; do
    n=$((n + 1))
    if readelf -SW "$f" | grep -qE '\] \.(comment|note) '; then
      echo "  ${f#"$root"}: a .comment or .note section"; bad=1
    fi
    out=$(hardening-check --quiet --nocfprotection "$f" 2>&1) && continue
    # (--quiet prints the failures, and the checks left out as "(ignored)".)
    if [ "$(grep -v '(ignored)$' <<<"$out" | grep -c '^ ')" -eq 1 ] &&
      grep -q '^ Fortify Source functions: no, only unprotected' <<<"$out"; then
      target=$(basename "$f") && target=${target#lib} && target=${target%.so}
      flags=$(find "$build" -path "*/CMakeFiles/$target.dir/flags.make" | head -n 1)
      if [ -n "$flags" ] && grep -q -- '-D_FORTIFY_SOURCE=2' "$flags"; then
        echo "  ${f#"$root"}: no call to fortify; compiled with -D_FORTIFY_SOURCE=2 (${flags#"$build"/})"
        continue
      fi
    fi
    sed 's/^/  /' <<<"$out"; bad=1
  done < <(find "$root" -type f -exec sh -c 'head -c 4 "$1" | grep -q "ELF"' _ {} \; -print | sort)
  echo "  $n ELF files"
  [ "$n" -ge 3 ] && [ "$bad" -eq 0 ]
}
check "every ELF file hardened (hardening-check: PIE, stack protector, fortify, RELRO, BIND_NOW) and stripped of .comment and .note" hardening_ok
programs=$root/usr/lib/orvanta-tools
launcher=$root/usr/bin/hidfw
in_root() {
  (cd "$work/cwd" && locked env -u LD_LIBRARY_PATH -u LANGUAGE -u LC_ALL -u LC_MESSAGES PATH="$root/usr/bin:$PATH" \
    LANG=C.UTF-8 "$@")
}
# Decoys that are no libraries, in the launcher's folder and in the working
# directory: neither may be taken for the folder of the programs.
mkdir -p "$work/cwd"
printf 'not a library\n' > "$root/usr/bin/libdc.so"
printf 'not a library\n' > "$work/cwd/libdc.so"

# The rule and helper as installed, run by udev on the fake devices of
# tests/tst_udev_rule (the build's test, pointed at the scratch root).
udev_ok() {
  [ -x "$root/usr/lib/udev/orvanta-tools-hid-usage" ] || { echo "  the helper is not executable"; return 1; }
  ORVANTA_UDEV_DIR=$root/usr/lib/udev locked "$build/tests/tst_udev_rule/tst_udev_rule" devices ruleKeys \
    > "$work/udev.out" 2>&1 || { grep -E -A3 '^(FAIL|QFATAL)' "$work/udev.out" | sed 's/^/  /'; return 1; }
}
check "the udev rule and its helper give the seat's user the device's upgrade interfaces and the bootloader alone (tst_udev_rule)" udev_ok

version_ok() {
  local out
  out=$(in_root hidfw --version 2>"$work/version.err") && [ "$out" = "hidfw $version" ] ||
    { echo "  $out $(grep -v 'waiting for the build lock' "$work/version.err")"; return 1; }
}
check "hidfw --version through the launcher on the PATH: hidfw $version" version_ok

no_library_ok() {
  local out rc=0
  out=$(in_root "$launcher" devices 2>&1 | grep -v 'waiting for the build lock'; exit "${PIPESTATUS[0]}") || rc=$?
  [ "$rc" -eq 1 ] && grep -q 'lost libdc.dll' <<<"$out" || { echo "  exit $rc: $out"; return 1; }
}
check "installed alone, hidfw devices finds no device library, not the decoys either (exit 1)" no_library_ok

# The simulated library beside the programs, for this test only.
cp "$build/bin/libdc.so" "$programs/libdc.so"
printf 'boot_delay_ms = 200\nreturn_delay_ms = 200\n[device]\n' > "$work/scenario"
beside_ok() {
  local out
  out=$(in_root env LIBDC_SIM_SCENARIO="$work/scenario" "$launcher" devices --json 2>"$work/devices.err") ||
    { echo "  $out $(cat "$work/devices.err")"; return 1; }
  grep -qF "\"library\":{\"file\":\"$programs/libdc.so\",\"kind\":\"simulated\"}" <<<"$out" &&
    grep -q 'TRV-KOB-V1.1.0.0' <<<"$out" || { echo "  $out"; return 1; }
}
check "hidfw devices loads the libdc.so beside the programs, named simulated" beside_ok

# The window's class is the one the desktop entry names (StartupWMClass), so
# that a desktop ties the running window to its entry.
wm_class_ok() {
  local want got
  want=$(sed -n 's/^StartupWMClass=//p' "$root/usr/share/applications/orvanta-tools.desktop")
  got=$(in_root env LIBDC_SIM_SCENARIO="$work/scenario" "$repo/tests/isolated.sh" package \
    timeout -k 5 60 xvfb-run -a -s "-screen 0 1024x768x24" sh -c '
      "$1" & program=$!
      window=$(timeout 30 xdotool search --sync --onlyvisible --classname "^$2\$" | head -n 1)
      [ -n "$window" ] && xprop -id "$window" WM_CLASS
      kill "$program"; wait "$program" 2>/dev/null; true' sh "$root/usr/bin/orvanta_tools" "$want" 2>/dev/null)
  [ -n "$want" ] && [ "$got" = "WM_CLASS(STRING) = \"$want\", \"$want\"" ] ||
    { echo "  StartupWMClass=$want; the window: ${got:-none found}"; return 1; }
}
check "the window's class is the desktop entry's StartupWMClass" wm_class_ok

# trace_calls, trace_has: the simulated library's trace, call by call.
source scripts/trace-calls.sh

# The upgrade takes a run lock of its own (tests/isolated.sh), so that an
# upgrade elsewhere on the machine cannot refuse it.
upgrade_ok() {
  local rc=0
  in_root env LIBDC_SIM_SCENARIO="$work/scenario" LIBDC_SIM_TRACE="$work/trace" LIBDC_SIM_FLASH="$work/flash" \
    "$repo/tests/isolated.sh" package timeout -k 5 120 hidfw upgrade "$build/bin/update.bin" --json --lang en \
    > "$work/upgrade.out" 2>"$work/upgrade.err" || rc=$?
  [ "$rc" -eq 0 ] && head -1 "$work/upgrade.out" | grep -q '"event":"library".*"kind":"simulated"' &&
    tail -1 "$work/upgrade.out" | grep -q '"outcome":"success"' &&
    trace_has "$work/trace" 'dcCheckRom 0' && trace_has "$work/trace" 'dcFinishUpdateRom 0' ||
    { echo "  exit $rc"; tail -n 3 "$work/upgrade.out" "$work/upgrade.err"; return 1; }
}
check "a simulated hidfw upgrade from the scratch root succeeds" upgrade_ok

# The package again from a clean copy of the tree, with this build's flags:
# in another folder, as another user, under umask 077, in another locale and
# time zone, minutes later. Both zips and the package built twice over is
# scripts/reproducible.sh without options (too long for CI).
reproducible_ok() {
  local rc=0
  scripts/reproducible.sh --deb --against "$build" > "$work/reproducible.out" 2>&1 || rc=$?
  grep -E '^(PASS|FAIL|  |[0-9a-f]{64} |time: |reproducible: )' "$work/reproducible.out" | sed 's/^/  /'
  [ "$rc" -eq 0 ] || { grep '^reproducible: ' "$work/reproducible.out" | tail -n 20 | sed 's/^/  /'; return 1; }
}
check "the same package, byte for byte, from a clean copy built elsewhere by another user (scripts/reproducible.sh --deb)" reproducible_ok

finish
