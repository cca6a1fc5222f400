#!/system/bin/sh
# Run by the manager when it removes the module. Usually that is early in the
# next boot, before Android's settings service runs, so the undo is left to a
# boot script that waits for the boot to complete. Magisk's complete
# uninstall and `ksud uninstall` run it on a running phone instead, and then
# delete /data/adb/service.d or leave it to no one: there the undo runs at
# once, and nothing of ours is left behind to run at a later boot unless the
# undo did not finish.

# The managers run this with umask 0; nothing of ours may be writable by others.
umask 022
home=/data/Thornquarry
boot=/data/adb/service.d
undo=$boot/.thornquarry-undo.sh

# The undo takes restore away last of all, once everything is back. Without
# it, run again (a manager that runs this twice, a complete uninstall after a
# removal), there is nothing left to put back, and an undo left for a later
# boot could never finish: nothing is done and nothing is left, not even such
# an undo from an earlier run.
if [ ! -e "$home/restore" ]; then
    rm -f "$undo" "$home/.undo.sh"
    exit 0
fi

# kov's boot scripts run a tool the undo removes: they go before this boot's
# late start can start them.
rm -f "$boot/.touch.sh" "$boot/.lockfps.sh"

# The links the installer made in KernelSU's or APatch's bin folder, so that
# a root shell found the tools by name; any other file there is not ours.
for shell_bin in /data/adb/ksu/bin /data/adb/ap/bin; do
    for tool in thorq kov color restore quarry; do
        link=$shell_bin/$tool
        if [ -L "$link" ] && [ "$(readlink "$link")" = "$home/$tool" ]; then rm -f "$link"; fi
    done
done

write_undo() {
    cat > "$1" <<'UNDO'
#!/system/bin/sh
# Thornquarry's undo. It stays, with restore and the baseline, until it has
# put everything back: cut short or failed, it runs again at the next boot.
umask 022
home=/data/Thornquarry
boot=/data/adb/service.d
rm -f "$boot/.touch.sh" "$boot/.lockfps.sh"

not_finished() {
    echo "undo: not finished: $1; restore, the baseline and this undo are kept, and it runs again at the next boot (or now: sh $0)" \
        >> "$home/undo.log"
    exit 1
}

# quarry's daemon (the automatic mode's, and the thermal guard's) ends before
# anything goes back, and is waited for: a switch after the undo would tune
# the phone again. It applies nothing
# on its way out. The log starts here; a run again after a cut adds to it.
# A quarry that cannot run at all (exit status other than 1) runs no daemon
# either, and must not hold the undo back at every boot.
if [ -x "$home/quarry" ]; then
    "$home/quarry" auto stop > "$home/undo.log" 2>&1
    stopped=$?
    [ "$stopped" -ne 1 ] || not_finished "the automatic mode's daemon did not stop"
    [ "$stopped" -eq 0 ] || echo "undo: quarry auto stop ended with exit status $stopped; going on" >> "$home/undo.log"
fi
# The kept choice and the automatic mode end with the module, so that a
# reinstall starts from no choice; the files are kept aside, not deleted.
for name in quarry auto; do
    if [ -f "$home/.conf/$name" ]; then mv -f "$home/.conf/$name" "$home/.conf/$name.removed"; fi
done
rm -rf "$home/.run"
# The tuning tools go at once: a boot script of theirs already started this
# boot then finds no kov to run, and re-applies nothing.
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
    (umask 077 && sed -E "s#$kov_script#absent \2#" "$home/.baseline" > "$home/.baseline.undo") ||
        not_finished "sed ended with exit status $?"
    sed -nE "s#$kov_script#undo: \2 left absent: it would run /data/Thornquarry/kov, which is removed#p" \
        "$home/.baseline" >> "$home/undo.log" 2>&1 || not_finished "sed ended with exit status $?"
    "$home/restore" --persistent "$home/.baseline.undo" >> "$home/undo.log" 2>&1 ||
        not_finished "restore ended with exit status $?"
fi
# Done: this undo first, so that a cut from here on leaves nothing to run again.
rm -f "$boot/.thornquarry-undo.sh" "$home/.undo.sh"
rm -f "$home/.baseline.undo" "$home/restore"
UNDO
}

# Installed as a boot script the manager runs at late start; written beside,
# not executable, until it is whole.
defer_undo() {
    mkdir -p "$boot" && write_undo "$undo.tmp" && chmod 0755 "$undo.tmp" && mv -f "$undo.tmp" "$undo"
}

if [ "$(getprop sys.boot_completed)" = 1 ]; then
    # A failed undo stays for a later boot, should a root run service.d again.
    if write_undo "$home/.undo.sh" && sh "$home/.undo.sh"; then
        rm -f "$home/.undo.sh" "$undo"
    else
        defer_undo
    fi
else
    defer_undo
fi
