# Stages of a test run, and their counts; sourced by tools/test.
#
#   stage NAME COMMAND...         runs COMMAND, prints its output, and counts
#                                 the tests of every CTest run in it
#   stage_begin NAME COMMAND...   starts COMMAND beside the stages that follow,
#                                 its output kept in its log
#   stage_end NAME                waits for it, then prints its output and
#                                 counts it as `stage` does
#   summary                       each stage's count, then the count over all
#                                 stages as the last line ("N passed, N
#                                 failed"); returns non-zero when any stage
#                                 failed
#
# Counts come from CTest's own summary line; a stage that fails outside its
# tests (a build) counts as one failed, so a failed run never reads "0 failed".
# `summary` ends any stage begun and not yet ended.

stage_logs=${stage_logs:-build/test-logs}
stage_results=()
stages_passed=0
stages_failed=0
stages_status=0
declare -A stage_running=()

# Counts the stage NAME from its log and its command's exit status.
stage_count() {
    local name=$1 status=$2 log=$stage_logs/$1.log fail total stage_passed=0 stage_failed=0
    # One line per CTest run: "97% tests passed, 3 tests failed out of 104".
    while read -r fail total; do
        stage_failed=$((stage_failed + fail))
        stage_passed=$((stage_passed + total - fail))
    done < <(sed -nE 's/^[0-9]+% tests passed, ([0-9]+) tests? failed out of ([0-9]+)$/\1 \2/p' "$log")
    if [ "$status" -ne 0 ]; then
        stages_status=1
        [ "$stage_failed" -gt 0 ] || stage_failed=1
    fi
    stages_passed=$((stages_passed + stage_passed))
    stages_failed=$((stages_failed + stage_failed))
    stage_results+=("$(printf '%-10s %d passed, %d failed' "$name:" "$stage_passed" "$stage_failed")$(
        [ "$status" -eq 0 ] || printf ' (exit status %d, log %s)' "$status" "$log")")
}

stage() {
    local name=$1
    shift
    mkdir -p "$stage_logs"
    printf '\n==> %s\n' "$name"
    "$@" 2>&1 | tee "$stage_logs/$name.log"
    stage_count "$name" "${PIPESTATUS[0]}"
}

stage_begin() {
    local name=$1
    shift
    mkdir -p "$stage_logs"
    printf '\n==> %s (begun; its output follows when it ends)\n' "$name"
    "$@" >"$stage_logs/$name.log" 2>&1 </dev/null &
    stage_running[$name]=$!
}

stage_end() {
    local name=$1 status=0
    if [ -z "${stage_running[$name]:-}" ]; then
        printf '\n==> %s was never begun\n' "$name"
        stage_results+=("$(printf '%-10s 0 passed, 1 failed (never begun)' "$name:")")
        stages_failed=$((stages_failed + 1))
        stages_status=1
        return
    fi
    wait "${stage_running[$name]}" || status=$?
    unset "stage_running[$name]"
    printf '\n==> %s\n' "$name"
    cat "$stage_logs/$name.log"
    stage_count "$name" "$status"
}

summary() {
    local name
    for name in "${!stage_running[@]}"; do stage_end "$name"; done
    printf '\n==> summary\n'
    [ ${#stage_results[@]} -eq 0 ] || printf '%s\n' "${stage_results[@]}"
    printf '%d passed, %d failed\n' "$stages_passed" "$stages_failed"
    return "$stages_status"
}
