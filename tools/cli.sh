# The command-line manners the shell tools share, in the form restore and
# quarry answer them (platform/commandline.hpp), and their quiet build.
# Sourced, after setting cli_name (demo) and cli_root (the checkout's top).
#
#   cli_version         "tools/demo 2.0 (commit 1c70a96d7986)" on standard output
#   cli_refuse PROBLEM  "demo: PROBLEM" and a pointer to --help on standard
#                       error; exits 2, the status of a usage error
#   cli_need_root WHAT  unless root: "demo: needs root for WHAT: ..."; exits 1
#   cli_build TARGET    configures and builds build/host quietly; a build that
#                       compiles (a fresh clone's first) says so and shows its
#                       progress, on standard error, which leaves standard
#                       output to what the tool prints (a capture)

cli_version() {
    local version commit=unknown top
    # The version lives in CMakeLists.txt alone; the commit is found as the
    # build finds it (cmake/version.cmake): only where these sources are the
    # checkout's top, so an archive unpacked inside another checkout says unknown.
    version=$(sed -nE 's/^project\(Thornquarry VERSION ([0-9.]+).*/\1/p' "$cli_root/CMakeLists.txt")
    if top=$(git -C "$cli_root" rev-parse --show-toplevel 2>/dev/null) &&
        [ "$(realpath "$top")" = "$(realpath "$cli_root")" ]; then
        commit=$(git -C "$cli_root" rev-parse --short=12 HEAD 2>/dev/null) || commit=unknown
    fi
    printf 'tools/%s %s (commit %s)\n' "$cli_name" "$version" "$commit"
}

cli_refuse() {
    printf "%s: %s\nTry 'tools/%s --help' for more.\n" "$cli_name" "$1" "$cli_name" >&2
    exit 2
}

cli_need_root() {
    [ "$(id -u)" -eq 0 ] && return
    printf '%s: needs root for %s: run it from a root shell, or as sudo tools/%s\n' "$cli_name" "$1" "$cli_name" >&2
    exit 1
}

# Reads CMake's build output and stays silent while it only checks targets
# (a build with nothing to do, every later run). At the first file compiled
# it says what is happening on standard error, then shows the progress: in
# place on a terminal, a line each tenth otherwise.
cli_progress() {
    local line percent shown=-1 started=
    exec >&2
    while IFS= read -r line; do
        [[ $line =~ ^\[\ *([0-9]+)%\]\ (Building|Linking) ]] || continue
        percent=${BASH_REMATCH[1]}
        if [ -z "$started" ]; then
            started=1
            echo "$cli_name: building the tools and the simulator in build/host (a fresh clone's first build takes about a minute)"
        fi
        if [ -t 1 ]; then
            printf '\r\033[K  %.100s' "$line"
        elif [ $((percent / 10)) -gt "$shown" ]; then
            shown=$((percent / 10))
            printf '  %3d%%\n' "$percent"
        fi
    done
    if [ -n "$started" ] && [ -t 1 ]; then printf '\r\033[K'; fi
    if [ -n "$started" ]; then echo "$cli_name: built"; fi
    return 0
}

cli_build() {
    (
        cd "$cli_root" || exit 1
        tools/bootstrap >&2 || exit 1
        if [ ! -f build/host/CMakeCache.txt ]; then
            echo "$cli_name: configuring build/host (once)" >&2
        fi
        cmake --preset host >/dev/null || exit 1
        cmake --build --preset host -j "$(nproc)" --target "$1" | cli_progress
        exit "${PIPESTATUS[0]}"
    )
}
