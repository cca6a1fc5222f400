#!/system/bin/sh
# Run by the manager when it removes the module, which may be early in a boot,
# before Android's settings service runs. So the undo is left to a one-shot
# boot script that waits for the boot to complete.
home=/data/Thornquarry
undo=/data/adb/service.d/.thornquarry-undo.sh
mkdir -p /data/adb/service.d
cat > "$undo.tmp" <<'UNDO'
#!/system/bin/sh
# Thornquarry's undo, once: it removes itself first, so that whatever fails
# below, nothing of ours runs again at the next boot.
# The tuning tools go at once: a boot script of theirs already started this
# boot then finds no kov to run, and re-applies nothing.
home=/data/Thornquarry
rm -f /data/adb/service.d/.thornquarry-undo.sh
rm -f /data/adb/service.d/.touch.sh /data/adb/service.d/.lockfps.sh
rm -f "$home/thorq" "$home/kov" "$home/color" "$home/quarry"
until [ "$(getprop sys.boot_completed)" = 1 ]; do
    sleep 2
done
[ -f "$home/.baseline" ] && "$home/restore" "$home/.baseline" > "$home/undo.log" 2>&1
rm -f "$home/restore"
UNDO
chmod 0755 "$undo.tmp" && mv -f "$undo.tmp" "$undo"
