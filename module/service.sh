#!/system/bin/sh
# At each boot: when the module was installed outside a running Android (from
# a recovery), save the phone's state once Android is up, before any of our
# tools has run. Once the baseline exists this does nothing.
home=/data/Thornquarry
[ -f "$home/.baseline" ] && exit 0
until [ "$(getprop sys.boot_completed)" = 1 ]; do
    sleep 2
done
[ -f "$home/.baseline" ] || "$home/restore" --save "$home/.baseline" >/dev/null
