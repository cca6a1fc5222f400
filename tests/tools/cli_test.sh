#!/usr/bin/env bash
# The shell tools' command lines: --help on standard output, --version with
# the commit, a word they do not understand named with a pointer to --help,
# a missing root one line and exit 1, and what the demo and compare say of a
# device description that is not there; each of those ends before a build or
# a sandbox starts. The demo's word on a phone without a saved state runs
# restore in the device sandbox; the build's progress filter is checked on
# CMake output.
#   cli_test.sh SOURCE-DIR PROJECT-VERSION
set -uo pipefail
root=$1 version=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 0755 "$work"

fails=0
check() {  # check WHAT EXPECTED ACTUAL
    if [ "$2" != "$3" ]; then
        printf 'FAILED: %s\n  expected: %s\n  actual:   %s\n' "$1" "$2" "$3"
        fails=$((fails + 1))
    fi
}
# answer WHAT STATUS OUT ERR COMMAND...: its exit status, standard output and error.
answer() {
    local what=$1 status=$2 out=$3 err=$4 got
    shift 4
    "$@" >"$work/out" 2>"$work/err" </dev/null
    got=$?
    check "$what: status" "$status" "$got"
    check "$what: standard output" "$out" "$(cat "$work/out")"
    check "$what: standard error" "$err" "$(cat "$work/err")"
}
hint() { printf "Try 'tools/%s --help' for more." "$1"; }
nobody() { setpriv --reuid=nobody --regid=nogroup --clear-groups "$@"; }

commit=$(git -C "$root" rev-parse --short=12 HEAD 2>/dev/null) || commit=unknown
for name in demo compare bench test release bootstrap; do
    tool=$root/tools/$name
    "$tool" --help >"$work/out" 2>"$work/err" </dev/null
    check "$name --help: status" 0 $?
    check "$name --help: usage first" "Usage: tools/$name" "$(head -n 1 "$work/out" | cut -d' ' -f1-2)"
    check "$name --help: nothing on standard error" "" "$(cat "$work/err")"
    answer "$name --version" 0 "tools/$name $version (commit $commit)" "" "$tool" --version
    answer "$name --chek" 2 "" "$name: unknown option '--chek'
$(hint "$name")" "$tool" --chek
    nobody "$tool" --help >"$work/out" 2>"$work/err" </dev/null
    check "$name --help without root: status" 0 $?
    check "$name --help without root: usage first" "Usage: tools/$name" "$(head -n 1 "$work/out" | cut -d' ' -f1-2)"
done

sandbox="needs root for the device sandbox (a private mount namespace and chroot)"
printf 'end 0\n' >"$work/phone.dev"
answer "demo without root" 1 "" "demo: $sandbox: run it from a root shell, or as sudo tools/demo" \
    nobody "$root/tools/demo" mediatek thorq --game
answer "compare without root" 1 "" "compare: $sandbox: run it from a root shell, or as sudo tools/compare" \
    nobody "$root/tools/compare" "$work/phone.dev" "$work/phone.dev"
answer "bench without root" 1 "" "bench: $sandbox: run it from a root shell, or as sudo tools/bench" \
    nobody "$root/tools/bench" --runs 1
answer "test without root" 1 "" \
    "test: $sandbox and the virtual machine: run it from a root shell, or as sudo tools/test" nobody "$root/tools/test"

answer "demo --after without its file" 2 "" "demo: --after needs a FILE to save the device in
$(hint demo)" "$root/tools/demo" --after
answer "demo, a tool it does not know" 2 "" "demo: TOOL is thorq, kov, color, restore, quarry, capture or day, not 'thorc'
$(hint demo)" "$root/tools/demo" mediatek thorc
answer "demo, a description that is not there" 2 "" "demo: $work/nothere.dev: no such file" \
    "$root/tools/demo" "$work/nothere.dev"
(cd "$work" && answer "demo, a relative path as given" 2 "" "demo: ./gone.dev: no such file" "$root/tools/demo" ./gone.dev)
"$root/tools/demo" nowhere >/dev/null 2>"$work/err"
check "demo, a device it does not know: status" 2 $?
check "demo, a device it does not know: named, with the known ones" "demo: no device 'nowhere'; known:" \
    "$(grep -o "^demo: no device 'nowhere'; known:" "$work/err")"
grep -q ' mediatek ' "$work/err"
check "demo, a device it does not know: mediatek among the known" 0 $?
answer "compare with one capture" 2 "" "compare: BEFORE.dev and AFTER.dev are needed
$(hint compare)" "$root/tools/compare" "$work/phone.dev"
answer "compare, an AFTER that is not there" 2 "" "compare: after.dev: no such file" \
    "$root/tools/compare" "$work/phone.dev" after.dev
answer "bench --runs without a count" 2 "" "bench: --runs takes a count of runs, not 'x'
$(hint bench)" "$root/tools/bench" --runs x
answer "test with a word" 2 "" "test: unexpected word 'host': tools/test runs every stage
$(hint test)" "$root/tools/test" host

answer "demo day with options" 2 "" "demo: day takes no options, not 'x'
$(hint demo)" "$root/tools/demo" mediatek day x
answer "demo day with --after" 2 "" "demo: day takes no --after
$(hint demo)" "$root/tools/demo" --after "$work/a.dev" mediatek day

# restore on a simulated phone that has no saved state: restore says how one
# is made, the demo how to keep one for a second run (this one runs restore
# in the device sandbox).
"$root/tools/demo" bare restore >"$work/out" 2>"$work/err" </dev/null
check "demo restore unsaved: restore's status" 2 $?
check "demo restore unsaved: restore says how one is made" 1 \
    "$(grep -c '^  restore: /data/Thornquarry/saved.dev: no saved state there (restore --save saves one); nothing was changed$' "$work/out")"
check "demo restore unsaved: how to keep one" \
    "demo: this simulated phone holds no saved state; keep one for a second run: tools/demo --after saved.dev bare restore --save, then tools/demo saved.dev restore" \
    "$(cat "$work/err")"

# Sources outside a git checkout (a source archive) name no commit.
mkdir -p "$work/archive/tools"
cp "$root/CMakeLists.txt" "$work/archive/"
cp "$root/tools/demo" "$root/tools/cli.sh" "$work/archive/tools/"
answer "an archive's --version" 0 "tools/demo $version (commit unknown)" "" "$work/archive/tools/demo" --version

# The build's progress: nothing while CMake only checks targets, a line and a
# line each tenth (not a terminal here) once it compiles, all on standard error.
progress() { (cli_name=demo cli_root=$root && . "$root/tools/cli.sh" && cli_progress) 2>"$work/err"; }
printf '%s\n' '[  0%] Built target version_header' '[ 12%] Built target platform' '[100%] Built target preview' |
    progress >"$work/out"
check "an up-to-date build: silent" "" "$(cat "$work/out" "$work/err")"
{
    echo '[  0%] Built target version_header'
    for percent in 1 3 8 10 11 35 36 99 100; do echo "[$(printf '%3d' "$percent")%] Building CXX object x$percent.o"; done
    echo '[100%] Linking CXX executable preview'
    echo '-- preview: 123 bytes'
} | progress >"$work/out"
check "a build that compiles: nothing on standard output" "" "$(cat "$work/out")"
check "a build that compiles: one line, then each tenth" \
    "demo: building the tools and the simulator in build/host (a fresh clone's first build takes about a minute)|    1%|   10%|   35%|   99%|  100%|demo: built" \
    "$(paste -sd '|' "$work/err")"

[ "$fails" -eq 0 ] && echo "cli: all checks passed"
exit "$fails"
