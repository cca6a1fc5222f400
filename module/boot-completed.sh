#!/system/bin/sh
# KernelSU and APatch, once the boot has completed: re-apply the kept profile
# and colour mode (quarry boot runs once per boot, however often it is
# started). Magisk has no such stage; there service.sh starts it.
umask 022
home=/data/Thornquarry
[ -x "$home/quarry" ] && "$home/quarry" boot </dev/null >/dev/null 2>&1 &
exit 0
