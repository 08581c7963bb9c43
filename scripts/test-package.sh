#!/usr/bin/env bash
# Makes the Debian packages (scripts/package-deb.sh), the tool's and the
# demo's, and tests them:
#   - lintian reports no error on either, and none of its tags for
#     hardening, unneeded sections, build paths or time stamps (-I
#     --pedantic);
#   - every ELF file in them is hardened as Debian's own are
#     (hardening-check): PIE, stack protector, fortified calls, read-only
#     relocations, immediate binding; no .comment or .note section;
#   - they are named orvanta-tools_VERSION_ARCH.deb and
#     orvanta-tools-demo_VERSION_ARCH.deb and say VERSION, the project's
#     version, and SHA256SUMS beside them covers both; the tool's holds the
#     programs in /usr/lib/orvanta-tools, the launchers, the desktop entry
#     with its icon, the metainfo, the manual pages, the udev rule and its
#     helper, the README, copyright and changelog, and no device library
#     anywhere; the demo's holds its own copies of the programs with the
#     simulated libdc.so and the demo update.bin in
#     /usr/libexec/orvanta-tools-demo, its launchers orvanta_tools-demo and
#     hidfw-demo, its manual page, copyright and changelog, and nothing
#     else: no desktop entry, no udev rule, no maintainer script;
#   - desktop-file-validate, appstreamcli validate --pedantic and man find
#     nothing to say of the desktop entry, the metainfo and the manual
#     pages; each copyright file names exactly the packages its package
#     depends on; the window's class is the desktop entry's StartupWMClass;
#   - unpacked into a scratch root (dpkg -x): udev runs the rule and helper
#     installed there on tests/tst_udev_rule's fake devices (udevadm test in
#     a mount namespace) and grants what that test expects; hidfw --version
#     through the launcher on the PATH. Then, in a mount namespace where the
#     scratch root's /usr/local/lib and /usr/local/share stand for the
#     machine's and HOME is a scratch user's, the places README.md names:
#     with no library in /usr/local/lib, none is found (not the decoys in
#     the launchers' folder and the working directory); with the simulated
#     libdc.so in /usr/local/lib, hidfw devices loads it and names it
#     simulated; hidfw upgrade without a file names the places it looked
#     at and the working directory's update.bin it did not take, takes a
#     refused file from the machine's place, and upgrades the simulated
#     device with the user's update.bin (about 20 s: the real pauses);
#   - the demo, from the same scratch root: hidfw-demo upgrade upgrades the
#     simulated device with the demo's own update.bin, though the user's
#     places hold a library and a file (about 20 s); its devices names its
#     own library; with its own library broken, it loads none, not the
#     one in /usr/local/lib;
#   - installed with dpkg into a scratch root of its own (--root, its
#     maintainer scripts run chrooted there, where there is no udevadm),
#     with the user's files in the user's places (/usr/local/lib/libdc.so,
#     ~/.local/share/orvanta-tools/update.bin,
#     /usr/local/share/orvanta-tools/update.bin): removing the demo removes
#     every file of it and nothing else; purging the tool leaves none of
#     its files and folders and no trace in dpkg's database; the user's
#     files stay, byte for byte; the scripts say nothing;
#   - the same packages, byte for byte, from a clean copy of the tree built
#     in another folder, as another user, under umask 077, later
#     (scripts/reproducible.sh --deb --against BUILD_DIR; a few minutes).
# Prints `package: N passed, N failed` and exits 1 when anything failed.
# Installs what it needs (lintian, dpkg-dev, devscripts); runs of the programs hold the
# shared lock (scripts/lock.sh). Runs as root (mount namespaces, chroot).
# Environment: BUILD_DIR (default build).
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

made=$(BUILD_DIR=${BUILD_DIR:-build} scripts/package-deb.sh "$release") || { fail "the packages made (scripts/package-deb.sh)"; finish; }
deb=$(sed -n 1p <<<"$made")
demo=$(sed -n 2p <<<"$made")
pass "the packages made: ${deb#"$repo"/}, ${demo#"$repo"/}"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$build/CMakeCache.txt")
arch=$(dpkg --print-architecture)

