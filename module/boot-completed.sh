#!/system/bin/sh
# KernelSU and APatch, once the boot has completed: re-apply the kept profile
# and colour mode (quarry boot runs once per boot, however often it is
# started). Magisk has no such stage; there service.sh starts it.
umask 022
home=/data/Thornquarry
# No baseline yet: service.sh is taking it, and starts quarry boot once it is
# saved, so that nothing of ours applies before the phone's own values are kept.
[ -f "$home/.baseline" ] || exit 0
[ -x "$home/quarry" ] && "$home/quarry" boot </dev/null >/dev/null 2>&1 &
exit 0
