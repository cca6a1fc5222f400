#!/usr/bin/env bash
# tools/bootstrap with stand-ins for dpkg-query, apt-get and lslocks on PATH
# (nothing is installed): it asks apt-get, for the lists and the install
# alike, to wait for the package manager's lock, says who holds it when
# another one does, and calls nothing when every package is there.
#   bootstrap_test.sh BOOTSTRAP
set -uo pipefail
bootstrap=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
# dpkg-query -W -f='${Status}' PACKAGE: installed when PACKAGE is listed in $work/installed.
cat >"$work/bin/dpkg-query" <<STANDIN
#!/bin/sh
for package; do :; done
grep -qx "\$package" "$work/installed" 2>/dev/null || exit 1
printf 'install ok installed'
STANDIN
printf '#!/bin/sh\necho "apt-get $*" >>"%s/calls"\n' "$work" >"$work/bin/apt-get"
# lslocks answers from $work/locks, in the columns asked for (PID COMMAND PATH).
printf '#!/bin/sh\ncat "%s/locks" 2>/dev/null\n' "$work" >"$work/bin/lslocks"
printf '#!/bin/sh\nexec "$@"\n' >"$work/bin/sudo"
chmod +x "$work/bin/"*

fails=0
check() {  # check WHAT EXPECTED ACTUAL
    if [ "$2" != "$3" ]; then
        printf 'FAILED: %s\n  expected: %s\n  actual:   %s\n' "$1" "$2" "$3"
        fails=$((fails + 1))
    fi
}
run() {
    rm -f "$work/calls"
    PATH="$work/bin:$PATH" "$bootstrap" "$@" 2>&1
}
calls() { paste -sd '|' "$work/calls" 2>/dev/null; }

# Everything missing, another apt-get holding dpkg's front-end lock.
printf '3333 apt-get /var/lib/dpkg/lock-frontend\n' >"$work/locks"
out=$(run extra-package)
check "held: status" 0 $?
check "held: says what it waits for" \
    "bootstrap: waiting for apt-get (process 3333) to release the package manager's lock (up to 10 minutes)" \
    "$(grep '^bootstrap: waiting' <<<"$out")"
check "held: both apt-get calls wait for the lock" \
    "apt-get -o DPkg::Lock::Timeout=600 update -qq|apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends cmake make g++ libgtest-dev strace dash mksh coreutils pkgconf libfuse3-dev extra-package" \
    "$(calls)"

# The lists lock of an apt-get update counts too; other locks do not.
printf '41 unattended-upgr /var/lib/apt/lists/lock\n' >"$work/locks"
out=$(run)
check "lists lock: named" \
    "bootstrap: waiting for unattended-upgr (process 41) to release the package manager's lock (up to 10 minutes)" \
    "$(grep '^bootstrap: waiting' <<<"$out")"
printf '7 cron /run/crond.pid\n' >"$work/locks"
out=$(run)
check "free: no waiting line" "" "$(grep '^bootstrap: waiting' <<<"$out")"
check "free: still waits should another take it" 2 "$(grep -c 'DPkg::Lock::Timeout=600' "$work/calls")"

# Not root, and no sudo to ask: one line naming what needs root, exit 1.
if ! command -v sudo >/dev/null; then
    chmod 0755 "$work"
    mkdir "$work/nosudo"
    cp "$work/bin/dpkg-query" "$work/bin/apt-get" "$work/bin/lslocks" "$work/nosudo/"
    rm -f "$work/calls"
    out=$(PATH="$work/nosudo:/usr/bin:/bin" setpriv --reuid=nobody --regid=nogroup --clear-groups \
        "$bootstrap" 2>&1 >/dev/null)
    check "not root: status" 1 $?
    check "not root: one line" \
        "bootstrap: needs root for installing cmake make g++ libgtest-dev strace dash mksh coreutils pkgconf libfuse3-dev: run it from a root shell" \
        "$out"
    check "not root: no apt-get" "" "$(calls)"
fi

# Nothing missing: no apt-get at all, no output.
printf '%s\n' cmake make g++ libgtest-dev strace dash mksh coreutils pkgconf libfuse3-dev >"$work/installed"
out=$(run)
check "installed: status" 0 $?
check "installed: silent" "" "$out"
check "installed: no apt-get" "" "$(calls)"

[ "$fails" -eq 0 ] && echo "bootstrap: all checks passed"
exit "$fails"
