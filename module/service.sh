#!/system/bin/sh
# Late start of every boot, unless the module is disabled. The manager does
# not wait for this script. Each step is one function, run in order at the
# end; a step that must wait for Android waits itself.

# The managers run this with umask 0; nothing of ours may be writable by others.
umask 022
home=/data/Thornquarry

wait_for_boot() {
    until [ "$(getprop sys.boot_completed)" = 1 ]; do
        sleep 2
    done
}

# Installed outside a running Android (from a recovery), or when the save at
# install failed: save the phone's state once Android is up, before any of our
# tools has run. Once the baseline exists this does nothing.
baseline_here=false
save_baseline() {
    [ -f "$home/.baseline" ] && return 0
    baseline_here=true
    wait_for_boot
    [ -f "$home/.baseline" ] || "$home/restore" --save "$home/.baseline" >/dev/null
}

# On Magisk, quarry re-applies the kept profile and colour mode once the boot
# completes, in the background (after the baseline, which must come before any
# tool has run). KernelSU and APatch start it from boot-completed.sh instead,
# except in a boot whose baseline is taken here: boot-completed.sh leaves that
# one to this script, so that the save is over before quarry applies anything.
start_quarry_boot() {
    [ -x "$home/quarry" ] || return 0
    if { [ -n "$KSU" ] || [ -n "$APATCH" ]; } && [ "$baseline_here" = false ]; then return 0; fi
    (
        resetprop -w sys.boot_completed 0 2>/dev/null
        exec "$home/quarry" boot
    ) </dev/null >/dev/null 2>&1 &
}

save_baseline
start_quarry_boot
