#!/usr/bin/env bash
# tools/bootstrap with stand-ins for dpkg-query, apt-get, lslocks and sleep on
# PATH (nothing is installed): it asks apt-get to wait for dpkg's locks, tries
# apt-get update again while another holds the lists lock, within the same 10
# minutes, says who holds a lock when another does, calls nothing when every
# package is there, and takes --help and --version as options, not packages.
# Then once with the real apt-get, on lists of its own and simulating its
# install: apt-get update really fails at once on a held lists lock
# (DPkg::Lock::Timeout does not cover it), and the bootstrap waits for it.
#   bootstrap_test.sh BOOTSTRAP
set -uo pipefail
bootstrap=$1
work=$(mktemp -d)
holder=
trap '[ -n "$holder" ] && kill "$holder" 2>/dev/null; rm -rf "$work"' EXIT
mkdir "$work/bin"
base="cmake make g++ libgtest-dev strace dash mksh coreutils pkgconf libfuse3-dev"
# dpkg-query -W -f='${Status}' PACKAGE: installed when PACKAGE is listed in $work/installed.
cat >"$work/bin/dpkg-query" <<STANDIN
#!/bin/sh
for package; do :; done
grep -qx "\$package" "$work/installed" 2>/dev/null || exit 1
printf 'install ok installed'
STANDIN
# apt-get logs its call. While $work/lists-busy counts tries left, update
# answers as apt 2.6.1 does when another holds the lists lock (its message,
# in English as the bootstrap asks, and status 100; seen on this machine's
# apt, from apt-pkg/contrib/fileutl.cc GetLock and apt-pkg/acquire.cc);
# $work/update-fails makes update fail otherwise.
cat >"$work/bin/apt-get" <<STANDIN
#!/bin/sh
echo "apt-get \$*" >>"$work/calls"
[ "\$1" = update ] || exit 0
if [ -s "$work/lists-busy" ]; then
    read -r left <"$work/lists-busy"
    if [ "\$left" -gt 0 ]; then
        echo \$((left - 1)) >"$work/lists-busy"
        [ "\$LC_ALL" = C ] || { echo "E: (a translation)" >&2; exit 100; }
        echo "E: Could not get lock /var/lib/apt/lists/lock. It is held by process 41 (apt-get)" >&2
        echo "E: Unable to lock directory /var/lib/apt/lists/" >&2
        exit 100
    fi
fi
if [ -e "$work/update-fails" ]; then
    echo "E: Failed to fetch http://deb.debian.org/debian/dists/bookworm/InRelease  Temporary failure resolving 'deb.debian.org'" >&2
    exit 100
fi
STANDIN
# lslocks answers from $work/locks, in the columns asked for (PID COMMAND PATH).
printf '#!/bin/sh\ncat "%s/locks" 2>/dev/null\n' "$work" >"$work/bin/lslocks"
printf '#!/bin/sh\necho "sleep $*" >>"%s/calls"\n' "$work" >"$work/bin/sleep"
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
# The install's wait is what is left of the 10 minutes: all of them here, but
# for a second the clock may have turned.
installs() { sed -E 's/DPkg::Lock::Timeout=(600|599) /DPkg::Lock::Timeout=(the rest) /' <<<"$(calls)"; }
install="apt-get -o DPkg::Lock::Timeout=(the rest) install -y -qq --no-install-recommends"

# Everything missing, another apt-get holding dpkg's front-end lock.
printf '3333 apt-get /var/lib/dpkg/lock-frontend\n' >"$work/locks"
out=$(run extra-package)
check "held: status" 0 $?
check "held: says what it waits for" \
    "bootstrap: waiting for apt-get (process 3333) to release the package manager's lock (up to 10 minutes)" \
    "$(grep '^bootstrap: waiting' <<<"$out")"
check "held: the install waits for dpkg's lock" \
    "apt-get update -qq|$install $base extra-package" "$(installs)"

# The lists lock of an apt-get update counts too; other locks do not.
printf '41 unattended-upgr /var/lib/apt/lists/lock\n' >"$work/locks"
out=$(run)
check "lists lock: named" \
    "bootstrap: waiting for unattended-upgr (process 41) to release the package manager's lock (up to 10 minutes)" \
    "$(grep '^bootstrap: waiting' <<<"$out")"
printf '7 cron /run/crond.pid\n' >"$work/locks"
out=$(run)
check "free: no waiting line" "" "$(grep '^bootstrap: waiting' <<<"$out")"
check "free: still waits should another take it" 1 "$(grep -c 'DPkg::Lock::Timeout=' "$work/calls")"

# apt-get update finds the lists lock taken (a second test run started at the
# same time): tried again a second later, until it is free, and the holder
# apt names is named once.
rm -f "$work/locks"
echo 2 >"$work/lists-busy"
out=$(run)
check "lists lock taken: status" 0 $?
check "lists lock taken: named once, from apt's own words" \
    "bootstrap: waiting for apt-get (process 41) to release the package manager's lock (up to 10 minutes)" \
    "$(grep '^bootstrap: waiting' <<<"$out")"
check "lists lock taken: tried again each second, then installed" \
    "apt-get update -qq|sleep 1|apt-get update -qq|sleep 1|apt-get update -qq|$install $base" "$(installs)"