named_ok() {
  local file name
  for file in "$deb" "$demo"; do
    name=$(dpkg-deb -f "$file" Package)
    [ "$(basename "$file")" = "${name}_${version}_$arch.deb" ] && [ "$(dpkg-deb -f "$file" Version)" = "$version" ] ||
      { echo "  $(basename "$file"): Package $name, Version $(dpkg-deb -f "$file" Version)"; return 1; }
  done
  [ "$(dpkg-deb -f "$deb" Package)" = orvanta-tools ] && [ "$(dpkg-deb -f "$demo" Package)" = orvanta-tools-demo ]
}
check "named and versioned orvanta-tools_${version}_$arch.deb and orvanta-tools-demo_${version}_$arch.deb (the project's version)" named_ok
sums_ok() {
  (cd "$release" && grep -q " $(basename "$deb")\$" SHA256SUMS && grep -q " $(basename "$demo")\$" SHA256SUMS &&
    sha256sum -c --quiet SHA256SUMS)
}
check "SHA256SUMS beside them covers both and checks" sums_ok

lintian_ok() {
  # As root lintian says so on stderr; the tags are on stdout. Its overrides
  # (packaging/debian/lintian-overrides*) name each false alarm and why.
  lintian -I --pedantic --fail-on error,warning,info,pedantic "$deb" "$demo" > "$work/lintian.out" 2>"$work/lintian.err"
  local rc=$?
  sed 's/^/  /' "$work/lintian.out"
  [ "$rc" -eq 0 ] && ! grep -q . "$work/lintian.out"
}
check "lintian -I --pedantic reports nothing on either" lintian_ok
# Hardening and stripping (cmake/build_flags.cmake, cmake/package_strip.cmake),
# and what would make a package differ from one build to the next.
lintian_hardened_ok() {
  ! grep -E ': (hardening-[a-z-]*|binary-has-unneeded-section|file-references-package-build-path|package-contains-timestamped-gzip|build-path-in-manual) ' \
    "$work/lintian.out"
}
check "lintian names no unhardened or unstripped file, no build path, no time stamp (-I --pedantic)" lintian_hardened_ok

listing() { dpkg-deb -c "$1" | awk '{print $6 ($7 == "->" ? " -> " $8 : "")}' | sed 's|^\./|/|; s|/$||'; }
listing "$deb" > "$work/contents"
listing "$demo" > "$work/demo-contents"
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
  # No device library and no update.bin: the vendor's library and the
  # user's file go into places of their own, and nothing simulated passes
  # for the real thing.
  if grep -qE 'libdc|update\.bin|demo' "$work/contents"; then
    echo "  in the tool's package: $(grep -E 'libdc|update\.bin|demo' "$work/contents" | tr '\n' ' ')"; bad=1
  fi
  [ "$bad" -eq 0 ]
}
check "the tool: the programs in /usr/lib/orvanta-tools, launchers, desktop entry, icon, udev rule and helper, no device library, no update.bin" contents_ok
demo_contents_ok() {
  local expected
  expected=$(printf '%s\n' /usr /usr/bin "/usr/bin/hidfw-demo -> ../libexec/orvanta-tools-demo/hidfw" \
    "/usr/bin/orvanta_tools-demo -> ../libexec/orvanta-tools-demo/orvanta_tools" /usr/libexec \
    /usr/libexec/orvanta-tools-demo /usr/libexec/orvanta-tools-demo/hidfw /usr/libexec/orvanta-tools-demo/libdc.so \
    /usr/libexec/orvanta-tools-demo/liborvanta_logind.so /usr/libexec/orvanta-tools-demo/orvanta_tools \
    /usr/libexec/orvanta-tools-demo/own-folder-only \
    /usr/libexec/orvanta-tools-demo/update.bin /usr/share /usr/share/doc /usr/share/doc/orvanta-tools-demo \
    /usr/share/doc/orvanta-tools-demo/changelog.gz /usr/share/doc/orvanta-tools-demo/copyright /usr/share/lintian \
    /usr/share/lintian/overrides /usr/share/lintian/overrides/orvanta-tools-demo /usr/share/man /usr/share/man/man1 \
    "/usr/share/man/man1/hidfw-demo.1.gz -> orvanta_tools-demo.1.gz" /usr/share/man/man1/orvanta_tools-demo.1.gz |
    LC_ALL=C sort)
  diff <(echo "$expected") <(LC_ALL=C sort "$work/demo-contents") | sed 's/^/  /' | grep . && return 1
  # Its programs and library are the build's, its update.bin the demo one.
  dpkg-deb --ctrl-tarfile "$demo" | tar -t | grep -qE 'postinst|postrm|prerm|preinst' &&
    { echo "  the demo has maintainer scripts"; return 1; }
  dpkg-deb --fsys-tarfile "$demo" | tar -xO ./usr/libexec/orvanta-tools-demo/update.bin | cmp -s - "$build/bin/update.bin" ||
    { echo "  its update.bin is not the build's demo file"; return 1; }
}
check "the demo: its own programs, the simulated libdc.so, the demo update.bin and the mark that keeps them to their folder in /usr/libexec/orvanta-tools-demo, its launchers and manual page, and nothing else" demo_contents_ok

