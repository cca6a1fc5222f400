#!/usr/bin/env bash
# tools/release: its own usage errors, then three
# builds: in the presets' own trees (reused from the device stages), in new
# trees, byte for byte the same; and with a download address, which only
# module.prop and the update files show.
#   release_test.sh SOURCE_DIR
set -uo pipefail
source=$1
release=$source/tools/release
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
url=https://example.org/thornquarry/releases/latest/download

fails=0
check() {  # check WHAT EXPECTED ACTUAL
    if [ "$2" != "$3" ]; then
        printf 'FAILED: %s\n  expected: %s\n  actual:   %s\n' "$1" "$2" "$3"
        fails=$((fails + 1))
    fi
}
# The version as CMakeLists.txt declares it, the one place it is written.
version=$(sed -nE 's/^project\(Thornquarry VERSION ([0-9]+)\.([0-9]+)[ )].*/\1.\2/p' "$source/CMakeLists.txt")
major=${version%.*} minor=${version#*.}
code=$((major * 100 + minor))

# --help, --version and an unknown option are checked with the other tools'
# (cli_test.sh); these are release's own.
hint="Try 'tools/release --help' for more."
for wrong in "--out|release: --out needs a value" \
    "--url ftp://example.org|release: --url takes an http:// or https:// address, not 'ftp://example.org'" \
    "--url https://example.org/\"x|release: --url holds a character an address cannot: 'https://example.org/\"x'" \
    "arm64|release: unexpected word 'arm64'"; do
    args=${wrong%%|*} said=${wrong#*|}
    # shellcheck disable=SC2086
    err=$("$release" $args 2>&1 >/dev/null)
    check "$args: exit status" 2 $?
    check "$args: names it" "$said"$'\n'"$hint" "$err"
done

build() {  # build NAME ARGS...: a release into $work/NAME
    local name=$1
    shift
    local start=$SECONDS
    if ! "$release" --out "$work/$name" "$@" >"$work/$name.log" 2>&1; then
        echo "FAILED: tools/release $*"
        cat "$work/$name.log"
        fails=$((fails + 1))
    fi
    echo "tools/release $* took $((SECONDS - start)) s"
}
build reused
build fresh --trees "$work/trees"
build address --trees "$work/trees" --url "$url"

names="changelog.md SHA256SUMS thornquarry-aarch64.tar.gz thornquarry-armv7l.tar.gz thornquarry-module-arm.zip thornquarry-module-arm64.zip"
check "the files" "$names" "$(ls "$work/reused" | LC_ALL=C sort -f | tr '\n' ' ' | sed 's/ $//')"
for name in $names; do
    cmp -s "$work/reused/$name" "$work/fresh/$name" || check "$name the same from new trees" same different
done
check "SHA256SUMS holds" 0 "$(cd "$work/reused" && sha256sum --quiet -c SHA256SUMS >/dev/null 2>&1; echo $?)"
check "SHA256SUMS names the four files" 4 "$(wc -l <"$work/reused/SHA256SUMS")"
check "changelog.md names the version" "# Thornquarry v$version" "$(head -n 1 "$work/reused/changelog.md")"

prop() {  # prop DIR ARCH: module.prop of that zip
    unzip -p "$1/thornquarry-module-$2.zip" module.prop
}
for arch in arm64 arm; do
    check "$arch: no updateJson without an address" "" "$(prop "$work/reused" $arch | grep '^updateJson=')"
    check "$arch: the address's updateJson" "updateJson=$url/update-$arch.json" \
        "$(prop "$work/address" $arch | grep '^updateJson=')"
    check "$arch: module.prop's version" "version=v$version" "$(prop "$work/address" $arch | grep '^version=')"
    check "$arch: module.prop's versionCode" "versionCode=$code" "$(prop "$work/address" $arch | grep '^versionCode=')"
    expected=$(printf '{\n  "version": "v%s",\n  "versionCode": %s,\n  "zipUrl": "%s",\n  "changelog": "%s"\n}' \
        "$version" "$code" "$url/thornquarry-module-$arch.zip" "$url/changelog.md")
    check "$arch: update json" "$expected" "$(cat "$work/address/update-$arch.json")"
    # The address changes module.prop and nothing else in the zip.
    mkdir -p "$work/unzip/$arch/reused" "$work/unzip/$arch/address"
    (cd "$work/unzip/$arch/reused" && unzip -q "$work/reused/thornquarry-module-$arch.zip")
    (cd "$work/unzip/$arch/address" && unzip -q "$work/address/thornquarry-module-$arch.zip")
    check "$arch: only module.prop differs" "Files $work/unzip/$arch/reused/module.prop and $work/unzip/$arch/address/module.prop differ" \
        "$(diff -rq "$work/unzip/$arch/reused" "$work/unzip/$arch/address")"
done
check "no update json without an address" "" "$(ls "$work/reused" | grep '^update-')"
for name in thornquarry-aarch64.tar.gz thornquarry-armv7l.tar.gz; do
    cmp -s "$work/reused/$name" "$work/address/$name" || check "$name the same with an address" same different
done

if [ "$fails" -gt 0 ]; then
    echo "$fails failed"
    exit 1
fi
echo "release: all checks passed"
