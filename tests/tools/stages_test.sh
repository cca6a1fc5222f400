#!/usr/bin/env bash
# tools/test's stages on small CTest directories of our own: each stage counts
# every CTest run in it from CTest's summary, a failure outside the tests
# counts as one, every stage runs after a failed one, the last line is the
# count over all stages, and the status is non-zero when any stage failed.
#   stages_test.sh STAGES.SH CTEST
set -uo pipefail
stages=$1 ctest=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/two" "$work/three"
printf 'add_test(passes true)\nadd_test(also_passes true)\n' >"$work/two/CTestTestfile.cmake"
printf 'add_test(passes true)\nadd_test(fails false)\nadd_test(fails_too false)\n' >"$work/three/CTestTestfile.cmake"

fails=0
check() {  # check WHAT EXPECTED ACTUAL
    if [ "$2" != "$3" ]; then
        printf 'FAILED: %s\n  expected: %s\n  actual:   %s\n' "$1" "$2" "$3"
        fails=$((fails + 1))
    fi
}
# Runs the stages given as one shell line each, then the summary.
run() {
    local script=". '$stages'"
    for line in "$@"; do script+=$'\n'"$line"; done
    (cd "$work" && stage_logs=$work/logs "$BASH" -c "$script"$'\nsummary' 2>&1)
}
runs="$ctest --test-dir two && $ctest --test-dir two"

out=$(run "stage unit $ctest --test-dir two" "stage e2e bash -c '$runs'")
check "all passing: status" 0 $?
check "all passing: last line" "6 passed, 0 failed" "$(tail -n 1 <<<"$out")"
check "all passing: stage lines" "unit:      2 passed, 0 failed|e2e:       4 passed, 0 failed" \
    "$(grep -E '^(unit|e2e):' <<<"$out" | paste -sd '|')"

out=$(run "stage unit $ctest --test-dir two" "stage e2e $ctest --test-dir three" "stage build false" \
    "stage after $ctest --test-dir two")
check "failing: status" 1 $?
check "failing: last line" "5 passed, 3 failed" "$(tail -n 1 <<<"$out")"
check "failing: each stage" "2 0|1 2|0 1|2 0" \
    "$(sed -nE 's/^(unit|e2e|build|after): +([0-9]+) passed, ([0-9]+) failed.*/\2 \3/p' <<<"$out" | paste -sd '|')"
check "failing: the failed stages say so" 2 "$(grep -c '(exit status' <<<"$out")"
check "failing: the tests' own output is shown" 1 "$(grep -c 'The following tests FAILED' <<<"$out")"

# A stage begun runs beside the next one: it waits for a file that only the
# next stage makes, and would time out alone.
beside="timeout 20 bash -c 'until [ -e made ]; do sleep 0.05; done' && $ctest --test-dir three"
out=$(run "stage unit $ctest --test-dir two" "stage_begin side bash -c \"$beside\"" "stage make touch made" \
    "stage_end side" "stage after $ctest --test-dir two")
check "beside: status" 1 $?
check "beside: last line" "5 passed, 2 failed" "$(tail -n 1 <<<"$out")"
check "beside: each stage, in the order ended" "unit 2 0|make 0 0|side 1 2|after 2 0" \
    "$(sed -nE 's/^(unit|make|side|after): +([0-9]+) passed, ([0-9]+) failed.*/\1 \2 \3/p' <<<"$out" | paste -sd '|')"
check "beside: its output follows its own heading" 1 \
    "$(sed -n '/^==> side$/,/^==> after$/p' <<<"$out" | grep -c 'The following tests FAILED')"

# Begun and never ended: the summary waits for it and counts it; ending a
# stage never begun is a failure.
out=$(run "stage_begin side $ctest --test-dir two" "stage_end nothing")
check "left running: status" 1 $?
check "left running: last line" "2 passed, 1 failed" "$(tail -n 1 <<<"$out")"
check "left running: never begun is named" 1 "$(grep -c '^nothing: .*never begun' <<<"$out")"

[ "$fails" -eq 0 ] && echo "stages: all checks passed"
exit "$fails"