# ---------------------------------------------------------------- scratch root
root=$work/root
dpkg -x "$deb" "$root"
dpkg -x "$demo" "$root"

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
    MANWIDTH=80 LC_ALL=C.UTF-8 man -l "$page" 2>/dev/null | head -n 1 | grep -qE '^[A-Z_-]+\(1\) ' ||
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
# Each copyright file names exactly the packages its package depends on.
copyright_ok() {
  local file name depends named bad=0
  for file in "$deb" "$demo"; do
    name=$(dpkg-deb -f "$file" Package)
    depends=$(dpkg-deb -f "$file" Depends | tr ',|' '\n\n' | sed 's/(.*//; s/ //g' | grep . | sort -u)
    named=$(sed -n '/^Comment:/,/^$/p' "$root/usr/share/doc/$name/copyright" | tr -s ' ,()\n' '\n' |
      grep -E '^(lib|zlib)[a-z0-9+-]*[0-9][a-z0-9+-]*$' | sort -u)
    [ -n "$depends" ] && [ "$depends" = "$named" ] ||
      { echo "  $name:"; diff <(echo "$depends") <(echo "$named") | sed 's/^/  /'; bad=1; }
  done
  [ "$bad" -eq 0 ]
}
check "each copyright file names exactly what its package depends on" copyright_ok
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
demo_programs=$root/usr/libexec/orvanta-tools-demo
in_root() {
  (cd "$work/cwd" && locked env -u LD_LIBRARY_PATH -u LANGUAGE -u LC_ALL -u LC_MESSAGES PATH="$root/usr/bin:$PATH" \
    LANG=C.UTF-8 "$@")
}
# The places README.md names, the scratch root's standing for the
# machine's: in a mount namespace its /usr/local/lib and /usr/local/share
# are bound over the machine's; HOME is the scratch user's, XDG_DATA_HOME
# unset. A run lock, runtime folder and network of its own
# (tests/isolated.sh).
user_home=$root/home/user
mkdir -p "$root/usr/local/lib" "$root/usr/local/share" "$user_home"
at_places() {
  in_root unshare -m sh -c '
    mount --bind "$1/usr/local/lib" /usr/local/lib && mount --bind "$1/usr/local/share" /usr/local/share || exit 125
    shift; exec "$@"' sh "$root" "$repo/tests/isolated.sh" package env -u XDG_DATA_HOME HOME="$user_home" "$@"
}
# Decoys that are no libraries, in the launcher's folder and in the working
# directory: neither may be taken for the folder of the programs. And an
# update.bin in the working directory, which is never taken either.
mkdir -p "$work/cwd"
printf 'not a library\n' > "$root/usr/bin/libdc.so"
printf 'not a library\n' > "$work/cwd/libdc.so"
printf 'not an upgrade file\n' > "$work/cwd/update.bin"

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

# out, err, rc: what a run at the places printed and its exit code.
run_at_places() {
  rc=0
  at_places "$@" > "$work/run.out" 2>"$work/run.err" || rc=$?
  out=$(cat "$work/run.out")
  err=$(grep -v 'waiting for the build lock' "$work/run.err")
}
said() { echo "  exit $rc"; sed 's/^/  /' <<<"$out$err"; return 1; }

no_library_ok() {
  run_at_places "$launcher" devices
  [ "$rc" -eq 1 ] && grep -q 'lost libdc.dll' <<<"$err" || said
}
check "with no library in /usr/local/lib, hidfw devices finds none, not the decoys either (exit 1)" no_library_ok