check "lists lock taken: apt's refusals not shown" "" "$(grep '^E:' <<<"$out")"

# Never released: after 10 minutes of tries (the stand-in sleep takes none),
# apt's message, the bootstrap's, and apt's status.
echo 100000 >"$work/lists-busy"
out=$(run)
check "lists lock kept: apt's status" 100 $?
check "lists lock kept: 600 tries" 600 "$(grep -c '^apt-get update' "$work/calls")"
check "lists lock kept: no install" 0 "$(grep -c 'install' "$work/calls")"
check "lists lock kept: apt's message, then the bootstrap's" \
    "E: Could not get lock /var/lib/apt/lists/lock. It is held by process 41 (apt-get)|E: Unable to lock directory /var/lib/apt/lists/|bootstrap: the package manager's lock was still held after 10 minutes" \
    "$(tail -n 3 <<<"$out" | paste -sd '|')"
rm -f "$work/lists-busy"

# Another failure of the update is not waited out: shown, with apt's status.
touch "$work/update-fails"
out=$(run)
check "update fails: apt's status" 100 $?
check "update fails: tried once, no install" "apt-get update -qq" "$(calls)"
check "update fails: apt's message shown" \
    "E: Failed to fetch http://deb.debian.org/debian/dists/bookworm/InRelease  Temporary failure resolving 'deb.debian.org'" \
    "$(grep '^E:' <<<"$out")"
rm -f "$work/update-fails"

# Its options are options: no package named --help.
out=$(run --help)
check "--help: status" 0 $?
check "--help: usage first" "Usage: tools/bootstrap [PACKAGE...]" "$(head -n 1 <<<"$out")"
check "--help: no apt-get" "" "$(calls)"
out=$(run zip --verbose)
check "an option it does not know: status" 2 $?
check "an option it does not know: named" "bootstrap: unknown option '--verbose'|Try 'tools/bootstrap --help' for more." \
    "$(paste -sd '|' <<<"$out")"
check "an option it does not know: no apt-get" "" "$(calls)"
out=$(run 'zip;reboot')
check "not a package's name: status" 2 $?
check "not a package's name: named" "bootstrap: 'zip;reboot' is not a Debian package name" "$(head -n 1 <<<"$out")"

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
        "bootstrap: needs root for installing $base: run it from a root shell" \
        "$out"
    check "not root: no apt-get" "" "$(calls)"
fi

# Nothing missing: no apt-get at all, no output.
printf '%s\n' $base >"$work/installed"
out=$(run)
check "installed: status" 0 $?
check "installed: silent" "" "$out"
check "installed: no apt-get" "" "$(calls)"

# The real apt-get, on lists, a cache and sources of its own (APT_CONFIG:
# none of this machine's, and with no sources its update fetches nothing),
# its install only simulated, so it installs nothing and takes no lock of
# dpkg's; one package reads as missing. The
# lists lock is held by a process of ours, as apt takes it (a POSIX record
# lock, fcntl F_SETLK), for a second and a half.
if [ "$(id -u)" -eq 0 ] && [ -x /usr/bin/apt-get ] && command -v python3 >/dev/null; then
    apt=$work/apt
    mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial" "$apt/sources.list.d" "$work/real"
    : >"$apt/sources.list"
    cat >"$apt/apt.conf" <<CONF
Dir::State::lists "$apt/lists/";
Dir::Cache "$apt/cache/";
Dir::Etc::sourcelist "$apt/sources.list";
Dir::Etc::sourceparts "$apt/sources.list.d/";
CONF
    cp "$work/bin/dpkg-query" "$work/bin/sudo" "$work/real/"
    # apt's update as it is; its install only simulated (-s, which also takes no lock).
    printf '#!/bin/sh\n[ "$1" = update ] && exec /usr/bin/apt-get "$@"\nexec /usr/bin/apt-get -s "$@"\n' >"$work/real/apt-get"
    chmod +x "$work/real/apt-get"
    grep -vx coreutils "$work/installed" >"$work/installed.less" && mv "$work/installed.less" "$work/installed"
    python3 -c '
import fcntl, os, sys, time
fd = os.open(sys.argv[1], os.O_RDWR | os.O_CREAT, 0o640)
fcntl.lockf(fd, fcntl.LOCK_EX)
open(sys.argv[2], "w").close()
time.sleep(1.5)
open(sys.argv[3], "w").close()
' "$apt/lists/lock" "$work/locked" "$work/released" &
    holder=$!
    for _ in $(seq 100); do [ -e "$work/locked" ] && break; /usr/bin/sleep 0.05; done
    out=$(APT_CONFIG="$apt/apt.conf" PATH="$work/real:$PATH" "$bootstrap" 2>&1)
    check "real apt: status" 0 $?
    check "real apt: waited for our holder, named by apt" \
        "bootstrap: waiting for python3 (process $holder) to release the package manager's lock (up to 10 minutes)" \
        "$(grep '^bootstrap: waiting' <<<"$out")"
    [ -e "$work/released" ]
    check "real apt: done once the lock was free" 0 $?
    wait "$holder"
    holder=
fi

[ "$fails" -eq 0 ] && echo "bootstrap: all checks passed"
exit "$fails"
