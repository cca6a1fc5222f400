#!/system/bin/sh
# Run by the manager when it removes the module. Usually that is early in the
# next boot, before Android's settings service runs, so the undo is left to a
# one-shot boot script that waits for the boot to complete. Magisk's complete
# uninstall and `ksud uninstall` run it on a running phone instead, and then
# delete /data/adb/service.d or leave it to no one: there the undo runs at
# once, and nothing of ours is left behind to run at a later boot.

# The managers run this with umask 0; nothing of ours may be writable by others.
umask 022
home=/data/Thornquarry
boot=/data/adb/service.d
undo=$boot/.thornquarry-undo.sh

write_undo() {
    cat > "$1" <<'UNDO'
#!/system/bin/sh
# Thornquarry's undo, once: it removes itself first, so that whatever fails
# below, nothing of ours runs again at the next boot.
# The tuning tools go at once: a boot script of theirs already started this
# boot then finds no kov to run, and re-applies nothing.
umask 022
home=/data/Thornquarry
boot=/data/adb/service.d
rm -f "$boot/.thornquarry-undo.sh"
rm -f "$boot/.touch.sh" "$boot/.lockfps.sh"
rm -f "$home/thorq" "$home/kov" "$home/color" "$home/quarry"
until [ "$(getprop sys.boot_completed)" = 1 ]; do
    sleep 2
done
if [ -f "$home/.baseline" ]; then
    # Only what outlives a reboot goes back (settings, persist.* properties,
    # boot scripts): after a reboot the kernel files hold the kernel's own
    # values, and the ones saved at install would be stale. A boot script of
    # kov's in the baseline (kov run by hand before the install) would run a
    # tool removed above, so its path is left absent.
    kov_script='^(file|xfile [0-7]+|link) (/data/adb/service\.d/\.(touch|lockfps)\.sh)( .*)?$'
    (umask 077 && sed -E "s#$kov_script#absent \2#" "$home/.baseline" > "$home/.baseline.undo")
    {
        sed -nE "s#$kov_script#undo: \2 left absent: it would run /data/Thornquarry/kov, which is removed#p" \
            "$home/.baseline"
        "$home/restore" --persistent "$home/.baseline.undo"
    } > "$home/undo.log" 2>&1
    rm -f "$home/.baseline.undo"
fi
rm -f "$home/restore"
UNDO
}

if [ "$(getprop sys.boot_completed)" = 1 ]; then
    write_undo "$home/.undo.sh" && sh "$home/.undo.sh"
    rm -f "$home/.undo.sh" "$undo" "$boot/.touch.sh" "$boot/.lockfps.sh"
else
    mkdir -p "$boot"
    write_undo "$undo.tmp" && chmod 0755 "$undo.tmp" && mv -f "$undo.tmp" "$undo"
fi