# The simulated library where the maker's goes.
cp "$build/bin/libdc.so" "$root/usr/local/lib/libdc.so"
printf 'boot_delay_ms = 200\nreturn_delay_ms = 200\n[device]\n' > "$work/scenario"
local_lib_ok() {
  run_at_places env LIBDC_SIM_SCENARIO="$work/scenario" "$launcher" devices --json
  [ "$rc" -eq 0 ] && grep -qF '"library":{"file":"/usr/local/lib/libdc.so","kind":"simulated"}' <<<"$out" &&
    grep -q 'TRV-KOB-V1.1.0.0' <<<"$out" || said
}
check "hidfw devices loads the libdc.so in /usr/local/lib, named simulated" local_lib_ok

# hidfw upgrade in a folder holding an update.bin, none in the places: it
# names them in order, and the working directory's that it does not take.
not_found_ok() {
  run_at_places env LIBDC_SIM_SCENARIO="$work/scenario" "$launcher" upgrade --lang en
  local places="$programs/update.bin, $user_home/.local/share/orvanta-tools/update.bin, /usr/local/share/orvanta-tools/update.bin"
  [ "$rc" -eq 3 ] && grep -qxF "hidfw: no update.bin found; looked for $places, in this order" <<<"$err" &&
    grep -qxF 'hidfw: the update.bin in the working directory is never taken; to use it, name it: hidfw upgrade ./update.bin' <<<"$err" ||
    said
}
check "hidfw upgrade with none in the places names them in order, and does not take the working directory's (exit 3)" not_found_ok

# The machine's place, and then the user's before it.
mkdir -p "$root/usr/local/share/orvanta-tools" "$user_home/.local/share/orvanta-tools"
printf 'short' > "$root/usr/local/share/orvanta-tools/update.bin"
machine_place_ok() {
  run_at_places env LIBDC_SIM_SCENARIO="$work/scenario" "$launcher" upgrade --lang en
  [ "$rc" -eq 3 ] && grep -qxF 'hidfw: /usr/local/share/orvanta-tools/update.bin: not an upgrade file: an upgrade file has 67200 bytes, this one 5' <<<"$err" || said
}
check "hidfw upgrade takes the machine's /usr/local/share/orvanta-tools/update.bin (refused here: wrong size)" machine_place_ok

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

# The simulated library's trace (a recording), call by call through the
# recording reader (tests/recording_calls.cpp): `EXPORT RESULT`.
trace_has() {  # trace file, a line of recording_calls (grep -x)
  "$build/tests/recording_calls/recording_calls" "$1" 2>/dev/null | grep -x "$2" >/dev/null
}

# A whole upgrade (the real pauses): the user's file, before the machine's.
upgraded() {  # trace file
  [ "$rc" -eq 0 ] && head -1 <<<"$out" | grep -q '"event":"library".*"kind":"simulated"' &&
    tail -1 <<<"$out" | grep -q '"outcome":"success"' && trace_has "$1" 'dcCheckRom 0' &&
    trace_has "$1" 'dcFinishUpdateRom 0'
}
cp "$build/bin/update.bin" "$user_home/.local/share/orvanta-tools/update.bin"
upgrade_ok() {
  run_at_places env LIBDC_SIM_SCENARIO="$work/scenario" LIBDC_SIM_TRACE="$work/trace" \
    timeout -k 5 120 hidfw upgrade --json --lang en
  upgraded "$work/trace" || said
}
check "hidfw upgrade takes the user's ~/.local/share/orvanta-tools/update.bin and upgrades the simulated device" upgrade_ok

