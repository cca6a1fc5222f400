# Thornquarry's install, sourced by the manager's installer in its BusyBox
# shell (MODPATH, ARCH, API, BOOTMODE; ui_print, abort, set_perm). The tools
# go to /data/Thornquarry/, where their boot scripts and the README expect
# them; an upgrade replaces them and changes nothing else.

# The zip holds one build's binaries, under bin/ARCH (arm64 or arm).
binaries=$ARCH
case "$binaries" in
    '' | */* | .*) abort "! Unknown phone architecture '$ARCH'" ;;
esac
[ -d "$MODPATH/bin/$binaries" ] || abort "! This zip holds no Thornquarry binaries for $ARCH: take the zip built for $ARCH"

home=/data/Thornquarry
ui_print "- Installing Thornquarry for $ARCH into $home"
mkdir -p "$home/.conf" || abort "! Cannot create $home"
set_perm "$home" 0 0 0755
set_perm "$home/.conf" 0 0 0755
for tool in thorq kov color restore quarry; do
    # Copied beside, then renamed over, so a tool is never half-written.
    cp -f "$MODPATH/bin/$binaries/$tool" "$home/.$tool.new" &&
        set_perm "$home/.$tool.new" 0 0 0755 &&
        mv -f "$home/.$tool.new" "$home/$tool" || abort "! Cannot install $home/$tool"
done
rm -rf "$MODPATH/bin"

# The phone as it is before any of our tools has run: what removing the
# module puts back. An upgrade keeps the first one.
if [ -f "$home/.baseline" ]; then
    ui_print "- Keeping the state saved at the first install ($home/.baseline)"
elif [ "$BOOTMODE" = true ]; then
    if "$home/restore" --save "$home/.baseline" >/dev/null; then
        ui_print "- Saved the phone's state to $home/.baseline"
    else
        ui_print "! Could not save the phone's state; it will be saved at the next boot"
    fi
else
    # Outside a running Android, properties and settings cannot be read:
    # service.sh saves the state at the first boot instead.
    ui_print "- The phone's state will be saved at the first boot, before any tool runs"
fi