# The demo, with the user's places holding a library (the simulated one in
# /usr/local/lib) and a file it must not take (refused if it did).
printf 'short' > "$user_home/.local/share/orvanta-tools/update.bin"
demo_upgrade_ok() {
  run_at_places env LIBDC_SIM_SCENARIO="$work/scenario" LIBDC_SIM_TRACE="$work/demo-trace" \
    timeout -k 5 120 hidfw-demo upgrade --json --lang en
  upgraded "$work/demo-trace" &&
    head -1 <<<"$out" | grep -qF "\"file\":\"$demo_programs/libdc.so\"" || said
}
check "hidfw-demo upgrade upgrades the simulated device with the demo's own library and update.bin, not the user's" demo_upgrade_ok
demo_says_ok() {
  run_at_places env LIBDC_SIM_SCENARIO="$work/scenario" hidfw-demo devices
  [ "$rc" -eq 0 ] &&
    grep -qxF "hidfw: $demo_programs/libdc.so is the simulated device library: its devices are simulated, and no real device is touched." <<<"$err" ||
    said
}
check "hidfw-demo says on every run that its device is simulated" demo_says_ok
# Its own library broken: the one in /usr/local/lib, which could be the
# maker's, is never loaded in its place.
cp "$demo_programs/libdc.so" "$work/demo-libdc.so"
printf 'not a library\n' > "$demo_programs/libdc.so"
demo_broken_ok() {
  run_at_places env LIBDC_SIM_SCENARIO="$work/scenario" hidfw-demo devices --json
  [ "$rc" -eq 1 ] && grep -qF "$demo_programs/libdc.so: file too short" <<<"$err" && ! grep -qF '/usr/local/lib/libdc.so' <<<"$out$err" || said
}
check "hidfw-demo with its own libdc.so broken loads none, not the one in /usr/local/lib (exit 1)" demo_broken_ok
# Its own library gone (deleted, or left out by a dpkg path-exclude): the
# demo's programs still take the demo update.bin beside them, so the
# maker's library must not be loaded for it either.
rm "$demo_programs/libdc.so"
demo_missing_ok() {
  run_at_places env LIBDC_SIM_SCENARIO="$work/scenario" hidfw-demo devices --json
  [ "$rc" -eq 1 ] && grep -qF 'install its package again' <<<"$err" && ! grep -qF '/usr/local/lib/libdc.so' <<<"$out$err" || said
}
check "hidfw-demo without its own libdc.so loads none, not the one in /usr/local/lib (exit 1)" demo_missing_ok
cp "$work/demo-libdc.so" "$demo_programs/libdc.so"

# ------------------------------------------------- installed, removed, purged
# dpkg into a scratch root of its own, with a database there; the
# maintainer scripts run chrooted in it, with a shell and /dev/null and no
# udevadm, as in a container.
life=$work/life
mkdir -p "$life/var/lib/dpkg/info" "$life/var/lib/dpkg/updates" "$life/var/lib/dpkg/triggers" "$life/dev"
touch "$life/var/lib/dpkg/status" "$life/var/lib/dpkg/available"
for f in /bin/sh $(ldd "$(readlink -f /bin/sh)" | grep -o '/[^ ]*'); do
  mkdir -p "$life$(dirname "$f")" && cp "$(readlink -f "$f")" "$life$f"
done
mknod -m 666 "$life/dev/null" c 1 3
in_life() { dpkg --root="$life" --force-depends --force-not-root "$@" > "$work/dpkg.out" 2>&1; }
# The files a package owns, and the folders of its own (not shared with the system).
owned() { listing "$1" | sed 's/ -> .*//'; }
gone() {  # package file: none of its paths is left but folders the user's files keep
  local f bad=0
  while IFS= read -r f; do
    if [ -L "$life$f" ] || [ -f "$life$f" ]; then
      echo "  left: $f"; bad=1
    elif [ -d "$life$f" ] && [ -z "$(ls -A "$life$f")" ]; then
      echo "  left, empty: $f"; bad=1
    elif [ -d "$life$f" ] && [[ $f == *orvanta* ]]; then
      echo "  left: $f/ ($(ls -A "$life$f" | tr '\n' ' '))"; bad=1
    fi
  done < <(owned "$1")
  [ "$bad" -eq 0 ]
}
scripts_quiet() {  # what the maintainer scripts said, beyond dpkg's own lines
  ! grep -E 'postinst|postrm|prerm|preinst|udevadm' "$work/dpkg.out" | grep -v '^dpkg: ' | sed 's/^/  /' | grep .
}
installed_ok() {
  in_life -i "$deb" "$demo" || { sed 's/^/  /' "$work/dpkg.out"; return 1; }
  scripts_quiet && [ -x "$life/usr/lib/orvanta-tools/hidfw" ] && [ -x "$life/usr/libexec/orvanta-tools-demo/hidfw" ]
}
check "dpkg --root installs both packages; the tool's scripts run with no udevadm and say nothing" installed_ok
# Put into another root from outside it (--force-script-chrootless, as a
# bootstrap does), the scripts run on this machine with DPKG_ROOT set: they
# must not touch this machine's udev, whatever udevadm the PATH holds.
chrootless_ok() {
  local other=$work/chrootless stub=$work/stub-bin
  mkdir -p "$other/var/lib/dpkg/info" "$other/var/lib/dpkg/updates" "$other/var/lib/dpkg/triggers" "$stub"
  touch "$other/var/lib/dpkg/status" "$other/var/lib/dpkg/available"
  printf '#!/bin/sh\necho "udevadm $*" >> "%s"\n' "$work/udevadm.calls" > "$stub/udevadm"
  chmod +x "$stub/udevadm"
  rm -f "$work/udevadm.calls"
  PATH=$stub:$PATH dpkg --root="$other" --force-depends --force-not-root --force-script-chrootless -i "$deb" \
    > "$work/dpkg.out" 2>&1 && PATH=$stub:$PATH dpkg --root="$other" --force-depends --force-not-root \
    --force-script-chrootless -P orvanta-tools >> "$work/dpkg.out" 2>&1 || { sed 's/^/  /' "$work/dpkg.out"; return 1; }
  [ ! -e "$work/udevadm.calls" ] || { sed 's/^/  called: /' "$work/udevadm.calls"; return 1; }
}
check "installed and purged from outside another root (chrootless), the scripts leave this machine's udev alone" chrootless_ok
# The user's files, in the user's places.
mkdir -p "$life/usr/local/lib" "$life/home/user/.local/share/orvanta-tools" "$life/usr/local/share/orvanta-tools"
cp "$build/bin/libdc.so" "$life/usr/local/lib/libdc.so"
cp "$build/bin/update.bin" "$life/home/user/.local/share/orvanta-tools/update.bin"
cp "$build/bin/update.bin" "$life/usr/local/share/orvanta-tools/update.bin"
users_files=(usr/local/lib/libdc.so home/user/.local/share/orvanta-tools/update.bin
             usr/local/share/orvanta-tools/update.bin)
(cd "$life" && sha256sum "${users_files[@]}") > "$work/users.sums"
users_kept() { (cd "$life" && sha256sum --quiet -c "$work/users.sums") | sed 's/^/  /' | grep . && return 1; return 0; }
demo_removed_ok() {
  in_life -r orvanta-tools-demo || { sed 's/^/  /' "$work/dpkg.out"; return 1; }
  gone "$demo" && users_kept && [ -x "$life/usr/lib/orvanta-tools/hidfw" ] &&
    [ -z "$(ls "$life"/var/lib/dpkg/info/orvanta-tools-demo.* 2>/dev/null)" ]
}
check "removing the demo removes all of it, and nothing of the tool or the user's" demo_removed_ok
purged_ok() {
  in_life --purge orvanta-tools || { sed 's/^/  /' "$work/dpkg.out"; return 1; }
  scripts_quiet && gone "$deb" && users_kept &&
    [ -z "$(ls "$life"/var/lib/dpkg/info/orvanta-tools* 2>/dev/null)" ] &&
    ! dpkg --root="$life" -s orvanta-tools >/dev/null 2>&1
}
check "purging the tool leaves none of its files or folders, and every file of the user's as it was" purged_ok

# The packages again from a clean copy of the tree, with this build's
# flags: in another folder, as another user, under umask 077, in another
# locale and time zone, minutes later. Both zips and the packages built
# twice over is scripts/reproducible.sh without options (too long for CI).
reproducible_ok() {
  local rc=0
  scripts/reproducible.sh --deb --against "$build" > "$work/reproducible.out" 2>&1 || rc=$?
  grep -E '^(PASS|FAIL|  |[0-9a-f]{64} |time: |reproducible: )' "$work/reproducible.out" | sed 's/^/  /'
  [ "$rc" -eq 0 ] || { grep '^reproducible: ' "$work/reproducible.out" | tail -n 20 | sed 's/^/  /'; return 1; }
}
check "the same packages, byte for byte, from a clean copy built elsewhere by another user (scripts/reproducible.sh --deb)" reproducible_ok

finish
